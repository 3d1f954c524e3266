/*
 * Answers the requests that work on single calculator lines while an edit is open: parsing,
 * inserting, removing, listing and switching the angle mode. They act on the edit scope, except
 * that listing can show the main scope instead. Parsed text goes through PlaceParsedCalculation,
 * which decides whether a line is new or replaced, stores it, and then defines names the formula
 * uses but nobody assigned. The sync request uses the same function. A reply describes either the
 * one line concerned or, when other lines may have changed as well, the whole list. Numbers for
 * inserted lines come from a counter in the DataEngineHandler instance.
 */
#include "calc/ZCalcManager.h"
#include "calc/language/ZCalcExpressionSettings.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ICalculationExpressionAccess.h"
#include "calc/manager/ICalculationTransactionInfo.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "core/requests/RequestParams.h"
#include "experimentfile/JsonNumberWriters.h"
#include "handlers/engine/DataEngineCalculator.h"
#include "handlers/engine/DataEngineHandler.h"
#include "handlers/engine/DataEngineHandlerMethods.h"

#include <memory>
#include <string>

namespace {

using DataEngineRequests::kEditScope;
using ZCalcParserLib::ICalculationExpressionAccess;
using ZCalcParserLib::ICalculationTransactionInfo;

// More lines than a calculator shows; an index beyond is refused rather than padded to.
constexpr int32_t kMaxCalculatorLines = 10000;

// The page may send direction marks around names; the language does not know them.
QString WithoutDirectionMarks(QString text)
{
    return text.remove(QChar(0x200e)).remove(QChar(0x200f));
}

// The caller owns the record; the parser and the scope are only lent the raw pointer, so it has to
// outlive the calls that fill it.
std::unique_ptr<ICalculationTransactionInfo> NewChangeRecord(ZCalcManager& manager)
{
    return std::unique_ptr<ICalculationTransactionInfo>(manager.CreateTransactionInfo(1));
}

// The next origin index of a line the calculator inserts: -1, -2, ...
int32_t NextInsertedOrigin()
{
    DataEngineHandler& handler = DataEngineHandler::GetInstance();
    // ~0 is -1 and ~1 is -2. Negative values keep inserted lines apart from those copied from the
    // main scope, whose origin is a position from 0 up.
    return ~handler.mInsertedLineCount++;
}

void ParseWithAngleMode(ZCalcParser& parser, bool degrees, const QString& text)
{
    // Reset comes first to drop the previous parse, and the angle mode is set before ParseText so
    // that the text is read under it.
    parser.Reset();
    parser.SetAngleInDegrees(degrees);
    parser.ParseText(text, false);
}

// Defines the names the last parse left undefined as variables ("x=") on new lines below line;
// whether the last of them was inserted.
bool DefineMissingVariables(bool degrees, int32_t line)
{
    ZCalcManager* manager = ZCalcManager::GetInstance();
    ZCalcParser* parser = manager != nullptr ? manager->GetParser() : nullptr;
    if (line < 0 || parser == nullptr) {
        return false;
    }
    // The names are collected before the loop, since each pass resets the parser and with it the
    // result that lists them.
    QStringList names;
    parser->ListUndefinedSymbols(names, kEditScope);
    if (names.isEmpty() || DataEngineRequests::CalculatorScope(kEditScope) == nullptr) {
        return false;
    }
    const std::unique_ptr<ICalculationTransactionInfo> record = NewChangeRecord(*manager);
    int32_t position = line + 1;
    int inserted = -1;
    for (const QString& name : names) {
        ParseWithAngleMode(*parser, degrees, WithoutDirectionMarks(name + QLatin1Char('=')));
        if (const ZCalcSymbol* symbol = parser->GetAssignedSymbol(false)) {
            // Noted so that PlaceParsedCalculation does not count the name as a calculation of the
            // user's when the page later sends that line back.
            DataEngineHandler::GetInstance().mAutoDefinedNames.append(QString::fromStdString(symbol->mName));
        }
        inserted = parser->InsertExpression(kEditScope, position, false, QUuid(), record.get());
        if (inserted >= 0) {
            ++position;
        }
    }
    return inserted >= 0;
}

// The index after the last line that holds a formula.
int32_t EndOfFormulas(const ZCalcScopeContainer& scope)
{
    // Only blanks at the end are cut off: "a=1", blank, "b=2", blank gives 3, and a scope of
    // nothing but blanks gives 0.
    int32_t end = scope.GetExpressionCount();
    while (end > 0 && scope.IsBlankLine(end - 1)) {
        --end;
    }
    return end;
}

void ParseCalculation(RequestContext& c)
{
    const JsonValue& info = RequestParams::Object(c.params, "parseCalcInfo");
    const int32_t calcIndex = RequestParams::Int(info, "calcIndex");
    const int32_t origin = RequestParams::IntOr(info, "originIndex", DataEngineRequests::kNoOriginIndex);
    const bool degrees = RequestParams::Bool(info, "calcUsesDegrees");
    const QUuid id = DataEngineRequests::ParseId(RequestParams::Text(info, "measurementEUID"));
    const QString equation = QString::fromStdString(RequestParams::Text(info, "calcEquation"));
    RequestParams::TextOr(info, "calcName", std::string());
    if (info.contains("unitName")) {
        // Stored before the line is placed, because the description in the reply already reads
        // this unit.
        DataEngineHandler::GetInstance().mCalcUnitNames.insert(
            id, QString::fromStdString(RequestParams::Text(info, "unitName")));
    }
    c.response.result = DataEngineRequests::PlaceParsedCalculation(id, calcIndex, origin, degrees, equation);
}

void InsertCalculation(RequestContext& c)
{
    const int32_t calcIndex = RequestParams::Int(c.params, "calcIndex");
    RequestParams::Text(c.params, "measurementName");
    JsonValue result = {{"inserted", false}, {"index", -1}};
    ZCalcScopeContainer* edit = DataEngineRequests::CalculatorScope(kEditScope);
    if (edit == nullptr) {
        c.response.result = std::move(result);
        return;
    }
    // Below the given line; into an empty calculator at the top.
    int64_t position = int64_t(calcIndex) + 1;
    if (edit->GetExpressionCount() == 1 && edit->IsBlankLine(0)) {
        position = 0;
    }
    // A negative index would append a line at the end, which the page did not ask for.
    if (position >= 0 && position <= edit->GetExpressionCount() &&
        edit->InsertBlankLine(int(position)) == 0) {
        // The number is drawn only after the insertion succeeded, so a refused request does not
        // use one up.
        const int32_t origin = NextInsertedOrigin();
        ICalculationExpressionAccess* line = edit->GetExpressionAccess(int(position));
        if (line != nullptr) {
            line->SetOriginIndex(origin);
            result = {{"calcInfo",
                       DataEngineRequests::WriteCalculationInfo(int32_t(position), origin, *line, QUuid())},
                      {"inserted", true},
                      {"index", position}};
        }
    }
    c.response.result = std::move(result);
}

void RemoveCalculation(RequestContext& c)
{
    const int32_t calcIndex = RequestParams::Int(c.params, "calcIndex");
    ZCalcManager* manager = ZCalcManager::GetInstance();
    ZCalcScopeContainer* edit = DataEngineRequests::CalculatorScope(kEditScope);
    if (manager == nullptr || edit == nullptr) {
        c.response.result = {{"removed", false}};
        return;
    }
    const std::unique_ptr<ICalculationTransactionInfo> record = NewChangeRecord(*manager);
    // The index is checked before the scope is touched; out of range, the record stays unchanged
    // and the answer is removed = false.
    const bool removed = calcIndex >= 0 && calcIndex < edit->GetExpressionCount() &&
                         edit->RemoveExpression(calcIndex, false, record.get());
    JsonValue result = JsonValue::object();
    // If the removal changed references in other lines, the page gets the whole list in place of
    // the removed flag.
    if (record->GetReferencesChanged()) {
        DataEngineRequests::WriteCalculationList(false, -1, false, {}, result);
    } else {
        result["removed"] = removed;
    }
    c.response.result = std::move(result);
}

void EnumCalculations(RequestContext& c)
{
    const bool complete = RequestParams::Bool(c.params, "calcComplete");
    JsonValue result = JsonValue::object();
    // calcComplete selects the main scope when true and the edit scope when false.
    DataEngineRequests::WriteCalculationList(false, -1, complete, {}, result);
    c.response.result = std::move(result);
}

void EnumCalculationValues(RequestContext& c)
{
    JsonValue indices = JsonValue::array();
    JsonValue values = JsonValue::array();
    JsonValue texts = JsonValue::array();
    ZCalcManager* manager = ZCalcManager::GetInstance();
    ZCalcParser* parser = manager != nullptr ? manager->GetParser() : nullptr;
    if (ZCalcScopeContainer* edit = parser != nullptr ? parser->GetScopeContainer(kEditScope) : nullptr) {
        for (int i = 0; i < edit->GetExpressionCount(); ++i) {
            ICalculationExpressionAccess* line = edit->GetExpressionAccess(i);
            // Validity 0 and 1 are let through; lines with any other validity or without a single
            // value are skipped.
            if (line == nullptr || !DataEngineRequests::IsSingleValueResult(line->GetResultType()) ||
                line->GetValidity() > 1 || line->GetValidity() < 0) {
                continue;
            }
            indices.push_back(i);
            AppendNumberWithText(values, texts, line->GetValue());
        }
    }
    c.response.result = {{"calcIndices", std::move(indices)},
                         {"calcValues", std::move(values)},
                         {"calcStringValues", std::move(texts)}};
}

void ChangeCalculationAngleMode(RequestContext& c)
{
    const int32_t calcIndex = RequestParams::Int(c.params, "calcIndex");
    const bool degrees = RequestParams::Bool(c.params, "calcUsesDegrees");
    JsonValue result = JsonValue::object();
    bool success = false;
    ZCalcScopeContainer* edit = DataEngineRequests::CalculatorScope(kEditScope);
    ICalculationExpressionAccess* line =
        edit != nullptr && calcIndex >= 0 && calcIndex < edit->GetExpressionCount()
            ? edit->GetExpressionAccess(calcIndex)
            : nullptr;
    const ZCalcExpressionSettings* current = line != nullptr ? line->GetSettings() : nullptr;
    if (current != nullptr) {
        // A copy is changed and applied, so the line's other settings go back as they were.
        ZCalcExpressionSettings settings = *current;
        settings.mUsesDegrees = degrees;
        if (edit->ApplyExpressionSettings(calcIndex, settings, false)) {
            result["calcUsesDegrees"] = degrees;
            // Read after the settings were applied, since the mode can change the value: sin(90)
            // is 1 in degrees but about 0.894 in radians.
            SetNumberWithText(result, "calcValue", "calcStringValue", line->GetValue());
            success = true;
        }
    }
    result["success"] = success;
    c.response.result = std::move(result);
}

const RequestMethodEntry kCalcLineMethods[] = {
    {"ParseCalculation", &ParseCalculation},
    {"InsertCalculation", &InsertCalculation},
    {"RemoveCalculation", &RemoveCalculation},
    {"EnumCalculations", &EnumCalculations},
    {"EnumCalculationValues", &EnumCalculationValues},
    {"ChangeCalculationAngleMode", &ChangeCalculationAngleMode},
};

} // namespace

