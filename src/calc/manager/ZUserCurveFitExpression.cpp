#include "calc/manager/ZUserCurveFitExpression.h"

#include "calc/ICalcManagerServices.h"
#include "calc/evaluation/ZCalcEvaluationTypes.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSemanticChecker.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopeRegistry.h"
#include "calc/manager/ZCalcScopedExpression.h"
#include "core/values/ZStoredValue.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr int kFitScopeKind = 3;
constexpr int kTextFlags = 8;
constexpr int kMathMLTextFlags = 9;
constexpr int kNoLineValidity = 3;

// A value is usable when it is a real number of a real kind and carries no error attribute.
bool IsUsableResult(const ZStoredValue& value)
{
    const std::uint32_t attribute = value.GetAttribute();
    const std::uint32_t low = attribute & 0xFFu;
    return !std::isnan(value.GetValue()) && low != 0 && low != 3 && (attribute & 0xF0000000u) == 0;
}

void MakeParameter(ZCalcSymbol* symbol, int position)
{
    symbol->mKind = kSymbolFitParameter;
    symbol->mValue = position;
    symbol->mParameterIndex = position;
}

} // namespace

ZUserCurveFitExpression::~ZUserCurveFitExpression()
{
    delete mScope;
}

ZCalcScopedExpression* ZUserCurveFitExpression::Line() const
{
    return mScope != nullptr ? mScope->GetLine(mLineIndex) : nullptr;
}

void ZUserCurveFitExpression::SetExpressionText(const QString& text)
{
    if (mScope != nullptr) {
        mIndependent = nullptr;
        mScope->Clear(false);
    } else {
        mScope = new ZCalcScopeContainer(kFitScopeKind, true);
    }
    mLineIndex = -1;
    const ICalcManagerServices* manager = CalcManagerServices();
    ZCalcParser* parser = manager != nullptr ? manager->ParserOfManager() : nullptr;
    ZCalcScopeRegistry* registry = parser != nullptr ? parser->GetScopeRegistry() : nullptr;
    if (registry != nullptr) {
        const int savedScopeKind = parser->GetScopeKind();
        const bool savedDataReferences = parser->GetAllowDataReferences();
        mScope->SetParser(parser);
        // Registered only while the text is analysed, so its names never join other scopes' lookups;
        // a measurement's name in the formula must not bind to the data source.
        registry->RegisterContainer(mScope);
        parser->SetScopeKind(kFitScopeKind);
        parser->SetAllowDataReferences(false);
        parser->Reset();
        parser->ParseText(text, false);
        mLineIndex = parser->AppendExpression(kFitScopeKind);
        parser->Reset();
        parser->SetScopeKind(savedScopeKind);
        registry->UnregisterContainer(kFitScopeKind);
        parser->SetAllowDataReferences(savedDataReferences);
    }
    mScope->SetAllSymbols(kSymbolConstant, 0.0);
    CollectParameters();
    // The parse only checked the formula while its names were undefined; analysed again with the
    // names as parameters it is bound for evaluation.
    if (ZCalcScopedExpression* line = Line())
        line->RevalidateWithMode(1);
}

void ZUserCurveFitExpression::CollectParameters()
{
    mParameters.clear();
    if (const ZCalcScopedExpression* line = Line(); line != nullptr && line->HasTree()) {
        line->CollectReferencedSymbols(mParameters);
        mParameters.erase(std::remove_if(mParameters.begin(), mParameters.end(),
                                         [](const ZCalcSymbol* symbol) { return symbol->mScopeKind == 2; }),
                          mParameters.end());
    } else if (mLineIndex < 0) {
        QStringList names;
        mScope->GetSymbolNames(names);
        for (const QString& name : names) {
            if (ZCalcSymbol* symbol = mScope->FindLocalSymbol(name.toStdString().c_str()))
                mParameters.append(symbol);
        }
    }
    for (int i = 0; i < mParameters.size(); ++i)
        MakeParameter(mParameters[i], i);
}

