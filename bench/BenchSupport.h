#pragma once

// Shared by the bench programs: a realistic day text and a timer that reports
// the median and the best of several runs.
#include <QElapsedTimer>
#include <QString>
#include <algorithm>
#include <vector>

namespace dw::bench {

// About 600 bytes of HTML as the editor writes it, Cyrillic included.
inline QString DayHtml(int n)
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

template <typename F> Figures Measure(int runs, F&& f)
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

} // namespace dw::bench
