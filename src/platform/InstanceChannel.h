#pragma once

#include "platform/GlobalHotkeys.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

namespace dw::platform {

// The per-user channel through which a starting deskWeek tells the running
// one to end, or hands it an action of the command line ("--show-note"). The
// running instance listens on a local socket; a newcomer connects, writes the
// word ("quit" or the action's word) and goes on without waiting. The word
// "exit" asks the running instance for its exit command instead (dwKiller
// stops the planner that way, so what was typed last is stored and the
// user's own picture goes back on the desktop).
//
// On Unix the socket file is bound under a private name and renamed into
// place, so taking over from an ending instance is one atomic step. An
// instance asked to quit leaves the name alone, and one ending otherwise
// removes the file only while it is still its own: otherwise its late close
// would cut the newcomer off from the next start.
class InstanceChannel : public QObject
{
    Q_OBJECT

public:
    explicit InstanceChannel(QObject* parent = nullptr);
    ~InstanceChannel() override;

    // The channel name for a data folder and the current user: two profiles
    // with different data folders never meet, the same folder always does.
    static QString ChannelName(const QString& dataFolder);
    // The channel name for this process's data folder.
    static QString ChannelName();

    // Tells the instance listening on `name` to end as in a takeover (the
    // composed week stays on the desktop). Returns once the word is written
    // (true) or when nobody listens (false); never waits for the end. `pid`,
    // when given, then holds the listening process, or 0 where the system
    // does not tell.
    static bool AskRunningInstanceToQuit(const QString& name, qint64* pid = nullptr);
    // Hands `action` to the instance listening on `name`, which keeps running.
    // False when nobody listens there.
    static bool SendAction(const QString& name, HotkeyAction action);

    // Asks the instance listening on `name` to run its exit command. Returns
    // once the word is written (true) or when nobody of this user listens
    // (false); `pid` then holds the listening process, or 0 where the system
    // does not tell.
    static bool AskRunningInstanceToExit(const QString& name, qint64* pid);

    // Starts listening on `name`, taking it over from a stale socket or from an
    // instance that is ending.
    bool listen(const QString& name, QString* error);
    bool isListening() const;
    // Stops listening; the name is released only while it still leads here.
    void close();

signals:
    void quitRequested();
    void actionRequested(dw::platform::HotkeyAction action);
    void exitRequested();

private:
    void onNewConnection();

    QLocalServer* m_server;
    QString m_path;
    quint64 m_device = 0;
    quint64 m_inode = 0;
    bool m_superseded = false; // a newcomer asked this instance to quit
};

} // namespace dw::platform
