#pragma once

#include "core/events/ZEventArgs.h"

#include <QString>

#include <cstdint>

namespace Halyx {

class IHardwareAccessory;
class IInterface;
class IInterfaceChannel;
class IOutput;

// Arguments of the root's channel, output and accessory events. Nothing they point to is owned.

class ChannelEventArgs : public ZEventArgs
{
public:
    explicit ChannelEventArgs(IInterfaceChannel* channel) : mChannel(channel) {}
    IInterfaceChannel* mChannel;
};

class ProbeEventArgs : public ChannelEventArgs
{
public:
    ProbeEventArgs(int32_t probeType, IInterfaceChannel* channel)
        : ChannelEventArgs(channel), mProbeType(probeType)
    {
    }
    int32_t mProbeType;
};

class SensorClearedEventArgs : public ZEventArgs
{
};

class ChannelSwappedEventArgs : public ZEventArgs
{
public:
    ChannelSwappedEventArgs(IInterfaceChannel* from, IInterfaceChannel* to) : mFrom(from), mTo(to) {}
    IInterfaceChannel* mFrom;
    IInterfaceChannel* mTo;
};

// Raised with the output as sender. For OutputAdded and OutputRemoved mFromInterface is true when an
// interface or accessory announces the output, false when an interface channel does; for
// OutputSettingsChanged it is whether the output is now on.
class OutputChangedEventArgs : public ZEventArgs
{
public:
    OutputChangedEventArgs(IInterface* interface, bool fromInterface)
        : mInterface(interface), mFromInterface(fromInterface)
    {
    }
    IInterface* mInterface;
    bool mFromInterface;
};

class OutputNameChangedEventArgs : public ZEventArgs
{
public:
    OutputNameChangedEventArgs(IOutput* output, const QString& newName, const QString& oldName)
        : mOutput(output), mNewName(newName), mOldName(oldName)
    {
    }
    IOutput* mOutput;
    QString mNewName;
    QString mOldName;
};

// Is the output in use? A subscriber that uses it clears the flag.
class OutputQueryEventArgs : public ZEventArgs
{
public:
    OutputQueryEventArgs(IOutput* output, bool unused) : mOutput(output), mUnused(unused) {}
    IOutput* mOutput;
    bool mUnused;
};

// The interface that hosts the accessory (its qualifier renames the accessory) and the accessory kind.
class AccessoryChangedEventArgs : public ZEventArgs
{
public:
    AccessoryChangedEventArgs(IInterface* interface, int32_t accessoryType)
        : mInterface(interface), mAccessoryType(accessoryType)
    {
    }
    IInterface* mInterface;
    int32_t mAccessoryType;
};

// Is the accessory in use? A subscriber that uses it clears the flag.
class AccessoryQueryEventArgs : public ZEventArgs
{
public:
    AccessoryQueryEventArgs(IInterface* interface, int32_t accessoryType, bool unused)
        : mInterface(interface), mAccessoryType(accessoryType), mUnused(unused)
    {
    }
    IInterface* mInterface;
    int32_t mAccessoryType;
    bool mUnused;
};

} // namespace Halyx
