/*
 * Keeps one container for each scope kind and directs symbol lookups and data source notices to
 * the containers concerned. Kinds 0, 1 and 2 are nested with 2 outermost, while 3 and 5 stand
 * apart and fall back only on 2. Lookups go outwards from the given scope, and notices go inwards
 * from the scope a symbol belongs to. Containers created here are recorded and deleted with the
 * registry, while registered ones are left to their owner unless DeleteContainer is called.
 * Questions about data source symbols go to the one data source manager created with the registry.
 */
#include "calc/manager/ZCalcScopeRegistry.h"

#include "calc/evaluation/ZCalcRepositoryAccess.h"
#include "calc/language/ZCalcSymbol.h"
#include "calc/manager/ZCalcDataSourceManager.h"
#include "calc/manager/ZCalcScopeContainer.h"

#include <QStringList>

namespace {

// The data source manager is searched by names in brackets, so Speed becomes [Speed].
std::string Bracketed(const std::string& name)
{
    return "[" + name + "]";
}

} // namespace

ZCalcScopeRegistry::ZCalcScopeRegistry(ZCalcParser* parser)
    : mParser(parser), mDataSourceManager(new ZCalcDataSourceManager(parser))
{
}

ZCalcScopeRegistry::~ZCalcScopeRegistry()
{
    // Only containers created here are deleted. They go before the data source manager, which
    // containers use to handle their subscriptions.
    for (ZCalcScopeContainer* container : mCreated)
        delete container;
    delete mDataSourceManager;
}

// Returns the address of the slot so that callers can both read and replace the container. A kind
// without a slot, such as 4, gives null.
ZCalcScopeContainer** ZCalcScopeRegistry::Slot(int scopeKind)
{
    switch (scopeKind) {
    case 0:
        return &mScope0;
    case 1:
        return &mScope1;
    case 2:
        return &mScope2;
    case 3:
        return &mScope3;
    case 5:
        return &mScope5;
    default:
        return nullptr;
    }
}

ZCalcScopeContainer* ZCalcScopeRegistry::GetContainer(int scopeKind) const
{
    // Slot is not const because it hands out a writable address. The cast is harmless here since
    // the slot is only read.
    ZCalcScopeContainer** slot = const_cast<ZCalcScopeRegistry*>(this)->Slot(scopeKind);
    return slot != nullptr ? *slot : nullptr;
}

// The createsDataSources flag counts only when the container is made. An existing one is returned
// with the setting it has.
ZCalcScopeContainer* ZCalcScopeRegistry::GetOrCreateContainer(int scopeKind, bool createsDataSources)
{
    ZCalcScopeContainer** slot = Slot(scopeKind);
    if (slot == nullptr)
        return nullptr;
    if (*slot == nullptr) {
        *slot = new ZCalcScopeContainer(scopeKind, createsDataSources);
        (*slot)->SetParser(mParser);
        mCreated.append(*slot);
    }
    return *slot;
}

// The caller keeps ownership, as the container is not added to mCreated. A container already in
// the slot is replaced there but not deleted, and one whose kind has no slot still gets the
// parser.
void ZCalcScopeRegistry::RegisterContainer(ZCalcScopeContainer* container)
{
    if (container == nullptr)
        return;
    if (ZCalcScopeContainer** slot = Slot(container->GetScopeKind()))
        *slot = container;
    container->SetParser(mParser);
}

// Only empties the slot. The container itself lives on and, if it was created here, is still
// deleted with the registry.
void ZCalcScopeRegistry::UnregisterContainer(int scopeKind)
{
    if (ZCalcScopeContainer** slot = Slot(scopeKind))
        *slot = nullptr;
}

