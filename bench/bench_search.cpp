// Searches a plan store holding ten years of days and prints the time of the
// first search (every day converted from HTML to text), of the background
// warm-up and the search after it, of later searches (texts remembered), and
// of a search after one day was edited.
#include "BenchSupport.h"
#include "common/DayKey.h"
#include "store/PlanStore.h"
#include "sync/PlanSearch.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <vector>

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv); // the HTML reader needs fonts
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("Data.json"));
    dw::PlanStore::WriteDefaultDocument(file);
    dw::PlanStore store(file);
    const QDate first(2016, 1, 1);
    for (int i = 0; i < 3650; ++i)
        store.setText(dw::DateText(first.addDays(i)), dw::bench::DayHtml(i));

    // Each cold run starts with nothing remembered.
    const dw::bench::Figures cold = dw::bench::Measure(5, [&] {
        dw::PlanSearch fresh(store);
        (void)fresh.SearchDays(QStringLiteral("отчёт №1234"));
    });
    // The main window warms the search up after start-up.
    double warmUp = 0;
    double afterWarmUp = 0;
    {
        dw::PlanSearch warmed(store);
        QElapsedTimer t;
        t.start();
        warmed.WarmUp();
        QThread::msleep(50); // the GUI thread goes on with its work meanwhile
        (void)warmed.SearchDays(QStringLiteral("x")); // waits for the warm-up
        warmUp = t.nsecsElapsed() / 1e6;
        t.restart();
        (void)warmed.SearchDays(QStringLiteral("отчёт №1234"));
        afterWarmUp = t.nsecsElapsed() / 1e6;
    }
    dw::PlanSearch search(store);
    std::size_t hits = 0;
    const dw::bench::Figures warm = dw::bench::Measure(
        30, [&] { hits = size_t(search.SearchDays(QStringLiteral("ОТЧЁТ №1234")).size()); });
    const dw::bench::Figures everyDay = dw::bench::Measure(
        30, [&] { hits = size_t(search.SearchDays(QStringLiteral("купить хлеб")).size()); });
    int edits = 0;
    const dw::bench::Figures edited = dw::bench::Measure(30, [&] {
        store.setText(dw::DateText(first.addDays(1800)), dw::bench::DayHtml(100000 + edits++));
        (void)search.SearchDays(QStringLiteral("поставщику"));
    });

    std::printf("days: 3650, threads: %d\n", QThread::idealThreadCount());
    std::printf("first search, cold:    median %.1f ms, best %.1f ms\n", cold.median, cold.best);
    std::printf("warm-up in the background: %.1f ms; first search after it: %.2f ms\n", warmUp,
                afterWarmUp);
    std::printf("later search, 1 hit:   median %.2f ms, best %.2f ms\n", warm.median, warm.best);
    std::printf("later search, %zu hits: median %.2f ms, best %.2f ms\n", hits, everyDay.median,
                everyDay.best);
    std::printf("after one edited day:  median %.2f ms, best %.2f ms\n", edited.median,
                edited.best);
    return 0;
}
