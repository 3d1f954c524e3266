// Stub: replaced by the implementation.
#include "data/sets/ZDataSet.h"
#include "hardware/api/IDataStreamProvider.h"

void ZDataSet::AttachDataStreamProvider(Halyx::IDataStreamProvider* provider)
{}

void ZDataSet::DetachDataStreamProvider()
{}

void ZDataSet::OnNewData(Halyx::IDataStreamProvider& provider, Halyx::ZNewDataEventArgs& args)
{}

void ZDataSet::OnLiveValue(Halyx::IDataStreamProvider& provider, Halyx::ZNewDataEventArgs& args)
{}

void ZDataSet::OnFrameStarted(Halyx::IHalyx& root, Halyx::MeasurementEventArgs& args)
{}

void ZDataSet::OnFrameCompleted(Halyx::IHalyx& root, Halyx::MeasurementEventArgs& args)
{}

void ZDataSet::BeginScratchSegment()
{}

void ZDataSet::EndScratchSegment()
{}

void ZDataSet::CommitScratchSegment()
{}

void ZDataSet::SetPendingStartPoint(double time, double preSpan)
{}

void ZDataSet::OnPendingStartPointTimer(ZTimer& timer, ZTimerElapsedEventArgs& args)
{}

void ZDataSet::TrySettlePendingStartPoint()
{}

void ZDataSet::CommitPreview()
{}

void ZDataSet::FlushLiveData()
{}

void ZDataSet::TrimTrailingValues()
{}

uint32_t ZDataSet::KeepLiveValue(uint32_t index, const ZStoredValue& independentValue)
{ return 17; }

void ZDataSet::OnParameterValueChanged(ZData::IDataParameterControl& control, ZData::ZDataParameterValueChangedEventArgs& args)
{}