QString ZUserCurveFitExpression::GetExpressionText(bool mathML)
{
    ZCalcScopedExpression* line = Line();
    return line != nullptr ? line->GetText(mathML ? kMathMLTextFlags : kTextFlags) : QString();
}

QString ZUserCurveFitExpression::GetTemplateText()
{
    const ZCalcScopedExpression* line = Line();
    if (mIndependent == nullptr || line == nullptr)
        return QString();
    // The rendering reads the name from the record; the record's key in the table stays the same.
    std::string name = std::exchange(mIndependent->mName, std::string("%1"));
    const QString text = line->RenderTextUncached(kTextFlags);
    mIndependent->mName = std::move(name);
    return text;
}

int ZUserCurveFitExpression::GetValidity(QChar& unknownCharacter)
{
    const ZCalcScopedExpression* line = Line();
    if (line == nullptr)
        return kNoLineValidity;
    unknownCharacter = line->GetUnknownCharacter();
    return line->GetValidity();
}

int ZUserCurveFitExpression::GetParameterCount(bool includeIndependent) const
{
    const int count = mParameters.size();
    if (!includeIndependent && mIndependent != nullptr && mParameters.contains(mIndependent))
        return count - 1;
    return count;
}

bool ZUserCurveFitExpression::GetParameterNames(bool includeIndependent, QStringList& names) const
{
    for (const ZCalcSymbol* symbol : mParameters) {
        if (includeIndependent || symbol != mIndependent)
            names.append(QString::fromStdString(symbol->mName));
    }
    return !mParameters.isEmpty();
}

int ZUserCurveFitExpression::SetIndependentVariable(const QString& name)
{
    if (mScope == nullptr)
        return -1;
    ZCalcSymbol* symbol = mScope->FindLocalSymbol(name.toStdString().c_str());
    const int position = symbol != nullptr ? mParameters.indexOf(symbol) : -1;
    if (position < 0)
        return -1;
    if (mIndependent != nullptr && mIndependent != symbol) {
        if (ZCalcScopedExpression* line = Line(); line != nullptr && line->HasTree())
            ZCalcSemanticChecker().ClearNodeStates(line->GetTree(), true);
        const int previous = mParameters.indexOf(mIndependent);
        if (previous >= 0)
            MakeParameter(mIndependent, previous);
    }
    mIndependent = symbol;
    mIndependent->mKind = kSymbolFitVariable;
    return position;
}

int ZUserCurveFitExpression::RenameIndependentVariable(const QString& oldName, const QString& newName)
{
    if (mScope == nullptr)
        return -1;
    const std::string newUtf8 = newName.toStdString();
    ZCalcSymbol* renamed = mIndependent;
    if (renamed == nullptr)
        renamed = mScope->FindLocalSymbol(oldName.toStdString().c_str());
    if (renamed == nullptr)
        return -1;
    const int position = mParameters.indexOf(renamed);
    ZCalcSymbol* replacement = mScope->FindLocalSymbol(newUtf8.c_str());
    if (replacement == nullptr)
        replacement = mScope->FindOrCreateSymbol(newUtf8.c_str());
    if (replacement == nullptr || position < 0)
        return -1;
    replacement->mKind = kSymbolFitVariable;
    mScope->ReplaceSymbolInLines(renamed, replacement, false, false);
    mIndependent = replacement;
    mParameters[position] = replacement;
    return position;
}

bool ZUserCurveFitExpression::EvaluateExpression(double x, const QVector<CurveFitParameter>& parameters,
                                                 double& value)
{
    ZCalcScopedExpression* line = Line();
    if (line == nullptr)
        return false;
    if (mIndependent != nullptr)
        mIndependent->mValue = x;
    ZCalcParameterTable table(static_cast<std::size_t>(parameters.size()));
    for (int i = 0; i < parameters.size(); ++i)
        table[static_cast<std::size_t>(i)].mValue = parameters[i].mValue;
    ZStoredValue result;
    if (line->EvaluateAtIndexed(ZStoredValue(x), &table, result) !=
            ZCalculationSupport::EvaluationStatus::Valid ||
        !IsUsableResult(result))
        return false;
    value = result.GetValue();
    return true;
}
