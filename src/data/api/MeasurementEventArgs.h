#pragma once

#include "core/events/ZEventArgs.h"

#include <QUuid>

#include <cstdint>

namespace ZData {

class IDataInfo;
class ITrialInfo;

// The measurement's answer to GetDataSetsTrackRuns changed to the value carried.
class ZDataSetsTrackRunsChangedEventArgs : public ZEventArgs
{
public:
    explicit ZDataSetsTrackRunsChangedEventArgs(bool tracksRuns) : mTracksRuns(tracksRuns) {}
    bool mTracksRuns;
};

// The one value of a run's (group 1) or a trial's (group 2048) data set changed.
class ZDataSetSingletonValueChangedEventArgs : public ZEventArgs
{
public:
    ZDataSetSingletonValueChangedEventArgs(const QUuid& id, int32_t dataGroup, uint32_t number,
                                           IDataInfo* info, ITrialInfo* trialInfo)
        : mID(id), mDataGroup(dataGroup), mNumber(number), mDataInfo(info), mTrialInfo(trialInfo)
    {
    }
    QUuid mID;
    int32_t mDataGroup;
    // The run number or the trial number.
    uint32_t mNumber;
    IDataInfo* mDataInfo;   // not owned
    ITrialInfo* mTrialInfo; // not owned; null for a run
};

// Independent-variable types: 1 time, 2 index, 6 wavelength, 7 run parameter, 8 trial parameter.
class ZIndependentVariableTypeChangedEventArgs : public ZEventArgs
{
public:
    ZIndependentVariableTypeChangedEventArgs(int32_t oldType, int32_t newType)
        : mOldType(oldType), mNewType(newType)
    {
    }
    int32_t mOldType;
    int32_t mNewType;
};

// The data type of a user-entered measurement moved: 1 numbers, 2 text.
class ZDataTypeChangedEventArgs : public ZEventArgs
{
public:
    ZDataTypeChangedEventArgs(int32_t oldType, int32_t newType) : mOldType(oldType), mNewType(newType) {}
    int32_t mOldType;
    int32_t mNewType;
};

} // namespace ZData
