// What the bundle does when its inputs change, and the alignment reset.
#include "data/bundles/ZDataBundle.h"

void ZDataBundle::OnInputDataSetAdded(ZDataInput&, ZData::ZDataSetAddedEventArgs&) {}
void ZDataBundle::OnInputDataSetDeleted(ZDataInput&, ZData::ZDataSetDeletedEventArgs&) {}
void ZDataBundle::OnInputUnitChanged(ZDataInput&, ZData::ZUnitChangedEventArgs&) {}
void ZDataBundle::OnInputDataSourceDeleted(ZDataInput&, ZData::ZDataSourceDeletedEventArgs&) {}
void ZDataBundle::OnInputDataSourceTypeChanging(ZDataInput&, ZData::ZDataSourceTypeChangingArgs&) {}
void ZDataBundle::OnInputDataChanged(ZDataInput&, ZData::ZDataChangedEventArgs&) {}
void ZDataBundle::OnInputDataChangedUnaligned(ZDataInput&, ZData::ZDataChangedEventArgs&) {}
void ZDataBundle::OnInputScratchBegun(ZDataInput&, ZData::IDataRead&) {}
void ZDataBundle::OnInputScratchEnded(ZDataInput&, ZData::IDataRead&) {}
void ZDataBundle::OnInputDataTypeChanged(ZDataInput&, ZData::ZDataTypeChangedEventArgs&) {}
void ZDataBundle::OnInputStatsChanged(ZDataInput&, ZData::ZDataStatsEventArgs& args)
{
    RaiseDataStats(args);
}
void ZDataBundle::OnInputNumberFormatterChanged(ZDataInput&,
                                                ZData::ZInputNumberFormatterChangedEventArgs& args)
{
    RaiseInputNumberFormatterChanged(args);
}
void ZDataBundle::OnInputSingletonValueChanged(ZDataInput&) {}
void ZDataBundle::OnInputIndependentVariableTypeChanged(ZDataInput&,
                                                        ZData::ZIndependentVariableTypeChangedEventArgs&)
{
}
void ZDataBundle::OnInputErrorOptionsChanged(ZDataInput&, ZData::ZErrorOptionsChangedEventArgs& args)
{
    RaiseErrorOptionsChanged(args);
}
void ZDataBundle::GetIndependentMeasurements(std::vector<ZData::IIndependentMeasurement*>&) {}
void ZDataBundle::ResetAlignment(int32_t, int32_t, bool) {}
