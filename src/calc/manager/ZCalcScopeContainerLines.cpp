/*
 * Puts expressions into the lines of a scope, by filling a blank line, replacing a line's content
 * or moving an assignment to another line, and settles which data source the result goes to. A
 * replacement first notes the symbols, inputs and source id of the old expression, because the
 * swap frees it. Then the new expression goes in, collects its dependencies and has its assigned
 * symbol bound, and dependants are told. LineIdentity carries the choice of data source from
 * before the swap to the steps after it. An old source that was given up is released last, once
 * dependants have moved on.
 */
#include "calc/evaluation/ZCalcRepositoryAccess.h"
#include "calc/language/ZCalcNode.h"
#include "calc/language/ZCalcParser.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/language/ZCalcTreeQueries.h"
#include "calc/manager/ICalculationTransactionInfo.h"
#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcExpression.h"
#include "calc/manager/ZCalcScopeContainer.h"
#include "calc/manager/ZCalcScopedExpression.h"

namespace {

// A missing transaction counts as kind 0, so callers can compare kinds without a null check of
// their own.
int KindOf(const ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    return transaction != nullptr ? transaction->GetKind() : 0;
}

// Whether a new expression needs a data source of its own, before it rebuilt its dependency lists.
bool NeedsOwnDataSource(const ZCalcExpression& expression)
{
    const ZCalcExpressionStatus& status = expression.GetStatus();
    ZCalcSymbolList symbols;
    CollectReferencedSymbols(expression.GetTree(), symbols);
    const bool dependent = !symbols.IsEmpty();
    // Types 1 and 4 need a source only if the tree names a symbol, while other known types need
    // one regardless. For instance, type 4 without symbols gives false and type 2 without symbols
    // gives true. An unknown type, 0, needs one only with validity 1 and at least one symbol.
    if (status.mResultType == 1 || status.mResultType == 4)
        return dependent;
    if (status.mResultType != 0)
        return true;
    return status.mValidity == 1 && dependent;
}

// A type still unknown is read from the data source that the expression is to take.
int ResultTypeFor(const ZCalcExpression& expression, const QUuid& id)
{
    const int type = expression.GetStatus().mResultType;
    // With a null id there is nothing to look up, so an unknown type stays 0.
    if (type != 0 || id.isNull())
        return type;
    const ZCalcNode* root = expression.GetTree();
    const bool named =
        root != nullptr && (root->mKind == kNodeAssignment || root->mKind == kNodeBadAssignment);
    return ZCalcRepositoryAccess::GetCalculationResultCode(id, named);
}

// The caller must hand the list to UpdateDataReferences exactly once, since that method deletes
// the inputs. A line without an expression gives an empty list.
QList<ZCalcDataInput*> InputsOf(const ZCalcExpression* expression)
{
    QList<ZCalcDataInput*> inputs;
    if (expression != nullptr)
        expression->GetDataInputs(inputs);
    return inputs;
}

// The list holds symbol pointers and does not need the expression afterwards, so it can be taken
// before a swap and used after it.
ZCalcSymbolList SymbolsReferencedBy(const ZCalcExpression* expression)
{
    ZCalcSymbolList symbols;
    if (expression != nullptr)
        CollectReferencedSymbols(expression->GetTree(), symbols);
    return symbols;
}

// Clearing the pointer keeps the symbol from referring to the freed list. Callers tell dependants
// through SymbolChanged first and call this afterwards.
void MakeUndefined(ZCalcSymbol* symbol)
{
    symbol->mKind = kSymbolUndefined;
    FreeReferenceList(symbol->mReferences);
    symbol->mReferences = nullptr;
}

} // namespace

int ZCalcScopeContainer::FillLine(int index, ZCalcExpression* expression, const QUuid& dataSourceId,
                                  ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    return FillBlankLine(index, expression, dataSourceId, transaction, false);
}

