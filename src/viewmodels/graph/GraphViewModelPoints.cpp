#include "viewmodels/graph/GraphViewModel.h"

void GraphViewModel::ConnectToDataInterface(const QUuid&, int32_t, JSONRPCResponse&) {}

void GraphViewModel::FindNearestPoint(const QUuid&, const QUuid&, double, double, bool, JSONRPCResponse&) {}

void GraphViewModel::RequestInterpolatedValues(const QUuid&, double, JSONRPCResponse&) {}

void GraphViewModel::ClearSelection(const QUuid&, const QUuid&, JSONRPCResponse&) {}

void GraphViewModel::RemoveSelection(ZData::IDataBundle*) {}

void GraphViewModel::GetAnchorPoint(const QUuid&, const QUuid&, bool, JSONRPCResponse&) {}

void GraphViewModel::GetDataEndPoints(const QUuid&, const QUuid&, JSONRPCResponse&) {}

void GraphViewModel::GetDataPoint(const QUuid&, const QUuid&, int32_t, bool, bool, bool, bool, bool,
                                  JSONRPCResponse&)
{
}

void GraphViewModel::FindFlaggedDataPoint(const QUuid&, const QUuid&, int32_t, bool, bool, bool, bool, bool,
                                          JSONRPCResponse&)
{
}

void GraphViewModel::GetMiddleDataPoint(const QUuid&, JsonValue&) {}

void GraphViewModel::GetRunNumbers(const QUuid&, JsonValue&) const {}

void GraphViewModel::GetAxisRunList(const QUuid&, JSONRPCResponse&) {}

void GraphViewModel::AddSlope(const QUuid&, int32_t, double, double, JsonValue&) {}

double GraphViewModel::ComputeSlope(ZData::IDataBundle*, int32_t, double, double) const
{
    return 0;
}

void GraphViewModel::AddPointJson(uint32_t, double, double, const QString&, const QString&, JsonValue&) {}

void GraphViewModel::FormatDeltaValues(const QUuid&, double, double, JSONRPCResponse&) {}

void GraphViewModel::GetStatisticsText(const QUuid&, const ZDataStatsResult&, QStringList&, QList<double>&) {}

QString GraphViewModel::FormatStatisticText(int32_t, const ZNumberFormatter&, const ZPhysicalQuantity&)
{
    return QString();
}

void GraphViewModel::AddStatisticsValues(ZData::IDataBundle*, JsonValue&) {}

void GraphViewModel::GetDataRangeExtremes(ZData::IDataBundle*, int32_t, int32_t, ZStoredValue&, ZStoredValue&,
                                          ZStoredValue&, ZStoredValue&)
{
}

ZStoredValue GraphViewModel::GetFirstDependentValue(ZData::IDataBundle*)
{
    return ZStoredValue();
}
