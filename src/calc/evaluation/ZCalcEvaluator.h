#pragma once

#include "calc/evaluation/ZCalcEvaluationTypes.h"

#include <cstdint>

class ZCalcNode;
struct ZCalcSymbol;

// The per-point evaluator: the value of an analysed syntax tree for one point, one given x, or once.
// angleMode is the expression's one-byte cell: non-zero for degrees.

ZStoredValue RecEvaluate(const std::uint8_t* angleMode, ZStoredValue& result, ZCalcNode* node,
                         ZCalcEvaluationContext& context, bool isRoot);
ZCalcEvaluationResult EvaluateTreeAtPoint(const std::uint8_t* angleMode, ZCalcNode* root,
                                          const QUuid& dataSetId, std::uint32_t pointIndex,
                                          std::int32_t independentColumn,
                                          const QList<ZCalcDataInput*>* dataInputs, ICalcInputReader* reader,
                                          const std::vector<ZStoredValue>* inputValues);
ZCalcEvaluationResult EvaluateTreeAt(const std::uint8_t* angleMode, ZCalcNode* root, const ZStoredValue& x);
ZCalcEvaluationResult EvaluateTreeAtWithTable(const std::uint8_t* angleMode, ZCalcNode* root,
                                              const ZStoredValue& x, const ZCalcParameterTable* table);
ZCalcEvaluationResult EvaluateTreeOnce(const std::uint8_t* angleMode, ZCalcNode* root);
void EvaluateBuiltInFunction(const std::uint8_t* angleMode, ZStoredValue& result, std::int32_t functionId,
                             ZCalcNode* node, ZCalcEvaluationContext& context);
void EvaluateUserFunctionCall(const std::uint8_t* angleMode, ZStoredValue& result, ZCalcSymbol* function,
                              ZCalcNode* arguments, ZCalcEvaluationContext& context);
// Forgets every cached constant except those of numbers, references and infinities.
void ClearConstantCaches(ZCalcNode* node);
// Levels RecEvaluate may still nest on this thread before an evaluation is too deep.
int CalcEvaluationDepthRoom();
std::uint32_t ReadDataInput(ZCalcEvaluationContext& context, std::int32_t inputIndex, ZStoredValue& value);
