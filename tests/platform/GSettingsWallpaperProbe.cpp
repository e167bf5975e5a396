// Runs one backend of the GNOME family in a process of its own, for tests that
// need GIO before it has chosen its settings backend, session bus and schemas
// (it keeps them for the life of a process). Without "wait" there is no
// application object, so every call opens and reads the settings itself.
//
//   gsettings_wallpaper_probe NAME PICTURE [wait]
//
// sets PICTURE, then reads it back; prints one line per step:
//   set<TAB>1|0<TAB>reason
//   current<TAB>1|0<TAB>path or reason
//   colour<TAB>#rrggbb or invalid
// With "wait" it runs as the planner does, with an application whose event
// loop runs GLib's: it prints "waiting", reads a line from its standard input,
// runs the event loop for a second, so that a lost bus connection takes
// effect, and prints "alive".
#include "platform/DesktopWallpaper.h"

#include <QColor>
#include <QCoreApplication>
#include <QTextStream>
#include <QTimer>
#include <memory>

int main(int argc, char* argv[])
{
    const bool wait = argc == 4 && qstrcmp(argv[3], "wait") == 0;
    if (argc != 3 && !wait) {
        QTextStream(stderr) << "usage: gsettings_wallpaper_probe NAME PICTURE [wait]\n";
        return 2;
    }
    std::unique_ptr<QCoreApplication> app;
    if (wait)
        app = std::make_unique<QCoreApplication>(argc, argv);
    const auto wallpaper = dw::platform::CreateDesktopWallpaper(QString::fromLocal8Bit(argv[1]));
    QTextStream out(stdout);
    QString error;
    const bool set = wallpaper->setPicture(QString::fromLocal8Bit(argv[2]), &error);
    out << "set\t" << int(set) << '\t' << error << '\n';
    QString path;
    error.clear();
    const bool read = wallpaper->currentPicture(&path, &error);
    out << "current\t" << int(read) << '\t' << (read ? path : error) << '\n';
    const QColor colour = wallpaper->backgroundColour();
    out << "colour\t" << (colour.isValid() ? colour.name() : QStringLiteral("invalid")) << '\n';
    if (wait) {
        out << "waiting\n";
        out.flush();
        QTextStream(stdin).readLine();
        QTimer::singleShot(1000, app.get(), &QCoreApplication::quit);
        app->exec();
        out << "alive\n";
    }
    return 0;
}
