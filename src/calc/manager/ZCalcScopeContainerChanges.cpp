/*
 * Keeps the calculation lines, the symbols they define and their data sources in step when a
 * symbol or data source changes, is replaced or is withdrawn. A ZCalcDependencySet is a snapshot
 * of which symbol uses which, taken from the reference lists; the container asks it for
 * dependents, recomputes their defining lines first and revalidates the data lines afterwards.
 * Changed lines are gathered with MarkChanged and announced together by NotifyIfChanged at the end
 * of an operation. Replacement records form a stack, newest last, which must be filled by
 * RecordReplacement before texts or data sources can be put back from it.
 */
#include "calc/manager/ZCalcScopeContainerChanges.h"

#include "calc/evaluation/ZCalcRepositoryAccess.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcSymbolGraph.h"
#include "calc/language/ZCalcSymbolTable.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopedExpression.h"
#include "calc/manager/ZCalcTransactionInfo.h"

#include <QSet>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// The kinds are tested as one numeric range, so a kind numbered between the two bounds counts as a
// measurement too.
bool IsMeasurementKind(std::uint32_t kind)
{
    return kind >= kSymbolMeasurement && kind <= kSymbolOtherMeasurement;
}

// Two records also match when they share a source id. A null id matches nothing, otherwise two
// unrelated symbols without a data source would count as the same.
bool SameSymbol(const ZCalcSymbol* a, const ZCalcSymbol* b)
{
    return a == b || (a != nullptr && b != nullptr && !b->mSourceId.isNull() && a->mSourceId == b->mSourceId);
}

// Compares record pointers, which is stricter than SameSymbol: another record with the same source
// id is not found.
bool ListedIn(const ZCalcReferenceCell* list, const ZCalcSymbol* symbol)
{
    for (const ZCalcReferenceCell* cell = list; cell != nullptr; cell = cell->mNext) {
        if (cell->mSymbol == symbol)
            return true;
    }
    return false;
}

// Puts replacement into the first cell that names replaced; whether there was one.
bool ReplaceInReferenceList(ZCalcReferenceCell* list, const ZCalcSymbol* replaced, ZCalcSymbol* replacement)
{
    // Stops at the first hit, so a list that names replaced twice keeps its second cell until
    // another call.
    for (ZCalcReferenceCell* cell = list; cell != nullptr; cell = cell->mNext) {
        if (cell->mSymbol == replaced) {
            cell->mSymbol = replacement;
            return true;
        }
    }
    return false;
}

// What a dependency set adds for one used symbol: the symbols its own definition uses, and the
// calculation symbol of a data-source symbol. listed holds what the entry lists already, so that long
// chains of definitions are followed in linear time.
void AddIndirect(const ZCalcSymbol* used, QSet<const ZCalcSymbol*>& listed, ZCalcSymbolList& indirect)
{
    const auto add = [&](ZCalcSymbol* symbol) {
        if (symbol != nullptr && !listed.contains(symbol)) {
            listed.insert(symbol);
            indirect.Append(symbol);
        }
    };
    // Only a symbol defined by an assignment passes its references on; a body of another kind
    // contributes nothing here.
    if (used->mBody != nullptr && used->mBody->mKind == kNodeAssignment) {
        for (const ZCalcReferenceCell* cell = used->mReferences; cell != nullptr; cell = cell->mNext)
            add(cell->mSymbol);
    }
    if (used->mScopeKind == 4)
        add(used->mLink);
}

// Two NaNs count as the same value.
bool StatusValuesDiffer(double a, double b)
{
    // NaN never compares equal to itself, so a plain comparison would report a change on each pass
    // over a line whose value stays NaN.
    return !(a == b || (std::isnan(a) && std::isnan(b)));
}

// Points every node of the tree that names replaced (references, calls, definitions and assignments) to
// replacement; a definition moves with its node. Whether any node changed.
bool RepointTree(ZCalcNode* root, ZCalcSymbol* replaced, ZCalcSymbol* replacement)
{
    bool changed = false;
    // An explicit stack takes the place of recursion, so a deeply nested formula cannot exhaust
    // the call stack.
    std::vector<ZCalcNode*> stack;
    if (root != nullptr)
        stack.push_back(root);
    while (!stack.empty()) {
        ZCalcNode* node = stack.back();
        stack.pop_back();
        const std::uint32_t kind = node->mKind;
        if ((kind == kNodeReference || kind == kNodeUserFunctionCall || kind == kNodeFunctionDefinition ||
             kind == kNodeAssignment || kind == kNodeBadAssignment) &&
            node->GetSymbol() == replaced) {
            // The body of replaced is either this very node or, for a function definition, its
            // right child. Only then does ownership of the definition move; a mere reference to
            // replaced leaves mBody alone. Clearing the old pointer keeps two symbols from
            // claiming one body.
            if (replaced->mBody != nullptr &&
                (replaced->mBody == node ||
                 (kind == kNodeFunctionDefinition && replaced->mBody == node->mRight))) {
                replacement->mBody = replaced->mBody;
                replaced->mBody = nullptr;
            }
            node->SetSymbol(replacement);
            changed = true;
        }
        // Right is pushed before left, so the left subtree is visited first.
        if (ZCalcNode* right = WalkRight(node))
            stack.push_back(right);
        if (ZCalcNode* left = WalkLeft(node))
            stack.push_back(left);
    }
    return changed;
}

} // namespace

