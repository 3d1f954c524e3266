/*
 * Runs a USB spectrometer as an interface with a single channel, reading spectra on a thread of
 * its own and handing them to the engine from PollForData. A run goes through PrepareSampling,
 * which empties the old data, then StartSampling, which arms the thread, and the first
 * PollForData, which lets it read. Each step leaves time and value pairs in the queues and full
 * spectra in the processor, and the next poll delivers both. The wake lock guards the run state
 * and the thread's sleep, the data lock the spectra, tables and processing, the queue lock the
 * pairs, and the text lock the serial number and file name. Where locks nest, the data lock is
 * taken first.
 */
#include "hardware/interfaces/spectrometer/OOInterface.h"

#include "core/ids/ZStopwatch.h"
#include "core/power/ProgressSteps.h"
#include "datasheets/ZHWResourceInfo.h"
#include "drivers/api/UsbDriver.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/MeasurementEventArgs.h"
#include "hardware/interfaces/IInterfaceRoot.h"
#include "hardware/interfaces/spectrometer/SpectrometerCalFile.h"
#include "hardware/interfaces/spectrometer/SpectrometerWavelengths.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "platform/keyboard/IKeyboardState.h"

#include <QDebug>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr int64_t kKeepAliveMs = 2000;
// PollForData wakes the thread itself on the first poll, so this interval only bounds how long one
// wait lasts.
constexpr auto kFirstPollRecheck = std::chrono::milliseconds(100);
// Pixels left out at each end when the peak of a probe spectrum is searched.
constexpr int kPeakMargin = 20;
// Spectra shorter than this are not delivered; the first pixels never are.
constexpr int kMinDeliveredPixels = 10;
constexpr int kFirstDeliveredPixel = 6;
// The switch outputs that letter keys can override when a run starts, and those keys.
constexpr int32_t kFirstDiagnosticSwitch = 3;
constexpr int32_t kDiagnosticSwitchCount = 4;
// The position in this array picks the output: 'D' at index 2 drives output 3 + 2 = 5.
constexpr char kDiagnosticSwitchKeys[kDiagnosticSwitchCount] = {'A', 'S', 'D', 'F'};

// Gives null for a null measurement or one of another class, so callers test the result before
// using it.
KorvoMeasurement* KorvoMeasurementOf(Halyx::IMeasurement* measurement)
{
    return dynamic_cast<KorvoMeasurement*>(measurement);
}

} // namespace

void OODataThread::run()
{
    mOwner.DataLoop();
}

// The reading thread starts last because DataLoop looks at the members at once. The switch states
// are stored as off before that, and SetUsbDriver later sends them to whichever device is
// attached.
OOInterface::OOInterface(int32_t type)
{
    SetType(type);
    if (const ZHWResourceInfo* strings = ZHWResourceInfo::GetInstance()) {
        mName = strings->GetInterfaceTypeName(type);
    }
    // The one analog channel that carries the spectrometer sensor, the same for every kind of device.
    if (IInterfaceRoot* root = IInterfaceRoot::GetInstance()) {
        InterfaceChannelDefinition channel;
        channel.mChannelID = 0;
        channel.mChannelType = 2;
        channel.mName = QStringLiteral("Spectrometer");
        AppendChannel(root->NewChannel(this, channel));
    }
    for (auto& on : mSwitchOutputs) {
        on.store(false);
    }
    for (auto& value : mIndexedControls) {
        value.store(0);
    }
    mThread = std::make_unique<OODataThread>(*this);
    mThread->start(QThread::InheritPriority);
}

// The stop flag is set under the wake lock so that it cannot slip in between the thread's check of
// it and the start of its wait, which would lose the wake-up. The thread uses this object's
// members, so it must have ended before they are destroyed; a read in progress is waited for.
OOInterface::~OOInterface()
{
    {
        std::lock_guard<std::mutex> wake(mWakeLock);
        mStop.store(true);
    }
    mWakeCondition.notify_all();
    mThread->wait();
    mThread.reset();
}

// ---- Connection ----

bool OOInterface::IsConnected() const
{
    return mDevice.GetDriver() != nullptr;
}

UsbDriver* OOInterface::GetUsbDriver() const
{
    return mDevice.GetDriver();
}

QString OOInterface::GetSerialNumber() const
{
    std::lock_guard<std::mutex> lock(mTextLock);
    return mSerialNumber;
}

QString OOInterface::GetCalibrationFileName() const
{
    std::lock_guard<std::mutex> lock(mTextLock);
    return mCalibrationFileName;
}

