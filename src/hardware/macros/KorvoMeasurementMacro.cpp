/*
 * Runs one macro of a measurement for one sample and holds its settings. Step is the core: the
 * value comes from the timer test, the equation or the subclass's Compute, then passes through
 * sign, calibrations, offset, averaging and limits into the sample buffer. mValid decides whether
 * the calibrations, the averaging and the buffer take part. The macros form a graph through
 * mInputs, which the periodic and zeroable queries search recursively and GetRawLinearMap follows
 * to undo a chain of linear stages. Calibrations, equation and timer test are optional parts, and
 * a null part means that its stage is skipped.
 */
#include "hardware/macros/KorvoMeasurementMacro.h"

#include "hardware/api/IMeasurement.h"
#include "hardware/macros/IMacroOwners.h"
#include "hardware/macros/KorvoMacroParts.h"
#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/MacroSampleContext.h"

#include <QDebug>
#include <QDomElement>

KorvoMeasurementMacro::KorvoMeasurementMacro(KorvoMeasurement* measurement, int32_t kind, int32_t dataSize)
    : mMeasurement(measurement), mDataSize(dataSize), mKind(kind)
{
}

KorvoMeasurementMacro::~KorvoMeasurementMacro() = default;

void KorvoMeasurementMacro::Reset()
{
    if (mEquation != nullptr) {
        MacroParts::ResetEquation(*mEquation);
    }
    if (mTimerTest != nullptr) {
        MacroParts::RestartTimerTest(*mTimerTest);
    }
}

// The base has no source of its own, so it yields nothing; subclasses override this. Step does not
// call it when an equation or a timer test is set.
void KorvoMeasurementMacro::Compute()
{
    mValid = false;
}

bool KorvoMeasurementMacro::SetPeriodic(bool periodic)
{
    mNotPeriodic = !periodic;
    return mNotPeriodic;
}

// One non-periodic input anywhere upstream makes the result non-periodic. A timer test rules it
// out at once, since its results come when events complete a sequence.
bool KorvoMeasurementMacro::IsPeriodic() const
{
    if (mNotPeriodic || !AreInputsPeriodic() || mTimerTest != nullptr) {
        return false;
    }
    return mEquation != nullptr ? MacroParts::IsEquationPeriodic(*mEquation) : true;
}

bool KorvoMeasurementMacro::IsZeroable() const
{
    if (!AreInputsZeroable() || mTimerTest != nullptr) {
        return false;
    }
    return mEquation != nullptr ? MacroParts::IsEquationZeroable(*mEquation) : true;
}

