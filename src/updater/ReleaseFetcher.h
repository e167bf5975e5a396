#pragma once

#include "updater/HttpFetch.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QSslCertificate>
#include <QString>

namespace dw::updater {

// How the updater reaches the server and where it keeps the download.
struct UpdaterSettings
{
    QString tempFolder;             // AppTemp: the download folder
    QList<QSslCertificate> extraCa; // authorities trusted besides the system's
    FetchLimits versionLimits{4096, 10000, 20000};
    FetchLimits signatureLimits{4096, 10000, 20000};
    FetchLimits packageLimits{512LL * 1024 * 1024, 30000, 30 * 60 * 1000};
};

// One look at the update server: whether its release differs from the
// running one, and the download of the package with its detached signature.
//
// Server files, relative to the base address: "/Version.txt" and the package
// named by the application name and "_Setup.deb", the whole address in lower
// case, with its signature beside it (".sig" added). The package is saved as
// the application name (letter case kept) and "_Setup.deb" in AppTemp.
class ReleaseFetcher
{
public:
    ReleaseFetcher(QString url, QString appName, QString version, UpdaterSettings settings);

    // Whether the server's release text differs from the running version: the
    // body of a 200 answer, at most 9 characters, trimmed, compared exactly.
    // Any other status, a longer text or no answer is false, with the reason
    // in lastError().
    bool IsNeedToUpate();
    // Creates AppTemp with its parents; false with the system's reason.
    bool MakeTempFolder(QString* error) const;
    // Downloads the package into AppTemp (replacing an older one) and its
    // signature; false with the reason in lastError() when either did not
    // arrive whole.
    bool Download();

    QUrl versionUrl() const;
    QUrl packageUrl() const;
    QUrl signatureUrl() const;
    QString localPackagePath() const;
    // The signature that came with the last download.
    const QByteArray& signature() const { return m_signature; }
    const QString& lastError() const { return m_lastError; }

    const QString URL;
    const QString AppName;
    const QString Version;
    const QString AppTemp;

private:
    UpdaterSettings m_settings;
    QNetworkAccessManager H;
    QByteArray m_signature;
    QString m_lastError;
};

} // namespace dw::updater
