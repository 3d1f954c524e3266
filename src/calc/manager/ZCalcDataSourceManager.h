#pragma once

#include "calc/language/ZCalcSymbolTable.h"

#include <QHash>
#include <QMap>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <optional>
#include <string>

class ZCalcParser;
struct ZCalcSymbol;

// One symbol per data source, named "[" display name "]": the names formulas use for measurements
// and constants, and the unit and data-set lookups of those names.
class ZCalcDataSourceManager
{
public:
    explicit ZCalcDataSourceManager(ZCalcParser* parser);
    ZCalcDataSourceManager(const ZCalcDataSourceManager&) = delete;
    ZCalcDataSourceManager& operator=(const ZCalcDataSourceManager&) = delete;
    virtual ~ZCalcDataSourceManager();

    // A record for a source known by name and id, of that symbol kind.
    bool BindDataSourceSymbol(const QString& displayName, const QUuid& sourceId, std::uint32_t kind);
    // Links a scope's symbol with the data-source symbol of its source id, both ways.
    bool LinkSymbol(ZCalcSymbol* symbol);
    ZCalcSymbol* FindBySourceId(const QUuid& sourceId) const;
    ZCalcSymbol* FindByName(const std::string& bracketedName) const;
    // The record of that name when it is a constant (kind 2).
    ZCalcSymbol* FindConstant(const std::string& bracketedName) const;
    // Unit code of the symbol's source; -1 when unknown.
    std::int32_t GetSourceUnit(const ZCalcSymbol* symbol) const;
    std::int32_t FindUnitByName(const ZCalcSymbol* symbol, const std::string& unitName) const;
    QUuid FindDataSetIdByName(const ZCalcSymbol* symbol, const std::string& runName) const;
    // Names a formula is written back with: a unit code of the symbol's source, a data set by group and
    // number.
    std::optional<std::string> FindUnitName(const ZCalcSymbol* symbol, std::int32_t unitCode) const;
    std::optional<std::string> FindDataSetName(const ZCalcSymbol* symbol, std::int32_t group,
                                               std::int32_t number) const;
    // The group (data-set kind) and number of a data set of a source.
    bool GetDataSetGroup(bool askProviders, const QUuid& sourceId, const QUuid& dataSetId,
                         std::int32_t& group, std::int32_t& number) const;
    void DumpSymbols(bool detailed) const;

    // What the repository would tell: a source's unit code, its unit names and its data sets.
    void SetSourceUnit(const QUuid& sourceId, std::int32_t unitCode);
    void AddUnitName(const QUuid& sourceId, const std::string& unitName, std::int32_t unitCode);
    void AddDataSet(const QUuid& sourceId, const std::string& runName, const QUuid& dataSetId,
                    std::int32_t group, std::int32_t number);

private:
    struct DataSet
    {
        std::string mName;
        QUuid mId;
        std::int32_t mGroup = 0;
        std::int32_t mNumber = 0;
    };
    struct Source
    {
        std::int32_t mUnitCode = -1;
        QHash<QByteArray, std::int32_t> mUnits;
        QList<DataSet> mDataSets;
    };

    // The registered source a symbol stands for, or null.
    const Source* SourceOf(const ZCalcSymbol* symbol) const;

    ZCalcParser* mParser;
    ZCalcSymbolTable mSymbols;
    QMap<QUuid, ZCalcSymbol*> mBySourceId;
    QMap<QUuid, Source> mSources;
};
