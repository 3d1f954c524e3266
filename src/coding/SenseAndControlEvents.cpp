#include "coding/SenseAndControlViewModel.h"

void SenseAndControlViewModel::OnDataSourceAdded(ZData::IRepository& /*repository*/,
                                                 ZData::ZDataSourceEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnDataSourceDeleted(ZData::IRepository& /*repository*/,
                                                   ZData::ZDataSourceDeletedEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnNameChanged(ZData::IDataSource& /*source*/,
                                             ZData::ZNameChangedEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnDataSourceChanged(ZData::IDataSource& /*source*/) {}

void SenseAndControlViewModel::OnUnitChanged(ZData::IDataSource& /*source*/,
                                             ZData::ZUnitChangedEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnDataSetUndeleted(ZData::IDataMeasurement& /*measurement*/,
                                                  ZData::ZDataSetUndeletedEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnDataSetRenamed(ZData::IDataMeasurement& /*measurement*/,
                                                ZData::ZDataSetUndeletedEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnInterfaceAdded(Halyx::IHalyx& /*root*/, Halyx::InterfaceEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnInterfaceRemoved(Halyx::IHalyx& /*root*/,
                                                  Halyx::InterfaceRemovedEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnInterfaceConnected(Halyx::IHalyx& /*root*/,
                                                    Halyx::InterfaceEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnInterfaceDisconnected(Halyx::IHalyx& /*root*/,
                                                       Halyx::InterfaceEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnInterfaceRenamed(Halyx::IHalyx& /*root*/,
                                                  Halyx::InterfaceEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnKorvocodeStatusChanged(Halyx::IHalyx& /*root*/,
                                                        Halyx::KorvocodeStatusChangedEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnSensorAdded(Halyx::IHalyx& /*root*/, Halyx::SensorEventArgs& /*args*/) {}

void SenseAndControlViewModel::OnSensorRemoved(Halyx::IHalyx& /*root*/, Halyx::SensorEventArgs& /*args*/) {}

void SenseAndControlViewModel::OnSensorUpdated(Halyx::IHalyx& /*root*/, Halyx::SensorEventArgs& /*args*/) {}

void SenseAndControlViewModel::OnSensorRenamed(Halyx::IHalyx& /*root*/, Halyx::SensorEventArgs& /*args*/) {}

void SenseAndControlViewModel::OnSensorTurnedOn(Halyx::IHalyx& /*root*/, Halyx::SensorEventArgs& /*args*/) {}

void SenseAndControlViewModel::OnSensorTurnedOff(Halyx::IHalyx& /*root*/, Halyx::SensorEventArgs& /*args*/) {}

void SenseAndControlViewModel::OnOutputAdded(Halyx::IOutput& /*output*/,
                                             Halyx::OutputChangedEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnOutputRemoved(Halyx::IOutput& /*output*/,
                                               Halyx::OutputChangedEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnOutputRenamed(Halyx::IOutput& /*output*/,
                                               Halyx::OutputChangedEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnAccessoryAdded(Halyx::IHalyx& /*root*/,
                                                Halyx::AccessoryChangedEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnAccessoryRemoved(Halyx::IHalyx& /*root*/,
                                                  Halyx::AccessoryChangedEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnAccessoryRenamed(Halyx::IHalyx& /*root*/,
                                                  Halyx::AccessoryChangedEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnImportError(ZHardwareMatcher& /*matcher*/,
                                             const ZHardwareMatcherErrorEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnImportRename(ZHardwareMatcher& /*matcher*/,
                                              const ZHardwareMatcherRenameEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnDataSetAdded(ZData::IDataMeasurement& /*measurement*/,
                                              ZData::ZDataSetAddedEventArgs& /*args*/)
{
}

void SenseAndControlViewModel::OnDataSetDeleted(ZData::IDataMeasurement& /*measurement*/,
                                                ZData::ZDataSetDeletedEventArgs& /*args*/)
{
}