// ---- Dependency sets ----

ZCalcDependencySet::ZCalcDependencySet(ZCalcSymbolTable& table, bool excludeCycles)
{
    // Builds one entry per symbol that has references. With a = b + 1 and b = c, the entry of a
    // lists b as direct and c as indirect. Functions and symbols without references get no entry,
    // so EntryOf and Contains do not find them although others may use them.
    for (ZCalcSymbol* symbol = table.Next(nullptr); symbol != nullptr; symbol = table.Next(symbol)) {
        if (symbol->mKind == kSymbolBuiltInFunction || symbol->mKind == kSymbolUserFunction ||
            symbol->mReferences == nullptr || mIndex.contains(symbol))
            continue;
        ZCalcDependencyEntry entry;
        entry.mSymbol = symbol;
        QSet<const ZCalcSymbol*> listed;
        for (const ZCalcReferenceCell* cell = symbol->mReferences; cell != nullptr; cell = cell->mNext) {
            entry.mDirect.Append(cell->mSymbol);
            listed.insert(cell->mSymbol);
        }
        // A symbol that names itself is cyclic at once, and its indirect list stays empty.
        entry.mCyclic = entry.mDirect.Contains(symbol);
        if (!entry.mCyclic) {
            for (int i = 0; i < entry.mDirect.Count(); ++i) {
                if (entry.mDirect.At(i) != nullptr)
                    AddIndirect(entry.mDirect.At(i), listed, entry.mIndirect);
            }
            // The list grows while it is walked: each symbol reached adds what it uses in turn.
            for (int i = 0; i < entry.mIndirect.Count() && !entry.mCyclic; ++i) {
                // The symbol itself is not put into listed beforehand, so a longer cycle brings it
                // back into the indirect list, where it is recognised. The walk stops there, which
                // leaves the indirect list of a cyclic entry incomplete. A symbol that merely uses
                // a cycle without being part of it is not cyclic: what is already listed is not
                // added again, so its walk ends.
                ZCalcSymbol* reached = entry.mIndirect.At(i);
                if (reached == symbol)
                    entry.mCyclic = true;
                else
                    AddIndirect(reached, listed, entry.mIndirect);
            }
        }
        if (!entry.mCyclic || !excludeCycles) {
            // The index is the position the entry is about to take, so it has to be stored before
            // the append.
            mIndex.insert(symbol, mEntries.size());
            mEntries.append(entry);
        }
    }
}

// Null for a symbol without an entry. The pointer leads into mEntries and must not outlive the
// set.
const ZCalcDependencyEntry* ZCalcDependencySet::EntryOf(const ZCalcSymbol* symbol) const
{
    const auto found = mIndex.constFind(symbol);
    return found != mIndex.constEnd() ? &mEntries[found.value()] : nullptr;
}

// With mark, the entry is also flagged; EndDependencyWatch later updates just the flagged ones.
bool ZCalcDependencySet::Contains(const ZCalcSymbol* symbol, bool mark)
{
    const auto found = mIndex.constFind(symbol);
    if (found == mIndex.constEnd())
        return false;
    if (mark)
        mEntries[found.value()].mMarked = true;
    return true;
}

// Puts the dependents that can be recomputed at once in front and counts them. With b = a and c =
// a + b, asking for a gives b, c and a count of 1: b uses a alone, while c has two direct symbols
// and may have to wait. The count is only added to, so callers start it at 0.
bool ZCalcDependencySet::DependentsOf(const ZCalcSymbol* symbol, ZCalcSymbolList& out, int& readyCount) const
{
    bool any = false;
    for (const ZCalcDependencyEntry& entry : mEntries) {
        if (entry.mDirect.Contains(symbol)) {
            any = true;
            if (entry.mDirect.Count() == 1) {
                out.PrependUnique(entry.mSymbol);
                ++readyCount;
            } else
                out.AppendUnique(entry.mSymbol);
        } else if (!entry.mDirect.IsEmpty() && entry.mIndirect.Contains(symbol)) {
            any = true;
            out.AppendUnique(entry.mSymbol);
        }
    }
    return any;
}

// The same test as in DependentsOf, stopping at the first entry that matches.
bool ZCalcDependencySet::IsReferenced(const ZCalcSymbol* symbol) const
{
    return std::any_of(mEntries.begin(), mEntries.end(), [&](const ZCalcDependencyEntry& entry) {
        return entry.mDirect.Contains(symbol) ||
               (!entry.mDirect.IsEmpty() && entry.mIndirect.Contains(symbol));
    });
}

