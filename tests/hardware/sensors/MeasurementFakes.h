#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/api/IDataStreamProvider.h"
#include "hardware/interfaces/KorvoInterface.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>
#include <vector>

// Loads the process-wide datasheet database and strings from the database that ships with the program.
inline void LoadShippedDatasheets()
{
    SetCommonResourcePath(QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources"));
    ZLocaleSettings::GetInstance().SetLanguage(QStringLiteral("enu"), 9, 1);
    ZDatasheetDatabase::GetInstance()->LoadDatabase();
    ZHWResourceInfo::GetInstance()->ReloadStrings();
}

// The process-wide datasheet database and strings read from the database that ships with the program
// (units s, V, m, N …, the Voltage and Position generic types, measurement strings such as Voltage).
class MeasurementDatasheetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { LoadShippedDatasheets(); }
    void SetUp() override { ZHWResourceInfo::GetInstance()->SetMissingMarker(QStringLiteral("?")); }

    // A measurement read from the first Measurement child of a Sensor element given as text.
    std::unique_ptr<KorvoMeasurement> Parse(const QString& sensorXml)
    {
        QString error;
        mDocument = QDomDocument();
        EXPECT_TRUE(mDocument.setContent(sensorXml, &error)) << error.toStdString();
        auto measurement = std::make_unique<KorvoMeasurement>();
        EXPECT_TRUE(measurement->ReadDatasheet(
            mDocument.documentElement().firstChildElement(QStringLiteral("Measurement"))));
        return measurement;
    }
    // A Sensor element (with the given attributes) around one Measurement element with these attributes.
    std::unique_ptr<KorvoMeasurement> ParseMeasurement(const QString& attributes,
                                                       const QString& sensorAttributes = QString())
    {
        return Parse(QStringLiteral("<Sensor ID=\"4102\" %1><Measurement %2/></Sensor>")
                         .arg(sensorAttributes, attributes));
    }

    QDomDocument mDocument;
};

// Copies every new-data block it receives; can take itself off the event while one is raised.
class NewDataRecorder : public ZEventHandlerHost
{
public:
    explicit NewDataRecorder(Halyx::IDataStreamProvider& provider) : mProvider(provider)
    {
        provider.NewDataEvent.AddHandler(MakeDelegate(this, &NewDataRecorder::OnNewData));
    }
    void OnNewData(Halyx::IDataStreamProvider& sender, Halyx::ZNewDataEventArgs& args)
    {
        mSender = &sender;
        mMeasurement = args.mMeasurement;
        mCounts.push_back(args.mCount);
        for (int32_t i = 0; i < 2 * args.mCount; ++i) {
            mValues.push_back(args.mPairs[i]);
        }
        if (mLeaveOnFirst) {
            mProvider.NewDataEvent.RemoveHandler(MakeDelegate(this, &NewDataRecorder::OnNewData));
        }
    }

    Halyx::IDataStreamProvider& mProvider;
    Halyx::IDataStreamProvider* mSender = nullptr;
    Halyx::IMeasurement* mMeasurement = nullptr;
    std::vector<int32_t> mCounts;
    std::vector<double> mValues; // time, value, time, value …
    bool mLeaveOnFirst = false;
};

// One channel with a fixed number on its interface.
class MeasurementTestChannel : public Halyx::IInterfaceChannel
{
public:
    MeasurementTestChannel(Halyx::IInterface* interface, int32_t id) : mInterface(interface), mID(id) {}
    Halyx::IInterface* GetInterface() const override { return mInterface; }
    Halyx::ISensor* GetSensor() const override { return nullptr; }
    int32_t GetChannelID() const override { return mID; }

    Halyx::IInterface* mInterface; // not owned
    int32_t mID;
};

// Records what a measurement asks of the device and answers with what the test stored.
class MeasurementTestInterface : public KorvoInterface
{
public:
    QString GetName() const override { return QStringLiteral("Test interface"); }
    int32_t GetType() const override { return 13; }

    bool WriteSensorPort(int32_t channelID, int32_t length, const uint8_t* bytes) override
    {
        mJournal.append(
            QStringLiteral("write %1 %2")
                .arg(channelID)
                .arg(QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), length).toHex())));
        return true;
    }
    bool ReadSensorPort(int32_t channelID, int32_t length, uint8_t* bytes) override
    {
        mJournal.append(QStringLiteral("read %1 %2").arg(channelID).arg(length));
        if (!mReadable || mPortBytes.size() < length) {
            return false;
        }
        std::copy(mPortBytes.cbegin(), mPortBytes.cbegin() + length, bytes);
        return true;
    }
    bool ReadStoredConstant(uint8_t* eightBytes) override
    {
        mJournal.append(QStringLiteral("read stored"));
        if (!mReadable || mPortBytes.size() < 8) {
            return false;
        }
        std::copy(mPortBytes.cbegin(), mPortBytes.cbegin() + 8, eightBytes);
        return true;
    }
    bool WriteStoredConstant(double value) override
    {
        mJournal.append(QStringLiteral("store %1").arg(value));
        return true;
    }
    bool DeleteStoredConstant() override
    {
        mJournal.append(QStringLiteral("delete stored"));
        return true;
    }
    bool SetRange(int32_t channelID, int32_t measurementIndex, int32_t range) override
    {
        mJournal.append(QStringLiteral("range %1 %2 %3").arg(channelID).arg(measurementIndex).arg(range));
        return true;
    }
    bool CanUseHardwareTrigger(const Halyx::IMeasurement*, bool& veryFast) const override
    {
        veryFast = mVeryFast;
        return true;
    }
    // A one-off reading: the measurement's macro takes mSingleValue.
    bool ReadSingleValue(Halyx::IMeasurement* measurement) override
    {
        mJournal.append(QStringLiteral("single %1").arg(measurement != nullptr ? measurement->GetID() : -1));
        auto* korvo = dynamic_cast<KorvoMeasurement*>(measurement);
        if (!mReadable || korvo == nullptr || korvo->GetMacro() == nullptr) {
            return false;
        }
        korvo->GetMacro()->SetValue(mSingleValue);
        return true;
    }

    QStringList mJournal;
    QByteArray mPortBytes;
    bool mReadable = true;
    bool mVeryFast = false;
    double mSingleValue = 0.0;
};

// A sensor built by the test: its id, period and measurements, read from Measurement elements.
class MeasurementTestSensor : public KorvoSensor
{
public:
    explicit MeasurementTestSensor(int32_t id) { mSensorID = id; }

    // Reads the Measurement children of a Sensor element given as text, in order.
    void AddMeasurements(const QString& sensorXml)
    {
        QDomDocument document;
        QString error;
        EXPECT_TRUE(document.setContent(sensorXml, &error)) << error.toStdString();
        for (QDomElement element =
                 document.documentElement().firstChildElement(QStringLiteral("Measurement"));
             !element.isNull(); element = element.nextSiblingElement(QStringLiteral("Measurement"))) {
            auto* measurement = new KorvoMeasurement;
            measurement->SetSensor(this);
            measurement->ReadDatasheet(element);
            mMeasurements.push_back(measurement);
        }
    }
    KorvoMeasurement* At(int index) const { return mMeasurements.value(index); }
    void SetPeriod(double seconds) { mSamplePeriod = seconds; }
    // Places the sensor on the interface's channel.
    void PlaceOn(MeasurementTestInterface& interface, MeasurementTestChannel& channel)
    {
        mInterface = &interface;
        mChannels = {&channel};
    }
};
