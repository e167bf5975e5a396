// Minimising the other programs' windows on a real X server (Xvfb) with a
// real window manager (openbox), against real programs (xterm, xclock) and
// windows made here as any other client would make them.
#include "PrivateDesktopSession.h"
#include "platform/linux/X11OtherWindows.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTest>
#include <cstring>
#include <unistd.h>
#include <xcb/xcb.h>

using dw::platform::X11OtherWindows;
using dw::test::PrivateDesktopSession;

namespace {

// One bound for every wait on Xvfb, openbox, xprop and xdotool.
constexpr int kWaitMs = 20000;

// "Normal", "Iconic", "Withdrawn" as xprop reads WM_STATE; empty when unset.
QString WindowState(quint32 window)
{
    // Runs xprop on the window's WM_STATE and takes the word after "window state:"; it returns an
    // empty string when xprop fails or the window manager has not set the property yet.
    bool ok = false;
    const QString out = QString::fromUtf8(PrivateDesktopSession::run(
        QStringLiteral("xprop"),
        {QStringLiteral("-id"), QString::number(window), QStringLiteral("WM_STATE")}, &ok));
    static const QRegularExpression state(QStringLiteral("window state: (\\w+)"));
    const auto match = state.match(out);
    return ok && match.hasMatch() ? match.captured(1) : QString();
}

// The window of a program, found by its exact title.
quint32 WindowNamed(const QString& title)
{
    // Polls xdotool until a window has exactly this title; the regex is anchored so that "clock"
    // does not match longer titles. The first id listed is used, and 0 means none appeared within
    // kWaitMs.
    quint32 found = 0;
    const bool seen = QTest::qWaitFor(
        [&] {
            bool ok = false;
            const QByteArray out = PrivateDesktopSession::run(
                QStringLiteral("xdotool"),
                {QStringLiteral("search"), QStringLiteral("--name"), '^' + title + '$'}, &ok);
            found = ok ? out.split('\n').first().trimmed().toUInt() : 0;
            return found != 0;
        },
        kWaitMs);
    return seen ? found : 0;
}

// A client of the test's own, as another program would be.
class XClient
{
public:
    // A connection of its own to $DISPLAY, separate from any connection made by the class under
    // test. The destructor closes it, and the X server then destroys the windows it made.
    XClient() : m_c(xcb_connect(nullptr, nullptr)) {}
    ~XClient() { xcb_disconnect(m_c); }
    bool isValid() const { return !xcb_connection_has_error(m_c); }

    // A mapped top-level window; `pid` 0 and an empty title leave them unset.
    quint32 window(const QByteArray& title, quint32 pid, quint32 transientFor = 0)
    {
        // The window is 120×80 at (10,10) on the first screen's root, with no attributes.
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_c)).data;
        const xcb_window_t w = xcb_generate_id(m_c);
        xcb_create_window(m_c, XCB_COPY_FROM_PARENT, w, screen->root, 10, 10, 120, 80, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        // WM_NAME is 8-bit STRING data, so the length passed is the byte count of the title.
        if (!title.isEmpty())
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                                uint32_t(title.size()), title.constData());
        // _NET_WM_PID is a single 32-bit CARDINAL; the tests pass pid 1 to stand for a process
        // other than this test.
        if (pid)
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_PID"),
                                XCB_ATOM_CARDINAL, 32, 1, &pid);
        // WM_TRANSIENT_FOR marks the window as a dialog of the given window.
        if (transientFor)
            xcb_change_property(m_c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_TRANSIENT_FOR,
                                XCB_ATOM_WINDOW, 32, 1, &transientFor);
        // xcb buffers its requests; without the flush the server might not see the window before
        // the tests poll its state.
        xcb_map_window(m_c, w);
        xcb_flush(m_c);
        return w;
    }

private:
    // Interns with only_if_exists 0, so the atom is created when missing; a failed reply yields
    // XCB_ATOM_NONE, and the reply must be released with free.
    xcb_atom_t atom(const char* name)
    {
        auto* reply = xcb_intern_atom_reply(
            m_c, xcb_intern_atom(m_c, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return a;
    }
    xcb_connection_t* m_c;
};

} // namespace

class TestOtherWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        for (const char* tool : {"Xvfb", "openbox", "xterm", "xclock", "xprop", "xdotool"})
            QVERIFY2(!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty(), tool);
        // -displayfd 1 makes Xvfb print its display number on stdout once it accepts clients, so
        // the loop below waits for that line before ":N" is built.
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"),
                        QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("800x600x24"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp")});
        QVERIFY(m_server.waitForStarted());
        while (!m_server.canReadLine())
            QVERIFY(m_server.waitForReadyRead(60000));
        m_display = ':' + m_server.readLine().trimmed();
        m_desktop = std::make_unique<PrivateDesktopSession>();
        m_desktop->setVariable("DISPLAY", m_display);
        m_wm.start(QStringLiteral("openbox"), {});
        QVERIFY(m_wm.waitForStarted());
        // The window manager is there once it names itself on the root window.
        QVERIFY(QTest::qWaitFor(
            [] {
                bool ok = false;
                return PrivateDesktopSession::run(
                           QStringLiteral("xprop"),
                           {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")},
                           &ok)
                    .contains("window id");
            },
            kWaitMs));
    }
    void cleanupTestCase()
    {
        // The client programs stop first, then the window manager, then the X server they all use.
        for (QProcess* p : {&m_xterm, &m_xclock, &m_wm, &m_server}) {
            p->terminate();
            p->waitForFinished();
        }
        m_desktop.reset();
    }

    // Six windows: xterm and xclock from other processes, one carrying this test's pid, one listed
    // for exclusion, one untitled, and a dialog of xclock; the test expects only the first two to
    // be minimised.
    void otherProgramsBecomeIconicOursAndOddOnesStay()
    {
        m_xterm.start(QStringLiteral("xterm"), {QStringLiteral("-T"), QStringLiteral("terminal")});
        m_xclock.start(QStringLiteral("xclock"),
                       {QStringLiteral("-title"), QStringLiteral("clock")});
        const quint32 xterm = WindowNamed(QStringLiteral("terminal"));
        const quint32 xclock = WindowNamed(QStringLiteral("clock"));
        QVERIFY(xterm && xclock);
        XClient client;
        QVERIFY(client.isValid());
        const quint32 ours = client.window("ours", quint32(::getpid()));
        const quint32 listed = client.window("listed as ours", 1);
        const quint32 untitled = client.window({}, 1);
        const quint32 dialog = client.window("a dialog", 1, xclock);
        // All six must be Normal first, which shows openbox has managed each one before
        // minimiseOthers runs.
        for (quint32 w : {xterm, xclock, ours, listed, untitled, dialog})
            QTRY_COMPARE_WITH_TIMEOUT(WindowState(w), QStringLiteral("Normal"), kWaitMs);

        X11OtherWindows windows;
        QVERIFY(windows.isAvailable());
        QString error;
        // xterm and xclock; not the dialog, which goes with its owner as the
        // window manager decides.
        QCOMPARE(windows.minimiseOthers({quintptr(listed)}, &error), 2);
        QVERIFY(error.isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(WindowState(xterm), QStringLiteral("Iconic"), kWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(WindowState(xclock), QStringLiteral("Iconic"), kWaitMs);
        // Only as much as openbox needs to answer the requests it got.
        QTest::qWait(300);
        for (quint32 w : {ours, listed, untitled})
            QCOMPARE(WindowState(w), QStringLiteral("Normal"));

        // Iconic windows are not asked again.
        QCOMPARE(windows.minimiseOthers({quintptr(listed)}, &error), 0);
    }

    // With DISPLAY unset the class reports itself unavailable and gives a reason; with ":4999",
    // where no server runs, it reports itself available yet the call still fails.
    void withoutADisplayNothingHappens_data()
    {
        QTest::addColumn<QByteArray>("display");
        QTest::addColumn<bool>("available");
        QTest::newRow("DISPLAY unset") << QByteArray() << false;
        QTest::newRow("no such display") << QByteArray(":4999") << true;
    }
    void withoutADisplayNothingHappens()
    {
        QFETCH(QByteArray, display);
        QFETCH(bool, available);
        // A separate session for this case, with DISPLAY set as the row gives it.
        PrivateDesktopSession session;
        session.setVariable("DISPLAY", display);
        X11OtherWindows windows;
        QCOMPARE(windows.isAvailable(), available);
        QString error;
        // -1 marks failure and comes with an error text, unlike 0, which the earlier case gets
        // when there was nothing left to minimise.
        QCOMPARE(windows.minimiseOthers({}, &error), -1);
        QVERIFY(!error.isEmpty());
        if (!available)
            QVERIFY(!windows.unavailableReason().isEmpty());
    }

private:
    QProcess m_server;
    QProcess m_wm;
    QProcess m_xterm;
    QProcess m_xclock;
    QByteArray m_display;
    std::unique_ptr<PrivateDesktopSession> m_desktop;
};

QTEST_GUILESS_MAIN(TestOtherWindows)
#include "TestOtherWindows.moc"
