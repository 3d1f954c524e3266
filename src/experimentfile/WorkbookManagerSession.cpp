#include "experimentfile/WorkbookManager.h"

#include "data/analysis/ZDataExport.h"

#include <QDebug>

#include <algorithm>

QUuid WorkbookManager::getSenseAndControlEUID() const
{
    // The sense-and-control view model comes with the view-model registry; until then there is none.
    return QUuid();
}

namespace {

// Turns the exporter's progress into a percentage for the log and carries the user's cancel into it.
class ExportProgress : public ZEventHandlerHost
{
public:
    explicit ExportProgress(const WorkbookManager& manager) : mManager(manager) {}
    void OnProgress(ZData::ZExportProgressEventArgs& args)
    {
        if (args.mPhase == 0) {
            if (args.mAction == 0)
                mOuterTotal = std::max(args.mCount, 1);
            else if (args.mAction == 2)
                ++mOuterDone;
            else if (args.mAction == 3)
                mOuterDone = mOuterTotal;
        } else if (args.mAction == 0 || args.mAction == 1) {
            mInnerTotal = std::max(args.mCount, 1);
            mInnerDone = 0;
        } else if (args.mAction == 2) {
            ++mInnerDone;
        }
        const int inner = mInnerTotal > 0 ? std::min(mInnerDone * 100 / mInnerTotal, 100) : 0;
        const int percent = std::min((mOuterDone * 100 + inner) / std::max(mOuterTotal, 1), 100);
        if (percent != mLastPercent) {
            mLastPercent = percent;
            qDebug().noquote() << QStringLiteral("percent:%1, done:%2, cancelled:false, error:false")
                                      .arg(percent)
                                      .arg(percent >= 100 ? QStringLiteral("true") : QStringLiteral("false"));
        }
        if (mManager.IsExportCancelRequested())
            args.mCancel = true;
    }

private:
    const WorkbookManager& mManager;
    int mOuterTotal = 1;
    int mOuterDone = 0;
    int mInnerTotal = 0;
    int mInnerDone = 0;
    int mLastPercent = -1;
};

} // namespace

bool WorkbookManager::exportData(const std::string& filePath)
{
    const QString fileName = QString::fromStdString(filePath);
    qDebug().noquote() << "WorkbookManager: Exporting data : File = " + fileName;
    if (fileName.isEmpty())
        return false;
    mExportCancelRequested = false;
    ZDataExport exporter(2, true);
    ExportProgress progress(*this);
    const auto handler = MakeDelegate(&progress, &ExportProgress::OnProgress);
    exporter.mExportProgress.AddHandler(handler);
    const bool exported = exporter.ExportToFile(fileName, 2);
    exporter.mExportProgress.RemoveHandler(handler);
    return exported;
}

bool WorkbookManager::cancelExportData()
{
    mExportCancelRequested = true;
    return true;
}

void WorkbookManager::onExportProgress(ZData::ZExportProgressEventArgs& args)
{
    if (mExportCancelRequested) {
        args.mCancel = true;
    }
}

void WorkbookManager::onWorkbookInitialized() {}

void WorkbookManager::closeWorkbook() {}