// The overriding flag makes FillBlankLine look for a local symbol of the same name that still
// carries another data source, and take that source over.
int ZCalcScopeContainer::FillLineOverridingOuter(int index, ZCalcExpression* expression,
                                                 const QUuid& dataSourceId,
                                                 ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    return FillBlankLine(index, expression, dataSourceId, transaction, true);
}

// The index must be valid and the expression non-null, as neither is checked. The data source is
// chosen before the expression enters the line, but a newly created one is registered only after
// the symbol is bound and the inputs are subscribed.
int ZCalcScopeContainer::FillBlankLine(int index, ZCalcExpression* expression, const QUuid& dataSourceId,
                                       ZCalcParserLib::ICalculationTransactionInfo* transaction,
                                       bool overriding)
{
    ZCalcScopedExpression* line = mLines[index];
    const int kind = KindOf(transaction);
    bool created = false;
    if (mCreatesDataSources && NeedsOwnDataSource(*expression)) {
        // An id from the caller is adopted instead of creating a source. The created flag then
        // stays false, which skips both the registration and the takeover of an outer source
        // below.
        if (!dataSourceId.isNull()) {
            expression->SetDataSource(dataSourceId, true);
            if (ZCalcDataSourceManager* manager = DataSourceManager())
                manager->LinkSymbol(expression->GetAssignedSymbol());
        } else
            created = expression->CreateDataSource(false);
    }
    line->ReplaceExpression(expression, false);
    expression->CollectDependencies();
    bool propagationDue = true;
    ZCalcSymbol* symbol = UpdateAssignedSymbol(index, true, propagationDue);
    // A blank line has no earlier inputs to give up, so the removed list is empty.
    UpdateDataReferences({}, InputsOf(expression));
    if (created)
        expression->RegisterDataSource();

    // Dependants get reason 3 for a plain fill and 4 when an outer source was taken over. The
    // value 4 also decides whether that source is released at the end.
    int reason = 3;
    QUuid outerId;
    if (overriding && symbol != nullptr) {
        // This must run before symbol->mSourceId is overwritten below, because the symbol found by
        // name may still carry the id of the source being overridden. If both ids are equal there
        // is nothing to take over, and outerId stays null.
        const ZCalcSymbol* local = FindLocalSymbol(symbol->mName.c_str());
        outerId = local != nullptr && local->mSourceId != expression->GetDataSourceId() ? local->mSourceId
                                                                                        : QUuid();
    }
    // The calculation that overrides an outer one takes over its data source's settings and place.
    if (created && !outerId.isNull() && expression->GetStatus().mResultType != 1) {
        expression->CopyTypeAndUnitFrom(outerId);
        // Remembering the outer source under its result code lets ChooseIdentity find it through
        // FindIdentity when a later edit changes the class of the result.
        mDataSourceIdSets.RememberIdentity(ZCalcRepositoryAccess::GetCalculationResultCode(outerId, true),
                                           outerId, *expression);
        expression->HandOverOldDataSource(outerId, kind, false,
                                          transaction != nullptr && transaction->GetKeepDataSourceNames());
        line->RaiseExpressionMorphed(outerId, kind);
        reason = 4;
    }
    if (symbol != nullptr) {
        // The symbol gets its new source id before the change is propagated, so dependants that
        // look at it find the new source.
        symbol->mSourceId = expression->GetDataSourceId();
        if (propagationDue)
            PropagateSymbolChange(symbol, reason, transaction);
    }
    // The outer source is released only after dependants were told, so it is not taken away while
    // they still refer to it.
    if (reason == 4)
        expression->ReleaseOldDataSource(outerId, kind);
    return 0;
}

int ZCalcScopeContainer::ReplaceLine(int index, ZCalcExpression* expression, const QUuid& dataSourceId,
                                     ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    return ReplaceLineContent(index, expression, dataSourceId, transaction, false);
}

