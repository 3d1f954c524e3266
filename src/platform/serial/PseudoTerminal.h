#pragma once

#include <QByteArray>
#include <QString>

// The far end of a serial line for tests: a pseudo terminal whose line end is linked into a folder
// under a plain name, so a serial port opens it like any device there.
class PseudoTerminal
{
public:
    PseudoTerminal(const QString& folder, const QString& name);
    // Hangs the line up.
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    bool IsValid() const { return mFd >= 0; }
    // The line end's speed and stop bits (a pseudo terminal keeps no parity or character size).
    bool LineSettings(unsigned& baud, unsigned& stopBits) const;
    bool Send(const QByteArray& bytes);
    // What the line end has written, waiting up to timeoutMs for the first byte.
    QByteArray Receive(int timeoutMs);
    // The far side goes away: the line end reads a hang-up.
    void HangUp();

private:
    int mFd = -1;
    QString mLinePath;
};
