/*
 * Handles a device's log from start to removal and uploads program code to its flash.
 * ExportLogData reads the log in bursts and passes the image to ParseLogImage, whose sink hands
 * samples and periods to the channel sensors. Deleting after a harvest is a chain: ExportLogData
 * notes the length of a log read whole, PrepareLoggedDataDelete compares it with the device, and
 * FinishLoggedDataHarvest erases only after both. mHarvestedLogLength, which is -1 without a whole
 * harvest, and mLogDeletePrepared carry that state between the calls. mErrorPending, which the
 * transport thread can set too, ends the burst loop.
 */
#include "hardware/interfaces/ble/BLEInterface.h"
#include "hardware/interfaces/ble/BLEChannelSensors.h"

#include "drivers/ble/KorvoBLEDriver.h"
#include "drivers/ble/common/IBLEDevice.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/ble/BLELogBlocks.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/macros/MacroSampleBuffer.h"
#include "hardware/sampling/KorvoTriggerState.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace {

// Region argument of TransferBurstRam for log reads; the program upload below passes region 1
// instead.
constexpr uint8_t kLogRegion = 4;
// Record that StartDataLogging writes before logging begins and StopDataLogging deletes again.
constexpr int kNewLogDataRecord = 31;
constexpr uint32_t kProgramBase = 0x22000;
// Flash is erased in units of this size but written in the smaller chunks below, so all erasing
// has to come before the first write.
constexpr int kProgramBlock = 4096;
constexpr int kProgramChunk = 256;
constexpr uint8_t kToneSubCommand = 10;
constexpr int kTriggerBufferPairs = 16384;

// True when a handler asked to cancel.
bool RaiseHarvestProgress(Halyx::IInterface* interface, int32_t percent, bool done, bool failed)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr) {
        // With no root there is nobody to ask, which counts as not cancelled.
        return false;
    }
    Halyx::HarvestDataProgressEventArgs args(interface, percent, done, failed);
    root->HarvestDataProgress.Raise(*root, args);
    // Handlers leave their wish in args, so it can be read only after the event was raised.
    return args.mCancel;
}

// UploadActuonCode reports 0 for a stored program, 1 for a failed step and 2 for an empty program.
void RaiseKorvocodeStatus(Halyx::IInterface* interface, int32_t status)
{
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr || !root->KorvocodeStatusChanged.HasHandlers()) {
        return;
    }
    Halyx::KorvocodeStatusChangedEventArgs args(interface, status);
    root->KorvocodeStatusChanged.Raise(*root, args);
}

void LogHexDump(const uint8_t* bytes, int count)
{
    qDebug().noquote() << QByteArray(reinterpret_cast<const char*>(bytes), count).toHex(' ');
}

int32_t LogPercent(int64_t part, int64_t whole)
{
    // Yields 0 to 50, as reading and parsing each fill half of the progress: 3000 of 12000 bytes
    // gives 12. The 64-bit product can't overflow for 32-bit lengths.
    return whole > 0 ? static_cast<int32_t>(part * 50 / whole) : 0;
}

// A period in microseconds as the device takes it: not a number or negative gives 0, a huge one the most.
uint32_t LoggingPeriodMicroseconds(double microseconds)
{
    // Written as a negated comparison because every comparison with NaN is false, so NaN ends up
    // here too.
    if (!(microseconds > 0.0)) {
        return 0;
    }
    // Converting a double beyond the target's range is undefined in C++, hence the cap before the
    // cast.
    if (microseconds >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
        return std::numeric_limits<uint32_t>::max();
    }
    return static_cast<uint32_t>(std::trunc(microseconds));
}

} // namespace

