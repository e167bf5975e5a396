// Saves and loads a plan document holding ten years of days and prints the
// time of one save and one load (median and best of several runs).
#include "common/DayKey.h"
#include "store/TDeskWeek.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>

namespace {

// About 600 bytes of HTML as the editor writes it, Cyrillic included.
QString dayHtml(int n)
{
    return QStringLiteral(
               "<p><b>НА РАБОТЕ:</b></p><p>- планёрка в 10:00, отчёт №%1 до обеда</p>"
               "<p><font color=\"#ff0000\">- позвонить поставщику</font></p><p>&nbsp;</p>"
               "<p><b>В ГОРОДЕ:</b></p><p>- забрать посылку, банк, аптека</p>"
               "<p><b>ДОМА:</b></p><p>- <i>полить цветы</i>, ужин, \"кино\"</p>"
               "<p><b>ЗАМЕТКИ:</b></p><p>- meeting notes / follow-up #%1</p>"
               "<ul><li>купить хлеб</li><li>send the draft</li></ul>"
                          "<p><s>старое дело</s> <u>важно</u>: ответить до 18:00</p>")
        .arg(n);
}

struct Figures
{
    double median;
    double best;
};

template <typename F> Figures measure(int runs, F&& f)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        f();
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("AppData", dir.path().toUtf8());
    QDir().mkpath(dir.filePath(QStringLiteral("DeskWeek")));
    const QString file = dir.filePath(QStringLiteral("DeskWeek/Data.json"));
    dw::TDeskWeek::WriteDefaultDocument(file);

    dw::TDeskWeek store;
    const QDate first(2016, 1, 1);
    qsizetype htmlBytes = 0;
    for (int i = 0; i < 3650; ++i) {
        const QString html = dayHtml(i);
        htmlBytes += html.toUtf8().size();
        store.setText(dw::DateText(first.addDays(i)), html);
    }
    store.SaveJSON();

    const Figures save = measure(30, [&] { store.SaveJSON(); });
    const Figures serialise = measure(30, [&] { (void)dw::CompactAsciiJson(store.document()); });
    const Figures load = measure(30, [&] { dw::TDeskWeek loaded; });
    const Figures edit = measure(30, [&] {
        store.setText(dw::DateText(first.addDays(1800)), dayHtml(-1));
        store.SaveJSON();
    });

    std::printf("days: 3650, HTML %.0f bytes per day (UTF-8), Data.json %.2f MB\n",
                double(htmlBytes) / 3650, QFileInfo(file).size() / 1e6);
    std::printf("save:        median %.2f ms, best %.2f ms\n", save.median, save.best);
    std::printf("  of which serialising: median %.2f ms\n", serialise.median);
    std::printf("edit + save: median %.2f ms, best %.2f ms\n", edit.median, edit.best);
    std::printf("load:        median %.2f ms, best %.2f ms\n", load.median, load.best);
    return 0;
}
