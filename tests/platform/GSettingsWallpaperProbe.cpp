// Runs one backend of the GNOME family in a process of its own, for tests that
// need GIO before it has chosen its settings backend, session bus and schemas
// (it keeps them for the life of a process). No application object: every
// call opens and reads the settings itself.
//
//   gsettings_wallpaper_probe NAME PICTURE [wait]
//
// sets PICTURE, then reads it back; prints one line per step:
//   set<TAB>1|0<TAB>reason
//   current<TAB>1|0<TAB>path or reason
//   colour<TAB>#rrggbb or invalid
// With "wait" it then prints "waiting", reads a line from its standard input,
// gives a lost bus connection a second to take effect and prints "alive".
#include "platform/DesktopWallpaper.h"

#include <QColor>
#include <QTextStream>
#include <QThread>

int main(int argc, char* argv[])
{
    const bool wait = argc == 4 && qstrcmp(argv[3], "wait") == 0;
    if (argc != 3 && !wait) {
        QTextStream(stderr) << "usage: gsettings_wallpaper_probe NAME PICTURE [wait]\n";
        return 2;
    }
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
        QThread::sleep(1);
        out << "alive\n";
    }
    return 0;
}