// Holds the data lock throughout, so no sampling step runs while the device and its tables change.
// A null driver detaches and counts as success, leaving the tables, dark and reference in place
// for a later attach. False means either that the attach failed or that the wavelength calibration
// could not be loaded.
bool OOInterface::SetUsbDriver(UsbDriver* driver)
{
    std::lock_guard<std::mutex> data(mDataLock);
    if (!mDevice.Attach(driver)) {
        return false;
    }
    if (driver == nullptr) {
        return true;
    }
    const QString serial = mDevice.GetSerialNumber();
    const auto pixels = static_cast<size_t>(std::max(0, mDevice.GetPixelCount()));
    {
        // OpenSettings stores the serial number from the experiment file, so attaching that same
        // device keeps the dark and reference loaded with it, provided their length matches the
        // pixel count.
        std::lock_guard<std::mutex> text(mTextLock);
        // Dark and reference belong to one detector: another device or pixel count drops them.
        if ((!mDark.empty() && mDark.size() != pixels) ||
            (!mReference.empty() && mReference.size() != pixels) || serial != mSerialNumber) {
            mDark.clear();
            mReference.clear();
        }
        mSerialNumber = serial;
    }
    // A newly attached device knows nothing of the settings made so far, so the stored integration
    // time and every switch state are sent to it again.
    ApplyIntegrationTimeLocked(mIntegrationTime.load());
    for (int32_t i = 0; i < kSwitchCount; ++i) {
        mDevice.SetSwitchOutput(i, mSwitchOutputs[size_t(i)].load());
    }
    if (!LoadWavelengthCalibration()) {
        // A table kept from another device would put every value at a wrong wavelength.
        mWavelengths.clear();
        mBlackbody.clear();
        mFirstUsablePixel = 0;
        mLastUsablePixel = 0;
        mSelectedPixel.store(0);
        return false;
    }
    // The lamp curve and the selected pixel are both derived from the wavelength table and must
    // follow it. The wavelength the user asked for stays stored even when no pixel matched, so a
    // new table can still find it.
    BuildBlackbodyLocked();
    SelectWavelengthLocked(mSelectedWavelength.load());
    return true;
}

// Needs the data lock held by the caller. The interface type decides how the coefficients are
// fetched: type 20 reads one binary record, type 12 four separate texts, type 27 a single text
// holding all of them. When no coefficients result, the table stays as it is and only the usable
// pixel window is worked out again.
bool OOInterface::LoadWavelengthCalibration()
{
    const int32_t pixels = mDevice.GetPixelCount();
    std::vector<double> coefficients;
    switch (mType) {
    case 20: {
        QByteArray record(kCalibrationRecordSize, '\0');
        int received = 0;
        // The received length is checked as well as the call's result, so a partly read record is
        // never parsed.
        if (!mDevice.ReadCalibrationRecord(record.data(), kCalibrationRecordSize, &received) ||
            received != kCalibrationRecordSize) {
            qDebug().noquote()
                << QStringLiteral(
                       "Failed to read back pixel-to-wavelength calibration coefficients: actual=%1")
                       .arg(received);
            return false;
        }
        if (!ParseCalibrationRecord(record, coefficients)) {
            return false;
        }
        break;
    }
    case 12:
        for (int slot = 1; slot <= 4; ++slot) {
            QString text;
            if (!mDevice.QueryInformation(slot, text)) {
                return false;
            }
            // The order matters: the text of slot 1 becomes element 0 and that of slot 4 element
            // 3.
            coefficients.push_back(InformationNumber(text));
        }
        break;
    case 27: {
        QString text;
        if (!mDevice.QueryInformation(0, text)) {
            return false;
        }
        coefficients = CoefficientsFromColonText(text);
        break;
    }
    default:
        break;
    }
    if (!coefficients.empty()) {
        mWavelengths = WavelengthsFromCoefficients(coefficients, pixels);
    }
    int first = 0;
    int last = 0;
    UsablePixelWindow(mWavelengths, mDevice.GetLowerLimit(), mDevice.GetUpperLimit(), first, last);
    mFirstUsablePixel = first;
    mLastUsablePixel = last;
    return true;
}