// Deletes the container in the slot, including one that was only registered, so its owner must not
// delete it again. Nested scopes are told about each symbol while the container and its symbols
// still exist.
void ZCalcScopeRegistry::DeleteContainer(int scopeKind)
{
    ZCalcScopeContainer** slot = Slot(scopeKind);
    if (slot == nullptr || *slot == nullptr)
        return;
    ZCalcScopeContainer* container = *slot;
    QStringList names;
    container->GetSymbolNames(names);
    for (const QString& name : names) {
        if (ZCalcSymbol* symbol = container->FindLocalSymbol(name.toUtf8().constData()))
            NotifySymbolRemoved(symbol, scopeKind);
    }
    // Without this the destructor would delete the container a second time.
    mCreated.removeAll(container);
    *slot = nullptr;
    delete container;
}

void ZCalcScopeRegistry::NotifySymbolRemoved(ZCalcSymbol* symbol, int scopeKind)
{
    // The scopes nested in the one that goes are told, innermost last.
    QVector<int> kinds;
    if (scopeKind == 1)
        kinds = {0};
    else if (scopeKind == 2)
        kinds = {1, 0};
    // The list stays empty for kinds other than 1 and 2, so nobody is told when such a scope goes.
    for (int kind : kinds) {
        if (ZCalcScopeContainer* container = GetContainer(kind))
            container->SymbolWithdrawn(symbol, false);
    }
}

// The first match wins, so a symbol in an inner scope hides one of the same name further out. From
// scope 0 the search runs through 0, 1 and 2, and scopes without a container are passed over.
ZCalcSymbol* ZCalcScopeRegistry::FindSymbolInScopes(const std::string& name, int scopeKind) const
{
    QVector<int> chain;
    switch (scopeKind) {
    case 0:
        chain = {0, 1, 2};
        break;
    case 1:
        chain = {1, 2};
        break;
    case 2:
        chain = {2};
        break;
    case 3:
    case 5:
        // For these kinds the scope's own container must exist, otherwise scope 2 is not searched
        // either.
        if (GetContainer(scopeKind) == nullptr)
            return nullptr;
        chain = {scopeKind, 2};
        break;
    default:
        return nullptr;
    }
    for (int kind : chain) {
        if (const ZCalcScopeContainer* container = GetContainer(kind)) {
            if (ZCalcSymbol* symbol = container->FindLocalSymbol(name.c_str()))
                return symbol;
        }
    }
    return nullptr;
}

// Creates the symbol if needed but not the container, so a scope without one gives null.
ZCalcSymbol* ZCalcScopeRegistry::FindOrCreateSymbol(const std::string& name, int scopeKind)
{
    ZCalcScopeContainer* container = GetContainer(scopeKind);
    return container != nullptr ? container->FindOrCreateSymbol(name.c_str()) : nullptr;
}

QVector<ZCalcScopeContainer*> ZCalcScopeRegistry::ContainersToTell(const ZCalcSymbol* symbol) const
{
    const ZCalcSymbol* link = symbol->mLink;
    // The scope comes from the linked symbol. Without a link, or with scope kind -1, the symbol is
    // treated as belonging to scope 2, which reaches 2, 1 and 0. A link in scope 1 reaches 1 and
    // then 0. The symbol must not be null, which callers check.
    const int scopeKind = link != nullptr && link->mScopeKind != -1 ? link->mScopeKind : 2;
    QVector<int> kinds;
    switch (scopeKind) {
    case 0:
        kinds = {0};
        break;
    case 1:
        kinds = {1, 0};
        break;
    case 2:
        kinds = {2, 1, 0};
        break;
    case 3:
    case 5:
        kinds = {scopeKind};
        break;
    default:
        break;
    }
    QVector<ZCalcScopeContainer*> containers;
    for (int kind : kinds) {
        if (ZCalcScopeContainer* container = GetContainer(kind))
            containers.append(container);
    }
    return containers;
}

