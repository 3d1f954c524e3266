#pragma once

#include "calc/language/ZCalcNodeList.h"

#include <cstdint>

class ZCalcAnalysisServices;
class ZCalcNode;
class ZCalcSymbolList;
struct ZCalcExpressionStatus;
struct ZCalcSymbol;

// Value classes of analysed sub-expressions; the result type of a formula that is not an assignment.
struct CalcValueClass
{
    enum Enum : std::int32_t
    {
        Invalid = 0,
        Single = 1,
        Data = 2,
        Range = 3,
        RunParameterData = 7,
        TrialParameterData = 8
    };
};

// Decides in one walk over a syntax tree whether a formula can be evaluated and what it yields: the
// class of every sub-expression, the arguments of every built-in call against the catalogue, literals,
// ranges, assignments, undefined names and circular definitions. One object per analysis: set the
// options, call Analyse once, read the results. The tree keeps its shape; nodes get analysis marks.
class ZCalcSemanticChecker
{
public:
    // Options.
    bool mMarkNodes = true;
    // A bound Xform node counts as data instead of being checked as a call.
    bool mBoundTransformsAreData = false;
    bool mAllowMeasurementReferences = true;
    // Circularity is tested against the symbol linked to the target.
    bool mCheckLinkedTarget = false;
    // 0 none, 9 run-parameter target, 10 trial-parameter target.
    std::int32_t mRequiredType = 0;

    ZCalcSemanticChecker() = default;
    ZCalcSemanticChecker(const ZCalcSemanticChecker&) = delete;
    ZCalcSemanticChecker& operator=(const ZCalcSemanticChecker&) = delete;

    // Repository and manager answers; without services they are all neutral. Not owned.
    void SetServices(const ZCalcAnalysisServices* services) { mServices = services; }

    // Runs the analysis and returns the validity. Each list may be null; given lists are emptied and then
    // filled once per entry: measurement references, data-set calls, bound transforms, undefined names.
    std::int32_t Analyse(ZCalcNode* root, ZCalcNodeList* references = nullptr,
                         ZCalcNodeList* dataSetCalls = nullptr, ZCalcNodeList* boundTransforms = nullptr,
                         ZCalcSymbolList* undefinedNames = nullptr);
    void GetStatus(ZCalcExpressionStatus& status) const;
    void SetRequiredTypeFromTarget(const ZCalcSymbol* target);
    void PrintDiagnostic() const;
    // Clears the marks of the tree except on literals and on references that are unresolved, undefined or
    // the target (and, with keepWarnings, marks of 3).
    void ClearNodeStates(ZCalcNode* root, bool keepWarnings) const;
    // Turns every Xform node back into the call it was made from; its binding is freed.
    static void RevertTransformNodes(ZCalcNode* root);

    std::int32_t GetValidity() const { return mValidity; }
    std::int32_t GetResultType() const { return mResultType; }
    std::uint32_t GetFlags() const { return mFlags; }
    std::uint32_t GetTypeFlags() const { return mTypeFlags; }
    std::int32_t GetFailingArgument() const { return mFailingArgument; }
    std::int32_t GetExpectedType() const { return mExpectedType; }
    const ZCalcNode* GetFailingCall() const { return mFailingCall; }
    ZCalcSymbol* GetTarget() const { return mTarget; }

    // Predicates on a status's flags word and data-type word.
    static bool UsesData(std::uint32_t typeFlags);
    static bool DependsOnData(std::uint32_t flags, std::uint32_t typeFlags);
    static bool UsesDataCopy(std::uint32_t typeFlags);

private:
    struct Outcome
    {
        std::int32_t mClass = CalcValueClass::Invalid;
        std::int32_t mMark = 0;
    };
    struct Constant
    {
        double mValue = 0.0;
        bool mDegree = false;
        bool mInfinite = false;
    };

    bool IsUsable() const { return mValidity < 2; }
    void SetValidity(std::int32_t code);
    void Mark(ZCalcNode* node, std::int32_t mark) const;
    Outcome Fail(ZCalcNode* node, std::int32_t code);

    Outcome AnalyseNode(ZCalcNode* node, int depth);
    Outcome AnalyseReference(ZCalcNode* node);
    Outcome AnalyseCall(ZCalcNode* node, std::uint32_t functionId, int depth);
    Outcome AnalyseBoundTransform(ZCalcNode* node, int depth);
    Outcome AnalyseUserCall(ZCalcNode* node);
    Outcome AnalyseArgument(ZCalcNode* argument, std::uint32_t index, int position, int& accepted,
                            double& lastLiteral, int depth, bool& failed);
    Outcome AnalyseRange(ZCalcNode* node, int depth);
    bool CheckValueRange(ZCalcNode* node, Constant& from, Constant& to, int depth);
    bool EvaluateConstant(const ZCalcNode* node, Constant& out, int depth);
    // Text checks of a literal: 0 when it passes, else the code.
    static std::int32_t CheckNumberText(const ZCalcNode* node);
    static std::int32_t CheckIntegerText(const ZCalcNode* node, std::int32_t code);
    void AddReference(ZCalcNode* node);
    void AddUndefined(ZCalcSymbol* symbol);
    void SummariseInputs(const ZCalcNode* value, bool assignment);

    const ZCalcAnalysisServices* mServices = nullptr;
    std::int32_t mResultType = 0;
    std::int32_t mValidity = 0;
    std::uint32_t mFlags = 0;
    std::uint32_t mTypeFlags = 0;
    std::int32_t mFailingArgument = -1;
    std::int32_t mWindowA = 0;
    std::int32_t mWindowB = 0;
    std::int32_t mWindowC = 0;
    const ZCalcNode* mFailingCall = nullptr;
    std::int32_t mFailingFunctionId = -1;
    ZCalcSymbol* mTarget = nullptr;
    std::int32_t mExpectedType = 0;
    ZCalcNodeList* mReferences = nullptr;
    ZCalcNodeList* mDataSetCalls = nullptr;
    ZCalcNodeList* mBoundTransforms = nullptr;
    ZCalcSymbolList* mUndefinedNames = nullptr;
    // Found whether or not the caller asked for the lists: the summary of the inputs needs them.
    ZCalcNodeList mFoundReferences;
    ZCalcNodeList mFoundTransforms;
};
