/*
 * Holds an ordered list of lines, each wrapping an expression, beside the table of symbols those
 * lines assign and use. SetExpression and InsertExpression first have ClassifyAssignment check
 * whether the symbol is assigned already, and its code decides whether a line is filled, replaced
 * or takes the assignment over from another. Edits note line numbers in mChangedLines, and
 * NotifyIfChanged raises one event for them and empties the list, so marking has to come before
 * notifying. Lines are known by position, which is why InsertExpression and RemoveExpression also
 * mark the lines that shift.
 */
#include "calc/manager/ZCalcScopeContainer.h"

#include "calc/ICalcManagerServices.h"
#include "calc/evaluation/ZCalcRepositoryAccess.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTreeQueries.h"
#include "calc/manager/ICalculationTransactionInfo.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/language/ZCalcExpressionSettings.h"
#include "calc/manager/ZCalcScopedExpression.h"

#include <QDebug>

#include <algorithm>

ZCalcScopeContainer::ZCalcScopeContainer(int scopeKind, bool createsDataSources)
    : mScopeKind(scopeKind), mCreatesDataSources(createsDataSources)
{
}

ZCalcScopeContainer::~ZCalcScopeContainer()
{
    // Without the flag each expression forgets its source before it is deleted, so the data
    // sources outlive the container.
    Clear(false);
    delete mWatchDependencies;
}

ZCalcSymbol* ZCalcScopeContainer::FindLocalSymbol(const char* name) const
{
    return name != nullptr ? mSymbols.Find(name) : nullptr;
}

ZCalcSymbol* ZCalcScopeContainer::FindOrCreateSymbol(const char* name)
{
    // An empty name is turned away, so no nameless symbol enters the table from here.
    if (name == nullptr || *name == '\0')
        return nullptr;
    bool created = false;
    ZCalcSymbol* symbol = mSymbols.Find(name, true, created);
    // Only a newly made symbol takes this scope's kind; one found in the table keeps its own.
    if (symbol != nullptr && created)
        symbol->mScopeKind = mScopeKind;
    return symbol;
}

// Appends to names without clearing it, and returns false when the table has no symbols.
bool ZCalcScopeContainer::GetSymbolNames(QStringList& names) const
{
    // The cast is there for Next; the walk itself only reads the names.
    auto& table = const_cast<ZCalcSymbolTable&>(mSymbols);
    bool any = false;
    for (ZCalcSymbol* symbol = table.Next(nullptr); symbol != nullptr; symbol = table.Next(symbol)) {
        names.append(QString::fromStdString(symbol->mName));
        any = true;
    }
    return any;
}

// Overwrites kind and value only. Bodies and reference lists stay, no line is marked and no event
// is raised.
void ZCalcScopeContainer::SetAllSymbols(std::uint32_t kind, double value)
{
    for (ZCalcSymbol* symbol = mSymbols.Next(nullptr); symbol != nullptr; symbol = mSymbols.Next(symbol)) {
        symbol->mKind = kind;
        symbol->mValue = value;
    }
}

bool ZCalcScopeContainer::IsEmpty() const
{
    // Blank lines alone do not make the scope empty: one symbol left in the table is enough to say
    // no.
    if (mSymbols.GetCount() > 0)
        return false;
    for (int i = 0; i < mLines.size(); ++i) {
        if (!IsBlankLine(i))
            return false;
    }
    return true;
}

ZCalculationSupport::ICalculationExpression* ZCalcScopeContainer::GetExpression(int index) const
{
    return GetLine(index);
}

ZCalcParserLib::ICalculationExpressionAccess* ZCalcScopeContainer::GetExpressionAccess(int index) const
{
    return GetLine(index);
}

ZCalcScopedExpression* ZCalcScopeContainer::GetLine(int index) const
{
    // Gives null for an index out of range, which the callers use as their bounds check.
    return index >= 0 && index < mLines.size() ? mLines[index] : nullptr;
}

