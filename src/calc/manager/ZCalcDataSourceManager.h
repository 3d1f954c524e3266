#pragma once

#include "calc/language/ZCalcSymbolList.h"
#include "calc/language/ZCalcSymbolTable.h"
#include "core/events/ZEventHandlerHost.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

class ZCalcParser;
class ZCalcScopeContainer;
class ZCalcScopeRegistry;
struct ZCalcSymbol;

namespace ZData {
class IDataInfo;
class IDataSource;
class IRepository;
class ISingleValueDataSource;
class ZDataSetNameChangedEventArgs;
class ZDataSourceDeletedEventArgs;
class ZDataSourceEventArgs;
class ZDataSourceReplacedEventArgs;
class ZDataSourceUndeletedEventArgs;
class ZNameChangedEventArgs;
class ZNumberFormatterChangedEventArgs;
class ZSingleValueChangedEventArgs;
class ZUnitChangedEventArgs;
} // namespace ZData

// A data set whose name formulas show, with the number of references to it.
struct ZCalcDataSetNameSubscription
{
    QUuid mSourceId;
    QUuid mDataSetId;
    std::int32_t mCount = 0;
};

// One symbol per measurement, constant and immediate calculation of the repository, named "[" display
// long name "]": the names formulas use for data sources. It follows the repository's sources as they
// are added, renamed, deleted, restored and replaced, tells the scopes, and answers the unit and run
// lookups of those names. A record formulas may still point to is never freed while they can.
class ZCalcDataSourceManager : public ZEventHandlerHost
{
public:
    // Subscribes to the repository, when there is one, and binds the measurements it already has.
    explicit ZCalcDataSourceManager(ZCalcParser* parser);
    ZCalcDataSourceManager(const ZCalcDataSourceManager&) = delete;
    ZCalcDataSourceManager& operator=(const ZCalcDataSourceManager&) = delete;
    ~ZCalcDataSourceManager() override;

    // A record for a source known by name and id only, of that symbol kind; no events are followed.
    bool BindDataSourceSymbol(const QString& displayName, const QUuid& sourceId, std::uint32_t kind);
    // Links a scope's symbol with the data-source symbol of its source id (else of its name), both ways.
    bool LinkSymbol(ZCalcSymbol* symbol);
    // The current record of a bound source, else the record under the source's present name.
    ZCalcSymbol* FindBySourceId(const QUuid& sourceId) const;
    ZCalcSymbol* FindByName(const std::string& bracketedName) const;
    // The record of that name when it is a constant (kind 2).
    ZCalcSymbol* FindConstant(const std::string& bracketedName) const;
    // Unit code of the symbol's source; -1 when unknown.
    std::int32_t GetSourceUnit(const ZCalcSymbol* symbol) const;
    // Unit code of a unit the symbol's source offers under that name; -1 when none.
    std::int32_t FindUnitByName(const ZCalcSymbol* symbol, const std::string& unitName) const;
    // Id of the symbol's data set of that name; null when none.
    QUuid FindDataSetIdByName(const ZCalcSymbol* symbol, const std::string& runName) const;
    // Names a formula is written back with: a unit code of the symbol's source, a data set by group and
    // number. Only sources of the repository have them.
    std::optional<std::string> FindUnitName(const ZCalcSymbol* symbol, std::int32_t unitCode) const;
    std::optional<std::string> FindDataSetName(const ZCalcSymbol* symbol, std::int32_t group,
                                               std::int32_t number) const;
    // The group (data-set kind) and number of a data set of a source.
    static bool GetDataSetGroup(bool askProviders, const QUuid& sourceId, const QUuid& dataSetId,
                                std::int32_t& group, std::int32_t& number);
    // Data-source type of the symbol's source; 0 when unknown.
    static std::int32_t GetSourceType(const ZCalcSymbol* symbol);
    // Converts value from the source's base unit into unitCode; false, value unchanged, when it cannot.
    static bool ConvertFromBaseUnit(const QUuid& sourceId, std::int32_t unitCode, double& value);

