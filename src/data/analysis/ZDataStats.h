#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/format/ZNumberFormatter.h"
#include "core/stats/ZDataStatsResult.h"
#include "core/xml/ISavable.h"
#include "data/api/BundleEventArgs.h"
#include "data/api/DataSetEventArgs.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <memory>

class ZDataStatsCalculation;
class ZDataStatsCompleteArgs;
struct ZDataStatsPassFacts;

namespace ZData {
class IDataBundle;
class IDataRead;
class ZSelectionEventArgs;
class ZSelectionUpdatedEventArgs;
} // namespace ZData

// The descriptive statistics of one data input: minimum, maximum, mean, sample deviation, count, area
// against the bundle's other input and records examined. The input owns it; the computation runs on a
// worker (ZDataStatsCalculation) whose reports arrive on the thread that made it and are raised as the
// data read's statistics event. It follows the data read and the bundle: appended data continue the
// running sums, structural changes start again from record 0.
//
// A data set keeps the object read from a "Statistics" child of its element: nothing writes that
// child, and reading it marks the statistics complete.
class ZDataStats : public ISavable, public ZEventHandlerHost
{
public:
    ZDataStats();
    // Leaves the events it joined; then deletes the worker, which ends its thread first.
    ~ZDataStats() override;
    ZDataStats(const ZDataStats&) = delete;
    ZDataStats& operator=(const ZDataStats&) = delete;

    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    // The values (the input itself), its index in the bundle and the second coordinate (or null); none
    // is owned, and each must outlive the worker (DeleteCalculation first).
    void SetDataRead(ZData::IDataRead* dataRead, int32_t inputIndex, ZData::IDataRead* secondRead);
    ZData::IDataRead* GetSecondRead() const { return mSecondRead; }
    void AttachBundle(ZData::IDataBundle* bundle);
    // Kinds 0 and 1 start from record 0, 3 continues after appended records; others do nothing.
    void StartCalculation(int32_t kind, const QString& name);
    void EnsureCalculation(const QString& name);
    void GetResult(ZDataStatsResult& out) const;
    // Minimum and maximum over every stored value, then the whole list.
    void GetStatisticsWithRange(QList<ZPhysicalQuantity>& out);
    void RecalculateRange();
    void ResetStatistics();
    void PublishStatistics(const QList<ZPhysicalQuantity>& statistics, bool complete, int32_t percent);
    // True deletes the worker and keeps a new one from being made.
    void SetSuspended(bool on);
    bool IsSuspended() const { return mSuspended; }
    void DeleteCalculation();
    void HoldCalculation();
    void SetIncludeMarkedValues(bool on);

    bool IsComplete() const { return mComplete; }
    int32_t GetPercent() const { return mPercent; }
    ZDataStatsCalculation* GetCalculation() const { return mWorker.get(); }

    // On the thread that made the worker: one report.
    void OnCalculationComplete(const ZDataStatsCompleteArgs& args);
    // A thread without a message queue gets no reports handed over: the worker leaves its last one here,
    // and this publishes it on the owner's thread.
    void DeliverPendingReport();

    // Whole numbers: fixed decimals, none; the count slot is shown with it.
    static ZNumberFormatter& InitWholeNumberFormatter(ZNumberFormatter& storage);

private:
    bool HasWork() const;
    void FullStart(int32_t kind, const QString& name);
    void FullRecalculation() { FullStart(1, QString()); }
    void Continuation();
    // What the worker needs of the data set and the bundle, gathered here on the owner's thread.
    ZDataStatsPassFacts GatherFacts() const;
    void PassFactsToWorker();
    bool IsLive() const;
    void DropWorker(bool stopFirst);
    void FollowDataRead(bool on);
    void FollowBundle(bool on);
    void Unsubscribe();
    // The bundle's selection events, by their declaration order; see OnSelectionEvent.
    void OnSelectionEvent(int order, const ZData::ZSelectionEventArgs& args);

    void OnDataChanged(ZData::IDataRead& sender, ZData::ZDataChangedEventArgs& args);
    void OnRefreshStarted(ZData::IDataRead& sender);
    void OnRefreshFinished(ZData::IDataRead& sender);
    void OnBundleRemoved(ZData::IDataBundle& bundle, ZData::ZDataBundleDeletedEventArgs& args);
    void OnBundleContentChanged(ZData::IDataBundle& bundle, ZData::ZBundleDataChangedEventArgs& args);
    void OnInputUnitChanged(ZData::IDataBundle& bundle, ZData::ZInputUnitChangedEventArgs& args);
    void OnInputAdapterChanged(ZData::IDataBundle& bundle, ZData::ZInputAdapterChangedEventArgs& args);
    void OnInputDataSetDeleted(ZData::IDataBundle& bundle, ZData::ZInputDataSetDeletedEventArgs& args);
    void OnSelectionAdded(ZData::IDataBundle& bundle, ZData::ZSelectionEventArgs& args);
    void OnSelectionUpdated(ZData::IDataBundle& bundle, ZData::ZSelectionUpdatedEventArgs& args);
    void OnSelectionActivated(ZData::IDataBundle& bundle, ZData::ZSelectionEventArgs& args);
    void OnSelectionDeactivated(ZData::IDataBundle& bundle, ZData::ZSelectionEventArgs& args);
    void OnSelectionRemoved(ZData::IDataBundle& bundle, ZData::ZSelectionEventArgs& args);

    // The last report of a worker whose owner has no message queue; written on the worker.
    class Mailbox
    {
    public:
        void OnReport(const ZDataStatsCompleteArgs& args);
        bool Take(std::unique_ptr<ZDataStatsCompleteArgs>& out);
        // The statistics, complete flag and percent of the report waiting, if one is and its pass began
        // with at least that many requests.
        bool Peek(ZDataStatsResult& out, uint64_t fromRequest) const;

    private:
        mutable QMutex mMutex;
        std::unique_ptr<ZDataStatsCompleteArgs> mLatest;
    };

    QList<ZPhysicalQuantity> mStatistics;
    QList<ZPhysicalQuantity> mPreviousStatistics;
    Mailbox mMailbox;
    std::unique_ptr<ZDataStatsCalculation> mWorker;
    int32_t mPercent = 0;
    // The worker's request count after the last full start: reports of passes that began before it
    // describe the data as it was and are dropped. The count of the last report taken: a hold after it
    // is due only when nothing was requested since.
    uint64_t mFullRequest = 0;
    uint64_t mReportRequest = 0;
    bool mStarted = true;
    bool mComplete = false;
    ZData::IDataRead* mDataRead = nullptr;   // not owned
    ZData::IDataRead* mSecondRead = nullptr; // not owned
    int32_t mInputIndex = -1;
    ZData::IDataBundle* mBundle = nullptr; // not owned
    bool mHoldRequested = false;
    bool mKeepPrevious = false;
    bool mSuspended = false;
    bool mUserEntered = false;
    bool mPublishTwice = false;
    bool mIncludeMarked = false;
    QString mName;
    QUuid mSelectionId;
    QMutex mMutex; // serialises HoldCalculation
};
