#pragma once

#include "SimulatedBalanceProtocol.h"
#include "platform/serial/PseudoTerminal.h"

#include <QByteArray>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <thread>

// A laboratory balance at the far end of a serial line (a pseudo terminal linked into a test's device
// folder): it shows a weight line, prints it on a "P" request, records the commands it was sent and
// can send its line by itself as the self-sending balances do. Faults: a balance that stops answering
// and one that is unplugged.
class SimulatedBalance
{
public:
    SimulatedBalance(const QString& folder, const QString& name);
    // Stops listening, then hangs the line up.
    ~SimulatedBalance();
    SimulatedBalance(const SimulatedBalance&) = delete;
    SimulatedBalance& operator=(const SimulatedBalance&) = delete;

    bool IsValid() const { return mLine != nullptr && mLine->IsValid(); }
    // What the balance shows and prints, as its own text ("12.50 g").
    void SetDisplay(const QString& line) { mProtocol.SetDisplay(line); }
    // Requests are still read but no longer answered.
    void SetSilent(bool silent) { mProtocol.SetSilent(silent); }
    // Sends the shown line, ended by CR LF, as a self-sending balance does.
    bool SendDisplayLine();
    // Raw bytes onto the line, for broken or split lines.
    bool SendRaw(const QByteArray& bytes);
    // Every command received, without its terminator, and every terminator seen, in order.
    QStringList Commands() const { return mProtocol.Commands(); }
    QByteArray Terminators() const { return mProtocol.Terminators(); }
    bool LineSettings(unsigned& baud, unsigned& stopBits) const;
    // The balance is pulled out: the line hangs up.
    void Unplug();

private:
    void Listen();

    std::unique_ptr<PseudoTerminal> mLine;
    SimulatedBalanceProtocol mProtocol;
    // Guards the line against the listener's sends.
    mutable QMutex mLock;
    std::atomic<bool> mStop{false};
    std::thread mListener;
};