// Sorts what is left so that the first readyCount symbols of next are ready and the others follow
// in their old order. Symbols without an entry drop out.
void ZCalcDependencySet::NextLayer(const ZCalcSymbolList& current, ZCalcSymbolList& next,
                                   int& readyCount) const
{
    QSet<const ZCalcSymbol*> pending;
    for (int i = 0; i < current.Count(); ++i)
        pending.insert(current.At(i));
    // Only a symbol that uses nothing still pending, directly or through other definitions, is ready:
    // counting what is done instead lets a chain's far end go before its middle.
    ZCalcSymbolList waiting;
    for (int i = 0; i < current.Count(); ++i) {
        ZCalcSymbol* symbol = current.At(i);
        const ZCalcDependencyEntry* entry = EntryOf(symbol);
        if (entry == nullptr)
            continue;
        // The symbol itself is in pending as well and is left out of the test, otherwise a
        // self-reference would keep it waiting for itself.
        const auto usesPending = [&](const ZCalcSymbolList& used) {
            for (int j = 0; j < used.Count(); ++j) {
                if (used.At(j) != symbol && pending.contains(used.At(j)))
                    return true;
            }
            return false;
        };
        if (usesPending(entry->mDirect) || usesPending(entry->mIndirect)) {
            waiting.AppendUnique(symbol);
        } else {
            next.AppendUnique(symbol);
            ++readyCount;
        }
    }
    next.AppendAll(waiting);
}

// ---- Reactions to symbol and data-source changes ----

bool ZCalcScopeContainer::LineUses(int index, const ZCalcSymbol* symbol) const
{
    // True for data lines only; a line that defines a symbol is reached through the dependency set
    // instead.
    const ZCalcScopedExpression* line = GetLine(index);
    if (line == nullptr || symbol == nullptr || !line->IsDataLine())
        return false;
    const ZCalcSymbolList* used = line->GetSymbolList();
    // The listed symbols are compared first, so the search through their references runs only when
    // none of them matches.
    for (int i = 0; i < used->Count(); ++i) {
        if (SameSymbol(used->At(i), symbol))
            return true;
    }
    ZCalcSymbolList visited;
    for (int i = 0; i < used->Count(); ++i) {
        if (Reaches(used->At(i), symbol, visited))
            return true;
    }
    return false;
}

// Unlike LineUses, this looks no further than one step and compares record pointers, because its
// callers go on to exchange exactly that pointer.
bool ZCalcScopeContainer::LineNames(int index, const ZCalcSymbol* symbol) const
{
    const ZCalcScopedExpression* line = GetLine(index);
    if (line == nullptr || symbol == nullptr)
        return false;
    const ZCalcSymbolList* used = line->GetSymbolList();
    if (used != nullptr && used->Contains(symbol))
        return true;
    const ZCalcSymbol* target = line->GetTargetSymbol(false);
    return target != nullptr && ListedIn(target->mReferences, symbol);
}

// Definitions are handled before the data lines, so that a data line is told when the symbols it
// uses have already been updated.
int ZCalcScopeContainer::SymbolChanged(ZCalcSymbol* symbol,
                                       ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    if (symbol == nullptr)
        return 0;
    const bool restoring = transaction != nullptr && transaction->IsRestore();
    ZCalcSymbolList dependents;
    int ready = 0;
    // Cyclic definitions are left out of the set and are therefore not told.
    ZCalcDependencySet(mSymbols, true).DependentsOf(symbol, dependents, ready);
    for (int i = 0; i < dependents.Count(); ++i) {
        ZCalcSymbol* dependent = dependents.At(i);
        const int line = FindAssignment(dependent, false, nullptr);
        // Read before OnSymbolChanged, since RestoreIdentity needs the type the line had under its
        // old data source.
        const int oldType = line >= 0 ? mLines[line]->GetResultType() : 0;
        if (line >= 0)
            mLines[line]->OnSymbolChanged(symbol, false, restoring, true);
        // Set even when no line assigns the dependent. RestoreIdentity below may turn it into
        // kSymbolUndefined again if the line proves invalid.
        dependent->mKind = kSymbolVariable;
        if (line < 0 || transaction == nullptr)
            continue;
        transaction->SetReferencesChanged(true);
        if (dependent->mSourceId.isNull())
            continue;
        transaction->AddSymbol(dependent, dependent->mSourceId);
        // Only a data source for which the transaction knows a substitute is exchanged; the others
        // keep theirs.
        if (!transaction->MapId(dependent->mSourceId).isNull())
            RestoreIdentity(line, dependent, oldType, transaction, false);
    }
    int told = 0;
    for (int i = 0; i < mLines.size(); ++i) {
        if (!LineUses(i, symbol))
            continue;
        mLines[i]->OnSymbolChanged(symbol, false, restoring, false);
        MarkChanged(i);
        ++told;
    }
    NotifyIfChanged();
    return told;
}

// Tells the dependent definitions first, then the data lines, and leaves the symbol record itself
// untouched.
void ZCalcScopeContainer::SymbolWithdrawn(ZCalcSymbol* symbol, bool keepReferences)
{
    if (symbol == nullptr)
        return;
    ZCalcSymbolList dependents;
    int ready = 0;
    // Cycles are kept here, in contrast to SymbolChanged: a definition caught in a cycle can hold
    // a reference to the symbol too and has to lose it.
    ZCalcDependencySet(mSymbols, false).DependentsOf(symbol, dependents, ready);
    for (int i = 0; i < dependents.Count(); ++i) {
        ZCalcSymbol* dependent = dependents.At(i);
        const int line = FindAssignment(dependent, false, nullptr);
        if (line >= 0)
            mLines[line]->OnSymbolChanged(symbol, keepReferences, false, true);
        if (!keepReferences)
            RemoveReference(dependent, symbol);
    }
    for (int i = 0; i < mLines.size(); ++i) {
        if (!LineUses(i, symbol))
            continue;
        mLines[i]->OnSymbolChanged(symbol, keepReferences, false, false);
        // A record withdrawn for good may be freed: the line's list must not keep pointing to it.
        if (!keepReferences)
            const_cast<ZCalcSymbolList*>(mLines[i]->GetSymbolList())->Remove(symbol);
        MarkChanged(i);
    }
    NotifyIfChanged();
}

