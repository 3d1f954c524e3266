#pragma once

#include "calc/evaluation/ZCalcEvaluationTypes.h"

#include <QMap>
#include <QUuid>

#include <cstdint>
#include <string>

class ZCalcNode;
class ZCalcFunctionBaseTransform;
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
    // copied tree.
    virtual ZCalcTransformBinding* Clone() const;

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
    int GetResultType() const { return mResultType; }
    const QUuid& GetDataSourceId() const { return mDataSourceId; }
    void SetDataSourceId(const QUuid& id) { mDataSourceId = id; }
    std::uint32_t GetDataTypeWord() const { return mDataTypeWord; }
    void SetDataTypeWord(std::uint32_t word) { mDataTypeWord = word; }

    // The transform for a data set: the prototype when it keeps no state or the id is null, else the
    // data set's own clone (made on first use). Null without prototype.
    ZCalcFunctionBaseTransform* GetTransformFor(const QUuid& dataSetId);
    std::uint32_t Evaluate(const QUuid& dataSetId, std::uint32_t pointIndex, const ZCalcValuePair& input,
                           ZCalcValuePair& output);
    std::uint32_t EvaluateWithReference(const QUuid& dataSetId, std::uint32_t pointIndex,
                                        const ZStoredValue& reference, const ZCalcValuePair& input,
                                        ZCalcValuePair& output);
    std::uint32_t EvaluateWithData(const QUuid& dataSetId, const std::uint8_t* angleMode,
                                   ZCalcEvaluationContext& context, const ZCalcValuePair& input,
                                   ZCalcValuePair& output);
    bool NeedsRestart(const QUuid& dataSetId, std::uint32_t changedIndex, std::uint32_t& restartIndex);
    // The prototype's answers; without prototype true, false, false.
    bool PreservesPoints() const;
    bool UsesWholeData() const;
    bool UsesReferenceInput() const;

private:
    ZCalcSymbol* mFunctionSymbol = nullptr;
    ZCalcNode* mArgument = nullptr;
    ZCalcNode* mReferenceArgument = nullptr;
    // Owned, like every instance.
    ZCalcFunctionBaseTransform* mPrototype = nullptr;
    QMap<QUuid, ZCalcFunctionBaseTransform*> mInstances;
    QUuid mDataSourceId;
    std::uint32_t mDataTypeWord = 0;
    int mResultType = 0;
};
