#include "viewmodels/graph/GraphViewModel.h"

GraphViewModel::GraphViewModel(const QUuid& viewModelId) : GraphViewModel(viewModelId, 10) {}

GraphViewModel::GraphViewModel(const QUuid& viewModelId, int32_t viewModelType)
    : ViewModelBase(viewModelId, viewModelType)
{
    ResetGraphState();
}

GraphViewModel::~GraphViewModel() = default;

ViewModelBase* GraphViewModel::Make(const QUuid& viewModelId, int32_t viewModelType)
{
    return new GraphViewModel(viewModelId, viewModelType);
}

void GraphViewModel::ResetGraphState() {}

ZData::IDataBundle* GraphViewModel::CreateDataBundle()
{
    return nullptr;
}

void GraphViewModel::ConfigureDataBundle(ZData::IDataBundle*) {}

int32_t GraphViewModel::AddPlotArea(QUuid&)
{
    return 0;
}

void GraphViewModel::RemoveCurveFit(const QUuid&) {}

void GraphViewModel::ApplyAxisUnit(const QUuid&, UnitType) {}

int32_t GraphViewModel::CountAxesUsingMeasurement(const QUuid&) const
{
    return 0;
}

void GraphViewModel::ExpandAxisToData(GraphAxis&, double, double, AxisChangeMap&) {}

bool GraphViewModel::GetLockedAxis(QUuid&, int32_t&) const
{
    return false;
}

QUuid GraphViewModel::FindAxisOfDataInterface(const QUuid&) const
{
    return QUuid();
}

ZData::IDataBundle* GraphViewModel::FindDataInterface(const QUuid&, int32_t) const
{
    return nullptr;
}