void ZCalcScopeContainer::PropagateSymbolChange(ZCalcSymbol* symbol, int reason,
                                                ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    if (symbol == nullptr)
        return;
    // An unbound symbol whose linked symbol is bound passes the change to that one first. The
    // recursion goes one step deep, because the linked symbol is bound and fails this test.
    if (!symbol->mBound && symbol->mLink != nullptr && symbol->mLink->mBound)
        PropagateSymbolChange(symbol->mLink, reason, transaction);

    // One snapshot serves all layers. Cyclic symbols are excluded, since they have no order in
    // which each comes after what it uses.
    const ZCalcDependencySet dependencies(mSymbols, true);
    ZCalcSymbolList current;
    int ready = 0;
    dependencies.DependentsOf(symbol, current, ready);
    // Layer by layer: a dependent is recomputed once what it uses of the changed symbols is.
    const auto recompute = [&](int count) {
        for (int i = 0; i < count; ++i)
            RecomputeDefinition(current.At(i), symbol, reason, transaction);
        current.RemoveRange(0, count);
    };
    // With b = a, c = b and d = c, a change of a starts with b, c, d and one ready. After b,
    // NextLayer finds c ready and d waiting; after c, d is the last one and is recomputed
    // directly.
    while (!current.IsEmpty()) {
        if (ready == current.Count()) {
            recompute(ready);
            break;
        }
        // With none counted as ready, the first symbol is taken anyway. Each round therefore
        // removes at least one symbol, and the loop ends.
        recompute(ready > 0 ? ready : 1);
        if (current.Count() <= 1) {
            recompute(current.Count());
            break;
        }
        ZCalcSymbolList next;
        ready = 0;
        dependencies.NextLayer(current, next, ready);
        current = next;
    }

    for (int i = 0; i < mLines.size(); ++i) {
        if (!LineUses(i, symbol))
            continue;
        ZCalcScopedExpression* line = mLines[i];
        // Copied by value because the revalidation changes the line's status, while after below
        // refers to the live one.
        const ZCalcExpressionStatus before = *line->GetStatus();
        line->RevalidateWithMode(1);
        const ZCalcExpressionStatus& after = *line->GetStatus();
        // A line whose type, validity and value are unchanged is not marked, so listeners hear
        // nothing of it.
        if (after.mResultType == before.mResultType && after.mValidity == before.mValidity &&
            !StatusValuesDiffer(after.mValue, before.mValue))
            continue;
        if (transaction != nullptr && (before.mResultType == 1 || after.mResultType == 1) &&
            (before.mResultType != after.mResultType || StatusValuesDiffer(before.mValue, after.mValue)))
            transaction->SetReferencesChanged(true);
        line->ApplyStatusChange(before);
        MarkChanged(i);
    }
    NotifyIfChanged();
}

// Brings the defining line of one dependent up to date. A changed constant takes a short path that
// refreshes the value, a change of the kind of result may need another data source, and the
// remaining cases analyse the expression again. Without a line that assigns the dependent nothing
// happens.
void ZCalcScopeContainer::RecomputeDefinition(ZCalcSymbol* dependent, ZCalcSymbol* changed, int reason,
                                              ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    const int index = FindAssignment(dependent, false, nullptr);
    if (index < 0)
        return;
    ZCalcScopedExpression* line = mLines[index];
    // Kept from before any revalidation; the type and validity comparisons further down need the
    // old state.
    const ZCalcExpressionStatus before = *line->GetStatus();
    const bool measurement = IsMeasurementKind(dependent->mKind);

    if (changed->mKind == kSymbolConstant && (reason == 1 || reason == 2)) {
        if (dependent->mKind == kSymbolVariable) {
            line->RevalidateWithMode(1);
            const int analysed = line->GetResultType();
            // With result type 0 there is no value to update, and only the cached texts are
            // dropped.
            if (analysed == 0) {
                line->ClearCachedTexts();
                return;
            }
            if (ResultClassChanges(before.mResultType, analysed))
                RestoreIdentity(index, dependent, before.mResultType, transaction, false);
            line->UpdateValue(measurement);
            // The line is marked only if UpdateValue leaves the analysed type as it was.
            if (line->GetResultType() == analysed)
                MarkChanged(index);
        } else if (dependent->mKind == kSymbolModelRangeMeasurement) {
            const int validity = line->RevalidateWithMode(1);
            // Validities below 2 and those from 22 to 29 still get a value update; with 2 to 21,
            // or 30 and above, the line is left as the revalidation made it.
            if (validity < 2 || (validity >= 22 && validity <= 29))
                line->UpdateValue(true);
        } else {
            if (before.mValidity == 1)
                line->RevalidateWithMode(2);
            if (line->RevalidateWithMode(1) < 2) {
                NotifyLineTransaction(dependent, index, reason, transaction);
                line->UpdateValue(measurement);
                MarkChanged(index);
            }
        }
        return;
    }

    if (reason == 4) {
        line->RevalidateWithMode(1);
        const int analysed = line->GetResultType();
        // A result that had class 1 and now has no class is handled like a class change if the
        // transaction holds a substitute for the line's data source.
        const bool remapped = ResultClassOf(analysed) < 0 && ResultClassOf(before.mResultType) == 1 &&
                              transaction != nullptr &&
                              !transaction->MapId(line->GetLineDataSourceId()).isNull();
        if (ResultClassChanges(before.mResultType, analysed) || remapped) {
            RestoreIdentity(index, dependent, before.mResultType, transaction, false);
            MarkChanged(index);
            return;
        }
        if (analysed == 0) {
            if (line->GetValidity() >= 2 && before.mValidity < 2) {
                line->Revalidate(false);
                if (transaction != nullptr && line->GetValidity() != before.mValidity)
                    transaction->SetReferencesChanged(true);
            }
            line->ClearCachedTexts();
            return;
        }
    }
    // Raised ahead of the new analysis, and only for a transaction of kind 3.
    NotifyLineTransaction(dependent, index, reason, transaction);
    line->PeekExpression()->Reanalyse(line);
    MarkChanged(index);
    // A definition that fails the analysis leaves its symbol undefined for the lines that use it.
    if (line->GetValidity() >= 2)
        dependent->mKind = kSymbolUndefined;
    if (before.mValidity != 0 && line->GetValidity() == 0 && transaction != nullptr)
        transaction->SetReferencesChanged(true);
}