// Passing true lets ChooseIdentity look for a remembered source and skips the clean-up of the
// former symbol. If the class of the result stays the same, dependants get reason 2 instead of 3.
int ZCalcScopeContainer::ReplaceSameSymbolLine(int index, ZCalcExpression* expression,
                                               const QUuid& dataSourceId,
                                               ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    return ReplaceLineContent(index, expression, dataSourceId, transaction, true);
}

// Picks the data source while the line still holds its old expression, and records the outcome in
// identity for the steps after the swap. The order of preference is the caller's id, the old
// source if the result class is unchanged, the old source with the expression turned to text, a
// remembered source, and finally a new one.
void ZCalcScopeContainer::ChooseIdentity(ZCalcScopedExpression* line, ZCalcExpression* expression,
                                         const QUuid& dataSourceId, bool rememberedFirst, bool keepAsText,
                                         ZCalcParserLib::ICalculationTransactionInfo* transaction,
                                         LineIdentity& identity)
{
    const ZCalcExpression* old = line->PeekExpression();
    identity.mOldId = old != nullptr ? old->GetDataSourceId() : QUuid();
    identity.mOldType = old != nullptr ? old->GetStatus().mResultType : 0;
    // The old expression's threads evaluate it until stopped; it is replaced (and freed) below, whatever
    // the new line makes of its data source.
    ZCalcRepositoryAccess::StopCalculationThreads(identity.mOldId);
    identity.mCreating = mCreatesDataSources && NeedsOwnDataSource(*expression);
    if (!identity.mCreating) {
        // The class is compared even though no source is needed, because the callers choose the
        // reason sent to dependants by it.
        identity.mClassChanged =
            ResultClassChanges(identity.mOldType, ResultTypeFor(*expression, identity.mOldId));
        return;
    }
    const QUuid id = !dataSourceId.isNull() ? dataSourceId : identity.mOldId;
    // With neither a given nor an old id there is no class to compare and nothing to hand over, so
    // a new source is the only choice.
    if (id.isNull()) {
        identity.mCreated = expression->CreateDataSource(false);
        return;
    }
    const int newType = ResultTypeFor(*expression, id);
    identity.mClassChanged = ResultClassChanges(identity.mOldType, newType);
    // The old expression lets its results go; its data source is kept, handed over or released below.
    // Given another id, it keeps its source instead, so that freeing it releases that source rather than
    // leaving it in the repository still computed by this line.
    if (dataSourceId.isNull() || dataSourceId == identity.mOldId)
        line->ReleaseComputedState(1);
    QUuid remembered;
    if (!dataSourceId.isNull() || !identity.mClassChanged) {
        expression->SetDataSource(id, true);
        // A source counts as kept only when the caller gave no id, even if a given id equals the
        // old one. ReplaceLineContent relies on this when it carries references over to a renamed
        // symbol.
        identity.mKept = dataSourceId.isNull();
    } else if (keepAsText && KindOf(transaction) == 4) {
        expression->ConvertToText(true);
        expression->SetDataSource(id, true);
        identity.mKept = true;
        identity.mKeptAsText = true;
        // As text, the line keeps its old source, so the change of class is withdrawn.
        // SettleIdentity then hands nothing over, and the old source is not released at the end.
        identity.mClassChanged = false;
    } else if (rememberedFirst &&
               mDataSourceIdSets.FindIdentity(identity.mOldType, newType, id, remembered)) {
        expression->SetDataSource(remembered, true);
        // The expression now uses a different existing source, and the transaction is told so.
        if (transaction != nullptr)
            transaction->SetDataSourceReplaced(true);
    } else
        identity.mCreated = expression->CreateDataSource(false);
}

