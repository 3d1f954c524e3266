// The older handheld datalogger keeps what it recorded away from the computer in numbered files: one
// datasheet file per sensor (its id) and one log file per run, a sequence of typed blocks. This replays
// each run into the sensors as if the samples had just arrived.
#include "hardware/interfaces/modulon/ModulonInterface.h"

#include "drivers/modulon/ModulonDriver.h"
#include "hardware/api/ISensor.h"
#include "hardware/api/InterfaceEventArgs.h"
#include "hardware/interfaces/IInterfaceRoot.h"

#include <QByteArray>
#include <QDateTime>
#include <QDebug>
#include <QVector>
#include <QtEndian>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace {

// A run file whose reported size is above 131072 bytes is skipped, while one of exactly that size
// is still read. The bound also keeps the later conversion of the size to int in range.
constexpr uint32_t kMaxLogFileBytes = 0x20000;
constexpr int kReadChunkBytes = 4096;
constexpr int kMaxMacroParameters = 16;
// A run's end time further than this from its start is not believed.
constexpr double kMaxRunSeconds = 1000000.0;

// The top bit of a type is part of the format: when it is set the block's length field is four
// bytes, otherwise two. A kRawSamples header therefore takes 6 bytes and that of the other listed
// types 4.
enum BlockType : uint16_t
{
    kRunName = 1,
    kTimeStamp = 2,
    kSensorSelect = 3,
    kSamplePeriod = 4,
    kValues = 5,
    kMacroParametersA = 6,
    kMacroParametersB = 7,
    kMacroParametersC = 8,
    kUnusedWord = 9,
    kRawSamples = 0x8001,
};

// Little-endian fields inside a span of bytes; a read past its end yields 0 and marks the reader short.
class FieldReader
{
public:
    // The reader borrows the bytes and copies nothing, so they must outlive it.
    FieldReader(const uint8_t* data, int size) : mData(data), mSize(size) {}

