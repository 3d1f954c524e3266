#pragma once

#include <QByteArray>
#include <QDomElement>
#include <QList>
#include <QPair>
#include <QString>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class ByteBufferCursor;
class ZHWResourceInfo;
class RawDatasheetMeasurement;
class RawSensorDatasheet;

// Why the last read or write of a raw datasheet failed; 0 is success.
enum DatasheetErrorCode : uint32_t
{
    kDatasheetOk = 0,
    kDatasheetTooManyMeasurements = 0x81000001,
    kDatasheetSizeMismatch = 0x81000002,
    kDatasheetRecordFailed = 0x81000003,
    kDatasheetChecksumMissing = 0x81000004,
    kDatasheetChecksumMismatch = 0x81000005,
    kDatasheetTooLarge = 0x81000006,
};

// The texts that the source XML form takes for its tags: English and localised names of sensors,
// measurements and units. Each maps a tag to a text.
struct RawDatasheetNames
{
    std::function<QString(const QString&)> englishSensor;
    std::function<QString(const QString&)> localisedSensor;
    std::function<QString(const QString&)> englishMeasurement;
    std::function<QString(const QString&)> localisedMeasurement;
    std::function<QString(const QString&)> localisedGenericMeasurement;
    std::function<QString(const QString&)> englishUnit;
    std::function<QString(const QString&)> localisedUnit;

    // The hardware resource strings of the process, or the given ones (which must outlive the names).
    static RawDatasheetNames FromResourceStrings();
    static RawDatasheetNames FromResourceStrings(const ZHWResourceInfo& strings);
};

// The conversion that turns a measurement's raw samples into values: its type, inputs and parameters.
class RawMeasurementMacro
{
public:
    // The room of the hardware macro: further inputs are dropped.
    static constexpr int kMaxInputs = 16;

    explicit RawMeasurementMacro(RawDatasheetMeasurement* owner) : mOwner(owner) {}

    bool Read(ByteBufferCursor& cursor);
    bool Write(ByteBufferCursor& cursor) const;
    bool ReadXml(const QDomElement& element);
    bool WriteXml(QDomElement& element) const;

    // The name of the type (and subtype) in the XML forms; empty for types that have none.
    QString TypeName() const;

    RawDatasheetMeasurement* mOwner;
    // Set by RawSensorDatasheet::LinkInputs; may be the owner itself.
    RawDatasheetMeasurement* mInputMeasurement = nullptr;
    int mType = 0;
    int mDataSize = 0;
    int mSubtype = 0;
    std::array<bool, 4> mCalFlags{};
    QString mText;
    QList<int> mInputs;
    QList<double> mParameters;

private:
    bool UsesFixedPoint() const;
};

// One measurement record of a raw datasheet: names, units, flags, limits and its macro.
class RawDatasheetMeasurement
{
public:
    explicit RawDatasheetMeasurement(RawSensorDatasheet* owner);
    RawDatasheetMeasurement(const RawDatasheetMeasurement&) = delete;
    RawDatasheetMeasurement& operator=(const RawDatasheetMeasurement&) = delete;

    bool Read(ByteBufferCursor& cursor);
    bool Write(ByteBufferCursor& cursor) const;
    bool ReadXml(const QDomElement& element, const RawDatasheetNames& names);
    bool WriteXml(QDomElement& element) const;

    // May be null: such a measurement uses the older one-value flags byte.
    RawSensorDatasheet* mOwner;
    uint16_t mId = 0;
    QString mName;
    QString mUnits;
    QString mShortName;
    QString mLocalisedName;
    QString mLocalisedUnits;
    QString mLocalisedShortName;
    RawMeasurementMacro mMacro;
    bool mVisibleSds = false;
    bool mInternal = false;
    bool mRoamexDefault = false;
    bool mRoamexDisplay = false;
    bool mZeroOnRead = false;
    bool mOffsetZero = false;
    bool mReserved1 = false;
    bool mReserved2 = false;
    double mAccuracy = 0;
    double mMinimum = 0;
    double mMaximum = 0;
    double mTypicalMin = 0;
    double mTypicalMax = 0;
    uint8_t mPrecision = 0;
    uint8_t mDisplay = 0;

private:
    bool FlagsAreBitSet() const;
};

// Ascending measurement id.
bool CompareMeasurementIds(const std::unique_ptr<RawDatasheetMeasurement>& a,
                           const std::unique_ptr<RawDatasheetMeasurement>& b);

// The datasheet that a smart sensor carries in its memory and a ".sds" file holds: its byte codec and
// its two XML forms. Bytes are outside input; every count and length is checked against what is there.
class RawSensorDatasheet
{
public:
    static constexpr int kMaxMeasurements = 32;
    static constexpr int kMaxSize = 8192;

    RawSensorDatasheet() = default;
    RawSensorDatasheet(const RawSensorDatasheet&) = delete;
    RawSensorDatasheet& operator=(const RawSensorDatasheet&) = delete;

    void Reset();
    bool ReadFromBytes(const QByteArray& bytes);
    // The datasheet must begin at the cursor's start.
    bool Read(ByteBufferCursor& cursor);
    bool WriteToBytes(QByteArray& bytes);
    bool Write(ByteBufferCursor& cursor, uint32_t* length = nullptr);
    // The source form, names taken from the resource strings or from the given names.
    bool ReadXml(const QDomElement& element);
    bool ReadXml(const QDomElement& element, const RawDatasheetNames& names);
    // The database form.
    bool WriteXml(QDomElement& element) const;

    RawDatasheetMeasurement* FindMeasurement(int id) const;
    uint32_t GetVersionNumber() const;
    // Parameter numbers of sensors 20000-20999 and 30000-30999 are floats, of all others fixed point.
    static bool UsesFixedPoint(uint16_t sensorId);
    // Bitwise NOT of the wrapping sum of the bytes.
    static uint32_t Checksum(const uint8_t* bytes, size_t length);

    uint16_t mId = 0;
    uint16_t mMaxDatasheet = 0;
    uint16_t mSize = 0;
    uint16_t mExtSize = 0;
    uint16_t mSensorClass = 0;
    std::array<char, 4> mVersion{};
    QString mModel;
    QByteArray mIcon;
    QString mName;
    QString mLocalisedName;
    uint16_t mLanguageId = 0;
    uint32_t mMinRate = 0;
    uint32_t mMaxRate = 0;
    uint32_t mDefaultRate = 0;
    uint32_t mLatency = 0;
    uint32_t mWarmup = 0;
    uint32_t mChecksum = 0;
    uint32_t mErrorCode = 0;
    std::vector<std::unique_ptr<RawDatasheetMeasurement>> mMeasurements;
    // (command id, size).
    QList<QPair<uint8_t, uint8_t>> mSupportedCommands;
    bool mFixedPoint = true;

private:
    void ReadExtension(ByteBufferCursor& cursor);
    void WriteExtension(ByteBufferCursor& cursor);
    void LinkInputs();
};

// A real attribute in general format with 16 significant digits, trailing zeros dropped.
void SetRealAttribute(QDomElement& element, const QString& name, double value);

// The first Measurement child whose ID attribute is that decimal integer; null when none.
QDomElement FindMeasurementElement(const QDomElement& sensor, int measurementId);
