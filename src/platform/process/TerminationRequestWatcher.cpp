/*
 * Turns SIGTERM and SIGINT into a Qt signal. The handler sends the signal number as one byte into
 * a socket pair, and a notifier on the other end reads it in the event loop. The pair and the
 * previous handlers are globals because a signal handler receives no object.
 */
#include "platform/process/TerminationRequestWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int gPipe[2] = {-1, -1};
struct sigaction gPreviousTerm;
struct sigaction gPreviousInt;

void OnSignal(int number)
{
    // Only async-signal-safe work here: hand the number to the event loop. The interrupted code
    // keeps its errno, and a full socket drops the byte instead of blocking the handler.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    const ssize_t written = ::send(gPipe[0], &byte, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    (void)written;
    errno = savedErrno;
}

} // namespace

TerminationRequestWatcher::TerminationRequestWatcher(QObject* parent) : QObject(parent)
{
    // An existing pair belongs to another watcher; this one then stays without a notifier, and its
    // destructor leaves the globals alone.
    if (gPipe[0] != -1 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gPipe) != 0) {
        return;
    }
    mNotifier = new QSocketNotifier(gPipe[1], QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, &TerminationRequestWatcher::OnReadable);

    // Installed last, so the handler finds the socket pair ready.
    struct sigaction action = {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, &gPreviousTerm);
    sigaction(SIGINT, &action, &gPreviousInt);
}

TerminationRequestWatcher::~TerminationRequestWatcher()
{
    if (mNotifier == nullptr) {
        return;
    }
    // The old handlers return before the sockets close, so no later signal is sent into a closed
    // descriptor.
    sigaction(SIGTERM, &gPreviousTerm, nullptr);
    sigaction(SIGINT, &gPreviousInt, nullptr);
    delete mNotifier;
    mNotifier = nullptr;
    ::close(gPipe[0]);
    ::close(gPipe[1]);
    gPipe[0] = gPipe[1] = -1;
}

void TerminationRequestWatcher::OnReadable()
{
    unsigned char byte = 0;
    if (::read(gPipe[1], &byte, 1) == 1) {
        emit terminationRequested(byte);
    }
}