void KorvoMeasurementMacro::Step()
{
    const MacroSampleContext& context = MacroSampleContext::Get();
    if (mTimerTest != nullptr) {
        mValid = MacroParts::StepTimerTest(*mTimerTest, context.mEvent, mX, mValue);
    }
    // With both parts set, the equation runs second and its validity replaces that of the timer
    // test.
    if (mEquation != nullptr) {
        mValid = MacroParts::EvaluateEquation(*mEquation, mX, mValue);
    }
    // Compute runs only when neither part supplies the value.
    if (mTimerTest == nullptr && mEquation == nullptr) {
        Compute();
    }
    if (mChangeSign) {
        mValue = -mValue;
    }
    if (mValid && mLinearCal != nullptr) {
        mValue = MacroParts::ApplyLinearCal(*mLinearCal, mValue);
    }
    if (mValid && mPolynomialCal != nullptr) {
        // The second variable is whatever value the other macro holds now, so that macro has to be
        // stepped earlier for both to belong to the same sample. Without one, the value passes
        // unchanged.
        const KorvoMeasurementMacro* independent = MacroParts::PolynomialInput(*mPolynomialCal);
        if (independent != nullptr) {
            mValue = MacroParts::ApplyPolynomialCal(*mPolynomialCal, mValue, independent->mValue);
        }
    }
    // The value was negated above, so the offset changes sign with it. For a raw 5 and offset 2
    // without calibration, this gives 3, or -5 + 2 = -3 with the sign changed.
    mValue = mChangeSign ? mValue + mOffset : mValue - mOffset;

    const size_t window = mAverageWindow.size();
    // A single read skips the averaging, so it gives a value at once and leaves the window of the
    // running measurement untouched.
    if (mValid && !context.mSingleRead && window > 1) {
        mAverageWindow[static_cast<size_t>(mAverageCount) % window] = {mX, mValue};
        ++mAverageCount;
        // Until the window is full there is no result, and neither limits nor buffer see the
        // sample. With a window of 3, the third valid sample yields the first average.
        if (static_cast<size_t>(mAverageCount) < window) {
            mValid = false;
            return;
        }
        // Keep the count bounded; only its position in the window and "window filled" matter.
        if (mAverageCount >= static_cast<int32_t>(window) * 2) {
            // Subtracting a whole window leaves the slot index unchanged: for a window of 3 the
            // count goes from 6 back to 3, and both point at slot 0.
            mAverageCount -= static_cast<int32_t>(window);
        }
        double times = 0.0;
        double values = 0.0;
        for (const auto& pair : mAverageWindow) {
            times += pair.first;
            values += pair.second;
        }
        // The time is averaged along with the value, so the point sits in the middle of its
        // window: times 0, 1 and 2 give 1.
        mX = times / static_cast<double>(window);
        mValue = values / static_cast<double>(window);
    }

    // Limits apply after averaging, so single outliers enter the mean unclamped. The upper limit
    // is tested last and wins if the two are crossed; a NaN fails both comparisons and passes
    // through.
    if (mLimitsEnabled) {
        if (mLowerLimit > mValue) {
            mValue = mLowerLimit;
        }
        if (mValue > mUpperLimit) {
            mValue = mUpperLimit;
        }
    }

    // Single reads and internal measurements leave no trace in the buffer. A macro without a
    // measurement does store its values.
    if (mValid && !context.mSingleRead &&
        (mMeasurement == nullptr || !MacroOwners().IsInternal(mMeasurement))) {
        mSampleBuffer.Push(mX, mValue);
    }
}

void KorvoMeasurementMacro::SetupSampleBuffer(int32_t capacity, bool passThrough)
{
    mSampleBuffer.SetCapacity(capacity);
    mSampleBuffer.SetPassThrough(passThrough);
}

// A refused count leaves the present window as it was. A count of 1 or less empties it, which
// turns averaging off in Step.
bool KorvoMeasurementMacro::SetRunningAverage(int32_t n)
{
    // The window is allocated ahead of the run; a count from outside must not exhaust memory.
    if (n > kMaxRunningAverage) {
        qDebug().noquote() << QStringLiteral("Running average over %1 samples refused; at most %2")
                                  .arg(n)
                                  .arg(kMaxRunningAverage);
        return false;
    }
    if (n > 1) {
        mAverageWindow.resize(static_cast<size_t>(n), {0.0, 0.0});
    } else {
        mAverageWindow.clear();
    }
    return true;
}

bool KorvoMeasurementMacro::ReloadConstant(const QDomElement& element)
{
    if (element.attribute(QStringLiteral("Type")) != QLatin1String("Constant")) {
        return false;
    }
    mValue = element.attribute(QStringLiteral("Value")).toDouble();
    return true;
}

bool KorvoMeasurementMacro::SetEquation(const QString& text)
{
    // Parsing into a local first means that a faulty text leaves the working equation in place.
    MacroPart<KorvoMacroCalc> equation = MacroParts::ParseEquation(mMeasurement, text);
    if (equation == nullptr) {
        return false;
    }
    mEquation = std::move(equation);
    return true;
}

bool KorvoMeasurementMacro::SetTimerTest(const QString& text)
{
    MacroPart<KorvoMacroTimerTest> test = MacroParts::MakeTimerTest(mMeasurement, text);
    if (test == nullptr) {
        return false;
    }
    mTimerTest = std::move(test);
    return true;
}

