#include "data/bundles/ZDataBundle2D.h"

#include "core/ids/SharedEnums.h"
#include "data/adapters/ZDataInput.h"

void ZDataBundle2D::CreatePredictionDataSet() {}

uint32_t ZDataBundle2D::CheckPredictionTarget(bool& independentX) const
{
    independentX = false;
    return DataErrorCode::InvalidOperation;
}

uint32_t ZDataBundle2D::AppendPairs(const std::vector<ZStoredValue>&, const std::vector<ZStoredValue>&)
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZDataBundle2D::AddPoint(const ZStoredValue&, const ZStoredValue&)
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZDataBundle2D::AddPoints(const std::vector<ZStoredValue>&, const std::vector<ZStoredValue>&)
{
    return DataErrorCode::InvalidOperation;
}

uint32_t ZDataBundle2D::UndoAddPoints()
{
    return DataErrorCode::NoError;
}

uint32_t ZDataBundle2D::DeletePredictionDataSet()
{
    return DataErrorCode::InvalidOperation;
}

void ZDataBundle2D::UndoDeletePredictionDataSet() {}

uint32_t ZDataBundle2D::TakeSnapshot(QUuid& dataSetId, uint32_t, const QString&)
{
    dataSetId = QUuid();
    return DataErrorCode::InvalidOperation;
}

uint32_t ZDataBundle2D::CopyInputToSnapshot(QUuid&, ZDataInput*, const QString&, uint32_t)
{
    return DataErrorCode::InvalidOperation;
}

void ZDataBundle2D::OnDataSetDeleted(ZRecoverableDataListener& listener,
                                     ZData::ZDataSetDeletedEventArgs& args)
{
    ZDataBundle::OnDataSetDeleted(listener, args);
}
