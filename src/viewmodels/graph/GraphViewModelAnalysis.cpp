#include "viewmodels/graph/GraphViewModel.h"

void GraphViewModel::SetStatistics(const QUuid&, const QUuid&, uint32_t, bool, JSONRPCResponse&) {}

void GraphViewModel::OnStatisticsComplete(ZData::IDataBundle&, ZData::ZDataStatsEventArgs&) {}

void GraphViewModel::SetCurveFit(const QUuid&, const QUuid&, int32_t, bool, JSONRPCResponse&) {}

void GraphViewModel::InitCurveFitParameters(ZData::IDataCurveFitFunction*, int32_t,
                                            QVector<CurveFitParameter>&)
{
}

void GraphViewModel::OnCurveFitDataChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs&) {}

void GraphViewModel::SelectRegion(const QUuid&, const QUuid&, double, double, double, double,
                                  JSONRPCResponse&)
{
}

void GraphViewModel::OnSelectionUpdated(ZData::IDataBundle&, ZData::ZSelectionUpdatedEventArgs&) {}

void GraphViewModel::OnNearestPointFound(ZData::IDataBundle&, ZData::ZFindNearestPointEventArgs&) {}

void GraphViewModel::OnInterpolatedValues(ZData::IDataBundle&, ZData::ZInterpolatedValuesResultArgs&) {}

int32_t GraphViewModel::FindNextIndependentValue(const ZStoredValue&, int32_t, const QList<QUuid>&,
                                                 ZStoredValue&, QString&, uint32_t&, bool&)
{
    return 0;
}
