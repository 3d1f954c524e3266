// Stub: replaced by the implementation.
#include "data/sets/ZDataSet.h"

int ZDataSet::FindIndexOfIndependentValue(const ZStoredValue& x, bool full) const
{ return -1; }

int ZDataSet::FindIndex(const ZStoredValue& x, bool roundUp, bool mustExist, bool full) const
{ return -1; }

void ZDataSet::AttachReplayControl(ZData::IDataReplayControl* control)
{}

void ZDataSet::DetachReplayControl()
{}

void ZDataSet::OnReplayTimeUpdated(ZData::IDataReplayControl& control, ZData::ZDataReplayTimeUpdatedEventArgs& args)
{}

void ZDataSet::RecountReplayView()
{}

void ZDataSet::ResetReplayTime()
{}