    // Counted subscriptions to the renaming of a data set. Release answers true when the last
    // reference went.
    void AddDataSetNameSubscription(const QUuid& sourceId, const QUuid& dataSetId);
    bool ReleaseDataSetNameSubscription(const QUuid& sourceId, const QUuid& dataSetId);
    int GetDataSetNameSubscriptionCount() const { return mDataSetNameSubscriptions.size(); }

    // Frees every record and binds the measurements again.
    bool Rebuild();
    void ClearAll();
    // Without detail the names to standard output; with detail every mapped and parked record to the
    // debug log.
    void DumpSymbols(bool detailed) const;

    // Records of sources deleted with undo possible, and records taken out for good.
    int GetParkedCount() const { return mDeleted.size(); }
    int GetRetiredCount() const { return mRetired.Count(); }

private:
    void OnDataSourceAdded(ZData::IRepository& repository, ZData::ZDataSourceEventArgs& args);
    void OnDataSourceUndeleted(ZData::IRepository& repository, ZData::ZDataSourceUndeletedEventArgs& args);
    void OnDataSourceDeleted(ZData::IRepository& repository, ZData::ZDataSourceDeletedEventArgs& args);
    void OnDataSourceReplaced(ZData::IRepository& repository, ZData::ZDataSourceReplacedEventArgs& args);
    void OnNameChanged(ZData::IDataSource& source, ZData::ZNameChangedEventArgs& args);
    void OnDisplayNameChanged(ZData::IDataSource& source);
    void OnBaseUnitChanged(ZData::IDataSource& source, ZData::ZUnitChangedEventArgs& args);
    void OnNumberFormatterChanged(ZData::IDataSource& source, ZData::ZNumberFormatterChangedEventArgs& args);
    void OnSingleValueChanged(ZData::ISingleValueDataSource& source,
                              ZData::ZSingleValueChangedEventArgs& args);
    void OnDataSetNameChanged(ZData::IDataInfo& dataSet, ZData::ZDataSetNameChangedEventArgs& args);

    bool BindAllMeasurements();
    void BindDataSource(ZData::IDataSource& source, bool restored);
    bool BindConstant(const std::string& name, const QUuid& id, ZData::IDataSource& source);
    // The record a source of that name and id gets: its own, a parked one, a new one, or a detached one
    // when another source holds the name.
    ZCalcSymbol* AcquireSymbol(const std::string& name, const QUuid& id);
    ZCalcSymbol* TakeParked(const std::string& name, const QUuid& id);
    // Keeps a record of a deleted source for its restore, once per name and id.
    void Park(ZCalcSymbol* record);
    void SetMapped(const QUuid& id, ZCalcSymbol* record);
    // The symbol the source's own calculation assigns; null when the record is linked already.
    ZCalcSymbol* FindProducingSymbol(const ZCalcSymbol* record, ZData::IDataSource* source) const;
    // The source's record taken out of the maps; second: whether it was detached.
    std::pair<ZCalcSymbol*, bool> TakeMapped(const QUuid& id);
    std::pair<ZCalcSymbol*, bool> TakeSymbol(const QUuid& id, const QString& oldName);
    void RenameSymbol(ZData::IDataSource& source, const QString& oldName);
    ZCalcSymbol* FindOrCloneForRename(ZData::IDataSource& source);
    void MoveAssignment(int scopeKind, ZCalcSymbol* from, ZCalcSymbol* to, bool copyFields, bool expected);
    void SubscribeToSource(ZData::IDataSource* source);
    void UnsubscribeFromSource(ZData::IDataSource* source);
    // The data set of a subscription entry, null when it is gone.
    static ZData::IDataInfo* FindDataSet(const QUuid& sourceId, const QUuid& dataSetId);

    ZCalcScopeRegistry* Registry() const;
    ZCalcScopeContainer* Container(int scopeKind) const;

    ZCalcParser* mParser; // not owned
    ZCalcSymbolTable mSymbols;
    // Records taken out for good; formulas may still point to them until Rebuild or ClearAll.
    ZCalcSymbolList mRetired;
    QMap<QUuid, ZCalcSymbol*> mBySourceId;
    // Records of sources deleted with undo possible, owned, oldest first.
    QList<ZCalcSymbol*> mDeleted;
    QList<ZCalcDataSetNameSubscription*> mDataSetNameSubscriptions; // owned
};