// Does two separate jobs on every poll: it keeps a device of connection type 2 in regular contact,
// and it puts the sensor on the channel once.
void OOInterface::PollForConnections()
{
    UsbDriver* driver = mDevice.GetDriver();
    if (driver != nullptr && driver->GetConnectionType() == 2) {
        const auto now = static_cast<int64_t>(ZStopwatch().GetTimestampMs());
        // The comparison is strict: after a query at 5000 ms, a poll at 7000 does nothing and one
        // at 7001 asks again. The reply is not used.
        if (now - mLastKeepAlive > kKeepAliveMs) {
            QString reply;
            mDevice.QueryInformation(1, reply);
            mLastKeepAlive = now;
        }
    }
    Halyx::IInterfaceChannel* channel = mChannels.value(0);
    // A channel that already has its sensor ends the poll here, so the measurements below are set
    // up only when the sensor is added.
    if (channel == nullptr || channel->GetSensor() != nullptr) {
        return;
    }
    Halyx::ISensor* sensor = AddSensor({channel}, kSensorId, 0, 0);
    if (sensor == nullptr) {
        return;
    }
    // The spectra carry wavelengths, not times: their data sets keep the values as they come.
    const QList<Halyx::IMeasurement*> measurements = sensor->GetMeasurements(true);
    // The first kSeriesCount measurements are the time series and keep their setting; the spectra
    // follow them in the same order, which DeliverSpectra relies on.
    for (int i = kSeriesCount; i < measurements.size() && i < kMeasurementCount; ++i) {
        if (KorvoMeasurement* measurement = KorvoMeasurementOf(measurements[i])) {
            measurement->SetPeriodic(false);
        }
    }
}

Halyx::ISensor* OOInterface::SpectrometerSensor() const
{
    Halyx::IInterfaceChannel* channel = mChannels.value(0);
    return channel != nullptr ? channel->GetSensor() : nullptr;
}

double OOInterface::ChannelSamplePeriod() const
{
    Halyx::ISensor* sensor = SpectrometerSensor();
    const double period = sensor != nullptr ? sensor->GetSamplePeriod(true) : 1.0;
    // A period that is no positive time would make the reading thread spin.
    return std::isfinite(period) && period > 0.0 ? period : 1.0;
}

// ---- Sampling ----

bool OOInterface::PrepareSampling()
{
    if (mAcquiring.load()) {
        return false;
    }
    SetAverageCount(GetAverageCount());
    {
        // StopSampling does not wait for a step that is still reading. Taking the data lock here
        // does, and because a step fills the queues while holding that lock, clearing them
        // afterwards also removes its last values.
        std::lock_guard<std::mutex> data(mDataLock);
        mProcessor.Clear();
        // Sample times are this counter times the period, so a new run begins at time 0.
        mSampleCounter = 0;
    }
    std::lock_guard<std::mutex> queues(mQueueLock);
    for (auto& queue : mQueues) {
        queue.clear();
    }
    return true;
}

bool OOInterface::StartSampling(int32_t)
{
    if (mAcquiring.load()) {
        return false;
    }
    // Diagnostics: with Ctrl and Shift held, A, S, D and F switch outputs 3 to 6 for this run only; the
    // states the user set stay stored and come back when the run stops.
    const IKeyboardState& keys = GetKeyboardState();
    if (keys.AreShiftAndControlHeld()) {
        for (int32_t i = 0; i < kDiagnosticSwitchCount; ++i) {
            mDevice.SetSwitchOutput(kFirstDiagnosticSwitch + i, keys.IsLetterHeld(kDiagnosticSwitchKeys[i]));
        }
        mSwitchesOverridden.store(true);
    }
    // The settling pause comes before the clock restarts, so it does not eat into the first
    // period.
    QThread::msleep(static_cast<unsigned long>(std::max(0, mStartSettleMs.load())));
    const double period = ChannelSamplePeriod();
    {
        // The whole run state changes under the wake lock, so the thread sees either the old run
        // or the complete new one. Clearing the two result flags keeps a failure or spectrum of
        // the previous run from being reported in this one.
        std::lock_guard<std::mutex> wake(mWakeLock);
        mSamplingClock.restart();
        mNextDeadline = 0;
        mPeriod = period;
        mReadFailed.store(false);
        mNewSpectra.store(false);
        mWaitingForFirstPoll.store(true);
        mAcquiring.store(true);
        // Counts starts as well as stops, which lets AutoSetIntegrationTime notice that the run
        // changed while it was probing.
        ++mRunNumber;
    }
    mWakeCondition.notify_all();
    return true;
}

void OOInterface::StopSampling()
{
    {
        std::lock_guard<std::mutex> wake(mWakeLock);
        mAcquiring.store(false);
        ++mRunNumber;
    }
    mWakeCondition.notify_all();
    // The exchange makes the restore happen once per override; without an override the device is
    // not written to at all.
    if (mSwitchesOverridden.exchange(false)) {
        for (int32_t i = kFirstDiagnosticSwitch; i < kFirstDiagnosticSwitch + kDiagnosticSwitchCount; ++i) {
            mDevice.SetSwitchOutput(i, mSwitchOutputs[size_t(i)].load());
        }
    }
    KorvoInterface::StopSampling();
}