// Acts only for reason 2 or 3, and only if the id the transaction holds for the symbol is still
// the line's own data source.
void ZCalcScopeContainer::NotifyLineTransaction(ZCalcSymbol* symbol, int index, int reason,
                                                ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    ZCalcScopedExpression* line = GetLine(index);
    if (line == nullptr || transaction == nullptr || transaction->GetKind() != 3 ||
        (reason != 2 && reason != 3))
        return;
    if (transaction->GetSymbolId(symbol) == line->GetLineDataSourceId())
        line->RaiseRestored(true);
}

// Looks for the data source in a fixed order: the id the transaction maps the old one to, the id
// it recorded for the symbol, one remembered for the new kind of result, and last a newly created
// one.
void ZCalcScopeContainer::RestoreIdentity(int index, ZCalcSymbol* symbol, int oldType,
                                          ZCalcParserLib::ICalculationTransactionInfo* transaction,
                                          bool keepFlag)
{
    ZCalcScopedExpression* line = GetLine(index);
    ZCalcExpression* expression = line != nullptr ? line->PeekExpression() : nullptr;
    if (expression == nullptr || symbol == nullptr)
        return;
    // Without a transaction, a record whose flags read false and that nobody reads afterwards.
    ZCalcTransactionInfo none(1);
    ZCalcParserLib::ICalculationTransactionInfo& record = transaction != nullptr ? *transaction : none;
    const QUuid oldId = symbol->mSourceId;
    QUuid newId = record.MapId(oldId);
    bool fromRecord = false;
    if (newId.isNull()) {
        newId = record.GetSymbolId(symbol);
        fromRecord = !newId.isNull();
    }
    line->RevalidateWithMode(1);
    const int newType = line->GetResultType();
    // Asked only after the revalidation, because the remembered identities are looked up by the
    // new type as well as the old one.
    if (newId.isNull() && newType != 0)
        mDataSourceIdSets.FindIdentity(oldType, newType, oldId, newId);
    // An invalid line gets no data source. Its old id goes into the transaction before the symbol
    // turns undefined, so that it is not lost.
    if (line->GetValidity() >= 2 && !keepFlag) {
        record.AddSymbol(symbol, oldId);
        symbol->mKind = kSymbolUndefined;
        return;
    }

    bool raised = false;
    bool created = false;
    if (!newId.isNull()) {
        // An id the transaction itself recorded is announced as restored when the transaction is a
        // restore; SetDataSource and the hand-over further down are then skipped.
        if (record.IsRestore() && fromRecord) {
            line->RaiseRestored(true);
            raised = true;
        } else {
            // The repository restores the data source before the expression is pointed to it.
            ZCalcRepositoryAccess::RestoreDataSource(newId);
            expression->SetDataSource(newId, true);
        }
    } else if (!record.GetSuppressDataSourceCreation())
        created = expression->CreateDataSource(false);

    // With keepFlag an invalid line can get this far. It is not attached; its dependents are told
    // instead.
    if (line->GetValidity() < 2)
        expression->AttachToDataSource(line);
    else
        SymbolChanged(symbol, transaction);

    // A created data source counts only if it can be registered too, otherwise the hand-over below
    // is skipped.
    if (created)
        created = expression->RegisterDataSource();
    if (!raised && (created || !newId.isNull())) {
        expression->CopyTypeAndUnitFrom(oldId);
        mDataSourceIdSets.RememberIdentity(oldType, oldId, *expression);
        expression->HandOverOldDataSource(oldId, record.GetKind(), false, record.GetKeepDataSourceNames());
    }
    // Without a known id, the old one is paired with the id the symbol has at this point;
    // otherwise the symbol takes the id that was found.
    if (newId.isNull())
        record.AddIdPair(oldId, symbol->mSourceId);
    else
        symbol->mSourceId = newId;
}

