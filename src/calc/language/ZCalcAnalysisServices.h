#pragma once

#include <QUuid>

#include <cstdint>

struct ZCalcSymbol;

// What semantic analysis asks of the data repository and the calculation manager. Every answer is
// neutral when the source or symbol is unknown.
class ZCalcAnalysisServices
{
public:
    virtual ~ZCalcAnalysisServices() = default;

    // Whether the data source is an experimental constant, which a formula may not assign.
    virtual bool IsExperimentalConstant(const QUuid& sourceId) const = 0;
    // The measurement's data-set count and source flag; false when the measurement is unknown.
    virtual bool LookupMeasurement(const QUuid& sourceId, int& dataSetCount, bool& sourceFlag) const = 0;
    // The continuous (0x10) and infinite (0x20) flags that the formula defining a model range reports.
    virtual std::uint32_t GetModelRangeFlags(const ZCalcSymbol* symbol) const = 0;
};
