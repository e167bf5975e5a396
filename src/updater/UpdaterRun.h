#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QString>
#include <QStringList>
#include <functional>

namespace dw::updater {

// What the updater does outside itself: the user's answers and messages, and
// the programs it starts. Tests answer through these.
struct UpdaterUi
{
    // The question whether to update; true for OK.
    std::function<bool(const QString& question)> askToUpdate;
    // A message the user must see.
    std::function<void(const QString& message)> showMessage;
    // Stops the running planner (dwKiller "update") and waits for that.
    std::function<bool(QString* error)> stopPlanner;
    // Hands the package to the desktop's opener, whose installer asks the
    // user to confirm.
    std::function<bool(const QString& package, QString* error)> openPackage;
};

struct UpdaterOptions
{
    QByteArray publisherKey; // the raw Ed25519 key the package must be signed with
    QString tempFolder;      // where the package is saved
    QList<QSslCertificate> extraCa;
};

enum class UpdateOutcome
{
    BadArguments,     // the command line is not the three words
    NoOffer,          // same release, or the server did not answer
    Declined,         // the user did not answer OK
    DownloadFailed,   // the package or its signature did not arrive
    SignatureRefused, // the package is not the publisher's: it is removed, never run
    OpenFailed,       // the package could not be handed to the installer
    Handed,           // the planner stopped, the package with the installer
};

// The texts the user sees.
QString UpdateQuestion(const QString& appName);
QString DownloadFailedText();
// The package could not be handed to the installer: where it lies, so the
// user can install it.
QString OpenFailedText(const QString& package);

// The whole run of the updater for the command line words (without the
// program): base address, application name, running version.
UpdateOutcome RunUpdater(const QStringList& arguments, const UpdaterOptions& options,
                         const UpdaterUi& ui);

} // namespace dw::updater
