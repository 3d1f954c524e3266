#pragma once

#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/macros/KorvoMacroList.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/PolynomialCalibrationSet.h"
#include "hardware/sensors/KorvoInterfaceChannel.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include "support/FakeHardware.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDomDocument>
#include <QtEndian>

#include <cstring>

#include <memory>
#include <vector>

// A wired sensor-bus interface type, which the shipped datasheet interface group 1 lists: calibrations
// are kept by the interface; and one that is in no group.
constexpr int32_t kCalibrationInterfaceType = 3;
constexpr int32_t kPlainInterfaceType = 9902;
constexpr int32_t kCalibrationChannelID = 7;

// A stored calibration with those coefficients, in seconds over seconds unless told.
inline PolynomialCalibrationEntry MakeCalibrationEntry(const QString& name, std::vector<double> coefficients,
                                                       int32_t independentUnit = 256,
                                                       int32_t dependentUnit = 256,
                                                       qint64 milliseconds = 1650000000000)
{
    PolynomialCalibrationEntry entry;
    entry.mName = name;
    entry.mCoefficients = std::move(coefficients);
    entry.mIndependentUnit = independentUnit;
    entry.mDependentUnit = dependentUnit;
    entry.mDateTime = QDateTime::fromMSecsSinceEpoch(milliseconds, Qt::UTC);
    return entry;
}

// Little-endian fields of a stored block, as a device would have written them.
inline void PutBlockU16(QByteArray& bytes, int offset, uint16_t value)
{
    qToLittleEndian<uint16_t>(value, bytes.data() + offset);
}
inline void PutBlockDouble(QByteArray& bytes, int offset, double value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    qToLittleEndian<uint64_t>(bits, bytes.data() + offset);
}

// An interface that keeps one stored calibration block and records what the measurement sends.
class CalibrationFakeInterface : public KorvoInterface
{
public:
    QString GetName() const override { return QStringLiteral("Calibration interface"); }
    int32_t GetType() const override { return mType; }

    bool ReadUserCalibration(int32_t channelID, int32_t length, QByteArray& bytes) override
    {
        mReadChannels.push_back(channelID);
        mReadLengths.push_back(length);
        if (!mReadSucceeds) {
            return false;
        }
        bytes = mStoredBlock;
        return true;
    }
    bool WriteUserCalibration(int32_t channelID, int32_t length, const uint8_t* bytes) override
    {
        Write write{channelID, length, QByteArray()};
        if (bytes != nullptr && length > 0) {
            write.mBytes = QByteArray(reinterpret_cast<const char*>(bytes), length);
        }
        mWrites.push_back(write);
        if (mWriteSucceeds && !write.mBytes.isEmpty()) {
            mStoredBlock = write.mBytes;
        }
        return mWriteSucceeds;
    }
    bool DeleteUserCalibration(int32_t channelID) override
    {
        mDeletedChannels.push_back(channelID);
        return mDeleteSucceeds;
    }
    bool WriteSensorPort(int32_t channelID, int32_t length, const uint8_t* bytes) override
    {
        mPortChannels.push_back(channelID);
        mPortBytes.append(reinterpret_cast<const char*>(bytes), length);
        return mPortSucceeds;
    }
    bool SendDeviceCommand2(int32_t value) override
    {
        mDeviceCommands.push_back(value);
        return true;
    }

    // Back to a device that answers every request.
    void Reset()
    {
        mType = kCalibrationInterfaceType;
        mReadSucceeds = mWriteSucceeds = mDeleteSucceeds = mPortSucceeds = true;
        mReadChannels.clear();
        mReadLengths.clear();
        mWrites.clear();
        mDeletedChannels.clear();
        mPortChannels.clear();
        mPortBytes.clear();
        mDeviceCommands.clear();
    }

    struct Write
    {
        int32_t mChannelID;
        int32_t mLength;
        QByteArray mBytes;
    };

    int32_t mType = kCalibrationInterfaceType;
    QByteArray mStoredBlock;
    bool mReadSucceeds = true;
    bool mWriteSucceeds = true;
    bool mDeleteSucceeds = true;
    bool mPortSucceeds = true;
    std::vector<int32_t> mReadChannels;
    std::vector<int32_t> mReadLengths;
    std::vector<Write> mWrites;
    std::vector<int32_t> mDeletedChannels;
    std::vector<int32_t> mPortChannels;
    QByteArray mPortBytes;
    std::vector<int32_t> mDeviceCommands;
};

class CalibrationFakeChannel : public KorvoInterfaceChannel
{
public:
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    Halyx::ISensor* GetSensor() const override { return mSensor; }
    int32_t GetChannelID() const override { return kCalibrationChannelID; }

    Halyx::IInterface* mInterface = nullptr;
    Halyx::ISensor* mSensor = nullptr;
};

// A sensor of a given id whose measurements the test adds one by one; owns them like any sensor.
class CalibrationSensor : public KorvoSensor
{
public:
    explicit CalibrationSensor(int32_t id) { mSensorID = id; }

    KorvoMeasurement* Add(std::unique_ptr<KorvoMeasurement> measurement)
    {
        measurement->SetSensor(this);
        mMeasurements.append(measurement.get());
        return measurement.release();
    }
    void Place(CalibrationFakeInterface* interface, CalibrationFakeChannel* channel)
    {
        mInterface = interface;
        channel->mInterface = interface;
        channel->mSensor = this;
        mChannels = {channel};
    }
    // The constants the test names, first one first.
    QList<Halyx::IMeasurement*> GetConstants() const override { return mConstants; }
    // Binds every macro to its inputs and every polynomial set to its independent macro.
    void Resolve()
    {
        mList.Resolve(std::vector<KorvoMeasurement*>(mMeasurements.begin(), mMeasurements.end()));
    }

