#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class KorvoMeasurementMacro;

// One node of an equation's operation tree. Evaluate returns true when the node yields a value for
// this sample; the value is then in mValue and its time (or, for a few nodes, a first coordinate) in mX.
class KorvoMacroOperation
{
public:
    KorvoMacroOperation() = default;
    virtual ~KorvoMacroOperation();
    KorvoMacroOperation(const KorvoMacroOperation&) = delete;
    KorvoMacroOperation& operator=(const KorvoMacroOperation&) = delete;

    virtual void SetParameter(double /*number*/) {}
    // Clears the node's own state; the tree reset clears mX and mValue and visits the children.
    virtual void Reset() {}
    virtual bool Evaluate() { return false; }
    // True when every operand is periodic (zeroable); a node without operands is.
    virtual bool IsPeriodic() const;
    virtual bool IsZeroable() const;

    // Evaluates the first n operands (all of them for n = 0), each starting from this node's time and
    // handing its own time back when it passes time. Every one is evaluated; true when all yield,
    // false at once when fewer than n operands exist.
    bool EvaluateChildren(size_t n = 0);
    // The same for operand i alone (counting from 0); false when there is none.
    bool EvaluateChild(size_t i);

    void AddChild(std::unique_ptr<KorvoMacroOperation> child);
    size_t ChildCount() const { return mChildren.size(); }
    // Null when there is no operand i.
    KorvoMacroOperation* Child(size_t i) const { return i < mChildren.size() ? mChildren[i].get() : nullptr; }

    std::vector<std::unique_ptr<KorvoMacroOperation>> mChildren;
    double mX = 0.0;
    double mValue = 0.0;
    // Whether a parent takes this node's time after evaluating it.
    bool mPassesTime = true;

protected:
    // Value and time of operand i (counting from 0); callers have evaluated it.
    double O(size_t i) const { return mChildren[i]->mValue; }
    double T(size_t i) const { return mChildren[i]->mX; }
};

// A number of the equation: always yields it, and leaves its parent's time alone.
class KorvoMacroOpConst : public KorvoMacroOperation
{
public:
    explicit KorvoMacroOpConst(double number);
    bool Evaluate() override;
    double GetNumber() const { return mNumber; }

private:
    double mNumber;
};

// A reference [n] to the value of measurement n of the same sensor, read from its macro.
class KorvoMacroOpInput : public KorvoMacroOperation
{
public:
    explicit KorvoMacroOpInput(int32_t measurementId);
    bool Evaluate() override;

    int32_t GetMeasurementId() const { return mMeasurementId; }
    // Reads macro from now on (null unbinds); a constant macro's value does not pass time.
    void Bind(KorvoMeasurementMacro* macro);
    KorvoMeasurementMacro* GetMacro() const { return mMacro; }

private:
    int32_t mMeasurementId;
    KorvoMeasurementMacro* mMacro = nullptr; // not owned: the macro of another measurement
};

// Largest operand depth of an equation tree; deeper texts are refused when parsed.
constexpr int kMaxEquationDepth = 64;

// A double truncated towards zero into out; false for NaN, infinities and values beyond int32.
bool TruncateToInt32(double value, int32_t& out);
