#pragma once

// The pieces the desktop tests share: a sync port that records requests, a
// plan document with chosen texts, and typing into a block.

#include "WidgetLookup.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "editors/EditingSurface.h"
#include "sync/StatusText.h"
#include "sync/SyncPort.h"

#include <QByteArray>
#include <QDate>
#include <QStringList>
#include <QTest>
#include <QTextCursor>
#include <QWidget>
#include <initializer_list>
#include <utility>

namespace dw::test {

// Records every request as "ACTION date|text"; while not connected every
// request fails as a disconnected client's does.
class RecordingPort final : public SyncPort
{
public:
    bool connected = true;
    QStringList requests;

    bool Connected() const override { return connected; }
    bool ReConnect() override { return false; }
    void GetCurrentWeek() override { record(QStringLiteral("GET_CURRENT_WEEK")); }
    void GetDay(const QDate& d) override { record(QStringLiteral("GET_DAY ") + DateText(d)); }
    void GetDaysRange(const QDate& first, const QDate& last) override
    {
        record(QStringLiteral("GET_DAYS_RANGE ") + DateText(first) + ' ' + DateText(last));
    }
    void GetNote() override { record(QStringLiteral("GET_NOTE")); }
    void GetTemplate() override { record(QStringLiteral("GET_TEMPLATE")); }
    void GetSearch(const QString& text) override { record(QStringLiteral("GET_SEARCH ") + text); }
    void Log(const QString&) override {}
    SyncState syncState() const override
    {
        return connected ? SyncState::Connected : SyncState::Offline;
    }
    QDateTime offlineSince() const override { return {}; }
    void SetDay(const QDate& d, const QString& html) override
    {
        record(QStringLiteral("SET_DAY ") + DateText(d) + '|' + html);
    }
    void SetNote(const QString& html) override { record(QStringLiteral("SET_NOTE|") + html); }
    void SetTemplate(const QString& html) override
    {
        record(QStringLiteral("SET_TEMPLATE|") + html);
    }

    QStringList sets() const { return requests.filter(QStringLiteral("SET_")); }

private:
    void record(const QString& request)
    {
        if (!connected)
            throw DwError(wire::NoConnectionText());
        requests << request;
    }
};

// A Data.json with a note, a template and the given day texts.
inline QByteArray PlanDocument(std::initializer_list<std::pair<QString, QString>> days,
                               const QString& note = QStringLiteral("<p>заметка</p>"),
                               const QString& tmpl = QStringLiteral("<p>шаблон дня</p>"))
{
    auto quoted = [](QString text) -> QString {
        return '"' +
               text.replace('\\', QStringLiteral("\\\\")).replace('"', QStringLiteral("\\\"")) +
               '"';
    };
    QString json = QStringLiteral("{\"ver\":\"HTML\",\"note\":%1,\"template\":%2")
                       .arg(quoted(note), quoted(tmpl));
    for (const auto& [key, html] : days)
        json += QStringLiteral(",%1:%2").arg(quoted(key), quoted(html));
    return json.toUtf8() + "}\r\n";
}

// The editing surface of a block or a page, found by its object name.
inline EditingSurface& SurfaceOf(QWidget* holder)
{
    return *Child<EditingSurface>(*holder, "WebBrowser");
}

// Types `text` at the end of `surface` as a keyboard of any layout types:
// key events carrying the text.
inline void TypeAtEnd(EditingSurface& surface, const QString& text)
{
    QTextCursor cursor = surface.textCursor();
    cursor.movePosition(QTextCursor::End);
    surface.setTextCursor(cursor);
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, &surface, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

} // namespace dw::test
