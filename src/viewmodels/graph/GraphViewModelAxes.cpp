#include "viewmodels/graph/GraphViewModel.h"

void GraphViewModel::SetIndependentAxisLocked(const QString&, int32_t, JsonValue&) {}

bool GraphViewModel::SetIndependentAxis(const QString&, int32_t, bool&)
{
    return false;
}

void GraphViewModel::SetDependentAxisLocked(const QUuid&, const QUuid&, int32_t, const QUuid&, int32_t,
                                            JSONRPCResponse&)
{
}

QUuid GraphViewModel::UpdateDependentAxis(const QUuid&, const QUuid&, int32_t, const QUuid&, int32_t, bool&,
                                          bool&, bool&, JsonValue&)
{
    return QUuid();
}

QUuid GraphViewModel::UpdateDependentAxisQuietly(const QUuid&, const QUuid&, int32_t, const QUuid&, int32_t)
{
    return QUuid();
}

void GraphViewModel::SetDependentAxis(const QUuid&, const QUuid&, int32_t, const QUuid&, int32_t,
                                      JSONRPCResponse&)
{
}

void GraphViewModel::DeleteDependentAxis(const QUuid&) {}

void GraphViewModel::SetAxisBounds(const QUuid&, double, double, JSONRPCResponse&) {}

int32_t GraphViewModel::DeletePlotArea(const QUuid&)
{
    return 0;
}

QUuid GraphViewModel::CreateDependentAxis(const QUuid&)
{
    return QUuid();
}

bool GraphViewModel::SetAxisRange(GraphAxis*, double, double)
{
    return false;
}

bool GraphViewModel::SetAxisRangeById(const QUuid&, double, double)
{
    return false;
}

void GraphViewModel::ShareAxisRange(const GraphAxis&, AxisChangeMap&) {}

void GraphViewModel::RaiseAxisBoundsChanged(AxisChangeMap&) {}

bool GraphViewModel::EnsurePointVisible(const QUuid&, double, double, bool, bool, AxisChangeMap&)
{
    return false;
}

void GraphViewModel::SetAxisLocked(const JsonValue&, JSONRPCResponse&) {}

void GraphViewModel::SetOriginLocked(const JsonValue&, JSONRPCResponse&) {}

GraphAxis* GraphViewModel::FindAxis(const QUuid&)
{
    return nullptr;
}

void GraphViewModel::SaveToXml(QDomElement&) {}

void GraphViewModel::LoadFromXml(const QDomElement&) {}
