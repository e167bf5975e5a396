// Updater: started by the planner with the update address, the application
// name and the running version. It asks the update server for its release,
// offers a different one to the user, downloads the package with its
// signature, checks the signature against the publisher key built in, stops
// the planner through dwKiller and hands the package to the desktop's
// installer. It shows no window of its own, only message boxes.
#include "logging/ErrLog.h"
#include "platform/DataFolder.h"
#include "updater/PackageSignature.h"
#include "updater/UpdaterRun.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

namespace {

constexpr int kStopperTimeoutMs = 30000;

// An authority the update server's certificate may lead to besides the
// system's, for a test server or a private mirror. It only adds trust in the
// connection; the package's signature is checked all the same.
QList<QSslCertificate> ExtraAuthorities()
{
    const QString file = qEnvironmentVariable("DESKWEEK_UPDATE_CA_FILE");
    return file.isEmpty() ? QList<QSslCertificate>() : QSslCertificate::fromPath(file);
}

bool RunStopper(QString* error)
{
    QProcess stopper;
    stopper.start(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("dwKiller")),
                  {QStringLiteral("update")});
    if (!stopper.waitForStarted() || !stopper.waitForFinished(kStopperTimeoutMs)) {
        *error = QStringLiteral("dwKiller: ") + stopper.errorString();
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Updater"));
    using namespace dw::updater;

    // The download lands in the data folder, which stays the user's alone.
    for (const QString& problem : dw::platform::MakeDataFolderPrivate())
        dw::WriteErrLog(QStringLiteral("Updater: ") + problem);

    UpdaterOptions options;
    options.publisherKey = ParsePublisherKey(QStringLiteral(DESKWEEK_UPDATE_PUBLIC_KEY));
    options.tempFolder = QDir(dw::platform::DataFolder()).filePath(QStringLiteral("Temp"));
    options.extraCa = ExtraAuthorities();

    UpdaterUi ui;
    ui.askToUpdate = [](const QString& question) {
        QMessageBox box(QMessageBox::Information, QStringLiteral("DeskWeek"), question,
                        QMessageBox::Ok | QMessageBox::Cancel);
        return box.exec() == QMessageBox::Ok;
    };
    ui.showMessage = [](const QString& message) {
        QMessageBox::warning(nullptr, QStringLiteral("DeskWeek"), message);
    };
    ui.stopPlanner = RunStopper;
    ui.openPackage = [](const QString& package, QString* error) {
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(package)))
            return true;
        *error = QStringLiteral("the desktop has no program for Debian packages");
        return false;
    };
    RunUpdater(QCoreApplication::arguments().mid(1), options, ui);
    return 0;
}
