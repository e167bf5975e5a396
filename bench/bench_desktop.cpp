// Opens the editor window over a week of realistic texts (creation to all
// eight blocks loaded), stores its blocks with nothing changed (what every
// way out of the window costs) and has a block follow a server's text; prints
// the median and best times and whether storing wrote Data.json or sent
// anything.
// Run with QT_QPA_PLATFORM=offscreen where there is no display.
#include "BenchSupport.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "desktop/DesktopEditorWindow.h"
#include "settings/PlannerSettings.h"
#include "store/PlanStore.h"
#include "sync/SyncPort.h"
#include "wallpaper/WeekHelpers.h"

#include <QApplication>
#include <QDir>
#include <QTemporaryDir>
#include <cstdio>
#include <sys/stat.h>

namespace {

// Counts what would go to the server.
class CountingPort final : public dw::SyncPort
{
public:
    int sent = 0;
    bool Connected() const override { return true; }
    bool ReConnect() override { return true; }
    void GetCurrentWeek() override {}
    void GetDay(const QDate&) override {}
    void GetDaysRange(const QDate&, const QDate&) override {}
    void GetNote() override {}
    void GetTemplate() override {}
    void GetSearch(const QString&) override {}
    void Log(const QString&) override {}
    dw::SyncState syncState() const override { return dw::SyncState::Connected; }
    QDateTime offlineSince() const override { return {}; }
    void SetDay(const QDate&, const QString&) override { ++sent; }
    void SetNote(const QString&) override { ++sent; }
    void SetTemplate(const QString&) override { ++sent; }
};

quint64 Inode(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? quint64(info.st_ino) : 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("AppData", dir.path().toUtf8());
    QDir().mkpath(dir.filePath(QStringLiteral("DeskWeek")));
    const QString data = dir.filePath(QStringLiteral("DeskWeek/Data.json"));
    const QString config = dir.filePath(QStringLiteral("DeskWeek/Config.ini"));
    dw::PlanStore::WriteDefaultDocument(data);
    dw::PlannerSettings::WriteNewFile(config, QDateTime::currentDateTime());
    dw::PlannerSettings settings(config);
    dw::PlanStore store(data);
    // A year of days around today and a note, as a long-used planner holds.
    const QDate today = QDate::currentDate();
    for (int i = -180; i < 180; ++i)
        store.setText(dw::DateText(today.addDays(i)), dw::bench::DayHtml(i));
    store.setText(QStringLiteral("note"), dw::bench::DayHtml(0));
    store.SaveJSON();

    CountingPort port;
    const dw::ScreenGeometry screen{{1920, 1080}, 1.0};
    const dw::bench::Figures open = dw::bench::Measure(20, [&] {
        dw::DesktopEditorWindow editor(store, port, settings, {}, dw::DisplayedWeek::current(),
                                       screen);
        if (!editor.loaded())
            std::fprintf(stderr, "the blocks were not loaded\n");
    });

    dw::DesktopEditorWindow editor(store, port, settings, {}, dw::DisplayedWeek::current(), screen);
    const quint64 before = Inode(data);
    // What every way out of the window costs when nothing was typed.
    const dw::bench::Figures idle = dw::bench::Measure(1000, [&] { editor.StoreBlocks(); });
    const bool written = Inode(data) != before;
    const int sentIdle = port.sent;
    // A newer text of a shown day, as the sync client writes it: the store
    // announces it and the idle block shows it.
    int version = 0;
    const dw::bench::Figures follow = dw::bench::Measure(200, [&] {
        store.setText(dw::DateText(today), dw::bench::DayHtml(++version), dw::ChangeOrigin::Server);
    });

    std::printf("editor window, creation to eight blocks loaded: median %.2f ms, best %.2f ms\n",
                open.median, open.best);
    std::printf("storing the blocks with nothing changed: median %.4f ms, best %.4f ms (1000 "
                "times)\n",
                idle.median, idle.best);
    std::printf("Data.json written by those: %s; requests sent: %d\n", written ? "yes" : "no",
                sentIdle);
    std::printf("a server text of a shown day followed by its block: median %.2f ms, best %.2f "
                "ms\n",
                follow.median, follow.best);
    return 0;
}