int ZCalcScopeContainer::ReplaceSymbolInLines(ZCalcSymbol* replaced, ZCalcSymbol* replacement,
                                              bool useLastRecord, bool expressionSideOnly)
{
    if (replaced == nullptr || replacement == nullptr)
        return 0;
    const ZCalcSymbolReplacementRecord* record =
        useLastRecord && !mReplacementRecords.isEmpty() ? mReplacementRecords.last() : nullptr;
    // The record belongs to this scope's symbol, so replaced gets back the recorded kind and id
    // before the texts are analysed, which may look it up.
    if (record != nullptr && replaced->mScopeKind == mScopeKind) {
        replaced->mKind = record->mKind;
        replaced->mSourceId = record->mReplacementId;
    }
    ZCalcSymbolList remembered;
    int count = 0;
    for (int d = 0; d < mLines.size(); ++d) {
        ZCalcScopedExpression* line = mLines[d];
        // A recorded line is set back as a whole from its text. It is not counted in the result,
        // and its target is remembered for the pass over the reference lists below.
        if (record != nullptr && record->mLineTexts.contains(d)) {
            SetLineText(d, record->mLineTexts.value(d), record->mLineIds.value(d));
            remembered.AppendUnique(mLines[d]->GetTargetSymbol(false));
            continue;
        }
        ZCalcNode* root = line->GetTree();
        ZCalcSymbol* target = line->GetTargetSymbol(false);
        if (LineNames(d, replaced)) {
            // With expressionSideOnly the walk starts at the right side of an assignment, so the
            // assigned symbol on the left stays.
            ZCalcNode* from = expressionSideOnly && root->mKind == kNodeAssignment ? root->mRight : root;
            if (!RepointTree(from, replaced, replacement))
                continue;
            ReplaceNamedSymbol(d, replaced, replacement);
            ++count;
            MarkChanged(d);
            ZCalcRepositoryAccess::NotifyCalculationChanged(line->GetLineDataSourceId());
        } else if (target == replaced) {
            if (RepointTree(root, replaced, replacement)) {
                line->OnSymbolRepointed();
                MarkChanged(d);
            }
        } else if (line->IsBadAssignmentOf(replaced)) {
            root->SetSymbol(replacement);
            MarkChanged(d);
        }
    }
    // Also reaches symbols whose lines were not touched above. The targets of lines set back from
    // text are skipped, because their lists were just rebuilt and may rightly name replaced.
    for (ZCalcSymbol* symbol = mSymbols.Next(nullptr); symbol != nullptr; symbol = mSymbols.Next(symbol)) {
        if (!remembered.Contains(symbol))
            ReplaceInReferenceList(symbol->mReferences, replaced, replacement);
    }
    NotifyIfChanged();
    return count;
}

void ZCalcScopeContainer::SetLineText(int index, const QString& text, const QUuid& dataSourceId)
{
    if (mParser == nullptr)
        return;
    // The recorded rendering carries direction marks for display; formula text has none.
    QString formula = text;
    formula.remove(QChar(0x200E)).remove(QChar(0x200F));
    // Kind 3 makes this a restoring transaction for everything SetExpression does with the line.
    ZCalcTransactionInfo restore(3);
    // The parser may be working for another scope; its scope kind is switched for this one text
    // and put back afterwards.
    const int scopeKind = mParser->GetScopeKind();
    mParser->SetScopeKind(mScopeKind);
    mParser->Reset(true);
    mParser->ParseText(formula, false);
    ZCalcExpression* expression = mParser->TakeExpression();
    mParser->SetScopeKind(scopeKind);
    // The line takes the expression only on 0, so on any other answer it has to be deleted here.
    if (expression != nullptr && SetExpression(index, expression, true, dataSourceId, &restore, nullptr) != 0)
        delete expression;
}

// Exchanges the symbol in the place where LineNames found it: the references of the assigned
// symbol, or else the line's own list. The cached texts go first, as they may still show the old
// name.
void ZCalcScopeContainer::ReplaceNamedSymbol(int index, const ZCalcSymbol* replaced, ZCalcSymbol* replacement)
{
    ZCalcScopedExpression* line = mLines[index];
    line->ClearCachedTexts();
    ZCalcSymbol* target = line->GetTargetSymbol(false);
    if (target != nullptr && ReplaceInReferenceList(target->mReferences, replaced, replacement))
        return;
    if (const ZCalcSymbolList* used = line->GetSymbolList())
        const_cast<ZCalcSymbolList*>(used)->Replace(const_cast<ZCalcSymbol*>(replaced), replacement);
}

