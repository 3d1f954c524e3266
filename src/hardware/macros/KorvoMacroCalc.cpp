/*
 * Turns an equation's text into a tree of operations and runs it for one sample at a time. Parse
 * builds the tree and lists its input nodes, BindInputs then ties those nodes to macros of the
 * sensor, and Evaluate sends the sample time in through the root and takes time and value back
 * from it. The input list points into the tree, so whenever the tree goes, the list has to be
 * emptied too.
 */
#include "hardware/macros/KorvoMacroCalc.h"

#include "hardware/macros/IMacroOwners.h"
#include "hardware/macros/KorvoMacroEquation.h"
#include "hardware/macros/operations/KorvoMacroOperation.h"

#include <QDebug>

namespace {

// The macro of measurement id of the sensor; null when there is none.
KorvoMeasurementMacro* FindMacro(const KorvoSensor* sensor, int32_t id)
{
    KorvoMeasurement* measurement = sensor ? MacroOwners().FindMeasurement(sensor, id) : nullptr;
    return measurement ? MacroOwners().GetMacro(measurement) : nullptr;
}

// Depth first from the root: the node's time and value, its own state, then its operands.
void ResetTree(KorvoMacroOperation& node)
{
    node.mX = 0.0;
    node.mValue = 0.0;
    node.Reset();
    for (const auto& child : node.mChildren) {
        ResetTree(*child);
    }
}

} // namespace

KorvoMacroCalc::KorvoMacroCalc(KorvoSensor* sensor) : mSensor(sensor) {}

KorvoMacroCalc::~KorvoMacroCalc() = default;

bool KorvoMacroCalc::IsPeriodic() const
{
    return mRoot && mRoot->IsPeriodic();
}

bool KorvoMacroCalc::IsZeroable() const
{
    return mRoot && mRoot->IsZeroable();
}

bool KorvoMacroCalc::Parse(const QString& text)
{
    mText = text;
    // The listed nodes belong to the old tree, which the next assignment destroys.
    mInputOps.clear();
    mRoot = ParseEquation(text, mInputOps);
    if (!mRoot) {
        mInputOps.clear();
        return false;
    }
    return true;
}

bool KorvoMacroCalc::BindInputs()
{
    for (KorvoMacroOpInput* input : mInputOps) {
        KorvoMeasurementMacro* macro = FindMacro(mSensor, input->GetMeasurementId());
        if (!macro) {
            qDebug("Failed to find measurement id %d", input->GetMeasurementId());
            // Without every operand the equation could never yield: it is dropped for good.
            mInputOps.clear();
            mRoot.reset();
            // Leaving at once is required: the list being looped over is empty now and its nodes
            // are destroyed with the tree.
            return false;
        }
        input->Bind(macro);
    }
    return true;
}

bool KorvoMacroCalc::Evaluate(double& x, double& value)
{
    if (!mRoot) {
        return false;
    }
    // The root receives the sample time in its own mX and may change it while evaluating. The
    // caller's x and value are written only on success, so a false result leaves both as they
    // were.
    mRoot->mX = x;
    if (!mRoot->Evaluate()) {
        return false;
    }
    x = mRoot->mX;
    value = mRoot->mValue;
    return true;
}

void KorvoMacroCalc::Reset()
{
    if (mRoot) {
        ResetTree(*mRoot);
    }
}

void KorvoMacroCalc::SetParameter(double number)
{
    if (mRoot) {
        mRoot->SetParameter(number);
    }
}

std::vector<int32_t> KorvoMacroCalc::GetInputIds() const
{
    std::vector<int32_t> ids;
    ids.reserve(mInputOps.size());
    for (const KorvoMacroOpInput* input : mInputOps) {
        ids.push_back(input->GetMeasurementId());
    }
    return ids;
}