RequestMethodList DataEngineCalcLineMethods()
{
    return {kCalcLineMethods, std::size(kCalcLineMethods)};
}

namespace DataEngineRequests {

// Parses text and puts it on the given line of the edit scope. The result has four forms: an empty
// object without a parser or edit scope, null for a refused index or a line that was not placed,
// the whole list when other lines changed, and otherwise calcInfo for this line.
JsonValue PlaceParsedCalculation(const QUuid& id, int32_t line, int32_t origin, bool degrees,
                                 const QString& text)
{
    ZCalcManager* manager = ZCalcManager::GetInstance();
    ZCalcParser* parser = manager != nullptr ? manager->GetParser() : nullptr;
    if (parser == nullptr) {
        return JsonValue::object();
    }
    DataEngineHandler& handler = DataEngineHandler::GetInstance();
    ParseWithAngleMode(*parser, degrees, WithoutDirectionMarks(text));
    if (const ZCalcSymbol* symbol = parser->GetAssignedSymbol(false)) {
        const QString name = QString::fromStdString(symbol->mName);
        // Names the calculator defined by itself are kept out, so DescribeLastParsedCalculation
        // finds what the user entered last.
        if (!handler.mAutoDefinedNames.contains(name)) {
            handler.mParsedCalcNames.append(name);
        }
    }
    ZCalcScopeContainer* edit = CalculatorScope(kEditScope);
    if (edit == nullptr) {
        return JsonValue::object();
    }
    // Lines far past the end would be padded with that many blank lines.
    if (line < 0 || line >= kMaxCalculatorLines) {
        return JsonValue();
    }

    // Lines at or past the end of the formulas are new: a blank line between formulas must not make
    // an existing formula's line count as one.
    const int32_t count = edit->GetExpressionCount();
    const int32_t end = EndOfFormulas(*edit);
    const std::unique_ptr<ICalculationTransactionInfo> record = NewChangeRecord(*manager);
    record->SetSuppressDataSourceCreation(true);
    record->SetRenameReferences(1);

    int placed = -1;
    int32_t lineOrigin = kNoOriginIndex;
    bool keepsOrigin = false;
    if (line >= end) {
        lineOrigin = NextInsertedOrigin();
        for (int64_t i = count; i <= line; ++i) {
            edit->InsertBlankLine(int(end + (i - count)));
        }
        placed = parser->InsertExpression(kEditScope, line, false, QUuid(), record.get());
    } else if (origin == kNoOriginIndex && edit->IsBlankLine(line)) {
        lineOrigin = NextInsertedOrigin();
        placed = parser->InsertExpression(kEditScope, line, false, QUuid(), record.get());
    } else {
        // Storing over an existing line must leave its origin index alone, or it would lose its
        // link to the main-scope line it came from.
        keepsOrigin = true;
        placed = parser->StoreExpression(kEditScope, line, true, QUuid(), record.get());
    }
    ICalculationExpressionAccess* placedLine = placed >= 0 ? edit->GetExpressionAccess(placed) : nullptr;
    if (placedLine != nullptr && !keepsOrigin) {
        placedLine->SetOriginIndex(lineOrigin);
    }
    const bool referencesChanged = record->GetReferencesChanged();

    // Has to follow the parse of text directly, as it asks the parser for the names that parse
    // left undefined. It uses a change record of its own, so its insertions show in the return
    // value and not in referencesChanged. A placed value of -1 makes it do nothing.
    const bool inserted = DefineMissingVariables(degrees, placed);
    if (referencesChanged || inserted) {
        JsonValue list = JsonValue::object();
        WriteCalculationList(true, placed, false, {}, list);
        return list;
    }
    // Fetched again instead of reusing the earlier pointer, because DefineMissingVariables may
    // have inserted lines in between even when it returned false: it reports only on the last
    // name.
    placedLine = placed >= 0 ? edit->GetExpressionAccess(placed) : nullptr;
    if (placedLine != nullptr) {
        // The page's id serves as the default, so a new line without a source keeps the id the
        // page already uses for it.
        return {{"calcInfo", WriteCalculationInfo(placed, placedLine->GetOriginIndex(), *placedLine, id)}};
    }
    return JsonValue();
}

} // namespace DataEngineRequests
