#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace dw::updater {

// Bounds on one request to the update server.
struct FetchLimits
{
    qint64 maxBytes = 0;       // a longer body is not read to its end
    int transferTimeoutMs = 0; // the longest silence of the server
    int totalTimeoutMs = 0;    // the longest whole request
};

// The answer to one GET.
struct FetchResult
{
    bool answered = false; // an HTTP answer arrived in full, whatever its status
    int status = 0;        // the HTTP status when answered
    QByteArray body;
    QString error; // why there is no full answer

    bool succeeded() const { return answered && status == 200; }
};

// GETs `url` and waits for the whole answer within `limits`, running the
// event loop meanwhile. Certificates are verified as usual; `extraCa` adds
// authorities to the system's (never replaces them).
FetchResult Fetch(QNetworkAccessManager& manager, const QUrl& url, const FetchLimits& limits,
                  const QList<QSslCertificate>& extraCa);

} // namespace dw::updater
