#pragma once

#include <QList>
#include <QString>
#include <QUuid>

#include <cstdint>

// A function name a provider contributes: the name, the catalogue function it calls and its language.
struct ZCalcFunctionName
{
    QString mName;
    int mFunctionId = 0;
    std::uint16_t mLanguageId = 0;
};

// An object that answers for data sources the repository does not hold. The calculation manager
// keeps the registered providers and the calculations ask them in registration order.
class ICalculationProvider
{
public:
    virtual ~ICalculationProvider() = default;

    // True, with the data-source type, when the provider knows the id.
    virtual bool GetSourceType(const QUuid& sourceId, int& type) = 0;
    // True, with the unit code, when the provider knows the source and a unit of that name.
    virtual bool FindUnitByName(const QUuid& sourceId, const QString& unitName, int& unitCode) = 0;
    // True, with the data set's id, when the provider knows a run of that name.
    virtual bool FindDataSetIdByName(const QUuid& sourceId, const QString& runName, QUuid& dataSetId) = 0;
    // True, with the group kind and number, when the provider knows the data set.
    virtual bool GetDataSetGroup(const QUuid& sourceId, const QUuid& dataSetId, int& group,
                                 int& groupNumber) = 0;
    // True, with the id of the data set of that group kind and number, when the provider has one.
    virtual bool GetDataSetIdByGroup(const QUuid& sourceId, int groupKind, int groupNumber,
                                     QUuid& dataSetId) = 0;
    // True, with the number of runs and the source flag, when the provider knows the id.
    virtual bool GetRunInfo(const QUuid& sourceId, int& runCount, bool& sourceFlag) = 0;
    // True, with the names, when the provider contributes function names.
    virtual bool GetFunctionNames(QList<ZCalcFunctionName>& names) = 0;
    // True when the provider takes over recalculating the source.
    virtual bool RecalculateSource(const QUuid& sourceId) = 0;
};
