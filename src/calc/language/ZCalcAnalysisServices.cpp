/*
 * Answers analysis questions with the help of the data repository: an experimental constant is
 * told by its source's type, while the measurement and range questions get fixed neutral answers.
 */
#include "calc/language/ZCalcAnalysisServices.h"

#include "data/api/IDataSource.h"
#include "data/api/IRepository.h"

namespace {
constexpr std::int32_t kExperimentalConstantType = 100;
}

bool ZCalcRepositoryAnalysisServices::IsExperimentalConstant(const QUuid& sourceId) const
{
    if (sourceId.isNull())
        return false;
    ZData::IRepository* repository = ZData::GetRepository();
    // A missing repository gives a null source, which the return below turns into false.
    ZData::IDataSource* source = repository ? repository->GetDataSource(sourceId) : nullptr;
    return source && source->GetDataSourceType() == kExperimentalConstantType;
}

bool ZCalcRepositoryAnalysisServices::LookupMeasurement(const QUuid&, int& dataSetCount,
                                                        bool& sourceFlag) const
{
    dataSetCount = 0;
    sourceFlag = false;
    return false;
}

std::uint32_t ZCalcRepositoryAnalysisServices::GetModelRangeFlags(const ZCalcSymbol*) const
{
    return 0;
}
