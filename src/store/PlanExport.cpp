/*
 * Builds the backup export from a PlanStore. HtmlBytes collects the day members, sorts them by
 * date and renders the note, the template and then the days into one page. JsonBytes takes the
 * store's whole-file form unchanged. Write derives both file names from the user's choice and
 * writes each file atomically and synced.
 */
#include "store/PlanExport.h"

#include "common/AtomicFile.h"
#include "common/DayKey.h"
#include "store/PlanStore.h"
#include "text/StoredTextHtml.h"

#include <QLocale>
#include <algorithm>
#include <vector>

namespace dw {
namespace {

// Matched case-insensitively by FilesFor.
const QString kHtmlEnding = QStringLiteral(".html");
const QString kJsonEnding = QStringLiteral(".json");

// The page's texts are the user's: nothing in them may run or reach out.
const char kPageHead[] =
    "<!DOCTYPE html>\n"
    "<html lang=\"ru\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
    "style-src 'unsafe-inline'\">\n"
    "<title>%1</title>\n"
    "<style>\n"
    "body { font-family: Tahoma, sans-serif; margin: 2em auto; max-width: 50em; }\n"
    "h1 { color: rgb(25, 174, 132); }\n"
    "h2 { border-bottom: 1px solid rgb(25, 174, 132); margin-top: 1.5em; }\n"
    ".text img { max-width: 100%; }\n"
    "</style>\n"
    "</head>\n"
    "<body>\n";

struct Day
{
    QDate date; // invalid for a member whose name is not a date
    QString member;
    QString text;
};

// The heading is escaped here, while the stored text goes through DisplayHtml because it is HTML
// already.
QString Section(const QString& id, const QString& heading, const QString& stored)
{
    return QStringLiteral("<section id=\"%1\">\n<h2>%2</h2>\n<div class=\"text\">%3</div>\n"
                          "</section>\n")
        .arg(id, heading.toHtmlEscaped(), DisplayHtml(stored));
}

QString DayHeading(const Day& day)
{
    // A member that is not a date is headed by its raw name; a date is followed by its weekday
    // name from the Russian locale.
    if (!day.date.isValid())
        return day.member;
    return DateText(day.date) + QStringLiteral(", ") +
           QLocale(QLocale::Russian).dayName(day.date.dayOfWeek());
}

} // namespace

QString PlanExport::DefaultFileName(const QDate& today)
{
    return QStringLiteral("deskWeek-") + today.toString(QStringLiteral("yyyy-MM-dd")) + kHtmlEnding;
}

PlanExport::Files PlanExport::FilesFor(const QString& chosen)
{
    QString base = chosen;
    // At most one ending is dropped. "plan.json.html" becomes "plan.json", giving "plan.json.html"
    // and "plan.json.json"; "Plan.HTML" gives "Plan.html" and "Plan.json".
    for (const QString& ending : {kHtmlEnding, kJsonEnding}) {
        if (base.endsWith(ending, Qt::CaseInsensitive)) {
            base.chop(ending.size());
            break;
        }
    }
    return {base + kHtmlEnding, base + kJsonEnding};
}

QByteArray PlanExport::HtmlBytes(const PlanStore& store, const QDateTime& madeAt)
{
    std::vector<Day> days;
    store.forEachMember([&days](const QString& member, const QString& text) {
        // IsDayMember excludes only ver, note and template, so members that are not dates also
        // land here.
        if (PlanStore::IsDayMember(member))
            days.push_back({ParseDayKey(member), member, text});
    });
    // Dates in order; names that are not dates after them, as stored.
    std::stable_sort(days.begin(), days.end(), [](const Day& a, const Day& b) {
        if (a.date.isValid() != b.date.isValid())
            return a.date.isValid();
        return a.date.isValid() && a.date < b.date;
    });

    const QString title = QStringLiteral("deskWeek: экспорт от ") +
                          madeAt.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    // The single %1 in kPageHead takes the escaped title.
    QString page = QString::fromLatin1(kPageHead).arg(title.toHtmlEscaped());
    page += QStringLiteral("<h1>%1</h1>\n").arg(title.toHtmlEscaped());
    page += Section(QStringLiteral("note"), QStringLiteral("Заметка"),
                    store.text(QStringLiteral("note")));
    page += Section(QStringLiteral("template"), QStringLiteral("Шаблон"),
                    store.text(QStringLiteral("template")));
    int number = 0;
    // Section ids count from day-1 in sorted order, so they are unique within one page.
    for (const Day& day : days)
        page += Section(QStringLiteral("day-%1").arg(++number), DayHeading(day), day.text);
    page += QStringLiteral("</body>\n</html>\n");
    return page.toUtf8();
}

QByteArray PlanExport::JsonBytes(const PlanStore& store)
{
    return store.wholeFileBytes();
}

PlanExport::Files PlanExport::Write(const PlanStore& store, const QString& chosen,
                                    const QDateTime& madeAt)
{
    const Files files = FilesFor(chosen);
    // The HTML is written first; if the JSON write then throws, the HTML file stays.
    WriteFileAtomically(files.html, HtmlBytes(store, madeAt), FileAccess::OwnerOnly,
                        Durability::Synced);
    WriteFileAtomically(files.json, JsonBytes(store), FileAccess::OwnerOnly, Durability::Synced);
    return files;
}

} // namespace dw