// With metadataOnly a single block is read, and neither the running log nor the recorded harvest
// length is touched. Otherwise logging is stopped and the whole log is read. Returns false on an
// error but true after a cancel.
bool BLEInterface::ExportLogData(bool metadataOnly)
{
    if (mDriver == nullptr) {
        return false;
    }
    if (!metadataOnly) {
        // Reset before anything can fail, so that an aborted harvest leaves no older length behind
        // that would permit a delete.
        mHarvestedLogLength = -1;
        mLogDeletePrepared = false;
        mHarvestCancelled = false;
        // Stopped before the status is read, so that the length doesn't grow during the download.
        mDriver->StopLogging();
        if (!RestoreStoredCalibrations()) {
            qDebug("ExportLoggedData: Failed to restore calibration info");
            return false;
        }
    }
    bool logging = false;
    bool newData = false;
    int32_t length = 0;
    int32_t memory = 0;
    const bool statusRead = mDriver->GetLogStatus(logging, newData, length, memory);
    if (statusRead) {
        // Kept because EstimateLoggingTime divides this size by the data rate.
        mLogMemorySize = memory;
    }
    const bool verbose = BLELog::IsVerboseExport();
    if (verbose) {
        qDebug("ExportLogData Status: meta=%d, logging=%d, newData=%d, len=%d", metadataOnly, logging,
               newData, length);
    }
    // A cancel stops the reading but is no link error: what was read goes into the run, the device
    // keeps its whole log and the link stays.
    if (!metadataOnly && RaiseHarvestProgress(this, -1, false, false)) {
        mHarvestCancelled = true;
    }

    int valid = 0;
    // A length up to 100 bytes past the memory size is still read, but cut to the memory. With a
    // memory of 1000, a length of 1050 reads 1000 bytes and a length of 1101 reads nothing.
    if (length > 2 && static_cast<int64_t>(length) <= static_cast<int64_t>(memory) + 100) {
        // The image never grows past the log memory the device reports.
        const int total = std::min(length, memory);
        std::vector<uint8_t> image(static_cast<size_t>(std::max(total, 0)));
        QElapsedTimer timer;
        timer.start();
        // At least one byte, since a block of 0 would never advance the offset and the loop would
        // not end.
        const int block = std::max(1, mDriver->GetBurstBlockSize(true));
        int offset = 0;
        while (offset < total && !mErrorPending && !mHarvestCancelled) {
            const int size = std::min(block, total - offset);
            // Each block takes two steps: the device copies a piece of flash to its burst RAM,
            // then BurstRead fetches it. The order matters, because BurstRead takes no flash
            // address.
            bool ok = mDriver->TransferBurstRam(true, kLogRegion, static_cast<uint32_t>(offset),
                                                static_cast<uint16_t>(size), nullptr);
            if (!ok) {
                qDebug("Failed to copy burst of %d bytes of data to flash addr 0x%06d", size, offset);
            } else if (!(ok = mDriver->BurstRead(image.data() + offset, size))) {
                qDebug("Failed to send burst of %d bytes of data to RAM", size);
            }
            if (!ok) {
                if (!metadataOnly) {
                    RaiseHarvestProgress(this, 0, true, true);
                }
                mErrorPending = true;
                break;
            }
            if (verbose) {
                qDebug("Recvd %d bytes of log data", size);
                LogHexDump(image.data() + offset, size);
            }
            if (metadataOnly) {
                // One block is enough here; total still goes to the parser's sink as the full
                // length.
                valid = size;
                break;
            }
            offset += size;
            // Counts only bytes that really arrived, so the parser doesn't take the zero-filled
            // rest of the image for log data.
            valid = offset;
            if (RaiseHarvestProgress(this, LogPercent(offset, total), false, false)) {
                mHarvestCancelled = true;
            }
        }
        qDebug("***** Download time: %d ms", static_cast<int>(timer.elapsed()));
        if (!metadataOnly) {
            // Sensors have to be prepared before the parser feeds them samples.
            for (int c = 0; c < mChannels.size(); ++c) {
                if (KorvoSensor* sensor = BLEChannelSensor(mChannels, c)) {
                    sensor->PrepareForSampling();
                }
            }
        }
        ParseLogImage(image.data(), valid, total, metadataOnly);
    }

    // A cancel at 100 percent still counts: the length below is then not recorded and the device
    // keeps its log.
    if (!metadataOnly && RaiseHarvestProgress(this, 100, true, false)) {
        mHarvestCancelled = true;
    }
    // Only a log read to its last byte may be erased afterwards; one of the header alone holds nothing.
    if (!metadataOnly && statusRead && !mErrorPending && !mHarvestCancelled &&
        (length <= 2 || valid == length)) {
        // This number is what later permits a delete. A log of 1050 bytes cut to 1000 doesn't get
        // here, because valid and length differ.
        mHarvestedLogLength = length;
    }
    return !mErrorPending;
}

