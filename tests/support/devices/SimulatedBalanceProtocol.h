#pragma once

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>

// The balance's side of its text protocol, whatever carries the bytes: collects command lines ended by
// CR, LF or both, records them with their terminators and answers a print request ("P") with the shown
// weight line. Safe to call from the transport's thread while a test reads it.
class SimulatedBalanceProtocol
{
public:
    // What the balance shows and prints, as its own text ("12.50 g").
    void SetDisplay(const QString& line);
    QByteArray DisplayLine() const;
    // Requests are still read but no longer answered.
    void SetSilent(bool silent) { mSilent = silent; }
    // Takes received bytes; returns what the balance answers to the commands they complete.
    QByteArray Receive(const QByteArray& bytes);
    // Every command received, without its terminator, and every terminator seen, in order.
    QStringList Commands() const;
    QByteArray Terminators() const;

private:
    mutable QMutex mLock;
    QString mDisplay;
    QByteArray mPending;
    QStringList mCommands;
    QByteArray mTerminators;
    std::atomic<bool> mSilent{false};
};