bool ZCalcScopeContainer::IsBlankLine(int index) const
{
    const ZCalcScopedExpression* line = GetLine(index);
    return line == nullptr || !line->HasTree();
}

// Wants a line that has an expression without a tree; a line with no expression at all is passed
// over.
int ZCalcScopeContainer::FindFirstEmptyLine() const
{
    for (int i = 0; i < mLines.size(); ++i) {
        if (mLines[i]->PeekExpression() != nullptr && !mLines[i]->HasTree())
            return i;
    }
    return -1;
}

// Finds the first line that is a bad assignment of the symbol. Unless anyKind is set, a symbol
// that is no longer undefined gives -1 at once.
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

// A symbol with a body is found by comparing tree pointers, one without a body only through bad
// assignments and only on request. byDefinition tells the two apart and is written only when a
// line is found.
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
        // The body lies in none of these lines. Bad assignments are not tried as a substitute,
        // because the symbol does have a definition.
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
    // exceptLine lets a line keep its own symbol; -1 exempts no line.
    return line >= 0 && line != exceptLine;
}

// Returns 0 for an expression that assigns nothing, 1 for a plain assignment, 2 for one overriding
// an outer definition, 3 for the line that already assigns the symbol, 4 for a refused duplicate
// and 5 for taking over from another line.
int ZCalcScopeContainer::ClassifyAssignment(const ZCalcExpression* expression, int index, bool allowDuplicate,
                                            bool inserting,
                                            ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    ZCalcSymbol* target = expression->GetAssignedSymbol();
    if (target == nullptr)
        return 0;
    const int other = FindAssignment(target, true, nullptr);
    // An insertion has no line of its own yet, so this case is left to SetExpression.
    if (!inserting && other >= 0 && other == index)
        return 3;
    const int fresh =
        inserting && transaction != nullptr && transaction->GetOverrideOuterDefinition() ? 2 : 1;
    if (other < 0)
        return fresh;
    if (allowDuplicate)
        return 5;
    // A subscriber decides between 5 and 4; with nobody subscribed the assignment goes on as a
    // fresh one.
    if (DuplicateAssignmentQuery.HasHandlers()) {
        ZCalcParserLib::ZCalcDuplicateAssignmentQueryEventArgs args(target->mName.c_str());
        DuplicateAssignmentQuery.Raise(this, &args);
        return args.mAllow ? 5 : 4;
    }
    return fresh;
}

// Returns 0 on success, 1 when the expression or line cannot be used and 2 when a duplicate is
// refused.
int ZCalcScopeContainer::SetExpression(int index, ZCalcExpression* expression, bool allowDuplicate,
                                       const QUuid& dataSourceId,
                                       ZCalcParserLib::ICalculationTransactionInfo* transaction,
                                       int* lineIndex)
{
    if (expression == nullptr)
        return 1;
    if (transaction != nullptr)
        transaction->SetScopeKind(mScopeKind);
    const int code = ClassifyAssignment(expression, index, allowDuplicate, false, transaction);
    int line = -1;
    int result = 0;
    switch (code) {
    case 0:
    case 1:
    case 2:
        line = EnsureLine(index, code == 0);
        if (line < 0) {
            result = 1;
            break;
        }
        MarkChanged(line);
        // Tests the index as given, not line. An index of -1 is out of range and counts as blank,
        // so the line just appended is filled rather than replaced.
        if (IsBlankLine(index))
            FillLine(line, expression, dataSourceId, transaction);
        else
            ReplaceLine(line, expression, dataSourceId, transaction);
        if (transaction != nullptr)
            transaction->SetIndex(line);
        break;
    case 3:
        // Code 3 means the symbol was found at index itself, so the line is known to exist.
        line = EnsureLine(index, false);
        ReplaceSameSymbolLine(line, expression, dataSourceId, transaction);
        if (transaction != nullptr)
            transaction->SetIndex(line);
        // May raise the event at once; the NotifyIfChanged at the end then finds an empty list and
        // does nothing.
        MarkChanged(line, true);
        break;
    case 4:
        line = EnsureLine(index, false);
        result = line < 0 ? 1 : 2;
        break;
    default: {
        // The code does not carry the other line's number, so it is looked up again. Both lines
        // change and both are marked.
        const int other = FindAssignment(expression->GetAssignedSymbol(), true, nullptr);
        if (index < 0 || index >= mLines.size() || other < 0) {
            result = 1;
            break;
        }
        line = index;
        MarkChanged(index);
        MarkChanged(other);
        TakeOverAssignment(other, index, expression, dataSourceId, transaction);
        if (transaction != nullptr)
            transaction->SetIndex(index);
        break;
    }
    }
    // Written on failure too, so the caller must look at the result before using the line.
    if (lineIndex != nullptr)
        *lineIndex = line;
    if (result == 0)
        NotifyIfChanged();
    return result;
}

