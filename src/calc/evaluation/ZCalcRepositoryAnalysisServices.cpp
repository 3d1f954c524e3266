/*
 * Answers the semantic analysis's questions about a symbol's or formula's data source by
 * forwarding each id to ZCalcRepositoryAccess and reducing the reply to a yes or no, a count or a
 * flag word. Nothing is cached, so each answer reflects the repository at the time of the call.
 */
#include "calc/evaluation/ZCalcRepositoryAnalysisServices.h"

#include "calc/evaluation/ZCalcRepositoryAccess.h"
#include "calc/language/ZCalcSymbol.h"
#include "core/ids/SharedEnums.h"
#include "data/api/ICommonCalculationSource.h"

namespace {

class RepositoryServices final : public ZCalcAnalysisServices
{
public:
    bool IsExperimentalConstant(const QUuid& sourceId) const override
    {
        int type = 0;
        return !sourceId.isNull() && ZCalcRepositoryAccess::GetDataSourceTypeOf(sourceId, type) &&
               type == DataMeasSourceType::ExperimentalConstant;
    }

    bool LookupMeasurement(const QUuid& sourceId, int& dataSetCount, bool& sourceFlag) const override
    {
        // Set here because a null id skips the call that would otherwise fill it.
        sourceFlag = false;
        dataSetCount = sourceId.isNull() ? 0 : ZCalcRepositoryAccess::GetDataSetCountOf(sourceId, sourceFlag);
        // A count of 0 with the flag clear is ambiguous, so the repository decides: a source it
        // holds without data sets is still found, while an unknown id gives false.
        return dataSetCount != 0 || sourceFlag || ZCalcRepositoryAccess::FindDataSource(sourceId) != nullptr;
    }

    std::uint32_t GetModelRangeFlags(const ZCalcSymbol* symbol) const override
    {
        ZData::IDataSource* source =
            symbol ? ZCalcRepositoryAccess::FindDataSource(symbol->mSourceId) : nullptr;
        bool isModelRange = false;
        // A null symbol or unknown source also ends here, since a null source answers false.
        if (!ZCalcRepositoryAccess::IsModelRangeDataMeasurement(source, isModelRange) || !isModelRange)
            return 0;
        // The range's own formula is the one that defines it.
        const auto* range = dynamic_cast<const ZData::IModelRangeMeasurement*>(source);
        const ZCalculationSupport::ICalculationExpression* expression =
            range ? range->GetExpression() : nullptr;
        bool continuous = false;
        bool infinite = false;
        if (expression == nullptr || !expression->GetRangeInfo(continuous, infinite))
            return 0;
        // A range that is both continuous and infinite gives 0x30; one that is neither gives 0,
        // the same as no model range.
        return (continuous ? 0x10u : 0u) | (infinite ? 0x20u : 0u);
    }
};

} // namespace

const ZCalcAnalysisServices& RepositoryAnalysisServices()
{
    // Built on the first call and shared by every caller, which works because the class has no
    // fields.
    static const RepositoryServices services;
    return services;
}