// Finishes the choice made by ChooseIdentity and must run after the expression is in the line and
// has collected its dependencies. A new source copies type and unit from the old one, and the old
// one is remembered. A given or remembered source has the old one handed over to it instead.
// Without a change of class, or without an old source, registration is the only step.
void ZCalcScopeContainer::SettleIdentity(ZCalcScopedExpression* line, ZCalcExpression* expression,
                                         ZCalcParserLib::ICalculationTransactionInfo* transaction,
                                         const LineIdentity& identity)
{
    if (identity.mCreated)
        expression->RegisterDataSource();
    if (!identity.mCreating || !identity.mClassChanged || identity.mOldId.isNull())
        return;
    const int kind = KindOf(transaction);
    const bool keepNames = transaction != nullptr && transaction->GetKeepDataSourceNames();
    if (identity.mCreated) {
        expression->CopyTypeAndUnitFrom(identity.mOldId);
        mDataSourceIdSets.RememberIdentity(identity.mOldType, identity.mOldId, *expression);
    } else
        expression->HandOverOldDataSource(identity.mOldId, kind, false, keepNames);
    line->RaiseExpressionMorphed(identity.mOldId, kind);
}

int ZCalcScopeContainer::ReplaceLineContent(int index, ZCalcExpression* expression, const QUuid& dataSourceId,
                                            ZCalcParserLib::ICalculationTransactionInfo* transaction,
                                            bool sameSymbol)
{
    ZCalcScopedExpression* line = mLines[index];
    const ZCalcExpression* old = line->PeekExpression();
    // Taken before the swap, since the old expression is gone afterwards while its symbol is still
    // needed to update the lines that use it.
    ZCalcSymbol* oldSymbol = old != nullptr ? old->GetAssignedSymbol() : nullptr;
    const ZCalcSymbolList oldReferences = SymbolsReferencedBy(old);
    const QList<ZCalcDataInput*> removed = InputsOf(old);
    const int kind = KindOf(transaction);

    LineIdentity identity;
    ChooseIdentity(line, expression, dataSourceId, sameSymbol, true, transaction, identity);
    line->ReplaceExpression(expression, kind == 3);
    expression->CollectDependencies();
    SettleIdentity(line, expression, transaction, identity);

    // Without a data source of its own, only a line that keeps its symbol looks at its kind of result.
    const int reason = identity.mClassChanged && (identity.mCreating || sameSymbol) ? 4 : sameSymbol ? 2 : 3;
    bool propagationDue = true;
    ZCalcSymbol* symbol = UpdateAssignedSymbol(index, true, propagationDue);
    // The expression was turned to text to keep its source, so the symbol takes its kind from the
    // symbol it links to.
    if (identity.mKeptAsText && symbol != nullptr && symbol->mLink != nullptr)
        symbol->mKind = symbol->mLink->mKind;
    UpdateDataReferences(removed, InputsOf(expression));

    // The line now assigns another symbol, or none. When a line changes from assigning a to
    // assigning b and the transaction asks for renamed references, lines that use a are switched
    // to b. If the source was kept as well, dependants get reason 2, as if the symbol had stayed,
    // and the later propagation is skipped.
    if (!sameSymbol && oldSymbol != nullptr && oldSymbol != symbol) {
        const bool carryReferences = transaction != nullptr && transaction->GetRenameReferences() == 1;
        if (carryReferences && ReplaceSymbolInLines(oldSymbol, symbol, false, false) > 0)
            transaction->SetReferencesChanged(true);
        if (carryReferences && identity.mKept && symbol != nullptr) {
            PropagateSymbolChange(symbol, 2, transaction);
            propagationDue = false;
        } else {
            // The kind is set before SymbolChanged so that dependants already see the name as
            // undefined. The reference list is freed only after they were told.
            oldSymbol->mKind = kSymbolUndefined;
            SymbolChanged(oldSymbol, transaction);
            MakeUndefined(oldSymbol);
        }
    }
    // This can delete lines and shift the ones behind them, so index must not be used from here
    // on. The symbols were collected before the swap because the new expression may no longer name
    // them.
    RemoveOrphanedDataAssignments(oldReferences, transaction);
    if (symbol != nullptr && propagationDue)
        PropagateSymbolChange(symbol, reason, transaction);
    if (identity.mCreating && identity.mClassChanged)
        expression->ReleaseOldDataSource(identity.mOldId, kind);
    return 0;
}