int ZCalcScopeContainer::InsertExpression(int index, ZCalcExpression* expression, bool allowDuplicate,
                                          const QUuid& dataSourceId,
                                          ZCalcParserLib::ICalculationTransactionInfo* transaction,
                                          int* lineIndex)
{
    if (lineIndex != nullptr)
        *lineIndex = -1;
    if (expression == nullptr)
        return 1;
    const int code = ClassifyAssignment(expression, -1, allowDuplicate, true, transaction);
    if (transaction != nullptr)
        transaction->SetScopeKind(mScopeKind);
    // Refused before any line is added, so the list is unchanged.
    if (code == 4)
        return 2;
    // An index equal to the size is refused as well; appending is asked for with a negative index.
    if (index >= mLines.size())
        return 1;
    // A negative index appends a blank line that stays last: the new line goes in front of it.
    const int place = index < 0 ? EnsureLine(-1, true) : index;
    const int other = code == 5 ? FindAssignment(expression->GetAssignedSymbol(), true, nullptr) : -1;
    mLines.insert(place, new ZCalcScopedExpression(this, new ZCalcExpression));
    // Each line behind the new one has moved down by one, so all of them are marked.
    MarkRangeChanged(place, mLines.size() - 1);
    if (lineIndex != nullptr)
        *lineIndex = place;
    if (code == 5) {
        const int moved = other >= place ? other + 1 : other;
        MarkChanged(moved);
        TakeOverAssignment(moved, place, expression, dataSourceId, transaction);
        NotifyIfChanged();
        return 0;
    }
    if (code == 2)
        FillLineOverridingOuter(place, expression, dataSourceId, transaction);
    else
        FillLine(place, expression, dataSourceId, transaction);
    NotifyIfChanged();
    // A calculation brought back by undo is announced once its line is in place.
    const ICalcManagerServices* manager = CalcManagerServices();
    if (transaction != nullptr && transaction->GetKind() == 3 && manager != nullptr)
        manager->AnnounceExpressionRestored(mLines[place],
                                            mParser != nullptr ? mParser->GetScopeKind() : mScopeKind);
    return 0;
}

// Marks the line but raises no event, so the change waits for the next NotifyIfChanged.
int ZCalcScopeContainer::AppendExpression(ZCalcExpression* expression, int* lineIndex)
{
    if (expression == nullptr || AssignsTakenSymbol(expression, -1))
        return 1;
    const int line = EnsureLine(-1, true);
    MarkChanged(line);
    mLines[line]->ReplaceExpression(expression, false);
    // Done once the line holds the expression.
    expression->CollectDependencies();
    if (lineIndex != nullptr)
        *lineIndex = line;
    return 0;
}

