#pragma once

#include "core/events/ZEventArgs.h"

#include <QDateTime>
#include <QString>
#include <QVector>

#include <cstdint>

namespace Halyx {

class IInterface;

// Arguments of the root's interface events. Interfaces are not owned; the arguments live on the
// raiser's stack for the raise only, and a query's answer is preset by the raiser and read back.

class InterfaceEventArgs : public ZEventArgs
{
public:
    explicit InterfaceEventArgs(IInterface* interface) : mInterface(interface) {}
    IInterface* mInterface;
};

// mRemovedSingly is false when the root removes interfaces wholesale (reset, shutdown).
class InterfaceRemovedEventArgs : public InterfaceEventArgs
{
public:
    InterfaceRemovedEventArgs(IInterface* interface, bool removedSingly)
        : InterfaceEventArgs(interface), mRemovedSingly(removedSingly)
    {
    }
    bool mRemovedSingly;
};

// A wireless interface changed its subtype (1 or 2).
class InterfaceSubtypeChangedEventArgs : public ZEventArgs
{
public:
    InterfaceSubtypeChangedEventArgs(IInterface* interface, int32_t oldSubtype, int32_t newSubtype)
        : mInterface(interface), mOldSubtype(oldSubtype), mNewSubtype(newSubtype)
    {
    }
    IInterface* mInterface;
    int32_t mOldSubtype;
    int32_t mNewSubtype;
};

// May this interface type be used? True unless the type is the computer's own sensors (23).
class InterfaceSupportQueryEventArgs : public ZEventArgs
{
public:
    explicit InterfaceSupportQueryEventArgs(int32_t interfaceType)
        : mInterfaceType(interfaceType), mSupported(interfaceType != 23)
    {
    }
    int32_t mInterfaceType;
    bool mSupported;
};

// Is the interface in use? A subscriber that uses it clears the flag.
class InterfaceQueryEventArgs : public InterfaceEventArgs
{
public:
    InterfaceQueryEventArgs(IInterface* interface, bool unused)
        : InterfaceEventArgs(interface), mUnused(unused)
    {
    }
    bool mUnused;
};

class InterfaceStateChangedEventArgs : public InterfaceEventArgs
{
public:
    InterfaceStateChangedEventArgs(IInterface* interface, bool state)
        : InterfaceEventArgs(interface), mState(state)
    {
    }
    bool mState;
};

class BatteryStatusChangedEventArgs : public InterfaceEventArgs
{
public:
    BatteryStatusChangedEventArgs(IInterface* interface, bool low) : InterfaceEventArgs(interface), mLow(low)
    {
    }
    bool mLow;
};

// Connect to a wireless sensor that holds logged data and harvest it? The answer is mConnect.
class ConnectAndHarvestDataQueryEventArgs : public InterfaceEventArgs
{
public:
    explicit ConnectAndHarvestDataQueryEventArgs(IInterface* interface) : InterfaceEventArgs(interface) {}
    bool mConnect = true;
    bool mHarvest = false;
    bool mAsked = false;
};

// Progress of a harvest; a handler may set mCancel to abort it.
class HarvestDataProgressEventArgs : public InterfaceEventArgs
{
public:
    HarvestDataProgressEventArgs(IInterface* interface, int32_t percent, bool done, bool failed)
        : InterfaceEventArgs(interface), mPercent(percent), mDone(done), mFailed(failed)
    {
    }
    int32_t mPercent; // -1 at the start
    bool mDone;
    bool mFailed;
    bool mCancel = false;
};

// 0 the program was stored, 1 the upload failed, 2 an empty program was stored, or the device's own.
class KorvocodeStatusChangedEventArgs : public InterfaceEventArgs
{
public:
    KorvocodeStatusChangedEventArgs(IInterface* interface, int32_t status)
        : InterfaceEventArgs(interface), mStatus(status)
    {
    }
    int32_t mStatus;
};

// Which candidate should a wireless device be matched to? A subscriber sets mSelection; below 0
// refuses the match.
class InterfaceMatchQueryEventArgs : public ZEventArgs
{
public:
    InterfaceMatchQueryEventArgs(int32_t type, int32_t subType, const QString& deviceName,
                                 const QVector<IInterface*>& candidates, bool queryFlag)
        : mType(type), mSubType(subType), mDeviceName(deviceName), mCandidates(candidates),
          mQueryFlag(queryFlag)
    {
    }
    int32_t mType;
    int32_t mSubType;
    QString mDeviceName;
    QVector<IInterface*> mCandidates;
    bool mQueryFlag;
    int32_t mSelection = -1;
};

// A placeholder found its device; mInterface is null when none was matched.
class InterfaceMatchCompleteEventArgs : public ZEventArgs
{
public:
    InterfaceMatchCompleteEventArgs(int32_t type, int32_t subType, const QString& deviceName,
                                    IInterface* interface)
        : mType(type), mSubType(subType), mDeviceName(deviceName), mInterface(interface)
    {
    }
    int32_t mType;
    int32_t mSubType;
    QString mDeviceName;
    IInterface* mInterface;
};

// The hardware matcher created an interface for a description it could not pair.
class InterfaceMatchFailedEventArgs : public ZEventArgs
{
public:
    InterfaceMatchFailedEventArgs(int32_t type, int32_t subType, const QString& typeName,
                                  IInterface* interface)
        : mType(type), mSubType(subType), mTypeName(typeName), mInterface(interface)
    {
    }
    int32_t mType;
    int32_t mSubType;
    QString mTypeName;
    IInterface* mInterface;
};

class ExpansionPortActivatedEventArgs : public InterfaceEventArgs
{
public:
    ExpansionPortActivatedEventArgs(IInterface* interface, bool active, bool accessoryPresent)
        : InterfaceEventArgs(interface), mActive(active), mAccessoryPresent(accessoryPresent)
    {
    }
    bool mActive;
    bool mAccessoryPresent;
};

// A melt-temperature apparatus reports a profile step (code 0-10) or asks for a prompt.
class MeltTempCommandEventArgs : public InterfaceEventArgs
{
public:
    MeltTempCommandEventArgs(IInterface* interface, int32_t command, int32_t step, int32_t value,
                             double realValue = 0.0)
        : InterfaceEventArgs(interface), mCommand(command), mStep(step), mValue(value), mRealValue(realValue)
    {
    }
    int32_t mCommand;
    int32_t mStep; // -1 for codes 6 to 10
    int32_t mValue;
    double mRealValue; // a set-point step's temperature
};

// A digital channel of an interface changed (the channel's ordinal within the interface).
class DigitalEventArgs : public InterfaceEventArgs
{
public:
    DigitalEventArgs(IInterface* interface, int32_t channelOrdinal, int32_t value)
        : InterfaceEventArgs(interface), mChannelOrdinal(channelOrdinal), mValue(value)
    {
    }
    int32_t mChannelOrdinal;
    int32_t mValue;
};

// Should the data logged on the device be downloaded? The answer is mDownloadData; mRunOption is handed
// on to every run the download starts.
class DownloadLoggedDataQueryArgs : public InterfaceEventArgs
{
public:
    explicit DownloadLoggedDataQueryArgs(IInterface* interface) : InterfaceEventArgs(interface) {}
    bool mDownloadData = false;
    bool mRunOption = false;
    bool mExtraOption = false;
};

// A logged run begins: when the device recorded it, in local time.
class StartLoggedDataRunArgs : public InterfaceEventArgs
{
public:
    using InterfaceEventArgs::InterfaceEventArgs;
    QDateTime mStartTime;
    QDateTime mEndTime;
    bool mRunOption = false;
};

class EndLoggedDataRunArgs : public InterfaceEventArgs
{
public:
    using InterfaceEventArgs::InterfaceEventArgs;
};

// Every wireless interface finished the time synchronisation the root started.
class BLETimeSynceEventArgs : public ZEventArgs
{
};

class ComputerInterfaceRemovedEventArgs : public ZEventArgs
{
};

} // namespace Halyx
