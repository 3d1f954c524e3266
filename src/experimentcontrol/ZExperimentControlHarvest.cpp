// Harvesting: the data interfaces logged on their own is downloaded into a new run, or, when it was
// imported already, only given its run.
#include "experimentcontrol/ZExperimentControl.h"

#include "core/namespaces/ZNamespaceFactory.h"
#include "data/api/IRepositoryRunControl.h"
#include "data/repository/ZDataRepository.h"
#include "hardware/api/IHalyx.h"
#include "hardware/api/InterfaceEventArgs.h"

#include <QDebug>

using namespace ExperimentControls;

namespace {

ZData::IRepositoryRunControl* RunControl()
{
    ZDataRepository* repository = ZDataRepository::GetInstance();
    return repository != nullptr ? repository->GetRunControl() : nullptr;
}

QList<Halyx::ISensor*> ListOf(const QVector<Halyx::ISensor*>& items)
{
    return QList<Halyx::ISensor*>(items.begin(), items.end());
}

} // namespace

// The new run's id goes out through id. Success is read from mCurrentRunId, which is nulled up
// front and passed to SetCurrentRun only when the data arrived, so a failed export does not show
// the previous run as a result.
bool ZExperimentControl::StartHarvestingData(const QVector<Halyx::ISensor*>& items, ZNumberedObjectID& id,
                                             bool imported)
{
    // Imported data needs no sampling, so only a real download has to pass CanStartRecording.
    if (!imported && !CanStartRecording()) {
        return false;
    }
    mCurrentRunId = GetNullNumberedObjectID();
    mStartedByCondition = false;
    // Must be filled before the export: OnDownloadLoggedDataQuery agrees to a download only while
    // this list has entries.
    mHarvestList = items;
    id = AllocateRunId();
    const QString name = Namespaces::ZNamespaceFactory::GetInstance()->GetDefaultName(id);
    ZData::IRepositoryRunControl* runs = RunControl();
    Halyx::IHalyx* root = Halyx::GetHalyx();
    bool success = true;
    // The data is already here, so the run is opened for these sensors and closed at once, with no
    // call to the root.
    if (imported) {
        if (runs != nullptr) {
            runs->BeginManualSensorRun(ListOf(mHarvestList), id.GetNumber(), name);
            runs->EndCollection();
        }
    } else {
        if (runs != nullptr) {
            runs->BeginSensorRun(ListOf(mHarvestList), id.GetNumber(), name);
        }
        if (root != nullptr) {
            root->SetMeasurementOption(false);
        }
        // A missing root counts as a failed export, and the run allocated above is then deleted.
        // The measurement option and the collection are put back on both outcomes.
        success = root != nullptr && root->ExportLoggedData(mHarvestList, false);
        if (!success) {
            DeleteRun(id, false, 4, QUuid());
        }
        if (root != nullptr) {
            root->SetMeasurementOption(true);
        }
        if (runs != nullptr) {
            runs->EndCollection();
        }
        qDebug().noquote() << "ZExperimentControl::StartHarvestingData Harvesting complete.";
    }
    mHarvestList.clear();
    if (success) {
        // Handlers of RunCreated are called before the run is handed to SetCurrentRun.
        RaiseRunEvent(RunCreated, id.GetNumber());
        SetCurrentRun(id);
    }
    return mCurrentRunId.GetNumber() != GetNullNumberedObjectID().GetNumber();
}

// Exports for whatever mHarvestList already holds. The collection is ended, the list emptied and
// Stop called even when the export fails; the caller learns of that from the result, 5 instead of
// 0.
int32_t ZExperimentControl::StartHarvesting()
{
    mLastHardwareResult = 0;
    Halyx::IHalyx* root = Halyx::GetHalyx();
    if (root == nullptr || !root->ExportLoggedData(mHarvestList, false)) {
        mLastHardwareResult = 5;
    }
    if (ZData::IRepositoryRunControl* runs = RunControl()) {
        runs->EndCollection();
    }
    qDebug().noquote() << "ZExperimentControl::StartHarvesting Harvesting complete.";
    mHarvestList.clear();
    Stop();
    return mLastHardwareResult;
}

void ZExperimentControl::OnDownloadLoggedDataQuery(Halyx::IHalyx&, Halyx::DownloadLoggedDataQueryArgs& args)
{
    // Outside a harvest the arguments stay untouched, leaving the decision to the root and its
    // other listeners.
    if (mHarvestList.isEmpty()) {
        return;
    }
    args.mDownloadData = true;
    qDebug().noquote()
        << "ZExperimentControl::OnDownloadLoggedDataQuery Harvesting started event, e.mDownloadData = true";
}
