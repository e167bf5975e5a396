#include "sync/PlanSearch.h"

#include "common/DayKey.h"
#include "common/DwError.h"
#include "store/PlanStore.h"
#include "sync/SyncPort.h"
#include "text/HtmlToText.h"

#include <QThread>
#include <algorithm>
#include <thread>
#include <vector>

namespace dw {
namespace {

struct Day
{
    QString key;
    QString html;
    QString lower; // its plain text in lower case
};

// Converting HTML to text is the one costly step; the days that changed since
// the last search are shared out among the processor's cores.
void ConvertAll(std::vector<Day*>& work)
{
    const auto convert = [](Day* day) { day->lower = HtmlToText(day->html).toLower(); };
    const size_t threads = std::clamp<size_t>(size_t(QThread::idealThreadCount()), 1, 8);
    if (work.size() < 64 || threads == 1) {
        std::for_each(work.begin(), work.end(), convert);
        return;
    }
    std::vector<std::thread> pool;
    const size_t chunk = (work.size() + threads - 1) / threads;
    for (size_t first = 0; first < work.size(); first += chunk) {
        const size_t last = std::min(work.size(), first + chunk);
        pool.emplace_back([&work, first, last, convert] {
            for (size_t i = first; i < last; ++i)
                convert(work[i]);
        });
    }
    for (std::thread& thread : pool)
        thread.join();
}

} // namespace

PlanSearch::PlanSearch(const PlanStore& store) : m_store(store) {}

PlanSearch::~PlanSearch()
{
    m_stopWarming->store(true);
    if (m_warming.valid())
        m_warming.wait();
}

void PlanSearch::WarmUp()
{
    if (m_warming.valid())
        return;
    // The texts are copied here, on the GUI thread; the live store is never
    // read by the background thread.
    std::vector<std::pair<QString, QString>> days;
    m_store.forEachMember([&](const QString& key, const QString& html) {
        if (PlanStore::IsDayMember(key) && !m_plain.contains(key))
            days.emplace_back(key, html);
    });
    m_warming = std::async(std::launch::async, [days = std::move(days), stop = m_stopWarming] {
        QHash<QString, PlainText> plain;
        plain.reserve(qsizetype(days.size()));
        for (const auto& [key, html] : days) {
            if (stop->load())
                break; // the days not converted are converted at the first search
            plain.insert(key, {html, HtmlToText(html).toLower()});
        }
        return plain;
    });
}

void PlanSearch::takeWarmUp()
{
    if (!m_warming.valid())
        return;
    const QHash<QString, PlainText> warmed = m_warming.get();
    for (auto it = warmed.cbegin(); it != warmed.cend(); ++it) {
        if (!m_plain.contains(it.key()))
            m_plain.insert(it.key(), it.value());
    }
}

const QList<SearchResult>& PlanSearch::SearchInvokeSearch(SyncPort* sync, const QString& text)
{
    if (sync) {
        try {
            sync->GetSearch(text);
        } catch (const std::exception& e) {
            sync->Log(QStringLiteral("Search: the server was not asked: ") + errorText(e));
        }
    }
    m_results = SearchDays(text);
    m_active = true;
    return m_results;
}

QList<SearchResult> PlanSearch::SearchDays(const QString& text)
{
    takeWarmUp();
    std::vector<Day> days;
    m_store.forEachMember([&](const QString& key, const QString& html) {
        if (PlanStore::IsDayMember(key))
            days.push_back({key, html, QString()});
    });

    std::vector<Day*> work;
    for (Day& day : days) {
        const auto cached = m_plain.constFind(day.key);
        if (cached != m_plain.cend() && cached->html == day.html)
            day.lower = cached->lower;
        else
            work.push_back(&day);
    }
    ConvertAll(work);

    // Only the days of the store stay remembered.
    QHash<QString, PlainText> plain;
    plain.reserve(qsizetype(days.size()));
    for (const Day& day : days)
        plain.insert(day.key, {day.html, day.lower});
    m_plain = std::move(plain);

    QList<SearchResult> results;
    const QString needle = text.toLower();
    if (needle.isEmpty())
        return results;
    for (const Day& day : days) {
        if (day.lower.contains(needle))
            results.append(
                {day.key + QStringLiteral(": ") + day.lower, day.key, ParseDayKey(day.key)});
    }
    return results;
}

QDate PlanSearch::DateOfLine(const QString& line)
{
    // The key is everything before the first ": "; day keys hold no colon,
    // and one-digit day and month make them shorter than ten characters.
    const qsizetype end = line.indexOf(QLatin1String(": "));
    const QString key = end < 0 ? line : line.left(end);
    const QDate date = ParseDayKey(key);
    if (!date.isValid())
        throw DwError(QStringLiteral("«%1» не является датой").arg(key));
    return date;
}

void PlanSearch::EndSearch()
{
    m_active = false;
    m_results.clear();
}

} // namespace dw
