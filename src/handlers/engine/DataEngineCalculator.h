#pragma once

#include "core/json/Json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <cstdint>

class ZCalcScopeContainer;

namespace ZCalcParserLib {
class ICalculationExpressionAccess;
}

// The calculator's edits of the main calculation scope through the edit scope, shared by the
// edit requests (DataEngineHandlerCalcEdit.cpp) and the line requests (DataEngineHandlerCalcLines.cpp).
namespace DataEngineRequests {

// Scope kinds of the calculator: the user's calculations and their copy under edit.
constexpr int kMainScope = 1;
constexpr int kEditScope = 5;
// Origin index of a line the page gave none.
constexpr int32_t kNoOriginIndex = -10000;

// Result types 2 and 5 are data; 1 and 4 single values.
inline bool IsDataResult(int resultType)
{
    return resultType == 2 || resultType == 5;
}
inline bool IsSingleValueResult(int resultType)
{
    return resultType == 1 || resultType == 4;
}

// The calculation manager's scope of that kind; null before the engine made it or without an edit.
ZCalcScopeContainer* CalculatorScope(int scopeKind);

// The page's description of one calculator line (index, origin, formula, validity, value, id, unit).
// defaultId stands in for a line that has no data source yet.
JsonValue WriteCalculationInfo(int32_t index, int32_t origin,
                               ZCalcParserLib::ICalculationExpressionAccess& line, const QUuid& defaultId);
// Sets "calcList" of object to the lines of the main or the edit scope, trailing blank lines but one
// left out; originMap replaces a line's origin index. With newVariables also "newCalcVarsInserted"
// and "calcIndex".
void WriteCalculationList(bool newVariables, int32_t calcIndex, bool main,
                          const QMap<int32_t, int32_t>& originMap, JsonValue& object);
// Cleans the edit scope, makes data sources for new calculations (ids[k] for the k-th kept line) and
// commits the edit; then units and measurement properties. Fills reply; whether the commit succeeded.
// A mistyped property object throws RequestParamError after the commit.
bool CommitCalculationEdits(const QList<QUuid>& ids, const JsonValue& propertiesMap,
                            const QMap<QUuid, QString>& unitMap, bool prepForSync, bool returnCalcInfo,
                            JsonValue& reply);
// Parses text into line of the edit scope (inserting, padding or replacing) and defines its missing
// variables below it. The reply: the line's info, the whole list when others changed, {} without an
// edit, null when the line could not be placed.
JsonValue PlaceParsedCalculation(const QUuid& id, int32_t line, int32_t origin, bool degrees,
                                 const QString& text);

} // namespace DataEngineRequests
