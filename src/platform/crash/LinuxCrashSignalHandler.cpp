/*
 * Writes a crash report when a fatal signal hits the process, then lets the signal's default
 * action end it. Install copies paths, header and limit into a global structure, sets up an
 * alternate stack and registers the handler. At crash time the first thread to claim the writer
 * slot copies the end of the attachment file, then writes the report with signal details and a
 * backtrace. Both files are written under temporary names and renamed when done. Other crashing
 * threads wait for the report for a limited time.
 */
#include "platform/crash/LinuxCrashSignalHandler.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <execinfo.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kCaughtSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS};
// Includes the terminating zero, so the longest accepted encoded path has 4095 bytes.
constexpr size_t kPathCapacity = 4096;
constexpr size_t kAltStackSize = 256 * 1024;
constexpr int kMaxFrames = 128;

// Everything the handler reads is prepared at install time; nothing is allocated when it runs.
struct Prepared
{
    char reportTemp[kPathCapacity];
    char report[kPathCapacity];
    char attachmentSource[kPathCapacity];
    char attachmentTemp[kPathCapacity];
    char attachment[kPathCapacity];
    char* header = nullptr; // owned
    size_t headerLength = 0;
    off_t attachmentLimit = 0;
};

Prepared gPrepared;
// Kernel id of the thread that writes the report; 0 means that no thread has claimed it.
std::atomic<long> gWriterThread{0};
std::atomic<bool> gReportDone{false};
// Static, so it takes nothing from the alternate stack; the single writer thread is its only user.
char gCopyBuffer[64 * 1024];

// Encodes the path at install time, because QString conversions allocate and cannot run in the
// handler. A path that does not fit is rejected rather than cut, since a cut one would name a
// different file.
bool CopyPath(char (&target)[kPathCapacity], const QString& path)
{
    const QByteArray bytes = QFile::encodeName(path);
    if (static_cast<size_t>(bytes.size()) >= kPathCapacity) {
        return false;
    }
    std::memcpy(target, bytes.constData(), static_cast<size_t>(bytes.size()));
    target[bytes.size()] = '\0';
    return true;
}

// write() may take part of the data or be interrupted by a signal, so it repeats with what is
// left; another error or a zero result ends it early.
void WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
}

void WriteText(int fd, const char* text)
{
    WriteAll(fd, text, std::strlen(text));
}

// Unsigned number in base 10 or 16 without the C library's formatting (not async-signal-safe).
void WriteNumber(int fd, unsigned long long value, unsigned base)
{
    // Digits come out lowest first and are reversed below: 26 in base 16 yields 'a', then '1', and
    // is written as "1a". The do-while makes 0 print as "0", and 32 places are ample for the 20
    // decimal digits of a 64-bit value.
    char digits[32];
    size_t n = 0;
    do {
        const unsigned d = static_cast<unsigned>(value % base);
        digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= base;
    } while (value != 0 && n < sizeof digits);
    char out[32];
    for (size_t i = 0; i < n; ++i) {
        out[i] = digits[n - 1 - i];
    }
    WriteAll(fd, out, n);
}

void WriteLine(int fd, const char* key, unsigned long long value, unsigned base = 10)
{
    WriteText(fd, key);
    if (base == 16) {
        WriteText(fd, "0x");
    }
    WriteNumber(fd, value, base);
    WriteText(fd, "\n");
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGSYS:
        return "SIGSYS";
    default:
        return "UNKNOWN";
    }
}