// valid is the number of bytes to parse, while total serves only as the base for the progress
// percentage.
void BLEInterface::ParseLogImage(const uint8_t* image, int valid, int total, bool metadataOnly)
{
    // Applies what the blocks say to this interface's sensors, the root's trigger and the run start.
    class Sink : public BLELog::ISink
    {
    public:
        Sink(BLEInterface& owner, int total, bool metadataOnly)
            : mOwner(owner), mTotal(total), mMetadataOnly(metadataOnly), mVerbose(BLELog::IsVerboseExport())
        {
        }
        // Lets the parser see an error that arrives from the transport thread while it is working.
        bool Aborted() const override { return mOwner.mErrorPending; }
        void OnVersion(int version) override
        {
            if (mVerbose) {
                qDebug("ExportLogData: Log file version %d", version);
            }
        }
        void OnStartTime(int64_t milliseconds) override
        {
            // Cleared with each start time, so a log without an offset block doesn't inherit the
            // offset of an earlier one.
            mOwner.mLogStartOffset = 0;
            mOwner.mLogStartTime = milliseconds;
            if (mVerbose) {
                qDebug("ExportLogData: Start sampling at %s",
                       qPrintable(QDateTime::fromMSecsSinceEpoch(milliseconds).toString()));
            }
        }
        void OnStop() override
        {
            if (mVerbose) {
                qDebug("ExportLogData: Stop sampling");
            }
        }
        void OnPeriod(uint8_t channel, uint32_t microseconds) override
        {
            if (mVerbose) {
                qDebug("ExportLogData: Sample period %u us on channel %d", microseconds, channel);
            }
        }
        void OnStartOffset(uint32_t milliseconds) override
        {
            mOwner.mLogStartOffset = milliseconds;
            if (mVerbose) {
                qDebug("ExportLogData: Start offset = %u ms", milliseconds);
            }
        }
        void OnTrigger(const BLELog::Trigger& t, const std::vector<uint32_t>& periods) override
        {
            if (mVerbose) {
                qDebug("ExportLogData: Trigger mode=%d, index=%d, src=%d, level=%d, pre=%d, post=%d", t.mode,
                       t.index, t.source, t.level, t.pre, t.post);
            }
            // The trigger block names its channel by index. Without a period for that channel the
            // sample count can't be turned into a time, so the block is skipped.
            if (t.index >= periods.size() || periods[t.index] == 0) {
                return;
            }
            Halyx::IHalyx* root = Halyx::GetHalyx();
            auto* trigger =
                root != nullptr ? dynamic_cast<KorvoTriggerState*>(root->GetTriggerState()) : nullptr;
            if (trigger == nullptr) {
                return;
            }
            trigger->SetPostTriggerPhase(true);
            trigger->SetPostTriggerTime(10000.0);
            // The count of samples before the trigger becomes seconds: a period of 20000 us and
            // pre = 50 give 0.02 * 50 = 1 s.
            trigger->SetTriggerTime(periods[t.index] / 1000000.0 * t.pre);
            for (Halyx::IMeasurement* measurement : root->GetAllMeasurements()) {
                auto* korvo = dynamic_cast<KorvoMeasurement*>(measurement);
                KorvoMeasurementMacro* macro = korvo != nullptr ? korvo->GetMacro() : nullptr;
                if (macro != nullptr) {
                    // The buffer is set up first because the next line fetches that buffer and
                    // calls it without a null check.
                    macro->SetupSampleBuffer(kTriggerBufferPairs, false);
                    macro->GetSampleBuffer()->FlushAfterTrigger();
                }
            }
        }
        // The answer -1 tells the parser that no usable sensor sits on the channel.
        int ChannelSampleSize(int channel) const override
        {
            const KorvoSensor* sensor = BLEChannelSensor(mOwner.mChannels, channel);
            return sensor != nullptr ? sensor->GetSampleSize() : -1;
        }
        // Parsing fills the upper half of the progress: a block at offset 6000 of 12000 reports 25
        // + 50 = 75.
        void OnChannelBlock(int channel, const BLELog::Block& block) override
        {
            // What was read is parsed whole, also after a cancel.
            if (RaiseHarvestProgress(&mOwner, LogPercent(block.offset, mTotal) + 50, false, false)) {
                mOwner.mHarvestCancelled = true;
            }
            if (mVerbose) {
                qDebug("ExportLogData: got %d bytes of sample data on channel %d", block.length, channel);
                LogHexDump(block.payload, block.length);
            }
        }
        void OnSamples(int channel, const uint8_t* bytes, int count) override
        {
            if (KorvoSensor* sensor = BLEChannelSensor(mOwner.mChannels, channel)) {
                sensor->ProcessRawData(bytes, count, false);
            }
        }
        // A period of 0 means the channel was not logged and its sensor is turned off, except
        // sensor 2086, which stays on. Extra periods or extra channels are ignored.
        void ApplyPeriods(const std::vector<uint32_t>& periods) override
        {
            const int count =
                std::min(static_cast<int>(periods.size()), static_cast<int>(mOwner.mChannels.size()));
            for (int i = 0; i < count; ++i) {
                if (KorvoSensor* sensor = BLEChannelSensor(mOwner.mChannels, i)) {
                    sensor->SetTurnedOn(periods[static_cast<size_t>(i)] != 0 ||
                                        sensor->GetSensorID() == 2086);
                }
            }
            // A second pass, so that every channel is already switched on or off before the first
            // period is set. Periods change from microseconds to seconds: 20000 becomes 0.02.
            for (int i = 0; i < count; ++i) {
                if (KorvoSensor* sensor = BLEChannelSensor(mOwner.mChannels, i)) {
                    sensor->SetSamplePeriod(periods[static_cast<size_t>(i)] / 1000000.0);
                    sensor->SetDecimation(1);
                }
            }
            KorvoSensor* first = BLEChannelSensor(mOwner.mChannels, 0);
            KorvoSensor* second = BLEChannelSensor(mOwner.mChannels, 1);
            // For sensor 2079 followed by 2086, the metadata pass also gives the second sensor the
            // first channel's period in seconds as its macro parameter.
            if (mMetadataOnly && first != nullptr && second != nullptr && first->GetSensorID() == 2079 &&
                second->GetSensorID() == 2086) {
                second->SetMacroParameter(periods.front() / 1000000.0);
            }
        }
        void OnUnknown(const BLELog::Block& block) override
        {
            qDebug("Unknown block at addr %06x: tag=0x%02x, len=%d", block.offset, block.tag, block.length);
        }
        void OnMalformed(const BLELog::Block& block) override
        {
            qDebug("Short log block at addr %06x: tag=0x%02x, len=%d", block.offset, block.tag, block.length);
        }

    private:
        BLEInterface& mOwner;
        int mTotal;
        bool mMetadataOnly;
        bool mVerbose;
    };

    // The sink lives on the stack and refers to this interface, so it must not be kept beyond the
    // ParseImage call.
    Sink sink(*this, total, metadataOnly);
    BLELog::ParseImage(image, valid, metadataOnly, mChannels.size(), sink);
}

