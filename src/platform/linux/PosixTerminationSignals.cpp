/*
 * Turns SIGTERM, SIGHUP and SIGINT into Qt signals. OnSignal writes the signal number into one end
 * of a socket pair, and a QSocketNotifier on the other end runs onReadable on the object's thread,
 * which emits reloadRequested or terminationRequested. The global g_writeFd is the only state
 * shared with the handler. install claims it, and uninstall restores the previous handlers before
 * releasing it.
 */
#include "platform/linux/PosixTerminationSignals.h"

#include <QSocketNotifier>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dw::platform {

namespace {

// m_previous and m_changed index this array, so install and uninstall rely on its order.
constexpr int kSignals[3] = {SIGTERM, SIGHUP, SIGINT};

// The write end the handler uses; -1 while no object is installed.
std::atomic<int> g_writeFd{-1};

void OnSignal(int signalNumber)
{
    // errno is restored so that the interrupted code does not see an error left by the write.
    const int savedErrno = errno;
    const int fd = g_writeFd.load();
    if (fd >= 0) {
        // A signal number fits in one byte; onReadable compares each byte with SIGHUP.
        const char byte = static_cast<char>(signalNumber);
        // A full socket already holds a pending request: nothing is lost.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

QString ErrnoText(const char* what)
{
    // Reads errno, so it must be called right after the call that failed.
    return QStringLiteral("cannot catch termination signals: %1: %2")
        .arg(QString::fromLatin1(what), QString::fromLocal8Bit(std::strerror(errno)));
}

} // namespace

PosixTerminationSignals::~PosixTerminationSignals()
{
    uninstall();
}

bool PosixTerminationSignals::install(QString* error)
{
    auto fail = [this, error](const QString& message) {
        // uninstall undoes only what m_installed and m_changed say was done so far.
        uninstall();
        if (error)
            *error = message;
        return false;
    };
    if (m_installed)
        return true;
    // Non-blocking, so the handler's write cannot block on a full socket and the read loop stops
    // once the socket is drained. CLOEXEC keeps both descriptors out of started programs.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, m_fds) != 0)
        return fail(ErrnoText("socketpair"));
    int none = -1;
    // The exchange from -1 lets only one object own the handler's write end. The loser closes its
    // own pair and leaves the winner's untouched.
    if (!g_writeFd.compare_exchange_strong(none, m_fds[0])) {
        for (int& fd : m_fds) {
            ::close(fd);
            fd = -1;
        }
        if (error)
            *error = QStringLiteral("cannot catch termination signals: another handler object "
                                    "is installed");
        return false;
    }
    // Set before the handlers go in so that a sigaction failure below is rolled back by uninstall.
    m_installed = true;

    m_notifier = new QSocketNotifier(m_fds[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PosixTerminationSignals::onReadable);

    struct sigaction action = {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by these signals restart instead of failing with
    // EINTR.
    action.sa_flags = SA_RESTART;
    // m_changed counts the handlers replaced so far, so uninstall restores exactly those, in
    // reverse order.
    for (; m_changed < 3; ++m_changed) {
        if (::sigaction(kSignals[m_changed], &action, &m_previous[m_changed]) != 0)
            return fail(ErrnoText("sigaction"));
    }
    return true;
}

void PosixTerminationSignals::uninstall()
{
    if (!m_installed)
        return;
    // Handlers first, so none writes into a closed socket.
    for (; m_changed > 0; --m_changed)
        ::sigaction(kSignals[m_changed - 1], &m_previous[m_changed - 1], nullptr);
    g_writeFd.store(-1);
    delete m_notifier;
    m_notifier = nullptr;
    for (int& fd : m_fds) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    m_installed = false;
}

void PosixTerminationSignals::onReadable()
{
    char buffer[64];
    bool terminate = false;
    bool reload = false;
    ssize_t count = 0;
    // Loops until read returns -1 on the empty non-blocking socket, so every queued byte is
    // consumed in one activation.
    while ((count = ::read(m_fds[1], buffer, sizeof buffer)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            // Only with HangUp::Reloads does SIGHUP mean reload; otherwise every byte is a
            // termination request. Example: bytes SIGHUP then SIGTERM emit reloadRequested and
            // then terminationRequested.
            if (buffer[i] == SIGHUP && m_hangUp == HangUp::Reloads)
                reload = true;
            else
                terminate = true;
        }
    }
    // Several requests that came together are one.
    if (reload)
        emit reloadRequested();
    if (terminate)
        emit terminationRequested();
}

std::unique_ptr<TerminationSignals> CreateTerminationSignals(HangUp hangUp)
{
    return std::make_unique<PosixTerminationSignals>(hangUp);
}

} // namespace dw::platform
