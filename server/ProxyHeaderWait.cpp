/*
 * Watches a raw descriptor with a QSocketNotifier and a single-shot QTimer until ReadProxyHeader
 * gives a verdict, then calls the Finished callback. onReadable peeks at the socket, parses what
 * was already taken plus what is seen, and consumes only bytes that belong to the header. finish
 * disables the notifier, and onReadable and finish both test that flag, so a second verdict is
 * never delivered. After a Done header the owner calls release to take the descriptor; otherwise
 * the destructor closes it.
 */
#include "server/ProxyHeaderWait.h"

#include <QSocketNotifier>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace dw::server {

ProxyHeaderWait::ProxyHeaderWait(qintptr descriptor, std::chrono::milliseconds timeout,
                                 Finished finished, QObject* parent)
    : QObject(parent), m_descriptor(descriptor),
      m_notifier(std::make_unique<QSocketNotifier>(descriptor, QSocketNotifier::Read)),
      m_finished(std::move(finished))
{
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &ProxyHeaderWait::onReadable);
    m_timer.setSingleShot(true);
    // The time-out goes through finish like any verdict, so it is dropped when one was already
    // given.
    connect(&m_timer, &QTimer::timeout, this, [this, timeout] {
        ProxyHeader late;
        late.status = ProxyHeader::Status::Invalid;
        late.error = QStringLiteral("no whole PROXY header in %1 s (%2 bytes received)")
                         .arg(double(timeout.count()) / 1000.0)
                         .arg(m_received.size());
        finish(late);
    });
    m_timer.start(timeout);
}

ProxyHeaderWait::~ProxyHeaderWait()
{
    // The notifier goes first, so it never watches a descriptor after it is closed.
    m_notifier.reset();
    if (m_descriptor >= 0)
        ::close(int(m_descriptor));
}

qintptr ProxyHeaderWait::release()
{
    // Called from within the notifier's own signal: it goes later, and off
    // now, so the socket that takes the descriptor watches it alone.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier.release()->deleteLater();
    }
    return std::exchange(m_descriptor, -1);
}

void ProxyHeaderWait::onReadable()
{
    if (!m_notifier || !m_notifier->isEnabled())
        return;
    // Look first, then take only what belongs to the header. The parser never
    // needs more than the longest header, so no more is looked at.
    char bytes[kMaxProxyHeaderBytes];
    // Bytes already taken are no longer in the socket, so the peek starts after them and is capped
    // so that both together never pass the longest header.
    const qsizetype room = kMaxProxyHeaderBytes - m_received.size();
    const ssize_t seen = ::recv(int(m_descriptor), bytes, size_t(room), MSG_PEEK | MSG_DONTWAIT);
    ProxyHeader failure;
    failure.status = ProxyHeader::Status::Invalid;
    if (seen < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return;
        failure.error = QStringLiteral("reading the PROXY header failed: %1")
                            .arg(QString::fromLocal8Bit(std::strerror(errno)));
        finish(failure);
        return;
    }
    if (seen == 0) {
        failure.error = QStringLiteral("the connection ended before its PROXY header was whole "
                                       "(%1 bytes received)")
                            .arg(m_received.size());
        finish(failure);
        return;
    }
    // The peek shows bytes from where the last take ended, so appending them to m_received gives
    // the header from its first byte. Example: a 45-byte v1 line followed by a TLS ClientHello,
    // peeked as 300 bytes, gives Done with size 45, so take is 45 and the ClientHello stays.
    const ProxyHeader header = ReadProxyHeader(m_received + QByteArray(bytes, qsizetype(seen)));
    if (header.status == ProxyHeader::Status::Invalid) {
        finish(header);
        return;
    }
    // Short of a whole header, everything seen is part of it.
    const qsizetype take = header.status == ProxyHeader::Status::Done
                               ? header.size - m_received.size()
                               : qsizetype(seen);
    const ssize_t taken = ::recv(int(m_descriptor), bytes, size_t(take), MSG_DONTWAIT);
    // A short take, or -1 for an error, ends the wait as Invalid.
    if (taken != ssize_t(take)) {
        failure.error = QStringLiteral("reading the PROXY header failed");
        finish(failure);
        return;
    }
    m_received.append(bytes, qsizetype(taken));
    if (header.status == ProxyHeader::Status::Done)
        finish(header);
}

void ProxyHeaderWait::finish(const ProxyHeader& header)
{
    if (!m_notifier || !m_notifier->isEnabled())
        return;
    m_notifier->setEnabled(false);
    m_timer.stop();
    m_finished(this, header);
}

} // namespace dw::server