void ZCalcScopeRegistry::NotifyDataSourceDeleted(ZCalcSymbol* symbol, bool keepReferences)
{
    if (symbol == nullptr)
        return;
    const std::uint32_t kind = symbol->mKind;
    // The kind marks the symbol as going while the containers withdraw it, and is put back
    // afterwards because the symbol itself is not deleted here.
    symbol->mKind = kSymbolBeingDeleted;
    for (ZCalcScopeContainer* container : ContainersToTell(symbol))
        container->SymbolWithdrawn(symbol, keepReferences);
    symbol->mKind = kind;
}

void ZCalcScopeRegistry::NotifyDataSourceChanged(ZCalcSymbol* symbol)
{
    if (symbol == nullptr)
        return;
    // Reason 5 sets this apart from the reasons 2 to 4 that line edits send, and no transaction is
    // involved.
    for (ZCalcScopeContainer* container : ContainersToTell(symbol))
        container->PropagateSymbolChange(symbol, 5, nullptr);
}

void ZCalcScopeRegistry::NotifyDataSourceSymbolDropped(ZCalcSymbol* symbol)
{
    if (symbol == nullptr)
        return;
    for (ZCalcScopeContainer* container : ContainersToTell(symbol))
        container->DropSymbolReferences(symbol);
}

bool ZCalcScopeRegistry::BindDataSourceSymbol(const QString& displayName, const QUuid& sourceId)
{
    if (mDataSourceManager == nullptr)
        return false;
    int type = 0;
    // This kind stays in place both when the type cannot be read and when it is not among those
    // listed below.
    std::uint32_t kind = kSymbolOtherMeasurement;
    if (ZCalcRepositoryAccess::GetDataSourceTypeOf(sourceId, type)) {
        switch (type) {
        case 1000:
            kind = kSymbolSensorMeasurement;
            break;
        case 1001:
            kind = kSymbolUserDataMeasurement;
            break;
        case 1002:
            kind = kSymbolTimeMeasurement;
            break;
        case 1005:
            kind = kSymbolModelRangeMeasurement;
            break;
        case 1007:
            kind = kSymbolCalculationMeasurement;
            break;
        default:
            break;
        }
    }
    return mDataSourceManager->BindDataSourceSymbol(displayName, sourceId, kind);
}

// Takes the plain name and adds the brackets, whereas FindDataSourceSymbol expects a name that
// already has them.
ZCalcSymbol* ZCalcScopeRegistry::FindDataSourceSymbolByName(const std::string& name) const
{
    return mDataSourceManager != nullptr ? mDataSourceManager->FindByName(Bracketed(name)) : nullptr;
}

ZCalcSymbol* ZCalcScopeRegistry::FindDataSourceSymbolById(const QUuid& sourceId) const
{
    return mDataSourceManager != nullptr ? mDataSourceManager->FindBySourceId(sourceId) : nullptr;
}

ZCalcSymbol* ZCalcScopeRegistry::FindDataSourceSymbol(const std::string& bracketedName) const
{
    return mDataSourceManager != nullptr ? mDataSourceManager->FindByName(bracketedName) : nullptr;
}

ZCalcSymbol* ZCalcScopeRegistry::FindConstant(const std::string& name) const
{
    return mDataSourceManager != nullptr ? mDataSourceManager->FindConstant(Bracketed(name)) : nullptr;
}

// Without a data source manager the unit is reported as -1.
std::int32_t ZCalcScopeRegistry::GetSourceUnit(const ZCalcSymbol* symbol) const
{
    return mDataSourceManager != nullptr ? mDataSourceManager->GetSourceUnit(symbol) : -1;
}

QUuid ZCalcScopeRegistry::FindDataSetIdByName(const ZCalcSymbol* symbol, const std::string& runName) const
{
    return mDataSourceManager != nullptr ? mDataSourceManager->FindDataSetIdByName(symbol, runName) : QUuid();
}

std::int32_t ZCalcScopeRegistry::FindUnitByName(const ZCalcSymbol* symbol, const std::string& unitName) const
{
    return mDataSourceManager != nullptr ? mDataSourceManager->FindUnitByName(symbol, unitName) : -1;
}
