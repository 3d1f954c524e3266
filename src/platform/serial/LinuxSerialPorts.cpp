#include "platform/serial/LinuxSerialPorts.h"

#include <QDeadlineTimer>
#include <QSerialPortInfo>

#include <atomic>
#include <cerrno>

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

speed_t SpeedOf(unsigned baud)
{
    static const struct
    {
        unsigned baud;
        speed_t speed;
    } kSpeeds[] = {{300, B300},       {600, B600},       {1200, B1200},      {2400, B2400},
                   {4800, B4800},     {9600, B9600},     {19200, B19200},    {38400, B38400},
                   {57600, B57600},   {115200, B115200}, {230400, B230400},  {460800, B460800},
                   {500000, B500000}, {921600, B921600}, {1000000, B1000000}};
    for (const auto& entry : kSpeeds) {
        if (entry.baud == baud) {
            return entry.speed;
        }
    }
    return B0;
}

struct LineErrorCounts
{
    int frame = 0;
    int parity = 0;
    int overrun = 0;
    int brk = 0;
};

// The UART's error counters; a line without them (a pseudo terminal, some adapters) counts nothing.
bool ReadErrorCounts(int fd, LineErrorCounts& counts)
{
    serial_icounter_struct icount{};
    if (ioctl(fd, TIOCGICOUNT, &icount) != 0) {
        return false;
    }
    counts = {icount.frame, icount.parity, icount.overrun + icount.buf_overrun, icount.brk};
    return true;
}

class LinuxSerialLine : public ISerialLine
{
public:
    explicit LinuxSerialLine(QString folder)
        : mFolder(std::move(folder)), mWake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
    {
    }
    ~LinuxSerialLine() override
    {
        Close();
        if (mWake >= 0) {
            ::close(mWake);
        }
    }

    int Open(const QString& name) override
    {
        Close();
        if (!IsPlainSerialPortName(name)) {
            return Fail(EINVAL);
        }
        const QByteArray path = (mFolder + QLatin1Char('/') + name).toLocal8Bit();
        const int fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            return Fail(errno);
        }
        // Exclusive, as one program's port is: a second opener is told the port is busy.
        termios settings{};
        if (flock(fd, LOCK_EX | LOCK_NB) != 0 || tcgetattr(fd, &settings) != 0) {
            const int error = errno == EWOULDBLOCK ? EBUSY : errno;
            ::close(fd);
            return Fail(error);
        }
        cfmakeraw(&settings);
        settings.c_cflag |= CLOCAL | CREAD;
        settings.c_cc[VMIN] = 0;
        settings.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSANOW, &settings) != 0) {
            const int error = errno;
            ::close(fd);
            return Fail(error);
        }
        mFd = fd;
        mErrorCounts = LineErrorCounts();
        ReadErrorCounts(fd, mErrorCounts);
        return 0;
    }

    void Close() override
    {
        const int fd = mFd.exchange(-1);
        if (fd >= 0) {
            ::close(fd);
        }
    }

    bool IsOpen() const override { return mFd >= 0; }

    bool SetLine(unsigned baud, int parity, unsigned dataBits, unsigned stopBits) override
    {
        const int fd = mFd;
        const speed_t speed = SpeedOf(baud);
        static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
        termios settings{};
        if (fd < 0 || speed == B0 || dataBits < 5 || dataBits > 8 || (stopBits != 1 && stopBits != 2) ||
            tcgetattr(fd, &settings) != 0) {
            return false;
        }
        cfsetispeed(&settings, speed);
        cfsetospeed(&settings, speed);
        settings.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        settings.c_cflag |= kSizes[dataBits - 5] | CLOCAL | CREAD;
        settings.c_cflag |= parity == 1 ? PARENB : parity == 2 ? (PARENB | PARODD) : 0;
        settings.c_cflag |= stopBits == 2 ? CSTOPB : 0;
        settings.c_iflag &= ~(IXON | IXOFF | IXANY);
        if (tcsetattr(fd, TCSANOW, &settings) != 0) {
            return Fail(errno) == 0;
        }
        // DTR and RTS on; a line without modem lines (a pseudo terminal) has nothing to raise.
        int lines = TIOCM_DTR | TIOCM_RTS;
        ioctl(fd, TIOCMBIS, &lines);
        return true;
    }

    int Read(char* buffer, int size, int timeoutMs) override
    {
        const int fd = mFd;
        if (fd < 0) {
            return Fail(EBADF);
        }
        if (size <= 0 || buffer == nullptr) {
            return 0;
        }
        timeoutMs = std::max(timeoutMs, 0);
        // The whole read may take the timeout plus a millisecond per byte asked for.
        QDeadlineTimer total(qint64(timeoutMs) + size);
        int got = 0;
        while (got < size) {
            const int wait = got == 0 ? timeoutMs : int(std::min<qint64>(timeoutMs, total.remainingTime()));
            pollfd fds[2] = {{fd, POLLIN, 0}, {mWake, POLLIN, 0}};
            const int ready = poll(fds, 2, wait);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                return got > 0 ? got : Fail(errno);
            }
            if (ready == 0 || (fds[1].revents & POLLIN) != 0) {
                break;
            }
            if ((fds[0].revents & POLLIN) != 0) {
                const ssize_t n = ::read(fd, buffer + got, size_t(size - got));
                if (n > 0) {
                    got += int(n);
                    continue;
                }
                if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
                    continue;
                }
                // End of file on a terminal: the other side hung up.
                return got > 0 ? got : Fail(n == 0 ? EIO : errno);
            }
            return got > 0 ? got : Fail(EIO);
        }
        return got;
    }

    int Write(const char* data, int size, int timeoutMs) override
    {
        const int fd = mFd;
        if (fd < 0) {
            return Fail(EBADF);
        }
        QDeadlineTimer deadline(std::max(timeoutMs, 0));
        int done = 0;
        while (done < size) {
            const ssize_t n = ::write(fd, data + done, size_t(size - done));
            if (n > 0) {
                done += int(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) {
                Fail(errno);
                return done > 0 ? done : -1;
            }
            pollfd out = {fd, POLLOUT, 0};
            if (deadline.hasExpired() || poll(&out, 1, int(deadline.remainingTime())) == 0) {
                break;
            }
        }
        return done;
    }

    bool Drain() override { return mFd >= 0 && tcdrain(mFd) == 0; }

    bool WaitForInput() override
    {
        const int fd = mFd;
        if (fd < 0) {
            return false;
        }
        for (;;) {
            pollfd fds[2] = {{fd, POLLIN, 0}, {mWake, POLLIN, 0}};
            const int ready = poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR) {
                continue;
            }
            if (ready < 0) {
                return Fail(errno) == 0;
            }
            return (fds[1].revents & POLLIN) == 0 && (fds[0].revents & POLLIN) != 0;
        }
    }

    bool TakeErrors(bool* framing) override
    {
        if (framing != nullptr) {
            *framing = false;
        }
        LineErrorCounts now;
        if (mFd < 0 || !ReadErrorCounts(mFd, now)) {
            return false;
        }
        const bool framed = now.frame != mErrorCounts.frame;
        const bool any = framed || now.parity != mErrorCounts.parity || now.overrun != mErrorCounts.overrun ||
                         now.brk != mErrorCounts.brk;
        mErrorCounts = now;
        if (framing != nullptr) {
            *framing = framed;
        }
        return any;
    }

    bool Discard(bool received, bool unsent) override
    {
        const int which = received && unsent ? TCIOFLUSH : received ? TCIFLUSH : TCOFLUSH;
        return mFd >= 0 && (received || unsent) && tcflush(mFd, which) == 0;
    }

    int LastError() const override { return mError; }

    void Interrupt() override
    {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(mWake, &one, sizeof one);
    }

    void ClearInterrupt() override
    {
        uint64_t value = 0;
        [[maybe_unused]] const ssize_t n = ::read(mWake, &value, sizeof value);
    }

