#pragma once

#include <QString>
#include <QUuid>
#include <QVector>

#include <cstdint>
#include <string>

class ZCalcDataSourceManager;
class ZCalcParser;
class ZCalcScopeContainer;
struct ZCalcSymbol;

// The scope containers of one parser (kinds 0, 1, 2, 3 and 5) and its data-source manager; decides
// the order in which scopes are searched for a name.
class ZCalcScopeRegistry
{
public:
    explicit ZCalcScopeRegistry(ZCalcParser* parser);
    ZCalcScopeRegistry(const ZCalcScopeRegistry&) = delete;
    ZCalcScopeRegistry& operator=(const ZCalcScopeRegistry&) = delete;
    // Deletes the containers it made and the data-source manager; registered containers stay.
    ~ZCalcScopeRegistry();

    ZCalcDataSourceManager* GetDataSourceManager() const { return mDataSourceManager; }

    // Null for a kind other than 0, 1, 2, 3, 5.
    ZCalcScopeContainer* GetContainer(int scopeKind) const;
    ZCalcScopeContainer* GetOrCreateContainer(int scopeKind, bool createsDataSources);
    // Stores the container under its own kind; the caller keeps owning it.
    void RegisterContainer(ZCalcScopeContainer* container);
    void UnregisterContainer(int scopeKind);
    // The scopes nested in the container are told about each of its symbols before it is deleted.
    void DeleteContainer(int scopeKind);
    // A symbol of a container of scopeKind goes: the scopes nested in it withdraw it.
    void NotifySymbolRemoved(ZCalcSymbol* symbol, int scopeKind);

    // Searches the scope chain of scopeKind; the first hit wins.
    ZCalcSymbol* FindSymbolInScopes(const std::string& name, int scopeKind) const;
    ZCalcSymbol* FindOrCreateSymbol(const std::string& name, int scopeKind);

    // A data-source symbol changed or went: the scope that holds its calculation and the scopes inside
    // it are told, in that order. While a deletion is told the symbol reads as being deleted.
    void NotifyDataSourceDeleted(ZCalcSymbol* symbol, bool keepReferences);
    void NotifyDataSourceChanged(ZCalcSymbol* symbol);
    void NotifyDataSourceSymbolDropped(ZCalcSymbol* symbol);

    bool BindDataSourceSymbol(const QString& displayName, const QUuid& sourceId);
    // name without brackets.
    ZCalcSymbol* FindDataSourceSymbolByName(const std::string& name) const;
    ZCalcSymbol* FindDataSourceSymbolById(const QUuid& sourceId) const;
    // name with its brackets.
    ZCalcSymbol* FindDataSourceSymbol(const std::string& bracketedName) const;
    // name without brackets.
    ZCalcSymbol* FindConstant(const std::string& name) const;
    std::int32_t GetSourceUnit(const ZCalcSymbol* symbol) const;
    QUuid FindDataSetIdByName(const ZCalcSymbol* symbol, const std::string& runName) const;
    std::int32_t FindUnitByName(const ZCalcSymbol* symbol, const std::string& unitName) const;

private:
    ZCalcScopeContainer** Slot(int scopeKind);
    // The containers told of a change to a data-source symbol, outermost first.
    QVector<ZCalcScopeContainer*> ContainersToTell(const ZCalcSymbol* symbol) const;

    ZCalcParser* mParser;
    ZCalcScopeContainer* mScope2 = nullptr;
    ZCalcScopeContainer* mScope1 = nullptr;
    ZCalcScopeContainer* mScope0 = nullptr;
    ZCalcScopeContainer* mScope3 = nullptr;
    ZCalcScopeContainer* mScope5 = nullptr;
    ZCalcDataSourceManager* mDataSourceManager = nullptr;
    // Containers this registry made and has not deleted yet.
    QVector<ZCalcScopeContainer*> mCreated;
};
