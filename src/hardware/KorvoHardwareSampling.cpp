/*
 * Runs and ends a sampling session across the interfaces and gives each sampling sensor its offset
 * within the sample period. A start sets up the macro buffers, assigns the phases, lets the
 * interfaces prepare and only then starts them, with a shared lead time so that those reached
 * first wait for those reached last. mSampling carries the outcome from step to step: a refusal to
 * prepare or to start clears it, which ends the start loop and leads into StopSampling. The phase
 * assignment also stands alone, for use when the set of sensors changes.
 */
#include "hardware/KorvoHardware.h"

#include "core/ids/ZStopwatch.h"
#include "drivers/api/UsbDriver.h"
#include "drivers/breezor/BreezorUsbDriver.h"
#include "hardware/api/IInterface.h"
#include "hardware/interfaces/KorvoDigitalInterface.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include <algorithm>
#include <utility>

namespace {

constexpr int kSampleBufferPairs = 16384;
// Start frame that tells an interface to start at once rather than at a USB frame.
constexpr int32_t kStartAtOnce = 0xFFFE;
constexpr int32_t kUsbFrameMask = 0x7FF;
// Time each sensor-bus interface needs to receive its start command before the common frame.
constexpr int kLeadPerInterfaceMs = 70;
constexpr int kLeadPerWirelessMs = 100;
constexpr double kMaxPhaseStepSeconds = 0.5;
constexpr int32_t kStaggeredPairSensorId = 21130;
constexpr int32_t kKX300Type = 9;
constexpr double kKX300SecondPairOffset = 0.0241;

// A lone interface of these types starts at once, without a lead time.
bool StartsAloneAtOnce(int32_t type)
{
    return type == 13 || type == 3 || type == 17 || type == 5;
}

} // namespace

// Answers 0 when the run is under way and 5 when an interface refused to prepare or to start. With
// no interfaces at all nothing can refuse, so the answer is 0.
int32_t KorvoHardware::StartSampling(bool restarting)
{
    mTriggerState.ClearRunFlags();
    KorvoMeasurement::TakeRootHoldFlag();
    if (restarting) {
        mTriggerState.SetRestarting(true);
    }

    QVector<Halyx::IMeasurement*> measurements;
    CollectVisibleMeasurements(measurements);
    // CollectVisibleMeasurements leaves out the digital interface's own sensor, so its
    // measurements are added here; otherwise their macros would get no sample buffer.
    Halyx::ISensor* digitalSensor = mDigitalInterface != nullptr ? mDigitalInterface->GetSensor() : nullptr;
    if (digitalSensor != nullptr) {
        measurements += digitalSensor->GetMeasurements().toVector();
    }
    const bool passThrough = mTriggerState.GetTriggerMeasurement() == nullptr;
    for (Halyx::IMeasurement* measurement : measurements) {
        const auto* korvo = dynamic_cast<const KorvoMeasurement*>(measurement);
        if (korvo != nullptr && korvo->GetMacro() != nullptr) {
            korvo->GetMacro()->SetupSampleBuffer(kSampleBufferPairs, passThrough);
        }
    }
    if (!passThrough) {
        TriggerArmed.Raise(0);
    }

    AssignSamplingPhases();
    if (auto* korvo = dynamic_cast<KorvoSensor*>(digitalSensor)) {
        korvo->PrepareForSampling();
    }

    // The first interface that cannot prepare ends the preparation.
    bool ok = mModulonDigitalInterface == nullptr || mModulonDigitalInterface->PrepareSampling();
    for (Halyx::IInterface* interface : std::as_const(mInterfaces)) {
        if (!ok) {
            break;
        }
        // The Modulon digital interface has prepared above and may also be in the list; without
        // this test it would prepare twice.
        if (interface->IsConnected() && interface != mModulonDigitalInterface) {
            ok = interface->PrepareSampling();
        }
    }
    mSampling = ok;

    // Sensor-bus interfaces go first, in reverse list order, each with its own frame value.
    QVector<Halyx::IInterface*> startOrder;
    QVector<int32_t> frames;
    int leadMs = 0;
    for (Halyx::IInterface* interface : std::as_const(mInterfaces)) {
        if (!interface->IsConnected()) {
            continue;
        }
        UsbDriver* usb = interface->GetUsbDriver();
        const auto* korvo = dynamic_cast<const KorvoInterface*>(interface);
        if (korvo == nullptr || !korvo->SupportsModulonSensors() ||
            dynamic_cast<BreezorUsbDriver*>(usb) != nullptr) {
            startOrder.append(interface);
            continue;
        }
        const bool wireless = interface->GetBLEDriver() != nullptr;
        int32_t frame = kStartAtOnce;
        if (usb != nullptr) {
            frame = usb->GetCurrentFrameNumber() & kUsbFrameMask;
        } else if (wireless) {
            frame = static_cast<int32_t>(ZStopwatch().GetTimestampMs()) & kUsbFrameMask;
        }
        // Both lists are prepended together, so frames[i] belongs to startOrder[i] for each i
        // below frames.size(). The interfaces appended above come after that range and have no
        // frame value.
        startOrder.prepend(interface);
        frames.prepend(frame);
        leadMs += kLeadPerInterfaceMs + (wireless ? kLeadPerWirelessMs : 0);
    }
    // With exactly one frame value, startOrder.first() is the interface it was taken from.
    // Interfaces without a frame value do not count against being alone.
    const bool fastStart = frames.size() == 1 && StartsAloneAtOnce(startOrder.first()->GetType());

    mSamplingStartTime = CurrentDateTime();
    if (!fastStart) {
        mSamplingStartTime = mSamplingStartTime.addMSecs(leadMs);
    }
    for (int i = 0; i < startOrder.size() && mSampling; ++i) {
        int32_t frame = kStartAtOnce;
        if (!fastStart && i < frames.size() && frames[i] != kStartAtOnce) {
            // Each interface counts frames on its own, so the same lead is added to each count.
            // Two wired interfaces give a lead of 2 * 70 = 140 ms: counts of 100 and 900 become
            // start frames 240 and 1040, the same wait for both.
            frame = frames[i] + leadMs;
        }
        mSampling = startOrder[i]->StartSampling(frame);
    }
    // Interfaces that started before one refused are stopped again.
    if (!mSampling) {
        StopSampling(false, false);
    }

    if (restarting) {
        mTriggerState.SetRestarting(false);
    }
    return mSampling ? 0 : 5;
}

