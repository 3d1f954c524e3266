#include "SimulatedBalance.h"

#include <QMutexLocker>

#include <chrono>

SimulatedBalance::SimulatedBalance(const QString& folder, const QString& name)
    : mLine(std::make_unique<PseudoTerminal>(folder, name))
{
    if (mLine->IsValid()) {
        mListener = std::thread([this] { Listen(); });
    }
}

SimulatedBalance::~SimulatedBalance()
{
    mStop = true;
    if (mListener.joinable()) {
        mListener.join();
    }
}

bool SimulatedBalance::SendDisplayLine()
{
    return SendRaw(mProtocol.DisplayLine());
}

bool SimulatedBalance::SendRaw(const QByteArray& bytes)
{
    QMutexLocker locker(&mLock);
    return mLine != nullptr && mLine->Send(bytes);
}

bool SimulatedBalance::LineSettings(unsigned& baud, unsigned& stopBits) const
{
    QMutexLocker locker(&mLock);
    return mLine != nullptr && mLine->LineSettings(baud, stopBits);
}

void SimulatedBalance::Unplug()
{
    mStop = true;
    if (mListener.joinable()) {
        mListener.join();
    }
    QMutexLocker locker(&mLock);
    mLine->HangUp();
}

// Commands end with CR (the older adapter) or CR LF; a print request is answered at once.
void SimulatedBalance::Listen()
{
    while (!mStop) {
        const QByteArray bytes = mLine->Receive(20);
        if (bytes.isEmpty()) {
            // A line no port has opened yet reads as hung up at once: do not spin on it.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            continue;
        }
        const QByteArray reply = mProtocol.Receive(bytes);
        if (!reply.isEmpty()) {
            QMutexLocker locker(&mLock);
            mLine->Send(reply);
        }
    }
}
