#include "calc/manager/ZCalcScopeContainer.h"

#include "calc/manager/ZCalcDataInput.h"
#include "calc/manager/ZCalcScopedExpression.h"

#include <algorithm>

bool ZCalcScopeContainer::BeginDependencyWatch(const QUuid& id)
{
    (void)id;
    return false;
}

bool ZCalcScopeContainer::MarkWatched(const QUuid& id, bool mark)
{
    (void)id;
    (void)mark;
    return false;
}

bool ZCalcScopeContainer::EndDependencyWatch(const QUuid& id)
{
    (void)id;
    return false;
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

void ZCalcScopeContainer::SymbolWithdrawn(ZCalcSymbol*, bool) {}

void ZCalcScopeContainer::PropagateSymbolChange(ZCalcSymbol*, int,
                                                ZCalcParserLib::ICalculationTransactionInfo*)
{
}

int ZCalcScopeContainer::ReplaceSymbolInLines(ZCalcSymbol*, ZCalcSymbol*, bool, bool)
{
    return 0;
}

bool ZCalcScopeContainer::ReplaceSymbolReferences(ZCalcSymbol*, ZCalcSymbol*)
{
    return false;
}

void ZCalcScopeContainer::DataSetNameChanged(const QUuid&, const QUuid&) {}

bool ZCalcScopeContainer::RecordReplacement(ZCalcSymbol*, ZCalcSymbol*)
{
    return false;
}

bool ZCalcScopeContainer::ReapplyReplacement(ZCalcSymbol*, ZCalcSymbol*)
{
    return false;
}

bool ZCalcScopeContainer::IsReplacementOf(const ZCalcSymbol*, const QString&) const
{
    return false;
}

bool ZCalcScopeContainer::PopReplacementRecord()
{
    return false;
}

void ZCalcScopeContainer::DropSymbolReferences(ZCalcSymbol*) {}

int ZCalcScopeContainer::SymbolChanged(ZCalcSymbol*, ZCalcParserLib::ICalculationTransactionInfo*)
{
    NotifyIfChanged();
    return 0;
}