bool ZCalcScopeContainer::ReplaceSymbolReferences(ZCalcSymbol* replaced, ZCalcSymbol* replacement)
{
    if (replaced == nullptr || replacement == nullptr)
        return false;
    bool used = false;
    for (int d = 0; d < mLines.size(); ++d) {
        if (!LineNames(d, replaced))
            continue;
        // Set before the tree is walked, so the result tells that a line names replaced even if no
        // node had to change.
        used = true;
        ZCalcScopedExpression* line = mLines[d];
        ZCalcNode* root = line->GetTree();
        if (!RepointTree(root->mKind == kNodeAssignment ? root->mRight : root, replaced, replacement))
            continue;
        ReplaceNamedSymbol(d, replaced, replacement);
        // In contrast to ReplaceSymbolInLines, the expression is analysed again, since the new
        // symbol may give another type or value.
        line->PeekExpression()->Reanalyse(line);
        MarkChanged(d);
        ZCalcRepositoryAccess::NotifyCalculationChanged(line->GetLineDataSourceId());
    }
    NotifyIfChanged();
    return used;
}

void ZCalcScopeContainer::DataSetNameChanged(const QUuid& dataSourceId, const QUuid& dataSetId)
{
    for (int i = 0; i < mLines.size(); ++i) {
        QList<ZCalcDataInput*> inputs;
        mLines[i]->GetDataInputs(inputs);
        // Both ids must match in the same input; a line that reads the data source through another
        // data set is not marked.
        const bool reads = std::any_of(inputs.begin(), inputs.end(), [&](const ZCalcDataInput* input) {
            return input->mSourceId == dataSourceId && input->mDataSetId == dataSetId;
        });
        // GetDataInputs hands over records the caller has to delete, so the answer is worked out
        // before they go.
        qDeleteAll(inputs);
        if (reads)
            MarkChanged(i);
    }
    NotifyIfChanged();
}

bool ZCalcScopeContainer::RecordReplacement(ZCalcSymbol* replaced, ZCalcSymbol* replacement)
{
    if (replaced == nullptr || replacement == nullptr)
        return false;
    ZCalcSymbolReplacementRecord* record = nullptr;
    for (int d = 0; d < mLines.size(); ++d) {
        // The line that defines replaced is left out, since it is no user of the replacement.
        if (mLines[d]->GetTargetSymbol(false) == replaced || !LineNames(d, replacement))
            continue;
        // The record is made at the first matching line, so the stack does not grow when no line
        // uses the replacement. Its initialisers follow the order of the members: kind, name and
        // id of the replacement, then name and id of the replaced symbol.
        if (record == nullptr) {
            record = new ZCalcSymbolReplacementRecord{replacement->mKind,
                                                      replacement->mName,
                                                      replacement->mSourceId,
                                                      replaced->mName,
                                                      replaced->mSourceId,
                                                      {},
                                                      {}};
            mReplacementRecords.append(record);
            replacement->mValue = replaced->mValue;
        }
        // Texts and ids are filed under the line index, so they fit only while the lines keep
        // their positions.
        record->mLineTexts.insert(d, mLines[d]->RenderTextUncached(0));
        record->mLineIds.insert(d, mLines[d]->GetLineDataSourceId());
    }
    return record != nullptr;
}

// Works from the newest record alone. True means that it listed lines, not that each of them
// received a data source.
bool ZCalcScopeContainer::ReapplyReplacement(ZCalcSymbol*, ZCalcSymbol*)
{
    if (mReplacementRecords.isEmpty() || mReplacementRecords.last()->mLineIds.isEmpty())
        return false;
    const QList<int> indices = mReplacementRecords.last()->mLineIds.keys();
    for (int index : indices)
        RestoreLineIdentity(index);
    return true;
}

void ZCalcScopeContainer::RestoreLineIdentity(int index)
{
    ZCalcScopedExpression* line = GetLine(index);
    ZCalcExpression* expression = line != nullptr ? line->PeekExpression() : nullptr;
    if (expression == nullptr || mReplacementRecords.isEmpty())
        return;
    ZCalcSymbol* symbol = line->GetTargetSymbol(false);
    // For an index the record does not list, this is a null id, and the line is treated as having
    // no stored data source.
    const QUuid storedId = mReplacementRecords.last()->mLineIds.value(index);
    const int oldType = line->GetResultType();
    line->RevalidateWithMode(1);
    const int newType = line->GetResultType();
    const bool classChanged = ResultClassChanges(oldType, newType);
    QUuid id = storedId;
    // The stored data source belonged to another kind of result and cannot be used as it is. One
    // remembered for the new kind is looked up; if there is none, the id stays null and a new data
    // source is created.
    if (classChanged) {
        id = QUuid();
        mDataSourceIdSets.FindIdentity(oldType, newType, storedId, id);
    }
    if (line->GetValidity() >= 2) {
        if (symbol != nullptr)
            symbol->mKind = kSymbolUndefined;
        return;
    }
    bool created = false;
    if (!id.isNull()) {
        ZCalcRepositoryAccess::RestoreDataSource(id);
        expression->SetDataSource(id, true);
    } else
        created = expression->CreateDataSource(false);
    expression->AttachToDataSource(line);
    if (created)
        created = expression->RegisterDataSource();
    // After a change of class, type and unit are copied from the stored data source and the old
    // identity is remembered, so that a later change back can find it.
    if (classChanged && (created || !id.isNull())) {
        expression->CopyTypeAndUnitFrom(storedId);
        mDataSourceIdSets.RememberIdentity(oldType, storedId, *expression);
        expression->HandOverOldDataSource(storedId, 0, false, false);
    }
    if (symbol != nullptr && !id.isNull())
        symbol->mSourceId = id;
}

