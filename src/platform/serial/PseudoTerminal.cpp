#include "platform/serial/PseudoTerminal.h"

#include <QFile>

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

PseudoTerminal::PseudoTerminal(const QString& folder, const QString& name)
{
    mFd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char path[128] = {};
    if (mFd < 0 || grantpt(mFd) != 0 || unlockpt(mFd) != 0 || ptsname_r(mFd, path, sizeof path) != 0) {
        HangUp();
        return;
    }
    mLinePath = QString::fromLocal8Bit(path);
    if (!QFile::link(mLinePath, folder + QLatin1Char('/') + name)) {
        HangUp();
    }
    // Raw on the far side too, so bytes pass unchanged in both directions.
    termios settings{};
    if (mFd >= 0 && tcgetattr(mFd, &settings) == 0) {
        cfmakeraw(&settings);
        tcsetattr(mFd, TCSANOW, &settings);
    }
}

PseudoTerminal::~PseudoTerminal()
{
    HangUp();
}

bool PseudoTerminal::LineSettings(unsigned& baud, unsigned& stopBits) const
{
    const int fd = ::open(mLinePath.toLocal8Bit().constData(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios settings{};
    const bool read = fd >= 0 && tcgetattr(fd, &settings) == 0;
    if (fd >= 0) {
        ::close(fd);
    }
    if (!read) {
        return false;
    }
    static const struct
    {
        speed_t speed;
        unsigned baud;
    } kSpeeds[] = {{B2400, 2400},   {B4800, 4800},   {B9600, 9600},
                   {B19200, 19200}, {B38400, 38400}, {B115200, 115200}};
    baud = 0;
    for (const auto& entry : kSpeeds) {
        baud = cfgetospeed(&settings) == entry.speed ? entry.baud : baud;
    }
    stopBits = (settings.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return true;
}

bool PseudoTerminal::Send(const QByteArray& bytes)
{
    qint64 done = 0;
    while (mFd >= 0 && done < bytes.size()) {
        const ssize_t n = ::write(mFd, bytes.constData() + done, size_t(bytes.size() - done));
        if (n < 0 && errno != EINTR) {
            return false;
        }
        done += std::max<ssize_t>(n, 0);
    }
    return mFd >= 0;
}

QByteArray PseudoTerminal::Receive(int timeoutMs)
{
    QByteArray bytes;
    pollfd in = {mFd, POLLIN, 0};
    while (mFd >= 0 && poll(&in, 1, bytes.isEmpty() ? timeoutMs : 0) > 0 && (in.revents & POLLIN) != 0) {
        char buffer[4096];
        const ssize_t n = ::read(mFd, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        bytes.append(buffer, int(n));
    }
    return bytes;
}

void PseudoTerminal::HangUp()
{
    if (mFd >= 0) {
        ::close(mFd);
        mFd = -1;
    }
}
