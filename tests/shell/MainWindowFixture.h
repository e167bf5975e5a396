/*
 * Builds a MainWindow whose services are lambdas that write into the fixture's public fields, so
 * tests steer and inspect the window through plain members. The sync factory hands out
 * RecordingSyncPort objects that share the fixture's `sync` state, so a test can flip `connected`
 * and read `requests`, `logged` and `keptVersions` after the window owns the port. The config
 * directory, Config.ini, Data.json, the pinned clock and the error reporter are all set before
 * MainWindow is constructed. The destructor undoes them, with the window going first.
 */
#pragma once

// A main window on a private profile, driven offscreen: a recording sync
// client, answers for the editors' questions, and a recorder for the messages
// that failed commands show.

#include "ConfigLines.h"
#include "TempDataFolder.h"
#include "common/Clock.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "editors/CommandGuard.h"
#include "settings/PlannerSettings.h"
#include "shell/MainWindow.h"
#include "sync/StatusText.h"
#include "sync/SyncPort.h"

#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <memory>

namespace dw::test {

// Records every request as "ACTION date|text"; while not connected every
// request fails as a disconnected client's does.
class RecordingSyncPort : public SyncPort
{
public:
    // State kept by the fixture and by every port it makes, so it outlives any port the window
    // owns or replaces.
    struct Shared
    {
        bool connected = true;
        int reconnects = 0;
        int reconnectsNow = 0;
        QStringList requests;
        QStringList logged;
        KeptVersions* keptVersions = nullptr;
    };
    explicit RecordingSyncPort(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}

    bool Connected() const override { return m_shared->connected; }
    // Counts each try and succeeds only while the test has left `connected` true.
    bool ReConnect() override
    {
        ++m_shared->reconnects;
        return m_shared->connected;
    }
    void reconnectNow() override { ++m_shared->reconnectsNow; }
    void GetCurrentWeek() override { record(QStringLiteral("GET_CURRENT_WEEK")); }
    void GetDay(const QDate& date) override { record(QStringLiteral("GET_DAY ") + DateText(date)); }
    void GetDaysRange(const QDate& first, const QDate& last) override
    {
        record(QStringLiteral("GET_DAYS_RANGE ") + DateText(first) + ' ' + DateText(last));
    }
    void GetNote() override { record(QStringLiteral("GET_NOTE")); }
    void GetTemplate() override { record(QStringLiteral("GET_TEMPLATE")); }
    void GetSearch(const QString& text) override { record(QStringLiteral("GET_SEARCH|") + text); }
    void GetHistory(const QString& member) override
    {
        record(QStringLiteral("GET_HISTORY ") + member);
    }
    void SetDay(const QDate& date, const QString& html) override
    {
        record(QStringLiteral("SET_DAY ") + DateText(date) + '|' + html);
    }
    void SetNote(const QString& html) override { record(QStringLiteral("SET_NOTE|") + html); }
    void SetTemplate(const QString& html) override
    {
        record(QStringLiteral("SET_TEMPLATE|") + html);
    }
    void setKeptVersions(KeptVersions* kept) override { m_shared->keptVersions = kept; }
    void Log(const QString& msg) override { m_shared->logged << msg; }
    SyncState syncState() const override
    {
        return m_shared->connected ? SyncState::Connected : SyncState::Offline;
    }
    // Always an invalid QDateTime, even while offline.
    QDateTime offlineSince() const override { return {}; }

private:
    // The throw comes before the append, so a request made while disconnected leaves `requests`
    // unchanged; the offline restore test expects an empty list because of this.
    void record(const QString& request)
    {
        if (!m_shared->connected)
            throw DwError(wire::NoConnectionText());
        m_shared->requests << request;
    }
    std::shared_ptr<Shared> m_shared;
};

class MainWindowFixture
{
public:
    // `today` is the day the calendar starts on; `dataJson` the stored plan
    // (empty: the default document). A later start unless `firstStart`.
    explicit MainWindowFixture(const QDate& today, const QByteArray& dataJson = {},
                               bool firstStart = false)
        : data(!firstStart)
    {
        // Sends config lookups to this fixture's temporary folder rather than the user's profile.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        // With `firstStart` no Config.ini is written, so the window starts without one, and
        // `startSteps` can record the first-run dialog.
        if (!firstStart)
            data.write("Config.ini",
                       ConfigWith({"StartWithOS=0", "CheckUpdate=0", "HideOnStart=0"}));
        if (!dataJson.isEmpty())
            data.write("Data.json", dataJson);
        // Pins the clock to noon of `today`; for 10.03.2021 that gives 10.03.2021 12:00.
        Clock::pin(QDateTime(today, {12, 0}));
        SetCommandErrorReporter([this](QWidget*, const QString& message) { errors << message; });

        MainWindow::Services services;
        // Each call makes a new port on the same `sync` state, so counters and requests carry over
        // if the window makes its client again.
        services.createSyncClient = [this](PlanStore&, PlannerSettings&) {
            return std::make_unique<RecordingSyncPort>(sync);
        };
        // Every question is recorded as "title|message". Answers are used front first, and once
        // the queue is empty every further question gets false.
        services.confirm = [this](const SurfaceQuestion& question) {
            questions << question.title + '|' + question.message;
            if (answers.empty())
                return false;
            const bool answer = answers.front();
            answers.pop_front();
            return answer;
        };
        services.trayAvailable = [this] { return tray; };
        services.firstRunDialog = [this](PlannerSettings&) { startSteps << "first-run dialog"; };
        services.backUpWallpaper = [this] { startSteps << "BackUpWpp"; };
        main = std::make_unique<MainWindow>(services);
        // The timers stay off: the tests run each tick themselves.
        main->StopAllTimers();
        main->show();
        // Drops the requests made during construction and show, so tests see only those their own
        // steps cause.
        sync->requests.clear();
    }
    ~MainWindowFixture()
    {
        // The window goes first, while the reporter, clock and environment it was built with are
        // still in place.
        main.reset();
        SetCommandErrorReporter({});
        Clock::reset();
        qunsetenv("XDG_CONFIG_HOME");
    }

    TempDataFolder data;
    std::shared_ptr<RecordingSyncPort::Shared> sync = std::make_shared<RecordingSyncPort::Shared>();
    std::deque<bool> answers;
    QStringList questions;
    QStringList errors;
    QStringList startSteps;
    bool tray = true;
    std::unique_ptr<MainWindow> main;

private:
    // Holds the folder named in XDG_CONFIG_HOME; it is deleted with the fixture, after the
    // destructor has unset the variable.
    QTemporaryDir m_config;
};

} // namespace dw::test
