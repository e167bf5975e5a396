#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>

namespace dw {

class PlanStore;

// The whole plan written out for backup, in two files beside each other: one
// self-contained HTML page to read (the note, the template and every day in
// date order, each under a heading, each text's stored HTML embedded; no
// script runs and nothing is loaded from outside, which its
// Content-Security-Policy says to the browser), and the JSON of Data.json,
// byte for byte, as the store would write it now (the journal folded in).
class PlanExport
{
public:
    struct Files
    {
        QString html;
        QString json;
    };

    // The name offered in the save dialog: "deskWeek-<yyyy-MM-dd>.html".
    static QString DefaultFileName(const QDate& today);
    // The two files for the name the user chose: a ".html" or ".json" ending
    // is dropped, then each gets its own.
    static Files FilesFor(const QString& chosen);

    // The page. `madeAt` is told at its top.
    static QByteArray HtmlBytes(const PlanStore& store, const QDateTime& madeAt);
    // The JSON form of Data.json.
    static QByteArray JsonBytes(const PlanStore& store);

    // Writes both files, each atomically and readable by the user alone.
    // Throws DwError naming the file that could not be written.
    static Files Write(const PlanStore& store, const QString& chosen, const QDateTime& madeAt);
};

} // namespace dw
