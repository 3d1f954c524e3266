#pragma once

#include <QUuid>

// An object that answers for data sources the repository does not hold. The calculation manager
// keeps the registered providers and the calculations ask them in registration order.
class ICalculationProvider
{
public:
    virtual ~ICalculationProvider() = default;

    // True, with the data-source type, when the provider knows the id.
    virtual bool GetSourceType(const QUuid& sourceId, int& type) = 0;
    // True, with the id of the data set of that group kind and number, when the provider has one.
    virtual bool GetDataSetIdByGroup(const QUuid& sourceId, int groupKind, int groupNumber,
                                     QUuid& dataSetId) = 0;
    // True, with the number of runs and the source flag, when the provider knows the id.
    virtual bool GetRunInfo(const QUuid& sourceId, int& runCount, bool& sourceFlag) = 0;
};
