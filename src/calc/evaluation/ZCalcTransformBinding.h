#pragma once

#include "calc/evaluation/ZCalcEvaluationTypes.h"
#include "calc/evaluation/ZCalcTransform.h"

#include <QMap>
#include <QUuid>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

class ZCalcNode;
class ZCalcNodeList;
struct ZCalcSymbol;

// Ties a data-set function call (an Xform node) to the transform that computes it: the prototype the
// factory built from the call's arguments and one instance per data set.
class ZCalcTransformBinding
{
public:
    ZCalcTransformBinding(const ZCalcNode* callNode, int resultType);
    virtual ~ZCalcTransformBinding();
    ZCalcTransformBinding(const ZCalcTransformBinding&) = delete;
    ZCalcTransformBinding& operator=(const ZCalcTransformBinding&) = delete;
    // A binding of the same call with a clone of the prototype and no per-data-set instances, for a
    // copied tree: its argument pointers go to the same argument positions below copiedCall.
    virtual ZCalcTransformBinding* Clone(const ZCalcNode* copiedCall) const;

    // The argument entries of a call's argument slot, in order: an ArgumentList gives its left side,
    // then its right side; every other node is one argument.
    static std::vector<ZCalcNode*> FlattenArguments(ZCalcNode* argumentSlot);
    // The number a parameter argument stands for: a literal as written, a symbol's value, through
    // unary signs and parentheses. False for anything else.
    static bool GetNumericArgument(const ZCalcNode* node, double& number);
    // The same truncated toward zero; false for NaN, out-of-range numbers saturate.
    static bool GetIntegerArgument(const ZCalcNode* node, std::int32_t& number);

    bool HasPrototype() const { return mPrototype != nullptr; }
    ZCalcFunctionBaseTransform* GetPrototype() const { return mPrototype; }
    ZCalcNode* GetArgument() const { return mArgument; }
    ZCalcNode* GetReferenceArgument() const { return mReferenceArgument; }
    ZCalcSymbol* GetFunctionSymbol() const { return mFunctionSymbol; }
    // The function symbol's name; "" without symbol.
    std::string GetFunctionName() const;
    // The function symbol's id; -2 without symbol.
    std::int32_t GetFunctionId() const;
    // The function symbol's language word; 0 without symbol.
    std::uint16_t GetFunctionLanguageId() const;
    // The current parser's data-source symbol for the data-source id; null for the null id.
    ZCalcSymbol* GetDataSourceSymbol() const;
    int GetResultType() const { return mResultType; }
    const QUuid& GetDataSourceId() const { return mDataSourceId; }
    void SetDataSourceId(const QUuid& id) { mDataSourceId = id; }
    std::uint32_t GetDataTypeWord() const { return mDataTypeWord; }
    void SetDataTypeWord(std::uint32_t word) { mDataTypeWord = word; }

    // The transform for a data set: the prototype when it keeps no state or the id is null, else the
    // data set's own clone (made on first use). Null without prototype.
    // Consecutive points of one data set find their instance without a call.
    ZCalcFunctionBaseTransform* GetTransformFor(const QUuid& dataSetId)
    {
        // The instance of the last data set never stands for the null id.
        if (mLastInstance && SameId(dataSetId, mLastDataSetId))
            return mLastInstance;
        return FindOrMakeTransform(dataSetId);
    }
    std::uint32_t Evaluate(const QUuid& dataSetId, std::uint32_t pointIndex, const ZCalcValuePair& input,
                           ZCalcValuePair& output)
    {
        ZCalcFunctionBaseTransform* transform = GetTransformFor(dataSetId);
        return transform ? transform->Evaluate(pointIndex, input, output) : kEvalNoTransform;
    }
    std::uint32_t EvaluateWithReference(const QUuid& dataSetId, std::uint32_t pointIndex,
                                        const ZStoredValue& reference, const ZCalcValuePair& input,
                                        ZCalcValuePair& output)
    {
        ZCalcFunctionBaseTransform* transform = GetTransformFor(dataSetId);
        return transform ? transform->EvaluateWithReference(pointIndex, reference, input, output)
                         : kEvalNoTransform;
    }
    std::uint32_t EvaluateWithData(const QUuid& dataSetId, const std::uint8_t* angleMode,
                                   ZCalcEvaluationContext& context, const ZCalcValuePair& input,
                                   ZCalcValuePair& output);
    bool AnswerComputedAhead(const QUuid& dataSetId, const std::uint8_t* angleMode,
                             const ZCalcEvaluationContext& context, int depthRoom,
                             const ZCalcValuePair& input, ZCalcValuePair& output, std::uint32_t& status)
    {
        ZCalcFunctionBaseTransform* transform = GetTransformFor(dataSetId);
        return transform && transform->AnswerComputedAhead(angleMode, mArgument, context, depthRoom, input,
                                                           output, status);
    }
    bool NeedsRestart(const QUuid& dataSetId, std::uint32_t changedIndex, std::uint32_t& restartIndex);
    // The prototype's answers; without prototype true, false, false. The last two are asked at every
    // point and kept from the prototype.
    bool PreservesPoints() const;
    bool UsesWholeData() const { return mUsesWholeData; }
    bool UsesReferenceInput() const { return mUsesReferenceInput; }
    // Two ids compared as their 16 bytes.
    static bool SameId(const QUuid& a, const QUuid& b)
    {
        static_assert(sizeof(QUuid) == 16, "QUuid holds its 16 bytes only");
        std::uint64_t wa[2];
        std::uint64_t wb[2];
        std::memcpy(wa, &a, sizeof wa);
        std::memcpy(wb, &b, sizeof wb);
        return ((wa[0] ^ wb[0]) | (wa[1] ^ wb[1])) == 0;
    }

private:
    // Builds the prototype for the function id from the call's arguments; nothing on a mismatch.
    void Build(std::uint32_t functionId, const std::vector<ZCalcNode*>& arguments);
    ZCalcFunctionBaseTransform* FindInstance(const QUuid& dataSetId) const;
    // GetTransformFor past the last data set's instance.
    ZCalcFunctionBaseTransform* FindOrMakeTransform(const QUuid& dataSetId);
    // Sets the prototype and the answers kept from it.
    void SetPrototype(ZCalcFunctionBaseTransform* prototype);

    ZCalcSymbol* mFunctionSymbol = nullptr;
    ZCalcNode* mArgument = nullptr;
    ZCalcNode* mReferenceArgument = nullptr;
    // Owned, like every instance.
    ZCalcFunctionBaseTransform* mPrototype = nullptr;
    QMap<QUuid, ZCalcFunctionBaseTransform*> mInstances;
    // Positions of the argument and reference argument among the call's arguments; -1 none.
    std::int32_t mArgumentPosition = -1;
    std::int32_t mReferencePosition = -1;
    bool mPrototypeStateful = false;
    bool mUsesWholeData = false;
    bool mUsesReferenceInput = false;
    // The instance used last: consecutive points of one data set skip the map.
    QUuid mLastDataSetId;
    ZCalcFunctionBaseTransform* mLastInstance = nullptr;
    QUuid mDataSourceId;
    std::uint32_t mDataTypeWord = 0;
    int mResultType = 0;
};

// Turns every listed FunctionCall whose binding has a transform into an Xform; the number changed.
int BindTransforms(const ZCalcNodeList& list, int resultType);
