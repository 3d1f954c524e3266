#include "viewmodels/graph/GraphViewModel.h"

int32_t GraphViewModel::ReadData(const QUuid&, const QUuid&, int32_t, uint32_t, int32_t, int32_t, uint32_t,
                                 JSONRPCResponse&)
{
    return 0;
}

int32_t GraphViewModel::SetPlotAreaSize(const QUuid&, int32_t, int32_t, int32_t, int32_t)
{
    return 0;
}

void GraphViewModel::RaiseDataInterfaceDataChanged(ZData::IDataBundle*, bool, bool, int32_t) {}

void GraphViewModel::OnInputDataSetDeleted(ZData::IDataBundle&, ZData::ZInputDataSetDeletedEventArgs&) {}

void GraphViewModel::RemoveDataInterface(const QUuid&) {}

void GraphViewModel::RaiseDataInterfacesDeleted(const QUuid&, const QList<QUuid>&) {}

void GraphViewModel::OnExperimentControlChanged(ExperimentControls::IExperimentControl& control,
                                                const ExperimentControls::ZExperimentControlEventArgs& args)
{
    ViewModelBase::OnExperimentControlChanged(control, args);
}
