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

void SimulatedBalance::SetDisplay(const QString& line)
{
    QMutexLocker locker(&mLock);
    mDisplay = line;
}

bool SimulatedBalance::SendDisplayLine()
{
    QByteArray bytes;
    {
        QMutexLocker locker(&mLock);
        bytes = mDisplay.toLatin1() + "\r\n";
    }
    return SendRaw(bytes);
}

bool SimulatedBalance::SendRaw(const QByteArray& bytes)
{
    QMutexLocker locker(&mLock);
    return mLine != nullptr && mLine->Send(bytes);
}

QStringList SimulatedBalance::Commands() const
{
    QMutexLocker locker(&mLock);
    return mCommands;
}

QByteArray SimulatedBalance::Terminators() const
{
    QMutexLocker locker(&mLock);
    return mTerminators;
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
        QMutexLocker locker(&mLock);
        for (const char byte : bytes) {
            if (byte != '\r' && byte != '\n') {
                mPending.append(byte);
                continue;
            }
            mTerminators.append(byte);
            if (mPending.isEmpty()) {
                continue;
            }
            const QString command = QString::fromLatin1(mPending);
            mPending.clear();
            mCommands.append(command);
            if (command == QLatin1String("P") && !mSilent) {
                mLine->Send(mDisplay.toLatin1() + "\r\n");
            }
        }
    }
}
