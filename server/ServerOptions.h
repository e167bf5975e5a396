#pragma once

#include "server/ServerLimits.h"
#include "server/SyncDatabase.h"
#include "server/TrustedProxies.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

namespace dw::server {

// What the command line asks for.
struct ServerOptions
{
    enum class Mode
    {
        Serve,
        CreateAccount, // create an account, print its key and exit
        CheckAccount,  // exit 0 when the key on standard input has an account, 3 when not
        Help,          // print helpText and exit
        Version,       // print the version and exit
    };
    Mode mode = Mode::Serve;
    QString helpText;

    // Only this machine unless another address is asked for.
    QHostAddress listenAddress{QHostAddress::LocalHost};
    quint16 port = 3000;
    QString dataFolder;
    DatabaseSettings database; // sqliteFile lies in dataFolder
    ServerLimits limits;
    // Both set, or both empty for plain WebSocket.
    QString tlsCertFile;
    QString tlsKeyFile;
    // Peers whose PROXY protocol header names the client (--trusted-proxy).
    TrustedProxies trustedProxies;
};

// Reads the arguments (the program name first). Returns false with a message
// for the operator when an option is unknown or its value is wrong.
bool ParseServerOptions(const QStringList& arguments, ServerOptions* options, QString* error);

// The data folder when none is given: deskweek-sync in the user's data folder
// ($XDG_DATA_HOME or ~/.local/share).
QString DefaultDataFolder();

} // namespace dw::server
