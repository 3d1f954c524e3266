#pragma once

#include "hardware/macros/KorvoMacroCalc.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/macros/MacroSampleContext.h"
#include "hardware/macros/operations/KorvoMacroOperation.h"
#include "hardware/sensors/KorvoMeasurement.h"
#include "hardware/sensors/KorvoSensor.h"

#include <QString>
#include <QStringList>

#include <cxxabi.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <typeinfo>
#include <utility>
#include <vector>

using Sample = std::optional<std::pair<double, double>>;

// One equation over stand-in input macros: each [n] of the text reads a plain macro whose value the
// test sets per sample; the sample period goes into the shared block context.
class EquationHarness
{
public:
    explicit EquationHarness(const QString& text, double period = 0.1) : mPeriod(period)
    {
        mParsed = mCalc.Parse(text);
        for (KorvoMacroOpInput* input : mCalc.GetInputOps()) {
            auto& macro = mInputs[input->GetMeasurementId()];
            if (!macro) {
                macro = std::make_unique<KorvoMeasurementMacro>();
            }
            input->Bind(macro.get());
        }
        mCalc.Reset();
    }

    bool Parsed() const { return mParsed; }
    KorvoMacroCalc& Calc() { return mCalc; }
    KorvoMeasurementMacro* Input(int32_t id) { return mInputs[id].get(); }

    // Input n holds values[n - 1] at time t (no value for an empty entry); the equation's answer.
    Sample Step(double t, const std::vector<std::optional<double>>& values = {})
    {
        MacroSampleContext::Get().mSamplePeriod = mPeriod;
        for (auto& [id, macro] : mInputs) {
            const size_t index = static_cast<size_t>(id) - 1;
            const bool has = index < values.size() && values[index].has_value();
            macro->SetValid(has);
            macro->SetX(t);
            macro->SetValue(has ? *values[index] : 0.0);
        }
        double x = t;
        double value = 0.0;
        if (!mCalc.Evaluate(x, value)) {
            return std::nullopt;
        }
        return std::make_pair(x, value);
    }

private:
    KorvoMacroCalc mCalc{nullptr};
    std::map<int32_t, std::unique_ptr<KorvoMeasurementMacro>> mInputs;
    double mPeriod;
    bool mParsed = false;
};

// The tree as text: "Add(Multiply(Input 1, Const 2), Input 2)".
inline QString DescribeTree(const KorvoMacroOperation* node)
{
    if (!node) {
        return QStringLiteral("null");
    }
    if (const auto* constant = dynamic_cast<const KorvoMacroOpConst*>(node)) {
        return QStringLiteral("Const %1").arg(constant->GetNumber());
    }
    if (const auto* input = dynamic_cast<const KorvoMacroOpInput*>(node)) {
        return QStringLiteral("Input %1").arg(input->GetMeasurementId());
    }
    int status = 0;
    char* demangled = abi::__cxa_demangle(typeid(*node).name(), nullptr, nullptr, &status);
    QString name = QString::fromLatin1(status == 0 ? demangled : typeid(*node).name());
    std::free(demangled);
    name.remove(QStringLiteral("KorvoMacroOp"));
    QStringList children;
    for (const auto& child : node->mChildren) {
        children << DescribeTree(child.get());
    }
    return children.isEmpty()
               ? name
               : name + QLatin1Char('(') + children.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// A measurement that only answers its ID and its macro (owned here).
class EquationMeasurement : public KorvoMeasurement
{
public:
    EquationMeasurement(int32_t id, std::unique_ptr<KorvoMeasurementMacro> macro)
        : mId(id), mOwnMacro(std::move(macro))
    {
    }
    int32_t GetID() const override { return mId; }
    KorvoMeasurementMacro* GetMacro() const override { return mOwnMacro.get(); }
    double GetMinimum() const override { return 0.0; }
    double GetMaximum() const override { return 0.0; }

private:
    int32_t mId;
    std::unique_ptr<KorvoMeasurementMacro> mOwnMacro;
};

// A sensor with measurements of chosen IDs and macros; it owns and deletes them as any sensor does.
class EquationSensor : public KorvoSensor
{
public:
    KorvoMeasurementMacro* Add(int32_t id, std::unique_ptr<KorvoMeasurementMacro> macro)
    {
        auto* measurement = new EquationMeasurement(id, std::move(macro));
        mMeasurements.push_back(measurement);
        return measurement->GetMacro();
    }
};
