#pragma once

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>
#include <atomic>
#include <future>
#include <memory>

namespace dw {

class PlanStore;
class SyncPort;

// One line of the search result list.
struct SearchResult
{
    QString line;   // the day key, ": " and the day's whole plain text in lower case
    QString dayKey; // the member name in the store
    QDate date;     // the day to open; invalid when the key is not a date

    friend bool operator==(const SearchResult&, const SearchResult&) = default;
};

// The search of the main window without its widgets: finds the days of the
// local store whose visible text holds the search text, and keeps the state of
// the left column (note preview or result list). The plain text of every day
// is remembered between searches and converted again only when the day
// changed, so searching years of days stays quick. GUI thread only.
class PlanSearch
{
public:
    static inline const QString kNotesCaption = QStringLiteral("Заметки");
    static inline const QString kResultCaption = QStringLiteral("Результат поиска");
    static inline const QString kSearchHint = QStringLiteral("Поиск");

    explicit PlanSearch(const PlanStore& store);
    ~PlanSearch(); // stops a warm-up that is still running after the day it converts

    // Converts every day of the store on a background thread, so that the
    // first search is as quick as later ones; the main window calls it once
    // the store is loaded. A search that comes before it is done waits for it.
    void WarmUp();

    // The search box's search: sends "GET_SEARCH" through the client (when it
    // fails, the reason goes to the sync log and the local search goes on),
    // then fills the results with SearchDays. `sync` may be null.
    const QList<SearchResult>& SearchInvokeSearch(SyncPort* sync, const QString& text);

    // Every day member in store order whose plain text, lower-cased, holds the
    // lower-cased text. An empty text matches nothing; markup never matches.
    QList<SearchResult> SearchDays(const QString& text);

    // The date a result line opens: its day key (the text before the first
    // ": ") read as a date. Throws DwError with a message for the user when the
    // key is not a date.
    static QDate DateOfLine(const QString& line);

    // The left column: true from a search until EndSearch.
    bool active() const { return m_active; }
    const QList<SearchResult>& results() const { return m_results; }
    const QString& caption() const { return m_active ? kResultCaption : kNotesCaption; }
    // The close picture: back to the note preview; the results are dropped.
    void EndSearch();

private:
    struct PlainText
    {
        QString html;  // the text it was made from
        QString lower; // its plain text in lower case
    };

    void takeWarmUp();

    const PlanStore& m_store;
    QHash<QString, PlainText> m_plain;
    std::future<QHash<QString, PlainText>> m_warming;
    // Tells a running warm-up to stop after its current day: the planner's
    // exit must not wait for days of megabytes to be converted.
    std::shared_ptr<std::atomic<bool>> m_stopWarming = std::make_shared<std::atomic<bool>>(false);
    QList<SearchResult> m_results;
    bool m_active = false;
};

} // namespace dw