// Moves an assignment from the line at otherIndex to the one at targetIndex, where the new
// expression takes its place. The identity comes from the first line, while symbols and inputs are
// collected from both, since both lose their old expression.
int ZCalcScopeContainer::TakeOverAssignment(int otherIndex, int targetIndex, ZCalcExpression* expression,
                                            const QUuid& dataSourceId,
                                            ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    ZCalcScopedExpression* other = mLines[otherIndex];
    ZCalcScopedExpression* target = mLines[targetIndex];
    const int kind = KindOf(transaction);
    ZCalcSymbolList oldReferences = SymbolsReferencedBy(other->PeekExpression());
    oldReferences.AppendAll(SymbolsReferencedBy(target->PeekExpression()));
    QList<ZCalcDataInput*> removed = InputsOf(other->PeekExpression());
    removed.append(InputsOf(target->PeekExpression()));
    ZCalcSymbol* previousSymbol =
        target->PeekExpression() != nullptr ? target->PeekExpression()->GetAssignedSymbol() : nullptr;

    LineIdentity identity;
    ChooseIdentity(other, expression, dataSourceId, true, false, transaction, identity);
    // The line that held the assignment keeps only its settings.
    const ZCalcExpressionSettings settings = other->PeekExpression() != nullptr
                                                 ? other->PeekExpression()->GetSettings()
                                                 : ZCalcExpressionSettings();
    // The old expression must let go of its source before it is freed, or freeing it would release
    // the source that the moved expression may now be using.
    if (other->PeekExpression() != nullptr)
        other->PeekExpression()->ForgetDataSource();
    other->ReplaceExpression(new ZCalcExpression(&settings, nullptr, 4), false);
    if (kind == 2 && target->PeekExpression() != nullptr)
        target->PeekExpression()->ReleaseDataSource(true);
    target->ReplaceExpression(expression, kind == 3);
    expression->CollectDependencies();
    SettleIdentity(target, expression, transaction, identity);

    bool propagationDue = true;
    ZCalcSymbol* symbol = UpdateAssignedSymbol(targetIndex, true, propagationDue);
    // Whatever the target line assigned before is lost, so that symbol becomes undefined unless
    // the moved expression assigns the same one.
    if (previousSymbol != nullptr && previousSymbol != symbol) {
        previousSymbol->mKind = kSymbolUndefined;
        SymbolChanged(previousSymbol, transaction);
        MakeUndefined(previousSymbol);
    }
    UpdateDataReferences(removed, InputsOf(expression));
    RemoveOrphanedDataAssignments(oldReferences, transaction);
    // The assignment has only changed lines, so dependants get reason 2, as for a line that keeps
    // its symbol, or 4 if the class of its result changed.
    if (symbol != nullptr && propagationDue)
        PropagateSymbolChange(symbol, identity.mClassChanged ? 4 : 2, transaction);
    if (identity.mCreating && identity.mClassChanged)
        expression->ReleaseOldDataSource(identity.mOldId, kind);
    return 0;
}

// Returns null for a missing line, an empty one or one without a tree. Validity 2 makes the symbol
// undefined and a higher one makes it a variable. In both cases dependants are told here, so
// propagationDue becomes false. With validity 0 or 1 the kind is left alone and the caller has to
// propagate.
ZCalcSymbol* ZCalcScopeContainer::UpdateAssignedSymbol(int index, bool bind, bool& propagationDue)
{
    propagationDue = true;
    ZCalcScopedExpression* line = GetLine(index);
    ZCalcExpression* expression = line != nullptr ? line->PeekExpression() : nullptr;
    if (expression == nullptr || !expression->HasTree())
        return nullptr;
    // Binding comes first so that the validity read below is the one that holds after it.
    if (bind) {
        expression->EvaluateStoredValue();
        expression->AttachToDataSource(line);
    }
    ZCalcSymbol* symbol = expression->GetAssignedSymbol();
    const int validity = expression->GetStatus().mValidity;
    if (symbol != nullptr && validity >= 2) {
        symbol->mKind = validity == 2 ? kSymbolUndefined : kSymbolVariable;
        SymbolChanged(symbol, nullptr);
        propagationDue = false;
    }
    return symbol;
}