bool BLEInterface::StopDataLogging()
{
    if (mDriver == nullptr) {
        return false;
    }
    // The scanner decoded the logging flag from the advertised name; the name is stale from now on.
    if (IBLEDevice* device = mDriver->GetDevice()) {
        device->mNameFlagA = false;
    }
    mDriver->StopLogging();
    // Only the removal of the marker record decides the result; the outcome of StopLogging is not
    // looked at.
    return mDriver->DeleteNvr(kNewLogDataRecord);
}

int64_t BLEInterface::GetLogStartTime() const
{
    // Both parts are milliseconds: a start of 1000000 with an offset of 250 gives 1000250.
    return mLogStartTime + mLogStartOffset;
}

// Returns seconds until the log memory is full, or 0 when no sensor contributes. Periods are in
// seconds here, unlike in StartDataLogging, and a channel beyond the list uses its sensor's own
// period.
int64_t BLEInterface::EstimateLoggingTime(const QVector<double>& periods) const
{
    double bytesPerSecond = 0.0;
    for (int c = 0; c < mChannels.size(); ++c) {
        const KorvoSensor* sensor = BLEChannelSensor(mChannels, c);
        if (sensor == nullptr || !sensor->IsTurnedOn()) {
            continue;
        }
        // The second channel of this type counts as a flat 6 bytes per second, whatever its
        // period.
        if (c == 1 && GetType() == 1063) {
            bytesPerSecond += 6;
            continue;
        }
        const double period = c < periods.size() ? periods[c] : sensor->GetSamplePeriod(true);
        // A period that is not a positive number adds nothing rather than an infinite rate.
        if (period > 0.0 && std::isfinite(period)) {
            // Each sample costs two bytes more than its size: 2-byte samples every 0.01 s make 400
            // bytes per second, so 100000 bytes last 250 s.
            bytesPerSecond += (sensor->GetSampleSize() + 2) / period;
        }
    }
    if (bytesPerSecond <= 0.0) {
        return 0;
    }
    return static_cast<int64_t>(mLogMemorySize / bytesPerSecond);
}

