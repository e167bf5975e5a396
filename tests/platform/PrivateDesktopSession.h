#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QMap>
#include <QPoint>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

namespace dw::test {

// A throw-away desktop session for one test: private HOME, XDG folders and
// AppData, no display, and on request a private session bus whose activated
// services (dconf, xfconfd) keep their files under that HOME. Everything it
// changed in the environment is put back on destruction.
class PrivateDesktopSession
{
public:
    PrivateDesktopSession();
    ~PrivateDesktopSession();

    bool isValid() const { return m_dir.isValid(); }
    QString home() const { return m_dir.path(); }
    QString configHome() const;
    QString path(const QString& relative) const;

    // Starts dbus-daemon and points DBUS_SESSION_BUS_ADDRESS at it. False
    // with the reason (dbus-daemon missing, no address) otherwise. Without
    // `activation` the bus starts no services (the system's service files
    // are always read otherwise).
    bool startBus(QString* error, bool activation = true);
    QString busAddress() const { return m_address; }

    // Ends every program connected to this session's bus but this process
    // and `except`: asked first, then killed. The services the bus started
    // on demand (a desktop's daemons) outlive the bus otherwise.
    void endBusClients(const QList<qint64>& except = {});

    // Puts an executable `script` named `name` into a folder of this session
    // that comes first in PATH, standing in for a desktop's own tool.
    bool installProgram(const QString& name, const QByteArray& script);

    // Sets a variable for this session's lifetime (an empty value unsets it).
    void setVariable(const char* name, const QByteArray& value);

    // Runs `program` with `arguments` under this session's environment and
    // returns its standard output; `ok` is false when it failed.
    static QByteArray run(const QString& program, const QStringList& arguments, bool* ok,
                          QString* error = nullptr);

private:
    QTemporaryDir m_dir;
    QMap<QByteArray, std::optional<QByteArray>> m_saved;
    QProcess m_daemon;
    QString m_address;
};

// A picture of width x height whose left half is `leftRgb` and right half
// `rightRgb` (0xRRGGBB), written as `format` ("BMP", "PNG").
bool WritePicture(const QString& path, const char* format, int width, int height, unsigned leftRgb,
                  unsigned rightRgb);

// The `points` where two pictures differ by more than a little in a colour
// channel (what scaling and rendering leave), as text; empty when none does.
// Pictures of different sizes differ by their size.
QString PictureDifferences(const QImage& shown, const QImage& expected,
                           const QList<QPoint>& points);

} // namespace dw::test
