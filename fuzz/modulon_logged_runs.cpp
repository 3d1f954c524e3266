// The older handheld datalogger's logged runs: arbitrary datasheet and log files on the device, read
// by a real ModulonInterface when the device is attached and replayed into sensors the root makes from
// the shipped datasheets. Input: one byte of counts (datasheet files in bits 0-2, log files in bits
// 3-5), each datasheet file as a length byte and its bytes, then each log file as a two-byte
// little-endian length and its bytes (the last one takes what is left). Whatever the files say, every
// run ends with one end event after at most one start event, a run never ends before it starts, and
// every value the sensors deliver is a whole (time, value) pair with a finite time.
#include "ShippedDatasheets.h"

#include "core/events/ZEventHandlerHost.h"
#include "drivers/api/UsbDriver.h"
#include "hardware/HardwareServicesBuilder.h"
#include "hardware/KorvoHardware.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/api/IDataStreamProvider.h"
#include "hardware/api/IMeasurement.h"
#include "hardware/api/ISensor.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/modulon/ModulonInterface.h"

#include <QByteArray>
#include <QVector>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

// The handheld's log store: counts, sizes, positions and reads of its numbered files; every other
// request is refused, so requests go plainly.
class LogStoreDevice : public UsbDriver
{
public:
    uint16_t GetVendorId() const override { return 0x0945; }
    uint16_t GetProductId() const override { return 3; }
    bool VendorRequestIn(uint8_t request, uint16_t value, uint16_t, uint8_t* buffer, int length,
                         int* actual) override
    {
        QByteArray reply;
        if (request == 0x85) {
            reply.resize(4);
            qToLittleEndian<quint16>(uint16_t(mDatasheets.size()), reply.data());
            qToLittleEndian<quint16>(uint16_t(mLogs.size()), reply.data() + 2);
        } else if (request == 0x86 || request == 0x88) {
            const QByteArray* file = File(value);
            if (file == nullptr) {
                return false;
            }
            if (request == 0x86) {
                reply.resize(4);
                qToLittleEndian<quint32>(uint32_t(file->size()), reply.data());
            } else {
                int& position = mPositions[value];
                reply = file->mid(position, length);
                position += reply.size();
            }
        } else {
            return false;
        }
        const int count = std::min(length, int(reply.size()));
        std::memcpy(buffer, reply.constData(), size_t(count));
        if (actual != nullptr) {
            *actual = count;
        }
        return true;
    }
    bool VendorRequestOut(uint8_t request, uint16_t value, uint16_t, const uint8_t* data, int length) override
    {
        if (request != 0x87 || length != 4 || File(value) == nullptr) {
            return false;
        }
        mPositions[value] = int(std::min<quint32>(qFromLittleEndian<quint32>(data), 0x7FFFFFFF));
        return true;
    }

    QVector<QByteArray> mDatasheets;
    QVector<QByteArray> mLogs;

private:
    const QByteArray* File(uint16_t id) const
    {
        const QVector<QByteArray>& files = (id & 0xF000) == 0x1000 ? mDatasheets : mLogs;
        const int n = id & 0xFFF;
        return ((id & 0xF000) == 0x1000 || (id & 0xF000) == 0x2000) && n >= 1 && n <= files.size()
                   ? &files[n - 1]
                   : nullptr;
    }

    std::map<uint16_t, int> mPositions;
};

// Says yes to the download and checks how runs are framed and what the sensors deliver.
class RunChecker : public ZEventHandlerHost
{
public:
    explicit RunChecker(Halyx::IHalyx& root)
    {
        root.DownloadLoggedDataQuery.AddHandler(MakeDelegate(this, &RunChecker::OnQuery));
        root.StartLoggedDataRun.AddHandler(MakeDelegate(this, &RunChecker::OnStart));
        root.EndLoggedDataRun.AddHandler(MakeDelegate(this, &RunChecker::OnEnd));
        root.SensorAnnounced.AddHandler(MakeDelegate(this, &RunChecker::OnSensor));
    }
    void OnQuery(Halyx::IHalyx&, Halyx::DownloadLoggedDataQueryArgs& args)
    {
        Check(!mQueried);
        mQueried = true;
        args.mDownloadData = true;
    }
    void OnStart(Halyx::IHalyx&, Halyx::StartLoggedDataRunArgs& args)
    {
        Check(mQueried && !mStarted);
        Check(args.mEndTime >= args.mStartTime);
        mStarted = true;
    }
    void OnEnd(Halyx::IHalyx&, Halyx::EndLoggedDataRunArgs&)
    {
        Check(mQueried);
        mStarted = false;
        ++mEnds;
    }
    void OnSensor(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
    {
        for (Halyx::IMeasurement* measurement : args.mSensor->GetMeasurements()) {
            if (Halyx::IDataStreamProvider* stream = measurement->GetDataStreamProvider()) {
                stream->NewDataEvent.AddHandler(MakeDelegate(this, &RunChecker::OnData));
            }
        }
    }
    void OnData(Halyx::IDataStreamProvider&, Halyx::ZNewDataEventArgs& args)
    {
        Check(args.mCount >= 0 && (args.mCount == 0 || args.mPairs != nullptr));
        for (int32_t i = 0; i < args.mCount; ++i) {
            Check(std::isfinite(args.mPairs[2 * i]));
            mSum += args.mPairs[2 * i + 1];
        }
    }

    bool mQueried = false;
    bool mStarted = false;
    int mEnds = 0;
    volatile double mSum = 0.0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = [] {
        qInstallMessageHandler(Quiet);
        LoadShippedDatasheets();
        return true;
    }();
    (void)ready;
    if (size < 1) {
        return 0;
    }

    LogStoreDevice device;
    size_t at = 1;
    for (int i = 0; i < (data[0] & 7); ++i) {
        const size_t length = at < size ? std::min<size_t>(data[at], size - at - 1) : 0;
        at = std::min(at + 1, size);
        device.mDatasheets.append(QByteArray(reinterpret_cast<const char*>(data + at), int(length)));
        at += length;
    }
    const int logs = (data[0] >> 3) & 7;
    for (int i = 0; i < logs; ++i) {
        size_t length = size - std::min(at + 2, size);
        if (i + 1 < logs && at + 2 <= size) {
            length = std::min<size_t>(qFromLittleEndian<quint16>(data + at), length);
        }
        at = std::min(at + 2, size);
        device.mLogs.append(QByteArray(reinterpret_cast<const char*>(data + at), int(length)));
        at += length;
    }

    KorvoHardware::DestroyInstance();
    KorvoHardware::SetServices(BuildHardwareServices(HardwareBackends{}));
    KorvoHardware::CreateInstance(true);
    KorvoHardware& root = *KorvoHardware::GetInstance();
    {
        RunChecker checker(root);
        ModulonInterface handheld(5);
        handheld.SetUsbDriver(&device);
        Check(!checker.mStarted);
        Check(checker.mEnds <= logs);
        handheld.SetUsbDriver(nullptr);
    }
    KorvoHardware::DestroyInstance();
    return 0;
}
