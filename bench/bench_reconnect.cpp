// How often the sync client tries to connect while no server answers: the
// client on a loopback port nothing listens on, with the change-detection
// tick calling ReConnect once a second as the planner's does. Prints the
// attempts of every minute and the total. Figures are reported by hand,
// never asserted.
//
//   bench_reconnect [seconds (default 180)] [tick ms (default 1000)]
#include "logging/SyncLog.h"
#include "settings/PlannerSettings.h"
#include "store/PlanStore.h"
#include "sync/SyncSocket.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <memory>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int seconds = args.size() > 1 ? args[1].toInt() : 180;
    const int tickMs = args.size() > 2 ? args[2].toInt() : 1000;

    QTemporaryDir dir;
    const QString config = QDir(dir.path()).filePath(QStringLiteral("Config.ini"));
    const QString data = QDir(dir.path()).filePath(QStringLiteral("Data.json"));
    dw::PlannerSettings::WriteNewFile(config, QDateTime::currentDateTime());
    dw::PlannerSettings settings(config);
    dw::PlanStore::WriteDefaultDocument(data);
    dw::PlanStore store(data);
    dw::SyncLog log;

    quint16 port = 0;
    {
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            return 1;
        port = probe.serverPort();
    }

    // Every failed attempt writes one line starting with its caller's name.
    QElapsedTimer clock;
    QList<int> perMinute{0};
    QObject::connect(&log, &dw::SyncLog::lineAppended, &app, [&](const QString& line) {
        const QString message = line.mid(line.indexOf(QLatin1String(": ")) + 2);
        if (!message.startsWith(QLatin1String("Socket.Create: ")) &&
            !message.startsWith(QLatin1String("Socket.ReConnect: ")))
            return;
        const int minute = int(clock.elapsed() / 60000);
        while (perMinute.size() <= minute)
            perMinute.append(0);
        ++perMinute[minute];
    });

    clock.start();
    dw::SyncSocket::Options options;
    options.host = QStringLiteral("127.0.0.1");
    options.port = port;
    auto client = std::make_unique<dw::SyncSocket>(store, settings, log, options);
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, [&] {
        if (!client->Connected())
            client->ReConnect();
    });
    tick.start(tickMs);
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    app.exec();

    int total = 0;
    for (int minute = 0; minute < perMinute.size(); ++minute) {
        std::printf("minute %d: %d attempts\n", minute + 1, perMinute[minute]);
        total += perMinute[minute];
    }
    std::printf("total: %d attempts in %d s (tick %d ms)\n", total, seconds, tickMs);
    return 0;
}
