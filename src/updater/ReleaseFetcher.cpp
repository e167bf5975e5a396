/*
 * Builds the server addresses from the base URL and application name, and wraps Fetch for the
 * version check and the two downloads, each with its own limits from the settings. Every check or
 * download first clears m_lastError and fills it with the reason on failure. The signature is
 * stored only after the package has been written, so signature() is empty after any failed
 * Download.
 */
#include "updater/ReleaseFetcher.h"

#include "common/AtomicFile.h"
#include "common/DwError.h"

#include <QDir>
#include <filesystem>
#include <system_error>

namespace dw::updater {

namespace {

// The longest release text the server may send, line break included.
constexpr int kMaxVersionLength = 9;

// Why a request brought no file: the server's status, or why no answer came.
QString FailureText(const QUrl& url, const FetchResult& result)
{
    return QStringLiteral("%1: %2").arg(
        url.toString(),
        result.answered ? QStringLiteral("HTTP status %1").arg(result.status) : result.error);
}

} // namespace

ReleaseFetcher::ReleaseFetcher(QString url, QString appName, QString version,
                               UpdaterSettings settings)
    : URL(std::move(url)), AppName(std::move(appName)), Version(std::move(version)),
      AppTemp(settings.tempFolder), m_settings(std::move(settings))
{
}

QUrl ReleaseFetcher::versionUrl() const
{
    return QUrl(URL + QStringLiteral("/Version.txt"));
}

QUrl ReleaseFetcher::packageUrl() const
{
    // The whole address is lowered, base included, while localPackagePath keeps the name's case:
    // for AppName MyApp the server file is myapp_setup.deb but the saved one MyApp_Setup.deb.
    return QUrl((URL + QLatin1Char('/') + AppName + QStringLiteral("_Setup.deb")).toLower());
}

QUrl ReleaseFetcher::signatureUrl() const
{
    return QUrl(packageUrl().toString() + QStringLiteral(".sig"));
}

QString ReleaseFetcher::localPackagePath() const
{
    return QDir(AppTemp).filePath(AppName + QStringLiteral("_Setup.deb"));
}

bool ReleaseFetcher::IsNeedToUpate()
{
    m_lastError.clear();
    const FetchResult answer = Fetch(H, versionUrl(), m_settings.versionLimits, m_settings.extraCa);
    // Only the file itself names a release: an error page ("Not Found",
    // "Service Unavailable") is no version, however short its body.
    if (!answer.succeeded()) {
        m_lastError = FailureText(versionUrl(), answer);
        return false;
    }
    const QString text = QString::fromUtf8(answer.body);
    // The length is taken before trimming, so a trailing line break counts: an eight-character
    // version with its line break just fits the limit of 9.
    if (text.size() > kMaxVersionLength) {
        m_lastError = QStringLiteral("%1: the release text is longer than %2 characters")
                          .arg(versionUrl().toString())
                          .arg(kMaxVersionLength);
        return false;
    }
    // Any difference counts as an update, an older server release included; the comparison is
    // exact and case-sensitive.
    return text.trimmed() != Version;
}

bool ReleaseFetcher::MakeTempFolder(QString* error) const
{
    std::error_code code;
    // The error_code overload reports failure instead of throwing, and an already existing folder
    // is no error.
    std::filesystem::create_directories(std::filesystem::path(AppTemp.toStdString()), code);
    if (code) {
        if (error)
            *error = QString::fromLocal8Bit(code.message());
        return false;
    }
    return true;
}

bool ReleaseFetcher::Download()
{
    m_signature.clear();
    m_lastError.clear();
    const FetchResult package =
        Fetch(H, packageUrl(), m_settings.packageLimits, m_settings.extraCa);
    if (!package.succeeded()) {
        m_lastError = FailureText(packageUrl(), package);
        return false;
    }
    const FetchResult signature =
        Fetch(H, signatureUrl(), m_settings.signatureLimits, m_settings.extraCa);
    if (!signature.succeeded()) {
        m_lastError = FailureText(signatureUrl(), signature);
        return false;
    }
    try {
        // The package is written only after both downloads succeed, so a failed signature fetch
        // leaves no newly downloaded package on disk.
        WriteFileAtomically(localPackagePath(), package.body, FileAccess::OwnerOnly,
                            Durability::Unsynced);
    } catch (const std::exception& e) {
        m_lastError = errorText(e);
        return false;
    }
    m_signature = signature.body;
    return true;
}

} // namespace dw::updater
