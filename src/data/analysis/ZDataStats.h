#pragma once

#include "core/events/ZEventHandlerHost.h"
#include "core/stats/ZDataStatsResult.h"
#include "core/xml/ISavable.h"
#include "data/api/DataSetEventArgs.h"

#include <QString>

#include <cstdint>

namespace ZData {
class IDataBundle;
class IDataRead;
} // namespace ZData

// Statistics of a reader's values. A data set keeps the object read from a "Statistics" child of
// its element: nothing writes that child, and reading it marks the statistics complete.
//
// Least form: a calculation runs at once on the caller's thread, over the attached reader's values,
// and gives the minimum and the maximum; the result is told through the reader's statistics event. A
// held calculation stays as it is until the data change or a calculation is asked for.
class ZDataStats : public ISavable, public ZEventHandlerHost
{
public:
    ZDataStats() = default;
    ~ZDataStats() override;
    ZDataStats(const ZDataStats&) = delete;
    ZDataStats& operator=(const ZDataStats&) = delete;

    bool Save(QDomElement& element) override;
    bool Open(const QDomElement& element) override;

    bool IsComplete() const { return mComplete; }
    int GetPercent() const { return mPercent; }

    // Follows the reader's data (not owned; it must outlive the attachment or detach by Attach(null)).
    void Attach(ZData::IDataRead* reader, int32_t inputIndex, ZData::IDataRead* partner);
    void SetBundle(ZData::IDataBundle* bundle) { mBundle = bundle; }
    void SetOption(int32_t option) { mOption = option; }
    int32_t GetOption() const { return mOption; }
    // True stops the calculation and keeps a new one from starting.
    void SetSuspended(bool suspended);
    bool IsSuspended() const { return mSuspended; }
    void Start(int32_t kind, const QString& name);
    void Stop();
    void RequestCalculation();
    // A complete calculation stays as it is: it is not run again for the same data.
    void HoldCalculation();
    bool IsHeld() const { return mHeld; }
    // The statistics list, the complete flag and the progress.
    void CopyResult(ZDataStatsResult& result) const;
    bool HasCompleteResult() const { return mComplete && mStarted; }
    // How many calculations ran since the attachment.
    uint32_t GetCalculationCount() const { return mCalculations; }

private:
    void Calculate();
    void OnReaderDataChanged(ZData::IDataRead& reader, ZData::ZDataChangedEventArgs& args);
    void Detach();

    bool mComplete = false;
    int mPercent = 0;
    ZData::IDataRead* mReader = nullptr;   // not owned
    ZData::IDataRead* mPartner = nullptr;  // not owned
    ZData::IDataBundle* mBundle = nullptr; // not owned
    int32_t mInputIndex = 0;
    int32_t mOption = 0;
    bool mSuspended = false;
    bool mStarted = false;
    bool mHeld = false;
    bool mCalculating = false;
    bool mPending = false;
    uint32_t mCalculations = 0;
    QString mName;
    ZDataStatsResult mResult;
};
