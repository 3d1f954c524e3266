/*
 * Assembles commands byte by byte and answers them, all under one lock, so a display change cannot
 * land in the middle of a reply. An unfinished command waits in mPending for the next Receive.
 */
#include "SimulatedBalanceProtocol.h"

#include <QMutexLocker>

void SimulatedBalanceProtocol::SetDisplay(const QString& line)
{
    QMutexLocker locker(&mLock);
    mDisplay = line;
}

QByteArray SimulatedBalanceProtocol::DisplayLine() const
{
    QMutexLocker locker(&mLock);
    return mDisplay.toLatin1() + "\r\n";
}

QByteArray SimulatedBalanceProtocol::Receive(const QByteArray& bytes)
{
    QMutexLocker locker(&mLock);
    QByteArray reply;
    for (const char byte : bytes) {
        if (byte != '\r' && byte != '\n') {
            mPending.append(byte);
            continue;
        }
        mTerminators.append(byte);
        // With CR LF the CR completes the command and the LF arrives here with nothing pending: it
        // is recorded as a terminator but adds no empty command.
        if (mPending.isEmpty()) {
            continue;
        }
        const QString command = QString::fromLatin1(mPending);
        mPending.clear();
        mCommands.append(command);
        if (command == QLatin1String("P") && !mSilent) {
            reply += mDisplay.toLatin1() + "\r\n";
        }
    }
    return reply;
}

QStringList SimulatedBalanceProtocol::Commands() const
{
    QMutexLocker locker(&mLock);
    return mCommands;
}

QByteArray SimulatedBalanceProtocol::Terminators() const
{
    QMutexLocker locker(&mLock);
    return mTerminators;
}