// Takes ownership of the inputs in both lists. New subscriptions are added before old ones are
// released, so a data set that appears in both lists keeps a subscription throughout.
void ZCalcScopeContainer::UpdateDataReferences(const QList<ZCalcDataInput*>& removed,
                                               const QList<ZCalcDataInput*>& added)
{
    ZCalcDataSourceManager* manager = DataSourceManager();
    if (manager != nullptr) {
        for (const ZCalcDataInput* input : added)
            manager->AddDataSetNameSubscription(input->mSourceId, input->mDataSetId);
        for (const ZCalcDataInput* input : removed)
            manager->ReleaseDataSetNameSubscription(input->mSourceId, input->mDataSetId);
    }
    // The inputs are deleted even without a manager, because callers do not free them.
    qDeleteAll(removed);
    qDeleteAll(added);
}

// The dependency set is asked first. Data lines are then searched through their own symbol lists,
// so a symbol used only there still counts as used.
bool ZCalcScopeContainer::IsUsedInScope(const ZCalcSymbol* symbol,
                                        const ZCalcDependencySet& dependencies) const
{
    if (dependencies.IsReferenced(symbol))
        return true;
    for (const ZCalcScopedExpression* line : mLines) {
        const ZCalcSymbolList* used = line->IsDataLine() ? line->GetSymbolList() : nullptr;
        if (used != nullptr && used->Contains(symbol))
            return true;
    }
    return false;
}

// Deletes data lines whose symbol has lost its last use. The symbol must be undefined, unused in
// this scope and the very one registered here under its name. If there is a transaction, the
// symbol's source must also be among its removed ids.
void ZCalcScopeContainer::RemoveOrphanedDataAssignments(
    const ZCalcSymbolList& symbols, ZCalcParserLib::ICalculationTransactionInfo* transaction)
{
    const ZCalcDependencySet dependencies(mSymbols, true);
    int first = -1;
    for (int i = 0; i < symbols.Count(); ++i) {
        ZCalcSymbol* symbol = symbols.At(i);
        if (symbol == nullptr || symbol->mKind != kSymbolUndefined)
            continue;
        if (transaction != nullptr && !transaction->ContainsRemovedId(symbol->mSourceId))
            continue;
        if (IsUsedInScope(symbol, dependencies))
            continue;
        const int line = FindLineUsingSymbol(symbol, true);
        // Only the lines that name a data source of this scope go with their symbol.
        if (line < 0 || FindLocalSymbol(symbol->mName.c_str()) != symbol)
            continue;
        // The line goes before its symbol, so no expression in it can still point to the symbol
        // when that is removed.
        delete mLines.takeAt(line);
        mSymbols.Remove(symbol, true);
        first = first < 0 ? line : std::min(first, line);
    }
    if (first < 0)
        return;
    // Lines from the first gap onwards have moved up and are marked. If only the end was cut, the
    // last remaining line is marked instead: removing index 4 of five lines leaves four, so index
    // 3 is marked.
    if (first < mLines.size())
        MarkRangeChanged(first, mLines.size() - 1);
    else
        MarkChanged(mLines.size() - 1);
}

// Gives null as long as no parser is set, so callers check the result.
ZCalcDataSourceManager* ZCalcScopeContainer::DataSourceManager() const
{
    return mParser != nullptr ? mParser->GetDataSourceManager() : nullptr;
}
