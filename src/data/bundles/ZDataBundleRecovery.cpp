// Inputs brought back when a deletion is undone.
#include "data/bundles/ZDataBundle.h"

void ZDataBundle::OnDataSetUndeleted(ZRecoverableDataListener&, ZData::ZDataSetUndeletedEventArgs&) {}
void ZDataBundle::OnDataSetDeleted(ZRecoverableDataListener&, ZData::ZDataSetDeletedEventArgs&) {}
void ZDataBundle::OnDataSourceUndeleted(ZRecoverableDataListener&, ZData::ZDataSourceUndeletedEventArgs&) {}
void ZDataBundle::OnDataSourceDeleted(ZRecoverableDataListener&, ZData::ZDataSourceDeletedEventArgs&) {}
void ZDataBundle::OnDataSourceTypeChanged(ZRecoverableDataListener&, ZData::ZDataSourceTypeChangingArgs&) {}
void ZDataBundle::OnUnitChanged(ZRecoverableDataListener&, ZData::ZUnitChangedEventArgs&) {}
void ZDataBundle::OnListenerInvalidated(ZRecoverableDataListener&, ZData::ZDataSourceDeletedEventArgs&) {}
void ZDataBundle::CreateRecoveryListener(int32_t, ZDataInput&, ZEventArgs&) {}
