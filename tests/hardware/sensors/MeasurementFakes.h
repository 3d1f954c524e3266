#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/locale/ZLocaleSettings.h"
#include "core/settings/ApplicationPaths.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/api/IDataStreamProvider.h"
#include "hardware/sensors/KorvoMeasurement.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <memory>
#include <utility>
#include <vector>

// The process-wide datasheet database and strings read from the database that ships with the program
// (units s, V, m, N …, the Voltage and Position generic types, measurement strings such as Voltage).
class MeasurementDatasheetTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        SetCommonResourcePath(QStringLiteral(LUMORA_FIXTURES_DIR "/../../resources"));
        ZLocaleSettings::GetInstance().SetLanguage(QStringLiteral("enu"), 9, 1);
        ZDatasheetDatabase::GetInstance()->LoadDatabase();
        ZHWResourceInfo::GetInstance()->ReloadStrings();
    }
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
