#include "experimentfile/WorkbookManager.h"

bool WorkbookManager::setPageLoading(bool loading)
{
    mPageLoading = loading;
    return true;
}

void WorkbookManager::runMatchingPass() {}

void WorkbookManager::onPassTimer(ZTimer&, ZTimerElapsedEventArgs&) {}

void WorkbookManager::onDataSourceRestored(ZData::IRepository&, ZData::ZDataSourceEventArgs&) {}

void WorkbookManager::onDataSourceDeleted(ZData::IRepository&, ZData::ZDataSourceDeletedEventArgs&) {}

void WorkbookManager::onMeasurementAdded(Halyx::IHalyx&, Halyx::MeasurementAddedEventArgs&) {}

void WorkbookManager::onMeasurementChanged(Halyx::IHalyx&, Halyx::MeasurementEventArgs&) {}

void WorkbookManager::subscribeDataSourceDeleted() {}

void WorkbookManager::subscribeHardwareEvents() {}

void WorkbookManager::unsubscribeWorkbookEvents() {}
