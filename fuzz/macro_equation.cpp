// Parses arbitrary text as a measurement equation and, when it parses, evaluates it over a few samples
// whose input values (NaN and infinities included) and sample period come from the bytes after the
// first newline, then resets it and evaluates it again. Every [n] reads a macro whose own equation is
// a blood-pressure detector, so the operations that read one find it. No input may crash, hang or
// leave the tree in a state that evaluates differently from a fresh one after the reset.
#include "hardware/macros/KorvoMacroCalc.h"
#include "hardware/macros/KorvoMeasurementMacro.h"
#include "hardware/macros/MacroSampleContext.h"
#include "hardware/macros/operations/KorvoMacroOperation.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

void Quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

void Check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

constexpr int kSamples = 64;

// Next value from the tail: eight raw bytes as a double (any bit pattern), or 0 when used up.
double NextValue(const uint8_t*& data, size_t& size)
{
    double value = 0.0;
    if (size >= sizeof value) {
        std::memcpy(&value, data, sizeof value);
        data += sizeof value;
        size -= sizeof value;
    }
    return value;
}

struct Outcome
{
    bool yielded;
    double x;
    double value;
};

std::vector<Outcome> Run(KorvoMacroCalc& calc,
                         std::map<int32_t, std::unique_ptr<KorvoMeasurementMacro>>& inputs,
                         const std::vector<double>& values, double period)
{
    std::vector<Outcome> outcomes;
    size_t next = 0;
    for (int sample = 0; sample < kSamples; ++sample) {
        MacroSampleContext::Get().mSamplePeriod = period;
        const double t = sample * period;
        for (auto& [id, macro] : inputs) {
            const double value = values.empty() ? id : values[next++ % values.size()];
            // A NaN stands for a sample without a value.
            macro->SetValid(!std::isnan(value));
            macro->SetX(t);
            macro->SetValue(value);
            // The macro's own detector reads this value, as the macro list would have stepped it.
            double detectorX = t;
            double detectorValue = 0.0;
            macro->GetEquation()->Evaluate(detectorX, detectorValue);
        }
        double x = t;
        double value = 0.0;
        const bool yielded = calc.Evaluate(x, value);
        outcomes.push_back({yielded, yielded ? x : 0.0, yielded ? value : 0.0});
    }
    return outcomes;
}

bool Same(double a, double b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = false;
    if (!quiet) {
        qInstallMessageHandler(Quiet);
        quiet = true;
    }
    const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size));
    const size_t textSize = newline ? static_cast<size_t>(newline - data) : size;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(textSize));
    const uint8_t* tail = newline ? newline + 1 : data + size;
    size_t tailSize = newline ? size - textSize - 1 : 0;

    KorvoMacroCalc calc(nullptr);
    if (!calc.Parse(text)) {
        Check(calc.GetRoot() == nullptr && calc.GetInputOps().empty());
        return 0;
    }
    Check(calc.GetRoot() != nullptr);
    Check(calc.GetInputIds().size() == calc.GetInputOps().size());
    calc.IsPeriodic();
    calc.IsZeroable();

    std::map<int32_t, std::unique_ptr<KorvoMeasurementMacro>> inputs;
    for (KorvoMacroOpInput* input : calc.GetInputOps()) {
        auto& macro = inputs[input->GetMeasurementId()];
        if (!macro) {
            macro = std::make_unique<KorvoMeasurementMacro>();
            auto detector = MakeMacroPart<KorvoMacroCalc>(nullptr);
            Check(detector->Parse(QStringLiteral("bloodpressure([1])")));
            macro->SetEquationPart(std::move(detector));
        }
        input->Bind(macro.get());
    }

    double period = NextValue(tail, tailSize);
    if (!std::isfinite(period) || period <= 0.0 || period > 100.0) {
        period = 0.01;
    }
    calc.SetParameter(NextValue(tail, tailSize));
    std::vector<double> values;
    while (tailSize >= sizeof(double) && values.size() < 64) {
        values.push_back(NextValue(tail, tailSize));
    }

    // Each detector reads the macro that holds it.
    for (auto& [id, macro] : inputs) {
        for (KorvoMacroOpInput* input : macro->GetEquation()->GetInputOps()) {
            input->Bind(macro.get());
        }
        macro->GetEquation()->Reset();
    }
    calc.Reset();
    const std::vector<Outcome> first = Run(calc, inputs, values, period);
    for (auto& [id, macro] : inputs) {
        macro->GetEquation()->Reset();
    }
    calc.Reset();
    const std::vector<Outcome> second = Run(calc, inputs, values, period);
    for (size_t i = 0; i < first.size(); ++i) {
        Check(first[i].yielded == second[i].yielded);
        Check(Same(first[i].x, second[i].x) && Same(first[i].value, second[i].value));
    }
    return 0;
}