// Accepts only a tree whose root is a bad assignment and returns 1 for anything else.
int ZCalcScopeContainer::AddDataAssignment(ZCalcExpression* expression, int* lineIndex)
{
    if (expression == nullptr || expression->GetTree() == nullptr ||
        expression->GetTree()->mKind != kNodeBadAssignment)
        return 1;
    if (!expression->GetDataSourceId().isNull())
        expression->SetDataSource(expression->GetDataSourceId(), false);
    int line = FindFirstEmptyLine();
    if (line < 0) {
        line = mLines.size();
        mLines.append(new ZCalcScopedExpression(this, expression));
    } else if (line == mLines.size() - 1)
        mLines.insert(line, new ZCalcScopedExpression(this, expression));
    else
        mLines[line]->ReplaceExpression(expression, false);
    expression->AttachToDataSource(mLines[line]);
    if (lineIndex != nullptr)
        *lineIndex = line;
    MarkChanged(line);
    NotifyIfChanged();
    return 0;
}

void ZCalcScopeContainer::RemoveBlankLine(int index)
{
    if (GetLine(index) == nullptr || !IsBlankLine(index))
        return;
    delete mLines.takeAt(index);
    // If the last line was taken out, index now equals the size and nothing is marked.
    MarkRangeChanged(index, mLines.size() - 1);
}

void ZCalcScopeContainer::TrimTrailingBlankLines()
{
    // Looks at the line before the last one, so the last line always stays. One filled line
    // followed by three blank ones ends as the filled line and one blank.
    for (int end = mLines.size() - 1; end > 0 && IsBlankLine(end - 1); --end)
        RemoveBlankLine(end - 1);
}

void ZCalcScopeContainer::Clear(bool releaseDataSources)
{
    mChangedLines.clear();
    for (ZCalcScopedExpression* line : mLines) {
        // A deleted expression releases its data source; without the flag the sources stay.
        if (!releaseDataSources && line->PeekExpression() != nullptr)
            line->PeekExpression()->ForgetDataSource();
        delete line;
    }
    mLines.clear();
    // Emptied a second time, so marks made while the lines were being deleted do not survive.
    mChangedLines.clear();
    if (releaseDataSources) {
        QList<QUuid> ids;
        // The ids must be collected before the symbol table is cleared below.
        mSymbols.CollectSourceIds(ids);
        // Only sources computed by calculations go: a symbol may also name a measurement.
        for (const QUuid& id : ids) {
            if (ZCalcRepositoryAccess::GetCalculationResultCode(id, false) != 0)
                ZCalcRepositoryAccess::ReleaseDataSource(id, false);
        }
    }
    mDataSourceIdSets.Clear();
    mSymbols.Clear();
    while (!mReplacementRecords.isEmpty())
        delete mReplacementRecords.takeLast();
}

void ZCalcScopeContainer::MarkChanged(int index)
{
    ZCalcScopedExpression* line = GetLine(index);
    if (line == nullptr)
        return;
    // A line is noted once however often it changes, but its cached texts are dropped each time.
    if (!mChangedLines.contains(index))
        mChangedLines.append(index);
    line->ClearCachedTexts();
}

void ZCalcScopeContainer::MarkChanged(int index, bool notify)
{
    MarkChanged(index);
    if (notify && mWatchDependencies == nullptr)
        NotifyIfChanged();
}

bool ZCalcScopeContainer::NotifyIfChanged()
{
    if (mChangedLines.isEmpty())
        return false;
    ExpressionsChanged.Raise(this);
    // Emptied after the event, so the line numbers are still in the list while the handlers run.
    mChangedLines.clear();
    return true;
}

int ZCalcScopeContainer::FindExpressionByDataSourceId(const QUuid& dataSourceId) const
{
    // Without this test a null id would match the first expression that has no data source.
    if (dataSourceId.isNull())
        return -1;
    for (int i = 0; i < mLines.size(); ++i) {
        const ZCalcExpression* expression = mLines[i]->PeekExpression();
        if (expression != nullptr && expression->GetDataSourceId() == dataSourceId)
            return i;
    }
    return -1;
}

void ZCalcScopeContainer::MarkRangeChanged(int from, int to)
{
    if (from < 0 || from >= mLines.size())
        return;
    for (int i = from; i <= to && i < mLines.size(); ++i)
        MarkChanged(i);
}