// The id and both names have to agree, so a symbol that was renamed after the replacement no
// longer matches.
bool ZCalcScopeContainer::IsReplacementOf(const ZCalcSymbol* symbol, const QString& name) const
{
    if (mReplacementRecords.isEmpty() || symbol == nullptr)
        return false;
    const ZCalcSymbolReplacementRecord* record = mReplacementRecords.last();
    return symbol->mSourceId == record->mReplacementId && name.toStdString() == record->mReplacedName &&
           symbol->mName == record->mReplacementName;
}

// The record below becomes the one that the other replacement methods work from.
bool ZCalcScopeContainer::PopReplacementRecord()
{
    if (mReplacementRecords.isEmpty())
        return false;
    delete mReplacementRecords.takeLast();
    return true;
}

ZCalcSymbol* ZCalcScopeContainer::WatchSymbolOf(const QUuid& id) const
{
    ZCalcDataSourceManager* sources = mParser != nullptr ? mParser->GetDataSourceManager() : nullptr;
    return sources != nullptr ? sources->FindBySourceId(id) : nullptr;
}

// One watch at a time: a second begin is refused until the first has ended. The dependency
// snapshot is taken here and not renewed, so definitions added during the watch are not in it.
bool ZCalcScopeContainer::BeginDependencyWatch(const QUuid& id)
{
    ZCalcSymbol* symbol = WatchSymbolOf(id);
    if (symbol == nullptr || mWatchedSymbol != nullptr)
        return false;
    if (mWatchDependencies == nullptr)
        mWatchDependencies = new ZCalcDependencySet(mSymbols, true);
    // The symbol, or the calculation symbol it links to, must have an entry of its own, which
    // means it uses other symbols.
    if (mWatchDependencies->Contains(symbol, false) ||
        (symbol->mLink != nullptr && mWatchDependencies->Contains(symbol->mLink, false))) {
        mWatchedSymbol = symbol;
        return true;
    }
    // A refused watch must not leave its snapshot behind, or the next begin would work with
    // outdated dependencies.
    delete mWatchDependencies;
    mWatchDependencies = nullptr;
    return false;
}

bool ZCalcScopeContainer::MarkWatched(const QUuid& id, bool mark)
{
    if (mWatchedSymbol == nullptr || mWatchDependencies == nullptr)
        return false;
    ZCalcSymbol* symbol = WatchSymbolOf(id);
    if (symbol == nullptr)
        return false;
    // The linked symbol is tried only if the symbol has no entry itself. With mark false this is a
    // plain query.
    return mWatchDependencies->Contains(symbol, mark) ||
           (symbol->mLink != nullptr && mWatchDependencies->Contains(symbol->mLink, mark));
}

bool ZCalcScopeContainer::EndDependencyWatch(const QUuid& id)
{
    // The id has to lead to the symbol the watch was opened for; any other id leaves the watch
    // open.
    if (mWatchedSymbol == nullptr || WatchSymbolOf(id) != mWatchedSymbol)
        return false;
    for (int i = 0; i < mWatchDependencies->Count(); ++i) {
        const ZCalcDependencyEntry& entry = mWatchDependencies->At(i);
        // Lines with a bad assignment are included in the search, so a marked calculation that has
        // become invalid is updated too.
        const int line = entry.mMarked ? FindAssignment(entry.mSymbol, true, nullptr) : -1;
        if (line >= 0)
            mLines[line]->UpdateValue(IsMeasurementKind(entry.mSymbol->mKind));
    }
    // Cleared after the updates, so that the watch still counts as open while they run.
    delete mWatchDependencies;
    mWatchDependencies = nullptr;
    mWatchedSymbol = nullptr;
    return true;
}

void ZCalcScopeContainer::DropSymbolReferences(ZCalcSymbol* symbol)
{
    if (symbol == nullptr)
        return;
    for (ZCalcSymbol* record = mSymbols.Next(nullptr); record != nullptr; record = mSymbols.Next(record)) {
        // A list can name the symbol more than once, hence the loop; the break ends it if a
        // removal fails, which would otherwise repeat forever.
        while (ListedIn(record->mReferences, symbol)) {
            if (!RemoveReference(record, symbol))
                break;
        }
    }
    for (ZCalcScopedExpression* line : qAsConst(mLines)) {
        const ZCalcSymbolList* used = line->IsDataLine() ? line->GetSymbolList() : nullptr;
        if (used != nullptr)
            const_cast<ZCalcSymbolList*>(used)->Remove(symbol);
    }
}

bool ZCalcScopeContainer::CollectDependentDataSourceIds(const QUuid& id, int skipIndex,
                                                        QList<QUuid>& ids) const
{
    if (id.isNull())
        return false;
    // Ids are checked for duplicates only when the caller passed some in, as when several scopes
    // add to one list.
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
        if (!reads)
            continue;
        // A dependent line without a data source of its own still counts as a dependent.
        found = true;
        const QUuid lineId = mLines[i]->GetLineDataSourceId();
        // Only the id is optional: a line without one has already set found.
        if (!lineId.isNull() && (!hadEntries || !ids.contains(lineId)))
            ids.append(lineId);
    }
    return found;
}