// Stops each listed interface, connected or not, so it also serves to undo a start that got only
// part of the way. That use passes raiseStopped as false, and subscribers hear nothing of a run
// that never began.
int32_t KorvoHardware::StopSampling(bool raiseStopped, bool restarting)
{
    if (restarting) {
        mTriggerState.SetRestarting(true);
    }
    mSampling = false;
    for (Halyx::IInterface* interface : std::as_const(mInterfaces)) {
        interface->StopSampling();
    }
    if (restarting) {
        mTriggerState.SetRestarting(false);
    }
    if (raiseStopped) {
        SamplingStopped.Raise(*this, ZEventArgs());
    }
    return 0;
}

bool KorvoHardware::IsSampling() const
{
    return mSampling;
}

// Spreads the sample instants of the sensors that sample over one period of the first of them.
void KorvoHardware::AssignSamplingPhases()
{
    QVector<KorvoSensor*> phased;
    for (Halyx::ISensor* sensor : mUnconnectedSensors + GetConnectedSensors()) {
        auto* korvo = dynamic_cast<KorvoSensor*>(sensor);
        if (korvo == nullptr || korvo->GetDatasheetClass() == 0) {
            continue;
        }
        // The offset is cleared even for sensors that are not phased below, so one left from an
        // earlier arrangement does not survive.
        korvo->SetFirstSampleTime(0.0);
        if (korvo->IsConnected() || mLoadingSettings) {
            phased.append(korvo);
        }
    }
    if (phased.size() < 2) {
        return;
    }

    // Four sensors with a first period of 1 s get a step of 0.25 s and offsets 0, 0.25, 0.5 and
    // 0.75. With a period of 10 s the quotient 2.5 is capped, and the offsets are 0, 0.5, 1 and
    // 1.5.
    const double step = std::min(kMaxPhaseStepSeconds, phased.first()->GetSamplePeriod(true) / phased.size());
    int pairSensorsSeen = 0;
    for (int j = 0; j < phased.size(); ++j) {
        KorvoSensor* sensor = phased[j];
        const double offset = j * step;
        sensor->SetFirstSampleTime(offset);
        if (sensor->GetSensorID() != kStaggeredPairSensorId) {
            continue;
        }
        // Counted before the channel test, so a sensor of this id without channels still makes the
        // next one the second. The count runs over all interfaces, not per interface.
        ++pairSensorsSeen;
        const QVector<Halyx::IInterfaceChannel*> channels = sensor->GetChannels();
        if (channels.isEmpty()) {
            continue;
        }
        const Halyx::IInterface* interface = sensor->GetInterface();
        if (interface != nullptr && interface->GetType() == kKX300Type && pairSensorsSeen == 2) {
            sensor->SetFirstSampleTime(kKX300SecondPairOffset);
        } else if (ModulonDigitalInterface::Adapter* adapter =
                       GetModulonDigitalInterface(true)->FindAdapterOfChannel(channels.first())) {
            adapter->mSampleTimeOffset = offset;
        }
    }
}

bool KorvoHardware::SetSamplePeriodOfAllSensors(double seconds)
{
    for (Halyx::ISensor* sensor : mUnconnectedSensors + GetConnectedSensors()) {
        if (auto* korvo = dynamic_cast<KorvoSensor*>(sensor)) {
            korvo->SetSamplePeriod(seconds);
        }
    }
    return true;
}
