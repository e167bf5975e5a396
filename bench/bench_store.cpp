// Saves and loads a plan document holding ten years of days and prints the
// time of one whole save (the journal's fold), one stored edit (a journal
// append) and one load (median and best of several runs), and the bytes one
// stored edit writes.
#include "BenchSupport.h"
#include "common/DayKey.h"
#include "store/PlanStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("AppData", dir.path().toUtf8());
    QDir().mkpath(dir.filePath(QStringLiteral("DeskWeek")));
    const QString file = dir.filePath(QStringLiteral("DeskWeek/Data.json"));
    dw::PlanStore::WriteDefaultDocument(file);

    dw::PlanStore store;
    const QDate first(2016, 1, 1);
    qsizetype htmlBytes = 0;
    for (int i = 0; i < 3650; ++i) {
        const QString html = dw::bench::DayHtml(i);
        htmlBytes += html.toUtf8().size();
        store.setText(dw::DateText(first.addDays(i)), html);
    }
    store.FoldJournal();

    const dw::bench::Figures save = dw::bench::Measure(30, [&] { store.FoldJournal(); });
    const dw::bench::Figures serialise =
        dw::bench::Measure(30, [&] { (void)dw::CompactAsciiJson(store.document()); });
    const dw::bench::Figures load = dw::bench::Measure(30, [&] { dw::PlanStore loaded; });
    const QString journal = dir.filePath(QStringLiteral("DeskWeek/Data.journal"));
    const qint64 wholeBefore = QFileInfo(file).size();
    const dw::bench::Figures edit = dw::bench::Measure(30, [&] {
        store.setText(dw::DateText(first.addDays(1800)), dw::bench::DayHtml(-1));
        store.SaveJSON();
    });
    // One more edit, its bytes on the disk: Data.json is not touched until the fold.
    const qint64 journalBefore = QFileInfo(journal).size();
    store.setText(dw::DateText(first.addDays(1801)), dw::bench::DayHtml(-1));
    store.SaveJSON();
    const qint64 editBytes =
        QFileInfo(journal).size() - journalBefore + (QFileInfo(file).size() - wholeBefore);

    std::printf("days: 3650, HTML %.0f bytes per day (UTF-8), Data.json %.2f MB\n",
                double(htmlBytes) / 3650, QFileInfo(file).size() / 1e6);
    std::printf("whole save:  median %.2f ms, best %.2f ms\n", save.median, save.best);
    std::printf("  of which serialising: median %.2f ms\n", serialise.median);
    std::printf("edit + save: median %.2f ms, best %.2f ms, %lld bytes written\n", edit.median,
                edit.best, static_cast<long long>(editBytes));
    std::printf("load:        median %.2f ms, best %.2f ms\n", load.median, load.best);
    return 0;
}
