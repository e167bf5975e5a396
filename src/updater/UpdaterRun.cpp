/*
 * Runs one update pass from three command-line words: check them, ask the server whether its
 * release differs, ask the user, download the package and its signature, verify the signature over
 * the saved file, then stop the planner and hand the package to the installer. Each failing step
 * logs its reason and returns its own UpdateOutcome. All interaction goes through the UpdaterUi
 * callbacks, and the texts shown come from the three text functions.
 */
#include "updater/UpdaterRun.h"

#include "logging/ErrLog.h"
#include "updater/PackageSignature.h"
#include "updater/ReleaseFetcher.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace dw::updater {

namespace {

constexpr qint64 kMaxPackageBytes = 512LL * 1024 * 1024;

void Log(const QString& what)
{
    WriteErrLog(QStringLiteral("Updater: ") + what);
}

// The three words, each bounded and of a safe shape: the name becomes part of
// a file name and of an address.
bool ValidArguments(const QStringList& arguments, QString* why)
{
    // Exactly three words are accepted; the reason is written through why, which is dereferenced
    // without a null check.
    if (arguments.size() != 3) {
        *why = QStringLiteral("expected three words (address, name, version), got %1")
                   .arg(arguments.size());
        return false;
    }
    const QUrl url(arguments[0], QUrl::StrictMode);
    // The address must parse strictly, use https, name a host and carry no query or fragment,
    // because file paths are appended to it; at most 200 of its characters are logged.
    if (arguments[0].size() > 2000 || !url.isValid() || url.scheme() != QStringLiteral("https") ||
        url.host().isEmpty() || url.hasQuery() || url.hasFragment()) {
        *why = QStringLiteral("the update address must be a plain https address: %1")
                   .arg(arguments[0].left(200));
        return false;
    }
    // Only letters, digits, underscore and hyphen, 1 to 64 of them, so the name cannot bring path
    // separators into the local file name.
    static const QRegularExpression name(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    if (!name.match(arguments[1]).hasMatch()) {
        *why = QStringLiteral("not an application name: %1").arg(arguments[1].left(100));
        return false;
    }
    if (arguments[2].size() > 64) {
        *why = QStringLiteral("the version is longer than 64 characters");
        return false;
    }
    return true;
}

// The saved package, read back as the installer will see it.
bool ReadPackage(const QString& path, QByteArray* bytes, QString* error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    // The size is checked before readAll so an oversized file is not loaded; the bound equals the
    // package download limit in UpdaterSettings.
    if (file.size() > kMaxPackageBytes) {
        *error = QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(kMaxPackageBytes);
        return false;
    }
    *bytes = file.readAll();
    return true;
}

} // namespace

QString UpdateQuestion(const QString& appName)
{
    return QStringLiteral(u"DeskWeek: Доступна новая версия ") + appName +
           QStringLiteral(u", обновить?");
}

QString DownloadFailedText()
{
    return QStringLiteral(u"DeskWeek: Не удалось загрузить обновления");
}

QString OpenFailedText(const QString& package)
{
    return QStringLiteral(u"DeskWeek: Не удалось запустить установку обновления ") + package;
}

UpdateOutcome RunUpdater(const QStringList& arguments, const UpdaterOptions& options,
                         const UpdaterUi& ui)
{
    QString why;
    if (!ValidArguments(arguments, &why)) {
        Log(why);
        return UpdateOutcome::BadArguments;
    }
    UpdaterSettings settings;
    settings.tempFolder = options.tempFolder;
    settings.extraCa = options.extraCa;
    ReleaseFetcher updater(arguments[0], arguments[1], arguments[2], settings);

    if (!updater.IsNeedToUpate()) {
        // An empty lastError means the server's release equals the running one, which is not worth
        // logging.
        if (!updater.lastError().isEmpty())
            Log(QStringLiteral("Version check: ") + updater.lastError());
        return UpdateOutcome::NoOffer;
    }
    if (!ui.askToUpdate(UpdateQuestion(updater.AppName)))
        return UpdateOutcome::Declined;

    QString folderError;
    // A folder failure is shown but does not end the pass; Download then reports any write failure
    // itself.
    if (!updater.MakeTempFolder(&folderError))
        ui.showMessage(folderError);
    if (!updater.Download()) {
        Log(QStringLiteral("Download: ") + updater.lastError());
        ui.showMessage(DownloadFailedText());
        return UpdateOutcome::DownloadFailed;
    }

    // Nothing the publisher did not sign is ever run: a wrong, missing or
    // partial package is removed at once.
    const QString package = updater.localPackagePath();
    QByteArray bytes;
    QString error;
    if (!ReadPackage(package, &bytes, &error) ||
        !VerifyPackageSignature(bytes, updater.signature(), options.publisherKey, &error)) {
        Log(QStringLiteral("the package %1 is not run: %2").arg(package, error));
        QFile::remove(package);
        ui.showMessage(DownloadFailedText());
        return UpdateOutcome::SignatureRefused;
    }

    // A planner that cannot be stopped is only logged; the package is handed over regardless.
    if (!ui.stopPlanner(&error))
        Log(QStringLiteral("stopping the planner: ") + error);
    if (!ui.openPackage(package, &error)) {
        Log(QStringLiteral("cannot hand %1 to the installer: %2").arg(package, error));
        ui.showMessage(OpenFailedText(package));
        return UpdateOutcome::OpenFailed;
    }
    return UpdateOutcome::Handed;
}

} // namespace dw::updater
