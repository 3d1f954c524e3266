#pragma once

#include "core/events/ZEventArgs.h"

#include <QString>
#include <QUuid>

#include <cstdint>

// A required interface with outputs found no partner and its type may not be created (code 0).
class ZHardwareMatcherErrorEventArgs : public ZEventArgs
{
public:
    ZHardwareMatcherErrorEventArgs(int32_t code, int32_t interfaceType)
        : Code(code), InterfaceType(interfaceType)
    {
    }
    int32_t Code;
    int32_t InterfaceType;
};

// An interface was created in the hardware root for a required interface.
class ZHardwareMatcherCreateEventArgs : public ZEventArgs
{
public:
    ZHardwareMatcherCreateEventArgs(int32_t code, int32_t interfaceType, const QUuid& interfaceEUID)
        : Code(code), InterfaceType(interfaceType), InterfaceEUID(interfaceEUID)
    {
    }
    int32_t Code;
    int32_t InterfaceType;
    QUuid InterfaceEUID;
};

// A deriving importer gave something it imported a new name.
class ZHardwareMatcherRenameEventArgs : public ZEventArgs
{
public:
    ZHardwareMatcherRenameEventArgs(int32_t code, const QString& oldName, const QString& newName)
        : Code(code), OldName(oldName), NewName(newName)
    {
    }
    int32_t Code;
    QString OldName;
    QString NewName;
};