// Finds slope and intercept so that source value = slope × output + intercept, and returns the
// measurement of the macro at the end of the chain. Only first inputs are followed, and a stage
// that is neither a selection nor linear ends the search with null. The two outputs are written
// only when the end is reached.
KorvoMeasurement* KorvoMeasurementMacro::GetRawLinearMap(double& slope, double& intercept) const
{
    double scale = 1.0;
    double shift = 0.0;
    const KorvoMeasurementMacro* macro = this;
    // Each step inverts one linear stage; a chain longer than the list can only be a cycle.
    for (int depth = 0; depth < 1024; ++depth) {
        if (macro->mInputs.empty()) {
            slope = scale;
            intercept = shift;
            return macro->mMeasurement;
        }
        // A selection passes its input through unchanged, so it adds no stage to the map; without
        // a chosen input there is nothing to follow.
        if (const auto* select = dynamic_cast<const KorvoMacroSelect*>(macro)) {
            macro = select->GetSelected();
            if (macro == nullptr) {
                return nullptr;
            }
            continue;
        }
        double b = 0.0;
        double c = 0.0;
        if (const auto* cal = dynamic_cast<const KorvoMacroSimpleCal*>(macro)) {
            // The line runs through the two calibration points: (0, 1) and (10, 21) give b = 2 and
            // c = 1. Equal inputs would divide by zero.
            const double run = cal->mParams[2] - cal->mParams[0];
            if (run == 0.0) {
                return nullptr;
            }
            b = (cal->mParams[3] - cal->mParams[1]) / run;
            c = cal->mParams[1] - b * cal->mParams[0];
        } else if (dynamic_cast<const KorvoMacroLinearConv*>(macro) != nullptr) {
            b = macro->mParams[0];
            c = macro->mParams[1];
        } else {
            return nullptr;
        }
        // A flat stage has no inverse.
        if (b == 0.0) {
            return nullptr;
        }
        // The stage's input is (output − c) / b, and its output is scale × value + shift.
        shift = (shift - c) / b;
        scale = scale / b;
        macro = macro->mInputs.front();
        if (macro == nullptr) {
            return nullptr;
        }
    }
    return nullptr;
}

bool KorvoMeasurementMacro::AreInputsPeriodic() const
{
    for (const KorvoMeasurementMacro* input : mInputs) {
        // Empty slots are no obstacle. A macro that is its own input is skipped, or this and
        // IsPeriodic would call each other without end.
        if (input != nullptr && input != this && !input->IsPeriodic()) {
            return false;
        }
    }
    return true;
}

bool KorvoMeasurementMacro::AreInputsZeroable() const
{
    for (const KorvoMeasurementMacro* input : mInputs) {
        if (input != nullptr && input != this && !input->IsZeroable()) {
            return false;
        }
    }
    return true;
}

void KorvoMeasurementMacro::SetMeasurement(KorvoMeasurement* measurement)
{
    mMeasurement = measurement;
}

// Null can mean an index past the end or an empty slot.
KorvoMeasurementMacro* KorvoMeasurementMacro::GetInput(size_t index) const
{
    return index < mInputs.size() ? mInputs[index] : nullptr;
}

double KorvoMeasurementMacro::GetParam(int index) const
{
    return index >= 0 && index < kParamCount ? mParams[static_cast<size_t>(index)] : 0.0;
}

bool KorvoMeasurementMacro::SetParam(int index, double value)
{
    if (index < 0 || index >= kParamCount) {
        return false;
    }
    mParams[static_cast<size_t>(index)] = value;
    return true;
}

// Giving limits also switches the clamping in Step on; their order is not checked.
void KorvoMeasurementMacro::SetLimits(double lower, double upper)
{
    mLimitsEnabled = true;
    mLowerLimit = lower;
    mUpperLimit = upper;
}

// Takes over ownership and releases the previous calibration; passing an empty part removes the
// stage from Step.
void KorvoMeasurementMacro::SetLinearCal(MacroPart<LinearCalibration> calibration)
{
    mLinearCal = std::move(calibration);
}

void KorvoMeasurementMacro::SetPolynomialCal(MacroPart<PolynomialCalibrationSet> calibration)
{
    mPolynomialCal = std::move(calibration);
}

void KorvoMeasurementMacro::SetEquationPart(MacroPart<KorvoMacroCalc> equation)
{
    mEquation = std::move(equation);
}

// Setting a part here makes Step bypass Compute and makes the macro neither periodic nor zeroable.
void KorvoMeasurementMacro::SetTimerTestPart(MacroPart<KorvoMacroTimerTest> test)
{
    mTimerTest = std::move(test);
}
