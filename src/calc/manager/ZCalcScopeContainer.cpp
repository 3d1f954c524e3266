#include "calc/manager/ZCalcScopeContainer.h"

#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcScopedExpression.h"

#include <algorithm>

ZCalcScopeContainer::ZCalcScopeContainer(int scopeKind, bool createsDataSources)
    : mScopeKind(scopeKind), mCreatesDataSources(createsDataSources)
{
}

ZCalcScopeContainer::~ZCalcScopeContainer()
{
    Clear(false);
    qDeleteAll(mReplacementRecords);
}

ZCalcSymbol* ZCalcScopeContainer::FindLocalSymbol(const char* name) const
{
    return name != nullptr ? mSymbols.Find(name) : nullptr;
}

ZCalcSymbol* ZCalcScopeContainer::FindOrCreateSymbol(const char* name)
{
    if (name == nullptr || *name == '\0')
        return nullptr;
    bool created = false;
    ZCalcSymbol* symbol = mSymbols.Find(name, true, created);
    if (symbol != nullptr && created)
        symbol->mScopeKind = mScopeKind;
    return symbol;
}

bool ZCalcScopeContainer::GetSymbolNames(QStringList& names) const
{
    auto& table = const_cast<ZCalcSymbolTable&>(mSymbols);
    bool any = false;
    for (ZCalcSymbol* symbol = table.Next(nullptr); symbol != nullptr; symbol = table.Next(symbol)) {
        names.append(QString::fromStdString(symbol->mName));
        any = true;
    }
    return any;
}

ZCalcScopedExpression* ZCalcScopeContainer::GetLine(int index) const
{
    return index >= 0 && index < mLines.size() ? mLines[index] : nullptr;
}

bool ZCalcScopeContainer::IsBlankLine(int index) const
{
    const ZCalcScopedExpression* line = GetLine(index);
    return line == nullptr || !line->HasTree();
}

int ZCalcScopeContainer::FindFirstEmptyLine() const
{
    for (int i = 0; i < mLines.size(); ++i) {
        if (mLines[i]->PeekExpression() != nullptr && !mLines[i]->HasTree())
            return i;
    }
    return -1;
}

int ZCalcScopeContainer::FindLineUsingSymbol(const ZCalcSymbol* symbol, bool anyKind) const
{
    if (symbol == nullptr || (!anyKind && symbol->mKind != kSymbolUndefined))
        return -1;
    for (int i = 0; i < mLines.size(); ++i) {
        if (mLines[i]->IsBadAssignmentOf(symbol))
            return i;
    }
    return -1;
}

int ZCalcScopeContainer::FindAssignment(const ZCalcSymbol* symbol, bool includeBadAssignments,
                                        bool* byDefinition) const
{
    if (symbol == nullptr)
        return -1;
    if (symbol->mBody != nullptr) {
        for (int i = 0; i < mLines.size(); ++i) {
            if (mLines[i]->GetTree() == symbol->mBody) {
                if (byDefinition != nullptr)
                    *byDefinition = true;
                return i;
            }
        }
        return -1;
    }
    if (!includeBadAssignments)
        return -1;
    for (int i = 0; i < mLines.size(); ++i) {
        if (mLines[i]->IsBadAssignmentOf(symbol)) {
            if (byDefinition != nullptr)
                *byDefinition = false;
            return i;
        }
    }
    return -1;
}

int ZCalcScopeContainer::EnsureLine(int index, bool allowAppend)
{
    if (index >= 0 && index < mLines.size())
        return index;
    if (!allowAppend && index >= 0)
        return -1;
    mLines.append(new ZCalcScopedExpression(this, new ZCalcExpression));
    return mLines.size() - 1;
}

bool ZCalcScopeContainer::AssignsTakenSymbol(const ZCalcExpression* expression, int exceptLine) const
{
    const ZCalcSymbol* target = expression->GetAssignedSymbol();
    if (target == nullptr)
        return false;
    const int line = FindAssignment(target, true, nullptr);
    return line >= 0 && line != exceptLine;
}

int ZCalcScopeContainer::SetExpression(int index, ZCalcExpression* expression, bool allowDuplicate,
                                       const QUuid& dataSourceId,
                                       ZCalcParserLib::ICalculationTransactionInfo* transaction,
                                       int* lineIndex)
{
    (void)dataSourceId;
    (void)transaction;
    if (expression == nullptr)
        return 1;
    const bool assigns = expression->GetAssignedSymbol() != nullptr;
    const int other = assigns ? FindAssignment(expression->GetAssignedSymbol(), true, nullptr) : -1;
    const int line = EnsureLine(index, !assigns);
    if (lineIndex != nullptr)
        *lineIndex = line;
    if (line < 0)
        return 1;
    if (allowDuplicate && other >= 0 && other != line)
        mLines[other]->ReplaceExpression(new ZCalcExpression, false);
    mLines[line]->ReplaceExpression(expression, false);
    expression->CollectDependencies();
    return 0;
}

