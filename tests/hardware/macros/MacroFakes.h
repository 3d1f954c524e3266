#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "hardware/api/IDataStreamProvider.h"
#include "hardware/macros/KorvoMacroFactory.h"
#include "hardware/macros/KorvoMacroList.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include <gtest/gtest.h>

#include <QDomDocument>
#include <QDomElement>
#include <QString>

#include <map>
#include <memory>
#include <utility>
#include <vector>

using MacroPairs = std::vector<std::pair<double, double>>;

// A Measurement element given by its attributes; the document stays alive with the element.
class MacroElement
{
public:
    explicit MacroElement(const QString& attributes)
    {
        QString error;
        EXPECT_TRUE(mDocument.setContent(QStringLiteral("<Measurement %1/>").arg(attributes), &error))
            << error.toStdString();
    }
    QDomElement Get() const { return mDocument.documentElement(); }

private:
    QDomDocument mDocument;
};

// A sensor that only holds the measurements a test gives it (and owns them).
class MacroSensor : public KorvoSensor
{
public:
    explicit MacroSensor(int32_t id) { mSensorID = id; }
    void Adopt(KorvoMeasurement* measurement)
    {
        measurement->SetSensor(this);
        mMeasurements.push_back(measurement);
    }
};

// Measurements of one sensor with their macros and one macro list; every pair a measurement
// delivers is recorded under its ID, and every delivery call is counted.
class MacroBench : public ZEventHandlerHost
{
public:
    explicit MacroBench(int32_t sensorId = 100) : mSensor(std::make_unique<MacroSensor>(sensorId)) {}

    // Takes the macro; its measurement gets the ID and the buffer delivers to it.
    template <class T> T* Add(int32_t id, std::unique_ptr<T> macro, const std::vector<int32_t>& inputs = {})
    {
        T* raw = macro.get();
        KorvoMeasurement* measurement = NewMeasurement(id);
        raw->SetMeasurement(measurement);
        raw->GetSampleBuffer()->SetMeasurement(measurement);
        for (const int32_t input : inputs) {
            raw->AddInputId(input);
        }
        measurement->SetMacro(macro.release());
        return raw;
    }
    // The macro the factory makes of a Measurement element with these attributes.
    KorvoMeasurementMacro* AddFromDatasheet(int32_t id, const QString& attributes)
    {
        MacroElement element(attributes);
        KorvoMeasurement* measurement = NewMeasurement(id);
        std::unique_ptr<KorvoMeasurementMacro> macro = CreateMeasurementMacro(element.Get(), measurement);
        KorvoMeasurementMacro* raw = macro.get();
        raw->GetSampleBuffer()->SetMeasurement(measurement);
        measurement->SetMacro(macro.release());
        return raw;
    }
    bool Resolve()
    {
        const QVector<KorvoMeasurement*>& held = mSensor->GetKorvoMeasurements();
        return mList.Resolve(std::vector<KorvoMeasurement*>(held.begin(), held.end()));
    }
    void Block(const std::vector<uint8_t>& bytes, double period = 1.0, double start = 0.0,
               bool singleRead = false)
    {
        mList.ProcessBlock(bytes.data(), static_cast<int32_t>(bytes.size()), period, start, singleRead);
    }
    KorvoMeasurement* Measurement(int32_t id) const { return mSensor->FindMeasurement(id); }
    void OnNewData(Halyx::IDataStreamProvider&, Halyx::ZNewDataEventArgs& args)
    {
        const int32_t id = args.mMeasurement->GetID();
        ++mCalls[id];
        for (int32_t i = 0; i < args.mCount; ++i) {
            mDelivered[id].emplace_back(args.mPairs[2 * i], args.mPairs[2 * i + 1]);
        }
    }
    MacroPairs Delivered(int32_t id) const
    {
        const auto found = mDelivered.find(id);
        return found != mDelivered.end() ? found->second : MacroPairs();
    }
    int Calls(int32_t id) const
    {
        const auto found = mCalls.find(id);
        return found != mCalls.end() ? found->second : 0;
    }

    KorvoMeasurement* NewMeasurement(int32_t id)
    {
        auto* measurement = new KorvoMeasurement;
        measurement->SetID(id);
        measurement->PrepareForSampling();
        measurement->NewDataEvent.AddHandler(MakeDelegate(this, &MacroBench::OnNewData));
        mSensor->Adopt(measurement);
        return measurement;
    }

    std::unique_ptr<MacroSensor> mSensor; // owns the measurements, which own the macros
    KorvoMacroList mList;
    std::map<int32_t, MacroPairs> mDelivered;
    std::map<int32_t, int> mCalls;
};