    template <typename T> T Read()
    {
        // A failed read moves the position to the end, so every later read fails too. Callers can
        // thus read all their fields first and test IsShort() once before using any of them.
        if (mSize - mAt < int(sizeof(T))) {
            mShort = true;
            mAt = mSize;
            return T(0);
        }
        const T value = qFromLittleEndian<T>(mData + mAt);
        mAt += int(sizeof(T));
        return value;
    }
    float ReadFloat()
    {
        // The bits are read as an integer first so that the byte order is settled before they are
        // reinterpreted as a float.
        const quint32 bits = Read<quint32>();
        float value = 0.0f;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
    double ReadDouble()
    {
        const quint64 bits = Read<quint64>();
        double value = 0.0;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
    bool IsShort() const { return mShort; }
    int Position() const { return mAt; }

private:
    const uint8_t* mData;
    int mSize;
    int mAt = 0;
    bool mShort = false;
};

double ClampToFinite(double value)
{
    // Infinities become plus or minus DBL_MAX, and NaN is passed through unchanged.
    return std::isnan(value) ? value : std::clamp(value, -DBL_MAX, DBL_MAX);
}

// Seconds since the device's epoch, 2000-01-01 00:00:00 local time, in whole milliseconds.
QDateTime DeviceTime(double seconds)
{
    const QDateTime epoch(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime);
    // The cast drops what is left below a millisecond: 1.2345 seconds adds 1234 ms.
    return epoch.addMSecs(qint64(seconds * 1000.0));
}

// Seconds and its fraction: hundredths in a 5-byte block, else milliseconds.
double ReadTimeStamp(FieldReader& fields, int length)
{
    const double seconds = fields.Read<quint32>();
    // Seconds 10 followed by the byte 50 gives 10.5, and followed by the 16-bit word 250 gives
    // 10.25. Lengths other than 5 take the 16-bit path, so a block of four bytes or fewer leaves
    // the reader short and its result must be discarded.
    const double fraction = length == 5 ? fields.Read<qint8>() / 100.0 : fields.Read<quint16>() / 1000.0;
    return seconds + fraction;
}

// One log file replayed: the run's events on the root and its blocks into the download's sensors.
class LogReplay
{
public:
    // The root and the sensor list are held by reference and must outlive the object. The
    // selection, period and clock are never reset, so each file needs a fresh LogReplay.
    LogReplay(IInterfaceRoot& root, Halyx::IInterface* interface, const QVector<Halyx::ISensor*>& sensors,
              bool runOption)
        : mRoot(root), mInterface(interface), mSensors(sensors), mRunOption(runOption)
    {
    }

    // Walks the blocks in file order, because time stamps, selections and periods apply to the
    // blocks after them. The end event is raised once per call, after the last block.
    void Run(const QByteArray& file)
    {
        mFile = reinterpret_cast<const uint8_t*>(file.constData());
        mSize = file.size();
        int at = 0;
        while (at < mSize) {
            FieldReader header(mFile + at, mSize - at);
            const uint16_t type = header.Read<quint16>();
            const uint32_t declared = (type & 0x8000) != 0 ? header.Read<quint32>() : header.Read<quint16>();
            // Fewer bytes left than a header needs ends the walk, and the blocks already replayed
            // stand.
            if (header.IsShort()) {
                break;
            }
            const int body = at + header.Position();
            int length = mSize - body;
            // Compared as unsigned, so a huge 32-bit count cannot turn into a negative length. A
            // count beyond the file is cut to the bytes that remain, which makes this the last
            // block. A zero count is harmless to the loop, since the header alone moves it on by
            // at least 4 bytes.
            if (declared > uint32_t(length)) {
                qDebug() << "RetrieveLoggedRoamexData: Block count too large.";
            } else {
                length = int(declared);
            }
            Block(type, mFile + body, length);
            // Whatever its fields took, the next block starts where this one says it ends.
            at = body + length;
        }
        Halyx::EndLoggedDataRunArgs args(mInterface);
        mRoot.RaiseEndLoggedDataRun(args);
    }

private:
    // Applies one block to the replay state or sends its data on. A time stamp, selection or
    // period block that is too short leaves the earlier state as it was.
    void Block(uint16_t type, const uint8_t* body, int length)
    {
        FieldReader fields(body, length);
        switch (type) {
        case kTimeStamp: {
            const double t = ReadTimeStamp(fields, length);
            if (!fields.IsShort()) {
                TimeStamp(t, length);
            }
            break;
        }
        case kSensorSelect: {
            const uint16_t id = fields.Read<quint16>();
            // The byte's value is not used, but it must be there: a two-byte selection block
            // counts as short.
            fields.Read<qint8>();
            if (!fields.IsShort()) {
                const auto found = std::find_if(mSensors.begin(), mSensors.end(),
                                                [id](Halyx::ISensor* s) { return s->GetSensorID() == id; });
                // An id that is not among the download's sensors clears the selection, so the
                // values, samples and parameters that follow are dropped instead of going to the
                // previous sensor.
                mSelected = found != mSensors.end() ? *found : nullptr;
            }
            break;
        }
        case kSamplePeriod: {
            const double period = fields.ReadFloat();
            if (!fields.IsShort()) {
                mPeriod = period;
            }
            break;
        }
        case kValues:
            if (mSelected != nullptr) {
                Values(fields, length);
            }
            break;
        case kMacroParametersA:
        case kMacroParametersB:
        case kMacroParametersC:
            MacroParameters(fields, length);
            break;
        case kUnusedWord:
            fields.Read<quint16>();
            break;
        case kRawSamples:
            if (mSelected != nullptr) {
                // The period has to be on the sensor before the samples that were taken with it
                // are fed.
                mSelected->SetSamplePeriod(mPeriod);
                // The adapters' timing parts take their bytes through the digital interface.
                const int32_t id = mSelected->GetSensorID();
                if (id != 1128 && id != 1129) {
                    mRoot.FeedSensorSamples(mSelected, body, length, false);
                }
            }
            break;
        default: // the run name and unknown blocks
            break;
        }
        if (fields.IsShort()) {
            qDebug() << "RetrieveLoggedRoamexData: skipped a block of type" << type << "with" << length
                     << "bytes, too short for its fields";
        }
    }

    void TimeStamp(double t, int length)
    {
        // Only the first time stamp opens the run and fixes its start; later ones just move the
        // clock.
        if (!mStarted) {
            mStarted = true;
            mStart = t;
            double end = t;
            // A run whose last block is a time stamp ends at that time.
            if (length == 6 && mSize >= 10) {
                // A closing time stamp block is 10 bytes: type 2, length 2 and a 6-byte body. The
                // size test above keeps this pointer inside the file.
                FieldReader last(mFile + mSize - 10, 10);
                const uint16_t type = last.Read<quint16>();
                const uint16_t lastLength = last.Read<quint16>();
                const double e = ReadTimeStamp(last, lastLength);
                // The last ten bytes may belong to some other block, so type, length and a
                // plausible time must all agree. Otherwise the end time stays equal to the start.
                if (type == kTimeStamp && lastLength == 6 && e - t >= 0.0 && e - t <= kMaxRunSeconds) {
                    end = e;
                }
            }
            Halyx::StartLoggedDataRunArgs args(mInterface);
            args.mStartTime = DeviceTime(mStart);
            args.mEndTime = DeviceTime(end);
            args.mRunOption = mRunOption;
            mRoot.RaiseStartLoggedDataRun(args);
        }
        // Seconds since the first stamp: a start of 1000.5 and a stamp of 1003.0 give 2.5.
        mNow = t - mStart;
    }

    void Values(FieldReader& fields, int length)
    {
        const int8_t format = fields.Read<qint8>();
        const int entrySize = format == 1 ? 6 : 10;
        // An entry is a 2-byte id plus a 4-byte float in format 1, or an 8-byte double in other
        // formats. A 13-byte block in format 1 holds (13 - 1) / 6 = 2 entries, and leftover bytes
        // are ignored.
        const int entries = (length - 1) / entrySize;
        for (int i = 0; i < entries && !fields.IsShort(); ++i) {
            const uint16_t id = fields.Read<quint16>();
            const double value = format == 1 ? fields.ReadFloat() : fields.ReadDouble();
            // All entries of a block share the time of the latest time stamp, or 0 if none has
            // come yet.
            mRoot.DeliverLoggedValue(mSelected, id, mNow, ClampToFinite(value));
        }
    }

    void MacroParameters(FieldReader& fields, int length)
    {
        const uint16_t id = fields.Read<quint16>();
        // Parameters beyond the sixteenth are ignored. A body too small for the id gives a count
        // of 0, as the division truncates towards zero.
        const int count = std::min((length - 2) / 4, kMaxMacroParameters);
        QVector<double> values;
        for (int i = 0; i < count; ++i) {
            // Signed fixed point with 16 fraction bits: 98304 is 1.5.
            values.append(fields.Read<qint32>() / 65536.0);
        }
        if (mSelected != nullptr && !fields.IsShort() && !values.isEmpty()) {
            mRoot.SetLoggedMacroParameters(mSelected, id, values);
        }
    }

    IInterfaceRoot& mRoot;
    Halyx::IInterface* mInterface;
    const QVector<Halyx::ISensor*>& mSensors;
    const bool mRunOption;
    const uint8_t* mFile = nullptr;
    int mSize = 0;
    Halyx::ISensor* mSelected = nullptr;
    double mPeriod = 0.0;
    double mNow = 0.0;
    double mStart = 0.0;
    bool mStarted = false;
};

} // namespace

// Returns false when there is nothing to fetch, no sensor is usable or the download is declined.
// Once accepted it returns true, even if some or all run files had to be skipped.
bool ModulonInterface::RetrieveLoggedRoamexData()
{
    IInterfaceRoot* root = IInterfaceRoot::GetInstance();
    uint16_t datasheetFiles = 0;
    uint16_t logFiles = 0;
    if (mDriver == nullptr || root == nullptr || !mDriver->ReadLogFileCounts(&datasheetFiles, &logFiles) ||
        datasheetFiles == 0 || logFiles == 0) {
        return false;
    }

    // The sensors that took part, one per datasheet file (a sensor may come more than once).
    QVector<Halyx::ISensor*> sensors;
    for (int n = 1; n <= datasheetFiles; ++n) {
        const uint16_t file = ModulonDriver::DatasheetFileId(n);
        if (!mDriver->SetLogFilePosition(file, 0, 0)) {
            qDebug().noquote()
                << QStringLiteral(
                       "RetrieveLoggedRoamexData: failed to set file position for datasheet file %1")
                       .arg(n - 1);
            continue;
        }
        uint8_t id[2] = {};
        int actual = 0;
        if (!mDriver->ReadLogFileData(file, id, 2, &actual) || actual < 2) {
            qDebug().noquote()
                << QStringLiteral("RetrieveLoggedRoamexData: Failed to read sensor ID from datasheet file %1")
                       .arg(n - 1);
            continue;
        }
        const uint16_t sensorId = qFromLittleEndian<quint16>(id);
        if (sensorId == 0) {
            continue;
        }
        if (Halyx::ISensor* sensor = root->ProvideLoggedRunSensor(sensorId)) {
            sensors.append(sensor);
        }
    }
    if (sensors.isEmpty()) {
        qDebug() << "RetrieveLoggedRoamexData: No valid sensors were found";
        return false;
    }

    // Asked only after at least one sensor is known; the handlers answer through the same object,
    // which also carries the run option to each replay.
    Halyx::DownloadLoggedDataQueryArgs query(this);
    root->RaiseDownloadLoggedDataQuery(query);
    if (!query.mDownloadData) {
        return false;
    }

    for (int n = 1; n <= logFiles; ++n) {
        const uint16_t file = ModulonDriver::LogFileId(n);
        uint32_t size = 0;
        if (!mDriver->GetLogFileSize(file, &size) || size > kMaxLogFileBytes) {
            qDebug() << "RetrieveLoggedRoamexData: Failed to get log file size";
            continue;
        }
        if (!mDriver->SetLogFilePosition(file, 0, 0)) {
            qDebug() << "RetrieveLoggedRoamexData: Failed to set log file position";
            continue;
        }
        QByteArray bytes(int(size), '\0');
        for (int at = 0; at < bytes.size();) {
            // A 10000-byte file is read as 4096, 4096 and 1808 bytes.
            const int chunk = std::min(bytes.size() - at, kReadChunkBytes);
            int actual = 0;
            if (!mDriver->ReadLogFileData(file, reinterpret_cast<uint8_t*>(bytes.data()) + at, chunk,
                                          &actual) ||
                actual != chunk) {
                qDebug() << "RetrieveLoggedRoamexData: Failed to read log file data";
                // A run that cannot be read whole is dropped, so no part of it is replayed; the
                // empty array makes the check below skip it.
                bytes.clear();
                break;
            }
            at += chunk;
        }
        if (bytes.isEmpty()) {
            continue;
        }
        LogReplay(*root, this, sensors, query.mRunOption).Run(bytes);
    }
    return true;
}