int ZCalcScopeContainer::InsertExpression(int index, ZCalcExpression* expression, bool allowDuplicate,
                                          const QUuid& dataSourceId,
                                          ZCalcParserLib::ICalculationTransactionInfo* transaction,
                                          int* lineIndex)
{
    (void)dataSourceId;
    (void)transaction;
    if (expression == nullptr || index > mLines.size() || (index == mLines.size() && index >= 0))
        return 1;
    int place = index;
    if (index < 0) {
        // A blank line stays last: the new line goes in front of it.
        place = EnsureLine(-1, true);
    }
    const int other = expression->GetAssignedSymbol() != nullptr
                          ? FindAssignment(expression->GetAssignedSymbol(), true, nullptr)
                          : -1;
    mLines.insert(place, new ZCalcScopedExpression(this, expression));
    if (allowDuplicate && other >= 0)
        mLines[other >= place ? other + 1 : other]->ReplaceExpression(new ZCalcExpression, false);
    expression->CollectDependencies();
    if (lineIndex != nullptr)
        *lineIndex = place;
    return 0;
}

int ZCalcScopeContainer::AppendExpression(ZCalcExpression* expression, int* lineIndex)
{
    if (expression == nullptr || AssignsTakenSymbol(expression, -1))
        return 1;
    const int line = EnsureLine(-1, true);
    mLines[line]->ReplaceExpression(expression, false);
    expression->CollectDependencies();
    if (lineIndex != nullptr)
        *lineIndex = line;
    return 0;
}

int ZCalcScopeContainer::AddDataAssignment(ZCalcExpression* expression, int* lineIndex)
{
    if (expression == nullptr || expression->GetTree() == nullptr ||
        expression->GetTree()->mKind != kNodeBadAssignment)
        return 1;
    int line = FindFirstEmptyLine();
    if (line < 0) {
        line = mLines.size();
        mLines.append(new ZCalcScopedExpression(this, expression));
    } else if (line == mLines.size() - 1)
        mLines.insert(line, new ZCalcScopedExpression(this, expression));
    else
        mLines[line]->ReplaceExpression(expression, false);
    if (lineIndex != nullptr)
        *lineIndex = line;
    return 0;
}

void ZCalcScopeContainer::Clear(bool releaseDataSources)
{
    for (ZCalcScopedExpression* line : mLines) {
        // A deleted expression releases its data source; without the flag the sources stay.
        if (!releaseDataSources && line->PeekExpression() != nullptr)
            line->PeekExpression()->ForgetDataSource();
        delete line;
    }
    mLines.clear();
    mChangedLines.clear();
    mDataSourceIdSets.Clear();
    mSymbols.Clear();
}

void ZCalcScopeContainer::MarkChanged(int index)
{
    ZCalcScopedExpression* line = GetLine(index);
    if (line == nullptr)
        return;
    if (!mChangedLines.contains(index))
        mChangedLines.append(index);
    line->ClearCachedTexts();
}

void ZCalcScopeContainer::MarkChanged(int index, bool notify)
{
    MarkChanged(index);
    if (notify && !IsDependencyWatchOpen())
        NotifyIfChanged();
}

bool ZCalcScopeContainer::NotifyIfChanged()
{
    if (mChangedLines.isEmpty())
        return false;
    ExpressionsChanged.Raise(this);
    mChangedLines.clear();
    return true;
}

bool ZCalcScopeContainer::CollectDependentDataSourceIds(const QUuid& id, int skipIndex,
                                                        QList<QUuid>& ids) const
{
    if (id.isNull())
        return false;
    const bool hadEntries = !ids.isEmpty();
    bool found = false;
    for (int i = 0; i < mLines.size(); ++i) {
        if (i == skipIndex)
            continue;
        QList<ZCalcDataInput*> inputs;
        mLines[i]->GetDataInputs(inputs);
        const bool reads = std::any_of(inputs.begin(), inputs.end(),
                                       [&](const ZCalcDataInput* input) { return input->mSourceId == id; });
        qDeleteAll(inputs);
        const QUuid lineId = mLines[i]->GetLineDataSourceId();
        if (!reads || lineId.isNull())
            continue;
        if (!hadEntries || !ids.contains(lineId))
            ids.append(lineId);
        found = true;
    }
    return found;
}

int ZCalcScopeContainer::FindExpressionByDataSourceId(const QUuid& dataSourceId) const
{
    if (dataSourceId.isNull())
        return -1;
    for (int i = 0; i < mLines.size(); ++i) {
        const ZCalcExpression* expression = mLines[i]->PeekExpression();
        if (expression != nullptr && expression->GetDataSourceId() == dataSourceId)
            return i;
    }
    return -1;
}