    // Runs one raw block through the macros, one second per sample.
    void Process(const QByteArray& block)
    {
        mList.ProcessBlock(reinterpret_cast<const uint8_t*>(block.constData()), block.size(), 1.0, 0.0,
                           false);
    }

    QList<Halyx::IMeasurement*> mConstants;

private:
    KorvoMacroList mList;
};

// Receives the root's polynomial calibration events.
class PolynomialEventRecorder : public ZEventHandlerHost
{
public:
    explicit PolynomialEventRecorder(Halyx::IHalyx& root)
    {
        root.PolynomialCalibrationChanged.AddHandler(MakeDelegate(this, &PolynomialEventRecorder::OnChanged));
    }
    void OnChanged(Halyx::IHalyx&, Halyx::PolynomialCalibrationChangedEventArgs& args)
    {
        mEvents.push_back({args.mCalibration, args.mChange, args.mFirst, args.mSecond});
    }

    struct Event
    {
        Halyx::ICalibration* mCalibration;
        int32_t mChange;
        int32_t mFirst;
        int32_t mSecond;
        bool operator==(const Event& other) const
        {
            return mCalibration == other.mCalibration && mChange == other.mChange && mFirst == other.mFirst &&
                   mSecond == other.mSecond;
        }
    };
    std::vector<Event> mEvents;
};

// The shipped datasheet database (units s, ms, V, mV, DegC …) with interface group 1 holding the
// calibration interface type; a sensor on a placed channel of that interface.
class CalibrationTest : public ::testing::Test
{
public:
    static void SetUpTestSuite()
    {
        SetCommonResourcePath(QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources"));
        ZLocaleSettings::GetInstance().SetLanguage(QStringLiteral("enu"), 9, 1);
        ZDatasheetDatabase* database = ZDatasheetDatabase::GetInstance();
        database->LoadDatabase();
        ZHWResourceInfo::GetInstance()->ReloadStrings();
    }

    CalibrationSensor& MakeSensor(int32_t id, bool placed = true)
    {
        mSensor = std::make_unique<CalibrationSensor>(id);
        if (placed) {
            mSensor->Place(&mInterface, &mChannel);
        }
        return *mSensor;
    }

    // A measurement with that ID whose macro the test gives.
    KorvoMeasurement* AddMeasurement(int32_t id, std::unique_ptr<KorvoMeasurementMacro> macro = nullptr)
    {
        auto measurement = std::make_unique<KorvoMeasurement>();
        measurement->SetID(id);
        if (macro != nullptr) {
            macro->SetMeasurement(measurement.get());
            measurement->SetMacro(macro.release());
        }
        return mSensor->Add(std::move(measurement));
    }

    // A user-calibration measurement with points (p0, p1), (p2, p3); factory points are p4 to p7.
    KorvoMeasurement* AddSimpleCal(int32_t id, bool factory = false)
    {
        auto macro = std::make_unique<KorvoMacroSimpleCal>(nullptr, factory);
        const double params[] = {1.0, 10.0, 3.0, 30.0, 0.5, 5.0, 2.5, 25.0};
        for (int i = 0; i < 8; ++i) {
            macro->SetParam(i, params[i]);
        }
        return AddMeasurement(id, std::move(macro));
    }

    // A measurement read from a datasheet Measurement element with these attributes.
    KorvoMeasurement* AddFromDatasheet(const QString& attributes)
    {
        QDomDocument document;
        EXPECT_TRUE(document.setContent(QStringLiteral("<Sensor ID=\"%1\"><Measurement %2/></Sensor>")
                                            .arg(mSensor->GetSensorID())
                                            .arg(attributes)));
        auto measurement = std::make_unique<KorvoMeasurement>();
        measurement->SetSensor(mSensor.get());
        EXPECT_TRUE(measurement->ReadDatasheet(
            document.documentElement().firstChildElement(QStringLiteral("Measurement"))));
        return mSensor->Add(std::move(measurement));
    }

    // Gives the measurement's macro a polynomial set over the independent measurement.
    PolynomialCalibrationSet* AttachPolynomial(KorvoMeasurement* measurement, KorvoMeasurement* independent)
    {
        auto set = MakeMacroPart<PolynomialCalibrationSet>();
        PolynomialCalibrationSet* raw = set.get();
        raw->mOwnerMacro = measurement->GetMacro();
        raw->mIndependentMeasurementID = independent->GetID();
        measurement->GetMacro()->SetPolynomialCal(std::move(set));
        raw->mIndependentMacro = independent->GetMacro();
        return raw;
    }

    FakeHardwareRoot mRoot;
    CalibrationFakeInterface mInterface;
    CalibrationFakeChannel mChannel;
    std::unique_ptr<CalibrationSensor> mSensor;
};

// A measurement whose macro holds a polynomial set over a second measurement; both in seconds.
class PolynomialFixture : public CalibrationTest
{
public:
    void SetUp() override
    {
        MakeSensor(4102);
        mOwner = AddMeasurement(1, std::make_unique<KorvoMacroConstant>(nullptr));
        mIndependent = AddMeasurement(2, std::make_unique<KorvoMacroConstant>(nullptr));
        mOwner->SetUnit(256);
        mIndependent->SetUnit(256);
        mSet = AttachPolynomial(mOwner, mIndependent);
    }

    KorvoMeasurement* mOwner = nullptr;
    KorvoMeasurement* mIndependent = nullptr;
    PolynomialCalibrationSet* mSet = nullptr;
};