int64_t BLEInterface::GetLoggingTime() const
{
    return EstimateLoggingTime({});
}

// Periods are in microseconds; an empty list configures channel 0 alone from its sensor's own
// period. Logging starts only after periods, trigger, calibration and marker are all in place, and
// a failure in any of those steps returns before the start.
bool BLEInterface::StartDataLogging(const QVector<double>& periods, bool flag)
{
    if (mDriver == nullptr) {
        return false;
    }
    KorvoSensor* first = BLEChannelSensor(mChannels, 0);
    // On this type a first sensor faster than one sample per millisecond has the log memory erased
    // in advance.
    if (GetType() == 1047 && first != nullptr && first->GetSamplePeriod(true) < 0.001) {
        mDriver->EraseLogMemory();
    }
    if (!periods.isEmpty()) {
        for (int i = 0; i < mChannels.size() && i < periods.size(); ++i) {
            // The list is ordered as sensors are displayed, not by channel: a sensor on channel 0
            // with display order 2 takes periods[2]. An order outside the list falls back to the
            // channel index.
            const int order = mChannels[i] != nullptr ? mChannels[i]->GetSensorDisplayOrder() : -1;
            const double period = order >= 0 && order < periods.size() ? periods[order] : periods[i];
            KorvoSensor* sensor = BLEChannelSensor(mChannels, i);
            if (sensor == nullptr) {
                mDriver->SetSamplePeriod(i, 0, 2, false);
                continue;
            }
            // An inactive sensor is sent 0, which ApplyPeriods reads back as a channel that was
            // off.
            const uint32_t sent = sensor->IsActive() ? LoggingPeriodMicroseconds(period) : 0;
            if (!mDriver->SetSamplePeriod(i, sent, 2, false)) {
                qDebug("StartDataLogging:Failed to set sample rate");
                return false;
            }
        }
    } else {
        // Adding 0.5 before the truncation rounds to the nearest microsecond, so a product of
        // 12299.9999 becomes 12300 and not 12299.
        const uint32_t period =
            first != nullptr && first->IsActive()
                ? LoggingPeriodMicroseconds(first->GetSamplePeriod(true) * 1000000.0 + 0.5)
                : 0;
        if (!mDriver->SetSamplePeriod(0, period, 2, false)) {
            qDebug("StartDataLogging:Failed to set sample rate");
            return false;
        }
    }
    if (!SetUpHardwareTrigger()) {
        qDebug("Failed to set up hardware trigger");
        return false;
    }
    // Saved with the log because ExportLogData restores the stored calibrations before it reads
    // the samples.
    if (!SaveCalibrationInfo()) {
        qDebug("StartDataLogging: Failed to save calibration info");
        return false;
    }
    const uint8_t marker = 1;
    if (!mDriver->WriteNvr(kNewLogDataRecord, &marker, 1)) {
        qDebug("StartDataLogging: Failed to indicate new logged data");
        return false;
    }
    // The start time comes from the host's clock as milliseconds since the epoch, the same form
    // OnStartTime expects.
    if (!mDriver->StartLogging(static_cast<uint64_t>(QDateTime::currentMSecsSinceEpoch()), flag ? 1 : 0)) {
        qDebug("StartDataLogging: Failed to start logging");
        return false;
    }
    return true;
}

