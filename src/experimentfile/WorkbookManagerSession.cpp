/*
 * Ties the workbook to the running engine: it tells the engine bridge when the workbook is up,
 * keeps sensor sources alive until the workbook closes, and exports the data. While an export
 * runs, the exporter's progress notices update run and step counters held in members, and these
 * become a percentage sent as an engine event. A cancel request just sets a flag, which the next
 * progress notice hands to the exporter.
 */
#include "experimentfile/WorkbookManager.h"

#include "bridge/KorvoLibShim.h"
#include "core/constants/ExportTexts.h"
#include "core/page/RaiseEngineEvent.h"
#include "core/strings/ZLocalizedStrings.h"
#include "data/api/IRepository.h"
#include "data/export/ZDataExport.h"
#include "viewmodels/ViewModelHandler.h"

#include <QDebug>

#include <algorithm>

QUuid WorkbookManager::getSenseAndControlEUID() const
{
    const ViewModelHandler* handler = ViewModelHandler::GetInstance();
    return handler != nullptr ? handler->GetSenseAndControlViewModelID() : QUuid();
}

void WorkbookManager::onWorkbookInitialized()
{
    if (KorvoLibShim* shim = KorvoLibShim::GetInstance()) {
        shim->OnWorkbookInitialized();
    }
    // Sensor measurements stay while the workbook may show them, even when their sensor goes.
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        repository->SetKeepSensorSourcesAlive(true);
    }
}

void WorkbookManager::closeWorkbook()
{
    // The list points at data sources, so it is emptied before the repository is told it need not
    // keep them.
    mUnmatchedSensorMeasurements.clear();
    unsubscribeWorkbookEvents();
    if (ZData::IRepository* repository = ZData::GetRepository()) {
        repository->SetKeepSensorSourcesAlive(false);
    }
}

bool WorkbookManager::exportData(const std::string& filePath)
{
    if (filePath.empty()) {
        return false;
    }
    const QString fileName = QString::fromStdString(filePath);
    qDebug().noquote() << "WorkbookManager: Exporting data : File = " + fileName;
    ZDataExport exporter(2, true);
    // A cancel request left over from an earlier export must not stop this one.
    mExportCancelRequested = false;
    // The documents' titles and names in the language shown now.
    const ZLocalizedStrings* strings = ZLocalizedStrings::GetInstance();
    // The ids follow the order of the list, Title taking 31098 and PathName 31102, so reordering
    // the list would swap the texts.
    int stringId = 31098;
    for (const ExportText text : {ExportText::Title, ExportText::PointName, ExportText::DataPointsName,
                                  ExportText::RouteName, ExportText::PathName}) {
        SetExportText(text, strings->GetQString(stringId++));
    }
    const auto handler = MakeDelegate(this, &WorkbookManager::onExportProgress);
    exporter.mExportProgress.AddHandler(handler);
    const bool exported = exporter.ExportToFile(fileName, 2);
    exporter.mExportProgress.RemoveHandler(handler);
    return exported;
}

bool WorkbookManager::cancelExportData()
{
    // The answer is true whether or not an export is running.
    mExportCancelRequested = true;
    return true;
}

void WorkbookManager::onExportProgress(ZData::ZExportProgressEventArgs& args)
{
    if (mExportCancelRequested) {
        args.mCancel = true;
        return;
    }
    // An exporter that announces no runs or steps counts one, so no division is by zero; products
    // are taken in 64 bits so that large counts cannot wrap to zero either.
    const auto counted = [](int32_t count) { return static_cast<uint32_t>(std::max(count, 1)); };
    const auto runShare = [this] { return uint64_t{mExportRunsDone} * 100 / mExportRunCount; };
    // Steps fill the share of one run: with 4 runs of 50 steps, 10 steps give 1000 / 200 = 5, and
    // one finished run adds 25, which makes 30.
    const auto stepShare = [this](uint32_t steps) {
        return uint64_t{steps} * 100 / (uint64_t{mExportStepCount} * mExportRunCount);
    };
    // Stays 0 for a notice that matches no case below, and that 0 is still sent.
    uint64_t percent = 0;
    bool done = false;
    if (args.mPhase == 0) {
        switch (args.mAction) {
        case 0:
            mExportRunCount = counted(args.mCount);
            mExportRunsDone = 0;
            mExportStepCount = 1;
            mExportStepsDone = 0;
            break;
        case 1:
            mExportRunsDone = 0;
            break;
        case 2:
            // Extra notices cannot push the count, and with it the percentage, past the announced
            // runs.
            if (mExportRunsDone < mExportRunCount) {
                ++mExportRunsDone;
            }
            percent = runShare();
            break;
        case 3:
            mExportRunsDone = mExportRunCount;
            percent = 100;
            done = true;
            break;
        default:
            break;
        }
    } else if (args.mPhase == 1 || args.mPhase == 2) {
        switch (args.mAction) {
        case 0:
            // A run announces its steps: no progress to show yet.
            mExportStepCount = counted(args.mCount);
            mExportStepsDone = 0;
            return;
        case 1:
            mExportStepCount = counted(args.mCount);
            mExportStepsDone = 0;
            percent = runShare();
            break;
        case 2:
            if (mExportStepsDone < mExportStepCount) {
                ++mExportStepsDone;
            }
            percent = stepShare(mExportStepsDone) + runShare();
            break;
        case 3:
            mExportStepsDone = mExportStepCount;
            // Both shares round down: at the end of the last of 3 runs this gives 33 + 66 = 99,
            // and phase 0 brings the 100.
            percent = stepShare(mExportStepCount) + runShare();
            break;
        default:
            break;
        }
    }
    const ViewModelHandler* viewModels = ViewModelHandler::GetInstance();
    // The counters are already up to date here, so a missing receiver costs this event but not the
    // later percentages.
    if (viewModels == nullptr) {
        return;
    }
    RaiseEngineEvent(viewModels->GetExperimentControlViewModelID().toString(),
                     QStringLiteral("ExportDataProgressUpdate"),
                     QStringLiteral("percent:%1, done:%2, cancelled:false, error:false")
                         .arg(static_cast<qulonglong>(percent))
                         .arg(done ? 1 : 0));
}