void OOInterface::WakeThread()
{
    {
        // Taking the lock orders the change the caller made before the thread's next look at it.
        std::lock_guard<std::mutex> wake(mWakeLock);
    }
    mWakeCondition.notify_all();
}

// Holds the wake lock while it decides and releases it while it reads. After every wait the loop
// starts over and checks all conditions again, so an early or spurious wake-up does no harm.
void OOInterface::DataLoop()
{
    std::unique_lock<std::mutex> wake(mWakeLock);
    while (!mStop.load()) {
        if (!mAcquiring.load()) {
            mWakeCondition.wait(wake);
            continue;
        }
        // The pause until the root's first data poll stays wakeable, so a stop returns at once.
        if (mWaitingForFirstPoll.load()) {
            mWakeCondition.wait_for(wake, kFirstPollRecheck);
            continue;
        }
        const double period = mPeriod;
        // The schedule advances by whole periods from the start, so a slow read is caught up.
        const int64_t deadline = mNextDeadline + static_cast<int64_t>(period * 1000.0);
        const int64_t elapsed = mSamplingClock.elapsed();
        if (elapsed < deadline) {
            mWakeCondition.wait_for(wake, std::chrono::milliseconds(deadline - elapsed));
            continue;
        }
        // Moved on only when a step is really due; a wait cut short leaves the schedule unchanged.
        mNextDeadline = deadline;
        // Reading a spectrum can take long, and a start or stop must be able to take the wake lock
        // meanwhile.
        wake.unlock();
        {
            std::lock_guard<std::mutex> data(mDataLock);
            // The flags may have changed while neither lock was held. This second look also keeps
            // the thread from reading between the probes of AutoSetIntegrationTime, which clears
            // the acquiring flag first.
            if (mAcquiring.load() && !mStop.load()) {
                RunStep(period);
            }
        }
        wake.lock();
    }
}

// Every caller holds the data lock. A failed read leaves the target as it was.
bool OOInterface::ReadSpectrumInto(std::vector<double>& target)
{
    QVector<double> values;
    if (!mDevice.ReadSpectrum(values)) {
        return false;
    }
    target.assign(values.cbegin(), values.cend());
    return true;
}

// Runs on the reading thread with the data lock held. Settings that were changed during the run
// are applied first, so the spectrum read below is already taken with them.
void OOInterface::RunStep(double periodSeconds)
{
    // Zero means that nothing is pending. The exchange takes the count and clears it in one move,
    // so a count set during this step is kept for the next one.
    const int32_t pending = mPendingAverageCount.exchange(0);
    if (pending != 0) {
        mProcessor.SetAverageCount(pending);
        mAverageCount.store(mProcessor.AverageCount());
    }
    if (mIntegrationTimePending.exchange(false)) {
        mDevice.SetIntegrationTime(mIntegrationTime.load());
    }
    if (!ReadSpectrumInto(mProcessor.ReadTarget())) {
        // The thread only leaves a mark here. Ending the run and raising the error event are left
        // to the next PollForData, so handlers do not run on this thread.
        mReadFailed.store(true);
        return;
    }
    mProcessor.Process(mBoxcarWidth.load(), mDark, mReference, mBlackbody);
    double values[kSeriesCount] = {};
    const int count = mProcessor.SelectedValues(mSelectedPixel.load(), mHalfWidth.load(), mWavelengths.size(),
                                                mSmoothingWindow.load(), mSmoothing, values);
    if (count > 0) {
        // The counter advances only when values came out, so times stay evenly spaced: with a
        // period of 0.5 s the third delivered sample is at 1.0 s, whatever steps gave nothing.
        const double time = mSampleCounter * periodSeconds;
        std::lock_guard<std::mutex> queues(mQueueLock);
        for (int i = 0; i < count; ++i) {
            mQueues[size_t(i)].push_back(time);
            mQueues[size_t(i)].push_back(values[i]);
        }
        ++mSampleCounter;
    }
    // Set even when the step gave no series values, so the spectra are still delivered.
    mNewSpectra.store(true);
}

// Ends the acquisition before the event is raised, so handlers already find it stopped. Clearing
// the new-spectra flag makes the calling poll return without delivering anything.
bool OOInterface::ReportReadFailure()
{
    if (!mReadFailed.load()) {
        return false;
    }
    {
        std::lock_guard<std::mutex> wake(mWakeLock);
        mAcquiring.store(false);
    }
    mReadFailed.store(false);
    mNewSpectra.store(false);
    if (Halyx::IHalyx* halyx = Halyx::GetHalyx()) {
        Halyx::ErrorEventArgs args(2, 0, true);
        halyx->HardwareError.Raise(*halyx, args);
    }
    return true;
}