int ZCalcScopeContainer::InsertBlankLine(int index)
{
    if (index < 0) {
        EnsureLine(-1, true);
        return 0;
    }
    // An index equal to the size is allowed here and puts the line at the end.
    if (index > mLines.size())
        return 1;
    ZCalcExpressionSettings settings;
    if (mParser != nullptr)
        mParser->GetOptions(settings);
    mLines.insert(index, new ZCalcScopedExpression(this, new ZCalcExpression(&settings, nullptr, 4)));
    MarkRangeChanged(index, mLines.size() - 1);
    NotifyIfChanged();
    return 0;
}

int ZCalcScopeContainer::MoveExpression(int from, int to)
{
    if (from < 0 || from >= mLines.size() || to < 0 || to > mLines.size() || to == from)
        return -1;
    ZCalcScopedExpression* line = mLines.takeAt(from);
    // The target is counted before the line is taken out, so moving down loses one: from 1 to 4
    // the line ends at 3, from 4 to 1 it ends at 1.
    const int place = to < from ? to : to - 1;
    mLines.insert(place, line);
    // Only the lines between the two places have changed their number.
    MarkRangeChanged(std::min(from, place), std::max(from, place));
    NotifyIfChanged();
    return place;
}

bool ZCalcScopeContainer::RemoveExpression(int index, bool unbind,
                                           ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    ZCalcScopedExpression* line = GetLine(index);
    if (line == nullptr)
        return false;
    if (ZCalcExpression* expression = line->PeekExpression()) {
        // Symbols, inputs and the defined symbol are gathered first, because the expression leaves
        // the line below.
        ZCalcSymbolList used;
        CollectReferencedSymbols(expression->GetTree(), used);
        QList<ZCalcDataInput*> removed;
        expression->GetDataInputs(removed);
        const ZCalcNode* root = expression->GetTree();
        ZCalcSymbol* defined =
            root != nullptr && root->mKind == kNodeAssignment ? root->GetSymbol() : nullptr;
        line->RemoveExpression(unbind, 0);
        if (defined != nullptr) {
            defined->mKind = kSymbolUndefined;
            // Told while the symbol still has its reference list, which is freed only afterwards.
            SymbolChanged(defined, transaction);
            FreeReferenceList(defined->mReferences);
            defined->mReferences = nullptr;
        }
        RemoveOrphanedDataAssignments(used, transaction);
        UpdateDataReferences(removed, {});
        // Lines that only named a data source may have gone in front of this one.
        index = mLines.indexOf(line);
    } else
        qDebug() << "Unexpected state in RemoveExpression() where old scoped expression doesn't contain an "
                    "expression!";
    // The container keeps at least one line: the only one left gets a new empty expression instead
    // of being deleted.
    if (mLines.size() > 1)
        delete mLines.takeAt(index);
    else
        line->ReplaceExpression(new ZCalcExpression, false);
    MarkRangeChanged(std::min(index, mLines.size() - 1), mLines.size() - 1);
    NotifyIfChanged();
    return true;
}

bool ZCalcScopeContainer::ApplyExpressionSettings(int index, const ZCalcExpressionSettings& settings,
                                                  bool eventFlag)
{
    ZCalcScopedExpression* line = GetLine(index);
    const ZCalcExpressionSettings* current = line != nullptr ? line->GetSettings() : nullptr;
    // Settings with a different decimal comma are refused, as is a line without settings.
    if (current == nullptr || current->mUsesDecimalComma != settings.mUsesDecimalComma)
        return false;
    bool valueChanged = false;
    if (!line->ApplySettings(settings, eventFlag, valueChanged))
        return false;
    // True is returned even if the value stayed the same; only a changed value marks the line and
    // raises the event.
    if (valueChanged) {
        MarkChanged(index);
        NotifyIfChanged();
    }
    return true;
}
