#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/format/SharedFormatTexts.h"
#include "core/strings/LabelFormats.h"
#include "datasheets/ZDatasheetDatabase.h"
#include "datasheets/ZHWResourceInfo.h"
#include "hardware/KorvoHardware.h"
#include "hardware/RootFakes.h"
#include "hardware/api/HardwareEventArgs.h"
#include "hardware/interfaces/ModulonDigitalInterface.h"
#include "hardware/sensors/KorvoSensor.h"
#include "hardware/sensors/MeasurementFakes.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QMap>
#include <QSet>
#include <QStringList>

#include <memory>

// A sensor whose datasheet groups the test chooses, so group rules do not hang on the shipped file.
class GroupedSensor : public KorvoSensor
{
public:
    explicit GroupedSensor(QSet<int32_t> groups = {}) : mGroups(std::move(groups)) {}
    bool IsInSensorGroup(int32_t group) const override { return mGroups.contains(group); }
    QSet<int32_t> mGroups;
};

// The root's digital adapter, with the input channels of each timing sensor as the test places them.
class AdapterInputs : public ModulonDigitalInterface
{
public:
    QVector<Halyx::IInterfaceChannel*> GetAdapterChannels(const Halyx::ISensor* sensor) const override
    {
        return mInputs.value(sensor);
    }
    QMap<const Halyx::ISensor*, QVector<Halyx::IInterfaceChannel*>> mInputs;
};

// Writes the sensor events of the root into a journal, one line per event.
class SensorEventJournal : public ZEventHandlerHost
{
public:
    explicit SensorEventJournal(Halyx::IHalyx& root)
    {
        root.SensorLabelChanged.AddHandler(MakeDelegate(this, &SensorEventJournal::OnRenamed));
        root.SensorTurnedOn.AddHandler(MakeDelegate(this, &SensorEventJournal::OnTurnedOn));
        root.SensorTurnedOff.AddHandler(MakeDelegate(this, &SensorEventJournal::OnTurnedOff));
        root.SensorAdded.AddHandler(MakeDelegate(this, &SensorEventJournal::OnAdded));
        root.SensorAnnouncing.AddHandler(MakeDelegate(this, &SensorEventJournal::OnAnnouncing));
        root.SensorAnnounced.AddHandler(MakeDelegate(this, &SensorEventJournal::OnAnnounced));
        root.MeasurementAdded.AddHandler(MakeDelegate(this, &SensorEventJournal::OnMeasurementAdded));
    }
    void OnRenamed(Halyx::IHalyx&, Halyx::SensorEventArgs& args) { Add("renamed", args.mSensor->GetName()); }
    void OnTurnedOn(Halyx::IHalyx&, Halyx::SensorEventArgs& args) { Add("on", args.mSensor->GetName()); }
    void OnTurnedOff(Halyx::IHalyx&, Halyx::SensorEventArgs& args) { Add("off", args.mSensor->GetName()); }
    void OnAdded(Halyx::IHalyx&, Halyx::SensorEventArgs& args) { Add("added", args.mSensor->GetName()); }
    void OnAnnouncing(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
    {
        Add("announcing", args.mSensor->GetName());
    }
    void OnAnnounced(Halyx::IHalyx&, Halyx::SensorEventArgs& args)
    {
        Add("announced", args.mSensor->GetName());
    }
    void OnMeasurementAdded(Halyx::IHalyx&, Halyx::MeasurementAddedEventArgs& args)
    {
        Add("measurement", args.mMeasurement->GetName());
    }

    QStringList mLines;

private:
    void Add(const char* what, const QString& name)
    {
        mLines.append(QLatin1String(what) + QLatin1Char(' ') + name);
    }
};

// The shipped datasheet database and strings (measurements read their units from them) and a hardware
// root with no interfaces, whose events the sensors raise.
class SensorTest : public MeasurementDatasheetTest
{
protected:
    void SetUp() override
    {
        MeasurementDatasheetTest::SetUp();
        mPreviousFormats = GetLabelFormats();
        InstallSharedFormatTexts();
        KorvoHardware::SetServices({});
        KorvoHardware::CreateInstance(true);
        mRoot = KorvoHardware::GetInstance();
        mAccess = std::make_unique<KorvoHardwareTestAccess>(*mRoot);
        mJournal = std::make_unique<SensorEventJournal>(*mRoot);
    }
    void TearDown() override
    {
        mJournal.reset();
        mAccess.reset();
        KorvoHardware::DestroyInstance();
        SetLabelFormats(mPreviousFormats);
    }

    // The root element of a datasheet or settings text.
    QDomElement Element(const QString& xml)
    {
        QString error;
        mDocument = QDomDocument();
        EXPECT_TRUE(mDocument.setContent(xml, &error)) << error.toStdString();
        return mDocument.documentElement();
    }
    // A sensor of the given groups that has read the Sensor element of the text.
    std::unique_ptr<GroupedSensor> Parse(const QString& xml, QSet<int32_t> groups = {})
    {
        auto sensor = std::make_unique<GroupedSensor>(std::move(groups));
        EXPECT_TRUE(sensor->ParseDatasheet(Element(xml)));
        return sensor;
    }
    // The names of the measurements, internal ones included, in the sensor's order.
    static QStringList Names(const QList<Halyx::IMeasurement*>& measurements)
    {
        QStringList names;
        for (const Halyx::IMeasurement* measurement : measurements) {
            names.append(measurement->GetName());
        }
        return names;
    }

    KorvoHardware* mRoot = nullptr;
    std::unique_ptr<KorvoHardwareTestAccess> mAccess;
    std::unique_ptr<SensorEventJournal> mJournal;
    LabelFormatTexts mPreviousFormats;
};
