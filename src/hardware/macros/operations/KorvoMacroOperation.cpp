#include "hardware/macros/operations/KorvoMacroOperation.h"

#include "hardware/macros/KorvoMacroRawConversion.h"
#include "hardware/macros/KorvoMeasurementMacro.h"

#include <cmath>
#include <limits>

KorvoMacroOperation::~KorvoMacroOperation() = default;

bool KorvoMacroOperation::IsPeriodic() const
{
    for (const auto& child : mChildren) {
        if (!child || !child->IsPeriodic()) {
            return false;
        }
    }
    return true;
}

bool KorvoMacroOperation::IsZeroable() const
{
    for (const auto& child : mChildren) {
        if (!child || !child->IsZeroable()) {
            return false;
        }
    }
    return true;
}

bool KorvoMacroOperation::EvaluateChildren(size_t n)
{
    if (n == 0) {
        n = mChildren.size();
    }
    if (n > mChildren.size()) {
        return false;
    }
    bool all = true;
    for (size_t i = 0; i < n; ++i) {
        // No short cut: stream operands keep their state only when they see every sample.
        if (!EvaluateChild(i)) {
            all = false;
        }
    }
    return all;
}

bool KorvoMacroOperation::EvaluateChild(size_t i)
{
    KorvoMacroOperation* child = Child(i);
    if (!child) {
        return false;
    }
    child->mX = mX;
    const bool yielded = child->Evaluate();
    if (child->mPassesTime) {
        mX = child->mX;
    }
    return yielded;
}

void KorvoMacroOperation::AddChild(std::unique_ptr<KorvoMacroOperation> child)
{
    mChildren.push_back(std::move(child));
}

KorvoMacroOpConst::KorvoMacroOpConst(double number) : mNumber(number)
{
    mPassesTime = false;
}

bool KorvoMacroOpConst::Evaluate()
{
    // The time stays as the parent set it, so a parent that reads this operand's time reads its own.
    mValue = mNumber;
    return true;
}

KorvoMacroOpInput::KorvoMacroOpInput(int32_t measurementId) : mMeasurementId(measurementId) {}

void KorvoMacroOpInput::Bind(KorvoMeasurementMacro* macro)
{
    mMacro = macro;
    // A constant has no time of its own: the parent keeps the sample time.
    mPassesTime = dynamic_cast<KorvoMacroConstant*>(macro) == nullptr;
}

bool KorvoMacroOpInput::Evaluate()
{
    if (!mMacro) {
        return false;
    }
    mX = mMacro->GetX();
    mValue = mMacro->GetValue();
    return mMacro->IsValid();
}

bool TruncateToInt32(double value, int32_t& out)
{
    if (!std::isfinite(value)) {
        return false;
    }
    const double truncated = std::trunc(value);
    if (truncated < static_cast<double>(std::numeric_limits<int32_t>::min()) ||
        truncated > static_cast<double>(std::numeric_limits<int32_t>::max())) {
        return false;
    }
    out = static_cast<int32_t>(truncated);
    return true;
}
