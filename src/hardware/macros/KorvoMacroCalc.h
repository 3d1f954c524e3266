#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

class KorvoMacroOperation;
class KorvoMacroOpInput;
class KorvoSensor;

// The equation of one measurement macro: an infix text over the values of other measurements of the
// same sensor ([n] for measurement n), parsed into a tree of operations that is evaluated per sample.
class KorvoMacroCalc
{
public:
    // sensor: whose measurements [n] refers to; not owned, may be null (nothing then binds).
    explicit KorvoMacroCalc(KorvoSensor* sensor);
    virtual ~KorvoMacroCalc();
    KorvoMacroCalc(const KorvoMacroCalc&) = delete;
    KorvoMacroCalc& operator=(const KorvoMacroCalc&) = delete;

    // The root operation's answer; false without a tree.
    virtual bool IsPeriodic() const;
    virtual bool IsZeroable() const;

    // Stores the text and builds its operation tree; false (the reason logged, no tree) when the
    // text is no equation.
    bool Parse(const QString& text);
    // Binds every [n] to the macro of measurement n of the sensor; the first that names no
    // measurement is logged and drops the tree for good.
    bool BindInputs();
    // Evaluates the tree at the sample time x; on a value, x and value take the root's.
    bool Evaluate(double& x, double& value);
    // Clears the state of every operation before a run.
    void Reset();
    // Hands the number to the root operation (the Geiger-Mueller interval).
    void SetParameter(double number);

    const QString& GetText() const { return mText; }
    KorvoMacroOperation* GetRoot() const { return mRoot.get(); }
    KorvoSensor* GetSensor() const { return mSensor; }
    // Every [n] node in the order of the text.
    const std::vector<KorvoMacroOpInput*>& GetInputOps() const { return mInputOps; }
    // The measurement IDs that the text refers to, in the order of the text.
    std::vector<int32_t> GetInputIds() const;

private:
    QString mText;
    std::unique_ptr<KorvoMacroOperation> mRoot; // null when parsing or binding failed
    KorvoSensor* mSensor;                       // not owned
    std::vector<KorvoMacroOpInput*> mInputOps;  // not owned: nodes of mRoot's tree
};