// Erases every block needed, then writes the code chunk by chunk and plays two tones. A failed
// step reports status 1 and returns at once, leaving the flash partly erased or written. The tones
// block the calling thread for about 400 ms.
bool BLEInterface::UploadActuonCode(const uint8_t* bytes, int32_t size)
{
    if (mDriver == nullptr || size < 0 || (size > 0 && bytes == nullptr)) {
        return false;
    }
    // Rounded up to whole blocks: 5000 bytes need 2, and 0 bytes need none.
    const int blocks = (size + kProgramBlock - 1) / kProgramBlock;
    for (int i = 0; i < blocks; ++i) {
        const uint32_t address = kProgramBase + static_cast<uint32_t>(kProgramBlock * i);
        if (!mDriver->EraseFlash(address, kProgramBlock, 0)) {
            qDebug("UploadActuonCode: Erase failed at addr 0x%08x", address);
            RaiseKorvocodeStatus(this, 1);
            return false;
        }
    }
    for (int offset = 0; offset < size;) {
        // The last chunk may be shorter: 600 bytes go out as 256, 256 and 88.
        const int n = std::min(kProgramChunk, size - offset);
        if (!mDriver->BurstWrite(bytes + offset, n)) {
            qDebug("UploadActuonCode: Failed to send burst of %d bytes of data to RAM", n);
            RaiseKorvocodeStatus(this, 1);
            return false;
        }
        const uint32_t address = kProgramBase + static_cast<uint32_t>(offset);
        // The reverse of a log read: the chunk already lies in the burst RAM, and false as the
        // first argument copies it to flash.
        if (!mDriver->TransferBurstRam(false, 1, address, static_cast<uint16_t>(n), nullptr)) {
            qDebug("UploadActuonCode: Failed to copy burst of %d bytes of data to flash addr 0x%06d", n,
                   address);
            RaiseKorvocodeStatus(this, 1);
            return false;
        }
        offset += n;
    }
    // Rising tones say the program was stored, falling ones that it was empty.
    const bool stored = size >= 2;
    const uint32_t tones[2] = {stored ? 500u : 1000u, stored ? 1000u : 500u};
    for (uint32_t tone : tones) {
        mDriver->SetOutputFrequency(kToneSubCommand, tone);
        QThread::msleep(200);
    }
    // Frequency 0 ends the second tone, which would otherwise have no end set here.
    mDriver->SetOutputFrequency(kToneSubCommand, 0);
    // A size of 0 or 1 counts as empty and reports 2, yet the method still returns true because no
    // step failed.
    RaiseKorvocodeStatus(this, stored ? 0 : 2);
    return true;
}

bool BLEInterface::HasLogData() const
{
    if (mDriver == nullptr) {
        return false;
    }
    bool logging = false;
    bool newData = false;
    int32_t length = 0;
    int32_t memory = 0;
    // A length of 2 or less counts as no data, the same limit ExportLogData uses.
    return mDriver->GetLogStatus(logging, newData, length, memory) && length > 2;
}

bool BLEInterface::EraseLoggedData(bool erase)
{
    if (!StopDataLogging()) {
        return false;
    }
    // StopDataLogging has already returned false for a missing driver, so mDriver is set at this
    // point.
    return !erase || mDriver->DeleteLoggedData();
}

// Must follow a complete ExportLogData and come before FinishLoggedDataHarvest(true). It changes
// nothing on the device.
bool BLEInterface::PrepareLoggedDataDelete()
{
    mLogDeletePrepared = false;
    if (mDriver == nullptr || mHarvestedLogLength < 0) {
        qDebug("PrepareLoggedDataDelete: the last harvest did not read the whole log; the log stays");
        return false;
    }
    // What the device logged since the harvest is in no run yet.
    bool logging = false;
    bool newData = false;
    int32_t length = 0;
    int32_t memory = 0;
    // A harvested length of 5000 against 5200 on the device means new data was added, so the
    // delete is refused; a log still running is refused as well.
    if (!mDriver->GetLogStatus(logging, newData, length, memory) || logging ||
        length != mHarvestedLogLength) {
        qDebug("PrepareLoggedDataDelete: the device's log is not the one harvested; the log stays");
        return false;
    }
    mLogDeletePrepared = true;
    return true;
}

bool BLEInterface::FinishLoggedDataHarvest(bool deleteLog)
{
    // Both values are copied and then reset, so one harvest permits one finish; a second call
    // without a new export returns false.
    const bool wholeLogRead = mHarvestedLogLength >= 0;
    const bool prepared = mLogDeletePrepared;
    mHarvestedLogLength = -1;
    mLogDeletePrepared = false;
    if (!wholeLogRead || (deleteLog && !prepared)) {
        qDebug("FinishLoggedDataHarvest: the log was not harvested whole; the device keeps it");
        return false;
    }
    // Without deleteLog this still stops logging and removes the marker record, while the log data
    // stays on the device.
    return EraseLoggedData(deleteLog);
}
