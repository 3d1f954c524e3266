#pragma once

#include "core/events/ZEventArgs.h"
#include "core/ids/ZDataToken.h"
#include "data/api/DataSourceEventArgs.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <utility>
#include <vector>

namespace ZData {

class IDataSource;

// A source was added to the repository's list (also the argument of DataSourceUndeleted, through
// ZDataSourceUndeletedEventArgs).
class ZDataSourceEventArgs : public ZEventArgs
{
public:
    explicit ZDataSourceEventArgs(IDataSource* source) : mSource(source) {}
    IDataSource* mSource; // not owned
};

// One source took the place of another; the name is the replacement's name as shown.
class ZDataSourceReplacedEventArgs : public ZEventArgs
{
public:
    ZDataSourceReplacedEventArgs(const QUuid& replacedID, const QUuid& replacementID, uint32_t flags,
                                 QString name)
        : mReplacedID(replacedID), mReplacementID(replacementID), mFlags(flags), mName(std::move(name))
    {
    }
    QUuid mReplacedID;
    QUuid mReplacementID;
    uint32_t mFlags;
    QString mName;
};

// A collection began, continued or ended.
class DataCollectionEventArgs : public ZEventArgs
{
public:
    DataCollectionEventArgs(int32_t state, int32_t previousState, double startTime, bool startFlag,
                            const QUuid& runID, bool continued)
        : mState(state), mPreviousState(previousState), mStartTime(startTime), mStartFlag(startFlag),
          mRunID(runID), mContinued(continued)
    {
    }
    int32_t mState;
    int32_t mPreviousState;
    double mStartTime;
    bool mStartFlag;
    QUuid mRunID;
    // Set only when a run is continued.
    bool mContinued;
};

// The sources whose values are kept by hand changed.
class ManualSamplingTargetsChangedEventArgs : public ZEventArgs
{
public:
    ManualSamplingTargetsChangedEventArgs(std::vector<ZDataToken> previous, std::vector<ZDataToken> current)
        : mPrevious(std::move(previous)), mCurrent(std::move(current))
    {
    }
    std::vector<ZDataToken> mPrevious;
    std::vector<ZDataToken> mCurrent;
};

// A failure of the repository that the engine reports; 1 is a storage that cannot grow.
class RepositoryErrorEventArgs : public ZEventArgs
{
public:
    explicit RepositoryErrorEventArgs(uint64_t code) : mCode(code) {}
    uint64_t mCode;
};

// A trial was added, is being or was deleted, was restored or became the current one.
class TrialEventArgs : public ZEventArgs
{
public:
    TrialEventArgs(const QUuid& trialID, int32_t trialNumber, uint64_t value, bool keepForUndo)
        : mTrialID(trialID), mTrialNumber(trialNumber), mValue(value), mKeepForUndo(keepForUndo)
    {
    }
    QUuid mTrialID;
    int32_t mTrialNumber;
    uint64_t mValue;
    // For the deletion events: whether the deletion can be undone.
    bool mKeepForUndo;
};

// A run moved from one trial to another.
class ZRunMovedToTrialEventArgs : public ZEventArgs
{
public:
    ZRunMovedToTrialEventArgs(int32_t runNumber, int32_t previousTrialNumber, int32_t trialNumber)
        : mRunNumber(runNumber), mPreviousTrialNumber(previousTrialNumber), mTrialNumber(trialNumber)
    {
    }
    int32_t mRunNumber;
    int32_t mPreviousTrialNumber;
    int32_t mTrialNumber;
};

} // namespace ZData
