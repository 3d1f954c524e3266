#include "calc/manager/ZCalcDataSourceManager.h"

#include "calc/language/ZCalcSymbol.h"

#include <cstdio>

ZCalcDataSourceManager::ZCalcDataSourceManager(ZCalcParser* parser) : mParser(parser) {}

ZCalcDataSourceManager::~ZCalcDataSourceManager() = default;

bool ZCalcDataSourceManager::BindDataSourceSymbol(const QString& displayName, const QUuid& sourceId,
                                                  std::uint32_t kind)
{
    if (displayName.isEmpty() || sourceId.isNull())
        return false;
    const QByteArray name = "[" + displayName.toUtf8() + "]";
    if (ZCalcSymbol* old = mBySourceId.value(sourceId, nullptr)) {
        mBySourceId.remove(sourceId);
        mSymbols.Remove(old, true);
    }
    bool created = false;
    ZCalcSymbol* symbol = mSymbols.Find(name.constData(), true, created);
    if (symbol == nullptr)
        return false;
    if (!created)
        mBySourceId.remove(symbol->mSourceId);
    symbol->mKind = kind;
    symbol->mScopeKind = 4;
    symbol->mSourceId = sourceId;
    symbol->mBound = true;
    mBySourceId.insert(sourceId, symbol);
    return true;
}

bool ZCalcDataSourceManager::LinkSymbol(ZCalcSymbol* symbol)
{
    if (symbol == nullptr)
        return false;
    ZCalcSymbol* source = FindBySourceId(symbol->mSourceId);
    if (source == nullptr || source == symbol)
        return false;
    source->mLink = symbol;
    symbol->mLink = source;
    return true;
}

ZCalcSymbol* ZCalcDataSourceManager::FindBySourceId(const QUuid& sourceId) const
{
    return sourceId.isNull() ? nullptr : mBySourceId.value(sourceId, nullptr);
}

ZCalcSymbol* ZCalcDataSourceManager::FindByName(const std::string& bracketedName) const
{
    return mSymbols.Find(bracketedName.c_str());
}

ZCalcSymbol* ZCalcDataSourceManager::FindConstant(const std::string& bracketedName) const
{
    ZCalcSymbol* symbol = FindByName(bracketedName);
    return symbol != nullptr && symbol->mKind == kSymbolConstant ? symbol : nullptr;
}

const ZCalcDataSourceManager::Source* ZCalcDataSourceManager::SourceOf(const ZCalcSymbol* symbol) const
{
    if (symbol == nullptr)
        return nullptr;
    const auto it = mSources.constFind(symbol->mSourceId);
    return it != mSources.constEnd() ? &it.value() : nullptr;
}

std::int32_t ZCalcDataSourceManager::GetSourceUnit(const ZCalcSymbol* symbol) const
{
    const Source* it = SourceOf(symbol);
    return it != nullptr ? it->mUnitCode : -1;
}

std::int32_t ZCalcDataSourceManager::FindUnitByName(const ZCalcSymbol* symbol,
                                                    const std::string& unitName) const
{
    const Source* it = SourceOf(symbol);
    if (it == nullptr)
        return -1;
    return it->mUnits.value(QByteArray::fromStdString(unitName), -1);
}

QUuid ZCalcDataSourceManager::FindDataSetIdByName(const ZCalcSymbol* symbol, const std::string& runName) const
{
    const Source* it = SourceOf(symbol);
    if (it == nullptr)
        return QUuid();
    for (const DataSet& dataSet : it->mDataSets) {
        if (dataSet.mName == runName)
            return dataSet.mId;
    }
    return QUuid();
}

std::optional<std::string> ZCalcDataSourceManager::FindUnitName(const ZCalcSymbol* symbol,
                                                                std::int32_t unitCode) const
{
    const Source* it = SourceOf(symbol);
    if (it == nullptr)
        return std::nullopt;
    for (auto unit = it->mUnits.constBegin(); unit != it->mUnits.constEnd(); ++unit) {
        if (unit.value() == unitCode)
            return unit.key().toStdString();
    }
    return std::nullopt;
}

std::optional<std::string> ZCalcDataSourceManager::FindDataSetName(const ZCalcSymbol* symbol,
                                                                   std::int32_t group,
                                                                   std::int32_t number) const
{
    const Source* it = SourceOf(symbol);
    if (it == nullptr)
        return std::nullopt;
    for (const DataSet& dataSet : it->mDataSets) {
        if (dataSet.mGroup == group && dataSet.mNumber == number)
            return dataSet.mName;
    }
    return std::nullopt;
}

bool ZCalcDataSourceManager::GetDataSetGroup(bool askProviders, const QUuid& sourceId, const QUuid& dataSetId,
                                             std::int32_t& group, std::int32_t& number) const
{
    (void)askProviders;
    const auto it = mSources.constFind(sourceId);
    if (it == mSources.constEnd() || dataSetId.isNull())
        return false;
    for (const DataSet& dataSet : it->mDataSets) {
        if (dataSet.mId == dataSetId) {
            group = dataSet.mGroup;
            number = dataSet.mNumber;
            return true;
        }
    }
    return false;
}

void ZCalcDataSourceManager::DumpSymbols(bool detailed) const
{
    auto& table = const_cast<ZCalcSymbolTable&>(mSymbols);
    for (ZCalcSymbol* symbol = table.Next(nullptr); symbol != nullptr; symbol = table.Next(symbol)) {
        if (detailed)
            std::fprintf(stderr, "%s kind %u source %s\n", symbol->mName.c_str(), symbol->mKind,
                         symbol->mSourceId.toString().toUtf8().constData());
        else
            std::fprintf(stderr, "%s\n", symbol->mName.c_str());
    }
}

void ZCalcDataSourceManager::SetSourceUnit(const QUuid& sourceId, std::int32_t unitCode)
{
    mSources[sourceId].mUnitCode = unitCode;
}

void ZCalcDataSourceManager::AddUnitName(const QUuid& sourceId, const std::string& unitName,
                                         std::int32_t unitCode)
{
    mSources[sourceId].mUnits.insert(QByteArray::fromStdString(unitName), unitCode);
}

void ZCalcDataSourceManager::AddDataSet(const QUuid& sourceId, const std::string& runName,
                                        const QUuid& dataSetId, std::int32_t group, std::int32_t number)
{
    mSources[sourceId].mDataSets.append(DataSet{runName, dataSetId, group, number});
}
