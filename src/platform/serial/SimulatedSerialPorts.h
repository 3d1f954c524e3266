#pragma once

#include "platform/serial/LinuxSerialPorts.h"

#include <QMutex>
#include <QMutexLocker>

// Serial ports that a test plugs in and pulls out; lines open as terminals in the test's folder
// (pseudo terminals linked there under plain names).
class SimulatedSerialPorts : public ISerialPorts
{
public:
    explicit SimulatedSerialPorts(QString deviceFolder = QString()) : mFolder(std::move(deviceFolder)) {}

    void Plug(const QString& name, const QString& hardwareId)
    {
        QMutexLocker locker(&mLock);
        mPorts.append({name, hardwareId});
    }
    void Unplug(const QString& name)
    {
        QMutexLocker locker(&mLock);
        for (int i = mPorts.size() - 1; i >= 0; --i) {
            if (mPorts[i].name == name) {
                mPorts.remove(i);
            }
        }
    }

    QVector<SerialPortDescription> ListPorts() const override
    {
        QMutexLocker locker(&mLock);
        return mPorts;
    }
    std::unique_ptr<ISerialLine> NewLine() override { return NewTerminalLine(mFolder); }

private:
    mutable QMutex mLock;
    QVector<SerialPortDescription> mPorts;
    QString mFolder;
};