private:
    int Fail(int error)
    {
        mError = error;
        return -1;
    }

    QString mFolder;
    LineErrorCounts mErrorCounts; // at the last TakeErrors, or at the open
    std::atomic<int> mFd{-1};
    std::atomic<int> mError{0};
    int mWake = -1; // eventfd that Interrupt makes readable
};

} // namespace

QStringList SortedPortNames(const ISerialPorts& ports)
{
    QStringList names;
    for (const SerialPortDescription& port : ports.ListPorts()) {
        names.append(port.name);
    }
    names.sort(Qt::CaseSensitive);
    return names;
}

bool IsPlainSerialPortName(const QString& name)
{
    if (name.isEmpty() || name.size() > 64 || name.startsWith(QLatin1Char('.'))) {
        return false;
    }
    for (const QChar c : name) {
        const bool plain = (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
                           (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
                           (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('_') ||
                           c == QLatin1Char('-') || c == QLatin1Char('.');
        if (!plain) {
            return false;
        }
    }
    return true;
}

QString SerialHardwareId(bool hasIds, uint16_t vendorId, uint16_t productId)
{
    if (!hasIds) {
        return QString();
    }
    const QString ids = QStringLiteral("VID_%1&PID_%2")
                            .arg(vendorId, 4, 16, QLatin1Char('0'))
                            .arg(productId, 4, 16, QLatin1Char('0'))
                            .toUpper();
    return (vendorId == 0x0403 ? QStringLiteral("FTDIBUS\\COMPORT&") : QStringLiteral("USB\\")) + ids;
}

std::unique_ptr<ISerialLine> NewTerminalLine(const QString& deviceFolder)
{
    return std::make_unique<LinuxSerialLine>(deviceFolder);
}

LinuxSerialPorts::LinuxSerialPorts(QString deviceFolder) : mDeviceFolder(std::move(deviceFolder)) {}

QVector<SerialPortDescription> LinuxSerialPorts::ListPorts() const
{
    QVector<SerialPortDescription> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (!IsPlainSerialPortName(info.portName())) {
            continue;
        }
        const bool hasIds = info.hasVendorIdentifier() && info.hasProductIdentifier();
        ports.append(
            {info.portName(), SerialHardwareId(hasIds, info.vendorIdentifier(), info.productIdentifier())});
    }
    return ports;
}

std::unique_ptr<ISerialLine> LinuxSerialPorts::NewLine()
{
    return NewTerminalLine(mDeviceFolder);
}

std::unique_ptr<ISerialPorts> CreateSystemSerialPorts()
{
    return std::make_unique<LinuxSerialPorts>();
}
