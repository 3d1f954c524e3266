#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "hardware/api/IDataStreamProvider.h"
#include "hardware/macros/KorvoMacroFactory.h"
#include "hardware/macros/KorvoMacroList.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/sensors/KorvoMeasurement.h"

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

// Measurements of one sensor (without the sensor) with their macros and one macro list; every pair
// a measurement delivers is recorded under its ID, and every delivery call is counted.
class MacroBench : public ZEventHandlerHost
{
public:
    // Takes the macro; its measurement gets the ID and the buffer delivers to it.
    template <class T> T* Add(int32_t id, std::unique_ptr<T> macro, const std::vector<int32_t>& inputs = {})
    {
        T* raw = macro.get();
        auto measurement = std::make_unique<KorvoMeasurement>();
        measurement->SetID(id);
        measurement->PrepareForSampling();
        measurement->NewDataEvent.AddHandler(MakeDelegate(this, &MacroBench::OnNewData));
        raw->SetMeasurement(measurement.get());
        raw->GetSampleBuffer()->SetMeasurement(measurement.get());
        for (const int32_t input : inputs) {
            raw->AddInputId(input);
        }
        measurement->SetMacro(macro.release());
        mMeasurements.push_back(std::move(measurement));
        return raw;
    }
    // The macro the factory makes of a Measurement element with these attributes.
    KorvoMeasurementMacro* AddFromDatasheet(int32_t id, const QString& attributes)
    {
        MacroElement element(attributes);
        auto measurement = std::make_unique<KorvoMeasurement>();
        std::unique_ptr<KorvoMeasurementMacro> macro =
            CreateMeasurementMacro(element.Get(), measurement.get());
        KorvoMeasurementMacro* raw = macro.get();
        mMeasurements.push_back(std::move(measurement));
        KorvoMeasurement* owner = mMeasurements.back().get();
        owner->SetID(id);
        owner->PrepareForSampling();
        owner->NewDataEvent.AddHandler(MakeDelegate(this, &MacroBench::OnNewData));
        raw->GetSampleBuffer()->SetMeasurement(owner);
        owner->SetMacro(macro.release());
        return raw;
    }
    bool Resolve()
    {
        std::vector<KorvoMeasurement*> measurements;
        for (const auto& measurement : mMeasurements) {
            measurements.push_back(measurement.get());
        }
        return mList.Resolve(measurements);
    }
    void Block(const std::vector<uint8_t>& bytes, double period = 1.0, double start = 0.0,
               bool singleRead = false)
    {
        mList.ProcessBlock(bytes.data(), static_cast<int32_t>(bytes.size()), period, start, singleRead);
    }
    KorvoMeasurement* Measurement(int32_t id) const
    {
        for (const auto& measurement : mMeasurements) {
            if (measurement->GetID() == id) {
                return measurement.get();
            }
        }
        return nullptr;
    }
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

    KorvoMacroList mList;
    std::vector<std::unique_ptr<KorvoMeasurement>> mMeasurements;
    std::map<int32_t, MacroPairs> mDelivered;
    std::map<int32_t, int> mCalls;
};
