#include "migration/StoreMigration.h"

#include "common/DayKey.h"
#include "common/DwError.h"
#include "logging/ErrLog.h"
#include "migration/RtfText.h"
#include "store/TDeskWeek.h"
#include "sync/SyncSender.h"

namespace dw {
namespace {

const QString kVer = QStringLiteral("ver");
const QString kHtml = QStringLiteral("HTML");
const QString kNote = QStringLiteral("note");
const QString kTemplate = QStringLiteral("template");

} // namespace

StoreMigration::StoreMigration(TDeskWeek& store) : m_store(store) {}

bool StoreMigration::needed() const
{
    return m_store.text(kVer) != kHtml;
}

void StoreMigration::mayBy_StartRebuildDB_ToHTML()
{
    if (!needed())
        return;
    m_rebuild = Json::object();
    m_store.forEachMember([this](const QString& member, const QString& text) {
        if (!IsRtfDocument(text)) {
            m_rebuild[toStd(member)] = toStd(text);
            return;
        }
        try {
            m_rebuild[toStd(member)] = toStd(RtfToText(text));
        } catch (const std::exception& e) {
            WriteErrLog(QStringLiteral("mayBy_StartRebuildDB_ToHTML: ") + member +
                        QStringLiteral(": ") + errorText(e));
        }
    });
}

bool StoreMigration::mayBy_EndRebuildDB_ToHTML(SyncSender& sync)
{
    if (!needed())
        return false;
    if (m_rebuild.empty())
        mayBy_StartRebuildDB_ToHTML(); // an empty working document would empty the note
    try {
        const auto textOf = [this](const QString& member) {
            const auto it = m_rebuild.find(toStd(member));
            return it != m_rebuild.end() ? JsonValueText(*it) : QString();
        };
        const QString note = textOf(kNote);
        sync.SetNote(note);
        m_store.setText(kNote, note);
        const QString templateHtml = textOf(kTemplate);
        sync.SetTemplate(templateHtml);
        m_store.setText(kTemplate, templateHtml);

        for (auto it = m_rebuild.begin(); it != m_rebuild.end(); ++it) {
            const QString member = fromStd(it.key());
            if (!TDeskWeek::IsDayMember(member))
                continue;
            const QString text = JsonValueText(it.value());
            m_store.setText(member, text);
            const QDate date = ParseDayKey(member);
            if (!date.isValid()) {
                // Kept in the store where the user may still find it; the
                // server takes only dates, so it is not sent, and said once.
                if (!m_reportedBadDays.contains(member)) {
                    m_reportedBadDays.append(member);
                    WriteErrLog(QStringLiteral("mayBy_EndRebuildDB_ToHTML: '") + member +
                                QStringLiteral("' is not a date; the day is kept here but not "
                                               "sent to the server"));
                }
                continue;
            }
            sync.SetDay(date, text);
        }
        m_store.setText(kVer, kHtml);
        return true;
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("mayBy_EndRebuildDB_ToHTML: ") + errorText(e));
        return false;
    }
}

} // namespace dw