void OOInterface::PollForData()
{
    if (mWaitingForFirstPoll.exchange(false)) {
        WakeThread();
    }
    ReportReadFailure();
    // The flag is cleared before delivery, so a step that finishes while handlers run sets it
    // again and is picked up by the next poll.
    if (!mNewSpectra.exchange(false)) {
        return;
    }
    Halyx::ISensor* sensor = SpectrometerSensor();
    const QList<Halyx::IMeasurement*> measurements =
        sensor != nullptr ? sensor->GetMeasurements(true) : QList<Halyx::IMeasurement*>();
    if (measurements.size() < kMeasurementCount) {
        // Nothing takes the values: they must not pile up for the rest of the run.
        std::lock_guard<std::mutex> queues(mQueueLock);
        for (auto& queue : mQueues) {
            queue.clear();
        }
        return;
    }
    DeliverSeries(measurements);
    DeliverSpectra(measurements);
}

void OOInterface::DeliverSeries(const QList<Halyx::IMeasurement*>& measurements)
{
    std::array<std::vector<double>, kSeriesCount> taken;
    {
        std::lock_guard<std::mutex> queues(mQueueLock);
        for (size_t i = 0; i < taken.size(); ++i) {
            // The swap takes all waiting pairs and leaves an empty queue behind, which keeps the
            // time under the lock short.
            taken[i].swap(mQueues[i]);
        }
    }
    // Handlers run outside the lock: the reading thread never waits for the data engine.
    for (int i = 0; i < kSeriesCount; ++i) {
        KorvoMeasurement* measurement = KorvoMeasurementOf(measurements[i]);
        const std::vector<double>& pairs = taken[size_t(i)];
        // Time and value lie next to each other: 0, 5.1, 0.5, 5.2 becomes two calls, one for time
        // 0 and one for time 0.5. Values of a missing measurement are dropped.
        for (size_t k = 0; measurement != nullptr && k + 1 < pairs.size(); k += 2) {
            measurement->NewData(&pairs[k], 1);
        }
    }
}

void OOInterface::DeliverSpectra(const QList<Halyx::IMeasurement*>& measurements)
{
    std::vector<double> wavelengths;
    std::array<std::vector<double>, kSeriesCount> spectra;
    int32_t first = 0;
    int32_t last = 0;
    {
        // Copies under the data lock: the reading thread rewrites the spectra at its next step.
        std::lock_guard<std::mutex> data(mDataLock);
        if (mWavelengths.empty()) {
            return;
        }
        wavelengths = mWavelengths;
        first = mFirstUsablePixel;
        last = mLastUsablePixel;
        for (int i = 0; i < kSeriesCount; ++i) {
            spectra[size_t(i)] = mProcessor.Spectrum(i);
        }
        // Changes only the copy made above, so the processor's own transmittance is untouched.
        ShowDiagnosticSpectrum(spectra[kSeriesTransmittance]);
    }
    const double offset = mWavelengthOffset.load();
    Halyx::IHalyx* halyx = Halyx::GetHalyx();
    std::vector<double> pairs;
    for (int i = 0; i < kSeriesCount; ++i) {
        KorvoMeasurement* measurement = KorvoMeasurementOf(measurements[kSeriesCount + i]);
        const std::vector<double>& spectrum = spectra[size_t(i)];
        if (measurement == nullptr || spectrum.size() < size_t(kMinDeliveredPixels)) {
            continue;
        }
        pairs.clear();
        // The end is inclusive and held inside both arrays. With a window of 2 to 2000 and 2048
        // pixels in each array, pixels 6 to 2000 are delivered.
        const int32_t end = std::min({last, int32_t(spectrum.size()) - 1, int32_t(wavelengths.size()) - 1});
        for (int32_t p = std::max(first, kFirstDeliveredPixel); p <= end; ++p) {
            // The offset is added only on delivery. The table itself stays unshifted, and the
            // pixel selection works with those unshifted wavelengths.
            pairs.push_back(wavelengths[size_t(p)] + offset);
            pairs.push_back(spectrum[size_t(p)]);
        }
        Halyx::MeasurementEventArgs args(measurement);
        if (halyx != nullptr) {
            // The two frame events enclose the data, so listeners can tell where one spectrum ends
            // and the next begins.
            measurement->FrameStartedEvent.Raise(*halyx, args);
        }
        measurement->NewData(pairs.data(), int32_t(pairs.size() / 2));
        if (halyx != nullptr) {
            measurement->FrameCompletedEvent.Raise(*halyx, args);
        }
    }
}