void CopyAttachment()
{
    if (gPrepared.attachmentSource[0] == '\0') {
        return;
    }
    const int in = ::open(gPrepared.attachmentSource, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        return;
    }
    const off_t size = ::lseek(in, 0, SEEK_END);
    // With a limit of 1048576, a file of 3000000 bytes is copied from offset 1951424; a file
    // within the limit is copied from its beginning.
    const off_t start = size > gPrepared.attachmentLimit ? size - gPrepared.attachmentLimit : 0;
    ::lseek(in, start, SEEK_SET);
    const int out = ::open(gPrepared.attachmentTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out >= 0) {
        for (;;) {
            // A zero result is the end of the file; an interrupted read is simply repeated.
            const ssize_t n = ::read(in, gCopyBuffer, sizeof gCopyBuffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            WriteAll(out, gCopyBuffer, static_cast<size_t>(n));
        }
        ::fsync(out);
        ::close(out);
        ::rename(gPrepared.attachmentTemp, gPrepared.attachment);
    }
    ::close(in);
}

void WriteReport(int signal, const siginfo_t* info)
{
    // The attachment completes first, so a completed report always finds its attachment.
    CopyAttachment();
    // Opened under the temporary name, readable by the owner alone, and synced before the rename,
    // so the final name does not show a half-written report.
    const int fd = ::open(gPrepared.reportTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        return;
    }
    // Written as it stands, without an added line break: the header has to end with its own, or
    // the signal line would join its last line.
    WriteAll(fd, gPrepared.header, gPrepared.headerLength);
    WriteLine(fd, "signal=", static_cast<unsigned long long>(signal));
    WriteText(fd, "signal_name=");
    WriteText(fd, SignalName(signal));
    WriteText(fd, "\n");
    if (info != nullptr) {
        // Going through unsigned keeps a negative code at 32 bits: -6 is written as 4294967290.
        WriteLine(fd, "signal_code=", static_cast<unsigned long long>(static_cast<unsigned>(info->si_code)));
        WriteLine(fd, "fault_address=", reinterpret_cast<std::uintptr_t>(info->si_addr), 16);
    }
    WriteLine(fd, "pid=", static_cast<unsigned long long>(::getpid()));
    WriteLine(fd, "thread=", static_cast<unsigned long long>(::syscall(SYS_gettid)));
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    WriteLine(fd, "time=", static_cast<unsigned long long>(now.tv_sec));
    WriteText(fd, "backtrace:\n");
    void* frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    ::backtrace_symbols_fd(frames, count, fd);
    ::fsync(fd);
    ::close(fd);
    ::rename(gPrepared.reportTemp, gPrepared.report);
}

void OnFatalSignal(int signal, siginfo_t* info, void*)
{
    const long self = ::syscall(SYS_gettid);
    long expected = 0;
    // A failed exchange puts the current owner's id into expected. If that is this very thread,
    // the crash happened while writing the report, so both branches are skipped and the process
    // ends without a second attempt.
    if (gWriterThread.compare_exchange_strong(expected, self)) {
        WriteReport(signal, info);
        gReportDone.store(true);
    } else if (expected != self) {
        // Another thread crashed first: let it finish its report before the process ends.
        const timespec pause{0, 10 * 1000 * 1000};
        // At most 500 pauses of 10 ms, about 5 seconds, so a writer that hangs cannot keep the
        // process alive forever.
        for (int i = 0; i < 500 && !gReportDone.load(); ++i) {
            ::nanosleep(&pause, nullptr);
        }
    }
    // End as the crash would have ended the process: default action, signal delivered again.
    struct sigaction fallback
    {
    };
    // The signal is blocked while its handler runs, so the raised one stays pending and takes the
    // default action once the handler returns. Without this reset the handler would be entered
    // again.
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
    ::raise(signal);
}

bool InstallAlternateStack()
{
    // Allocated once and reused, so a repeated Install registers the same memory again.
    static void* stack = nullptr; // kept for the life of the process
    if (stack == nullptr) {
        stack = ::operator new(kAltStackSize);
    }
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = kAltStackSize;
    alternate.ss_flags = 0;
    return ::sigaltstack(&alternate, nullptr) == 0;
}

} // namespace

bool LinuxCrashSignalHandler::Install(const CrashHandlerSetup& setup)
{
    Prepared next;
    // Nothing is allocated or replaced yet, so a rejected path leaves an earlier setup in force.
    if (!CopyPath(next.reportTemp, setup.reportTempPath) || !CopyPath(next.report, setup.reportPath) ||
        !CopyPath(next.attachmentSource, setup.attachmentSourcePath) ||
        !CopyPath(next.attachmentTemp, setup.attachmentTempPath) ||
        !CopyPath(next.attachment, setup.attachmentPath)) {
        return false;
    }
    next.headerLength = static_cast<size_t>(setup.reportHeader.size());
    next.header = new char[next.headerLength + 1];
    // The extra byte is the terminating zero that QByteArray keeps after its data; headerLength
    // does not count it.
    std::memcpy(next.header, setup.reportHeader.constData(), next.headerLength + 1);
    next.attachmentLimit = static_cast<off_t>(setup.attachmentLimit);

    // The first call of backtrace() may load the unwinder; do it now, not inside a crash.
    void* warmUp[2];
    ::backtrace(warmUp, 2);

    if (!InstallAlternateStack()) {
        delete[] next.header;
        return false;
    }
    // The structure is copied with its raw header pointer, so ownership passes to gPrepared. The
    // old header is freed after the switch, and is null on the first call.
    char* previousHeader = gPrepared.header;
    gPrepared = next;
    delete[] previousHeader;

    struct sigaction action
    {
    };
    action.sa_sigaction = &OnFatalSignal;
    // SA_SIGINFO selects the three-argument handler that receives the fault address; SA_ONSTACK
    // moves it to the alternate stack, without which an overflowed stack would leave it no room to
    // run.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    for (int signal : kCaughtSignals) {
        // The call stands before "&& ok", so the remaining signals are still registered after one
        // has failed.
        ok = ::sigaction(signal, &action, nullptr) == 0 && ok;
    }
    return ok;
}

ICrashSignalHandler& GetSystemCrashSignalHandler()
{
    static LinuxCrashSignalHandler handler;
    return handler;
}
