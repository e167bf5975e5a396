/*
 * Performs one blocking GET by running a local event loop until the reply finishes, the body grows
 * past maxBytes, or the total deadline fires; either of the last two records a stop reason and
 * aborts the reply. The result counts as answered only with no stop reason, an HTTP status and an
 * error IsAnswerError accepts; otherwise only the reason is returned.
 */
#include "updater/HttpFetch.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QTimer>

namespace dw::updater {

namespace {

// Errors that come with the server's answer (its status says what went
// wrong); the others mean there is no whole answer.
bool IsAnswerError(QNetworkReply::NetworkError error)
{
    // Tests the enum's integer value against zero and two fixed ranges, so every error outside
    // them is treated as no whole answer.
    const int code = int(error);
    return code == 0 || (code >= 201 && code <= 299) || (code >= 401 && code <= 499);
}

} // namespace

FetchResult Fetch(QNetworkAccessManager& manager, const QUrl& url, const FetchLimits& limits,
                  const QList<QSslCertificate>& extraCa)
{
    FetchResult result;
    QNetworkRequest request(url);
    request.setTransferTimeout(limits.transferTimeoutMs);
    if (!extraCa.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(extraCa);
        request.setSslConfiguration(tls);
    }
    QNetworkReply* reply = manager.get(request);
    QEventLoop loop;
    QString stopReason;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        // Asks for at most one byte beyond the limit: with maxBytes 4096 and 4000 bytes held it
        // reads up to 97, so holding 4097 bytes proves the overrun without reading the rest.
        result.body += reply->read(limits.maxBytes + 1 - result.body.size());
        if (result.body.size() > limits.maxBytes) {
            stopReason = QStringLiteral("the answer is longer than %1 bytes").arg(limits.maxBytes);
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        stopReason = QStringLiteral("no whole answer within %1 ms").arg(limits.totalTimeoutMs);
        reply->abort();
    });
    deadline.start(limits.totalTimeoutMs);
    // A reply that is already finished has emitted finished before the connection, so exec would
    // otherwise wait for the deadline.
    if (!reply->isFinished())
        loop.exec();
    deadline.stop();
    // Collects bytes still buffered after the loop ends, with the same one-byte-over cap as the
    // readyRead handler.
    if (stopReason.isEmpty() && reply->bytesAvailable() > 0)
        result.body += reply->read(limits.maxBytes + 1 - result.body.size());
    if (stopReason.isEmpty() && result.body.size() > limits.maxBytes)
        stopReason = QStringLiteral("the answer is longer than %1 bytes").arg(limits.maxBytes);

    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (stopReason.isEmpty() && status.isValid() && IsAnswerError(reply->error())) {
        result.answered = true;
        result.status = status.toInt();
    } else {
        result.error = stopReason.isEmpty() ? reply->errorString() : stopReason;
        // A partial body is never returned together with an error.
        result.body.clear();
    }
    reply->deleteLater();
    return result;
}

} // namespace dw::updater