// Reads the dark, reference and processor spectra, so the caller must hold the data lock. When
// several of the letters are held, K wins over R and R over I.
void OOInterface::ShowDiagnosticSpectrum(std::vector<double>& transmittance) const
{
    const IKeyboardState& keys = GetKeyboardState();
    if (!keys.AreShiftAndControlHeld()) {
        return;
    }
    const std::vector<double>* shown = keys.IsLetterHeld('K')   ? &mDark
                                       : keys.IsLetterHeld('R') ? &mReference
                                       : keys.IsLetterHeld('I') ? &mProcessor.Spectrum(kSeriesIntensity)
                                                                : nullptr;
    if (shown == nullptr) {
        return;
    }
    // An empty dark or reference shortens the transmittance to nothing, and DeliverSpectra then
    // skips it as too short.
    const size_t length = std::min(transmittance.size(), shown->size());
    transmittance.assign(shown->cbegin(), shown->cbegin() + std::ptrdiff_t(length));
}

// ---- Settings ----

bool OOInterface::ApplyIntegrationTime(int32_t microseconds)
{
    std::lock_guard<std::mutex> data(mDataLock);
    return ApplyIntegrationTimeLocked(microseconds);
}

// Writes to the device at once and therefore needs the data lock held, unlike SetIntegrationTime,
// which leaves the write to the next sampling step.
bool OOInterface::ApplyIntegrationTimeLocked(int32_t microseconds)
{
    mIntegrationTime.store(microseconds);
    mDevice.SetIntegrationTime(microseconds);
    return true;
}

bool OOInterface::SetWavelengthOffset(double nm)
{
    mWavelengthOffset.store(nm);
    return true;
}

bool OOInterface::SetIntegrationTime(int32_t microseconds)
{
    // The value is stored before the flag, so a step that sees the flag also finds the new time.
    mIntegrationTime.store(microseconds);
    mIntegrationTimePending.store(true);
    return true;
}

// During a run the count only waits for the next step, because the processor is in use. When idle,
// a count that differs from the current one is applied immediately; an equal one stays pending and
// is simply set again by the first step.
bool OOInterface::SetAverageCount(int32_t count)
{
    const int32_t n = ClampAverageCount(count);
    mPendingAverageCount.store(n);
    if (!mAcquiring.load() && n != mAverageCount.load()) {
        std::lock_guard<std::mutex> data(mDataLock);
        mProcessor.SetAverageCount(n);
        mAverageCount.store(mProcessor.AverageCount());
        mPendingAverageCount.store(0);
    }
    return true;
}

bool OOInterface::SetBoxcarWidth(int32_t halfWidth)
{
    mBoxcarWidth.store(halfWidth);
    return true;
}

bool OOInterface::SetSelectedWavelength(double nm)
{
    std::lock_guard<std::mutex> data(mDataLock);
    return SelectWavelengthLocked(nm);
}

bool OOInterface::SelectWavelengthLocked(double nm)
{
    // Stored before the search, so the wish outlives a missing table; when no pixel is found, the
    // previous selection stays.
    mSelectedWavelength.store(nm);
    int pixel = 0;
    if (!SelectPixel(mWavelengths, mFirstUsablePixel, mLastUsablePixel, nm, pixel)) {
        return false;
    }
    mSelectedPixel.store(pixel);
    return true;
}

bool OOInterface::SetSmoothingWindow(int32_t window)
{
    mSmoothingWindow.store(window);
    // Zero or a negative window leaves the smoothing object alone; cast to unsigned, a negative
    // one would become a huge window.
    if (window <= 0) {
        return true;
    }
    std::lock_guard<std::mutex> data(mDataLock);
    return mSmoothing.SetWindow(static_cast<uint32_t>(window));
}

bool OOInterface::SetBandwidth(double nm)
{
    mBandwidth.store(nm);
    std::lock_guard<std::mutex> data(mDataLock);
    // Worked out for the pixel selected at this moment, under the data lock so that the table
    // cannot change during the calculation.
    mHalfWidth.store(HalfWidthForBandwidth(mWavelengths, mSelectedPixel.load(), nm));
    return true;
}

bool OOInterface::SetSwitchOutput(int32_t index, bool on)
{
    if (index < 0 || index >= kSwitchCount) {
        return false;
    }
    // An unchanged state causes no traffic to the device. The stored state is what SetUsbDriver
    // and StopSampling send again.
    if (mSwitchOutputs[size_t(index)].load() != on) {
        mDevice.SetSwitchOutput(index, on);
        mSwitchOutputs[size_t(index)].store(on);
    }
    return true;
}

bool OOInterface::GetSwitchOutput(int32_t index) const
{
    return index >= 0 && index < kSwitchCount && mSwitchOutputs[size_t(index)].load();
}

bool OOInterface::SetIndexedControl22(int32_t index, int32_t value)
{
    if (index < 0 || index >= kSwitchCount) {
        return false;
    }
    mIndexedControls[size_t(index)].store(value);
    return mDevice.WriteIndexedControl22(index, value);
}

