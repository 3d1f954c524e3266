#include "viewmodels/graph/GraphViewModel.h"

void GraphViewModel::OnDataInterfaceDataChanged(ZData::IDataBundle&, ZData::ZBundleDataChangedEventArgs&) {}

void GraphViewModel::ScaleToFit(const QList<ScaleToFitEntry>&, const QUuid&, const PredictionBounds*,
                                const QUuid&, double, double, JSONRPCResponse&)
{
}
