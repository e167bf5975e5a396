#pragma once

#include "server/ProxyProtocol.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace dw::server {

// Reads the PROXY protocol header a trusted load balancer sends first on a
// connection, straight from the socket's descriptor before any Qt socket owns
// it. It takes exactly the header's bytes, so what follows (the HTTP upgrade,
// or a TLS ClientHello) stays in the socket for whoever takes it over next.
// Without a whole header within the time-out, a connection that ends first
// and a header that is not valid all end it as Invalid.
class ProxyHeaderWait : public QObject
{
    Q_OBJECT

public:
    // Called once with a Done or an Invalid header.
    using Finished = std::function<void(ProxyHeaderWait*, const ProxyHeader&)>;

    ProxyHeaderWait(qintptr descriptor, std::chrono::milliseconds timeout, Finished finished,
                    QObject* parent = nullptr);
    // Closes the descriptor unless it was handed on.
    ~ProxyHeaderWait() override;

    // Hands the descriptor on after a Done header; it is no longer closed here.
    qintptr release();

private:
    void onReadable();
    void finish(const ProxyHeader& header);

    qintptr m_descriptor;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_timer;
    QByteArray m_received;
    Finished m_finished;
};

} // namespace dw::server