bool OOInterface::SetLampTemperature(double kelvin)
{
    int truncated = 0;
    // A temperature that is turned down leaves both the stored one and its curve unchanged.
    if (!LampTemperatureKelvin(kelvin, truncated)) {
        return false;
    }
    mLampTemperature.store(truncated);
    std::lock_guard<std::mutex> data(mDataLock);
    BuildBlackbodyLocked();
    // Without a wavelength table the temperature waits for the next attach to build its curve.
    return !mBlackbody.empty();
}

// The caller holds the data lock. Without a usable table or temperature the curve is emptied, so a
// curve built for other wavelengths is never left behind.
void OOInterface::BuildBlackbodyLocked()
{
    int kelvin = 0;
    if (CanBuildLampCurve(mWavelengths) && LampTemperatureKelvin(mLampTemperature.load(), kelvin)) {
        mBlackbody = BlackbodyCurve(mWavelengths, kelvin);
    } else {
        mBlackbody.clear();
    }
}

bool OOInterface::SetAuxiliaryFlag(bool flag)
{
    mAuxiliaryFlag.store(flag);
    return true;
}

bool OOInterface::SetControl20(int32_t value)
{
    mControl20.store(value);
    return mDevice.WriteControl20(value);
}

bool OOInterface::SetControl21(int32_t value)
{
    mControl21.store(value);
    return mDevice.WriteControl21(value);
}

// Negative times are accepted here and count as no pause where they are used.
void OOInterface::SetSettlingTimes(int32_t startMs, int32_t takeMs)
{
    mStartSettleMs.store(startMs);
    mTakeSettleMs.store(takeMs);
}

// ---- Dark, reference and the integration-time search ----

bool OOInterface::TakeSpectrum(std::vector<double>& target)
{
    // The pause is made before the lock is taken, so sampling goes on while the light settles.
    QThread::msleep(static_cast<unsigned long>(std::max(0, mTakeSettleMs.load())));
    // Under the data lock, so the reading thread never sees a spectrum half taken.
    std::lock_guard<std::mutex> data(mDataLock);
    bool ok = false;
    // Each successful read replaces the one before, and the outcome of the third is what the
    // caller gets.
    for (int read = 0; read < 3; ++read) {
        ok = ReadSpectrumInto(target);
    }
    return ok;
}

bool OOInterface::TakeReference()
{
    return TakeSpectrum(mReference);
}

bool OOInterface::TakeDark()
{
    return TakeSpectrum(mDark);
}

bool OOInterface::HasReference() const
{
    std::lock_guard<std::mutex> data(mDataLock);
    return !mReference.empty();
}

bool OOInterface::HasDark() const
{
    std::lock_guard<std::mutex> data(mDataLock);
    return !mDark.empty();
}

bool OOInterface::ClearDarkAndReference()
{
    std::lock_guard<std::mutex> data(mDataLock);
    mDark.clear();
    mReference.clear();
    return true;
}

// The result 0.0 stands for a failed probe, but it also comes from a spectrum of 40 pixels or
// fewer or one with no positive value. The integration time stays applied afterwards.
double OOInterface::PeakAtIntegrationTime(int32_t microseconds)
{
    std::lock_guard<std::mutex> data(mDataLock);
    ApplyIntegrationTimeLocked(microseconds);
    std::vector<double> spectrum;
    if (!ReadSpectrumInto(spectrum)) {
        return 0.0;
    }
    double peak = 0.0;
    // With 2048 pixels this searches 20 to 2027. The margin is added rather than subtracted from
    // the size, since an unsigned difference would wrap round for a short spectrum.
    for (size_t p = kPeakMargin; p + kPeakMargin < spectrum.size(); ++p) {
        peak = std::max(peak, spectrum[p]);
    }
    return peak;
}

bool OOInterface::AutoSetIntegrationTime()
{
    // Taken before acquisition is suspended, so any later start or stop shows as a different
    // number.
    const uint32_t run = mRunNumber.load();
    const bool wasAcquiring = mAcquiring.exchange(false);
    ProgressSteps progress(10);
    // A sampling stop or start meanwhile has the last word on the acquiring flag.
    const auto restore = [&] {
        {
            // Start and stop change the number and the flag under this same lock, so neither can
            // come between the comparison and the store.
            std::lock_guard<std::mutex> wake(mWakeLock);
            if (mRunNumber.load() == run) {
                mAcquiring.store(wasAcquiring);
            }
        }
        mWakeCondition.notify_all();
    };
    // A failed probe gives acquisition back before the progress ends; a finished search after.
    const auto finish = [&](bool failed) {
        if (failed) {
            // If acquisition is to resume, the next poll still finds this mark, ends the run and
            // raises the error.
            mReadFailed.store(true);
            restore();
            progress.End();
        } else {
            progress.End();
            restore();
        }
    };
    // The one-second exposure gives the level that all shorter ones are compared with.
    const double first = PeakAtIntegrationTime(1000000);
    if (first == 0.0) {
        finish(true);
        return false;
    }
    progress.Begin();
    int32_t low = 10000;
    int32_t high = 1000000;
    try {
        // Halves the range each time: the first probe is at 505000 microseconds, and if its peak
        // is within 3 of the long exposure's, the next is at 257500. Ten halvings shrink the range
        // of 990000 to under 1000, and the time probed last stays in force.
        for (int probe = 0; probe < 10; ++probe) {
            const int32_t middle = (low + high) / 2;
            const double peak = PeakAtIntegrationTime(middle);
            if (peak == 0.0) {
                finish(true);
                return false;
            }
            // A peak still below the long exposure's means the detector is not saturated yet.
            if (first > peak + 3.0) {
                low = middle;
            } else {
                high = middle;
            }
            progress.Step();
        }
    } catch (const ProgressCancelException&) {
        // Cancelling is treated like a failed probe, and the exception goes on to the caller once
        // acquisition has been given back.
        mReadFailed.store(true);
        restore();
        throw;
    }
    finish(false);
    return true;
}

// ---- State for tests and the engine ----

std::vector<double> OOInterface::GetWavelengthTable() const
{
    std::lock_guard<std::mutex> data(mDataLock);
    return mWavelengths;
}

std::vector<double> OOInterface::GetDarkSpectrum() const
{
    std::lock_guard<std::mutex> data(mDataLock);
    return mDark;
}

std::vector<double> OOInterface::GetReferenceSpectrum() const
{
    std::lock_guard<std::mutex> data(mDataLock);
    return mReference;
}

void OOInterface::GetUsablePixels(int32_t& first, int32_t& last) const
{
    // Both limits are read under one lock, so they belong to the same calibration.
    std::lock_guard<std::mutex> data(mDataLock);
    first = mFirstUsablePixel;
    last = mLastUsablePixel;
}

// ---- Experiment file ----

bool OOInterface::OpenSettings(const QDomElement& element)
{
    const SpectrometerSavedSettings saved = ReadSpectrometerSettings(element);
    {
        std::lock_guard<std::mutex> text(mTextLock);
        mSerialNumber = saved.serialNumber;
        mCalibrationFileName = saved.calFileName;
    }
    const QString path =
        saved.calFileName.isEmpty() ? QString() : SpectrometerCalFile::ResolveRelativeName(saved.calFileName);
    std::vector<double> reference;
    std::vector<double> dark;
    // Dark and reference are replaced together and only after a successful read; otherwise those
    // in memory stay.
    if (!path.isEmpty() && SpectrometerCalFile::Read(path, reference, dark)) {
        std::lock_guard<std::mutex> data(mDataLock);
        mReference = std::move(reference);
        mDark = std::move(dark);
    }
    return KorvoInterface::OpenSettings(element);
}

bool OOInterface::SaveSettings(QDomElement& element) const
{
    SpectrometerSavedSettings saved;
    {
        std::lock_guard<std::mutex> text(mTextLock);
        // One name for the object's life: later saves overwrite the same file.
        if (mCalibrationFileName.isEmpty()) {
            mCalibrationFileName = SpectrometerCalFile::MakeRelativeName(this);
        }
        saved.serialNumber = mSerialNumber;
        saved.calFileName = mCalibrationFileName;
    }
    std::vector<double> reference;
    std::vector<double> dark;
    std::vector<double> wavelengths;
    {
        // Copies are taken so that writing the file does not hold up the reading thread.
        std::lock_guard<std::mutex> data(mDataLock);
        reference = mReference;
        dark = mDark;
        wavelengths = mWavelengths;
    }
    bool written = false;
    // The file is written only when all three have the same length and hold data; a reference
    // without a dark is not saved.
    if (!reference.empty() && dark.size() == reference.size() && wavelengths.size() == reference.size()) {
        const QString path = SpectrometerCalFile::ResolveRelativeName(saved.calFileName);
        written = !path.isEmpty() && SpectrometerCalFile::Write(path, reference, dark, wavelengths);
    }
    if (!written) {
        // Only the saved element loses the name, so it does not point to a file that was not
        // written. The member keeps it for a later save.
        saved.calFileName.clear();
    }
    WriteSpectrometerSettings(element, saved);
    return KorvoInterface::SaveSettings(element);
}
