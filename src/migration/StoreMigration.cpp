#include "migration/StoreMigration.h"

#include "common/DayKey.h"
#include "common/DwError.h"
#include "logging/ErrLog.h"
#include "migration/RtfText.h"
#include "store/PlanStore.h"
#include "sync/SyncSender.h"

#include <functional>
#include <utility>

namespace dw {
namespace {

const QString kVer = QStringLiteral("ver");
const QString kHtml = QStringLiteral("HTML");
const QString kNote = QStringLiteral("note");
const QString kTemplate = QStringLiteral("template");

} // namespace

StoreMigration::StoreMigration(PlanStore& store) : m_store(store) {}

bool StoreMigration::needed() const
{
    return m_store.text(kVer) != kHtml;
}

void StoreMigration::StartStoreConversion()
{
    if (!needed())
        return;
    m_started = true;
    m_rebuild = Json::object();
    m_seen.clear();
    m_replaced.clear();
    if (std::as_const(m_store).document().empty()) {
        // An empty file holds nothing to convert; treating it as an old store
        // would send an empty note and template over the server's.
        m_store.setText(kVer, kHtml, ChangeOrigin::Migration);
        return;
    }
    m_store.forEachMember([this](const QString& member, const QString& text) {
        if (!IsRtfDocument(text)) {
            m_rebuild[toStd(member)] = toStd(text);
            m_seen.insert(member, text);
            return;
        }
        try {
            m_rebuild[toStd(member)] = toStd(RtfToText(text));
            m_seen.insert(member, text);
        } catch (const std::exception& e) {
            WriteErrLog(QStringLiteral("mayBy_StartRebuildDB_ToHTML: ") + member +
                        QStringLiteral(": ") + errorText(e) +
                        QStringLiteral("; the text is kept as it is and not sent"));
        }
    });
}

bool StoreMigration::FinishStoreConversion(SyncSender& sync)
{
    if (!needed())
        return false;
    if (!m_started)
        StartStoreConversion();
    if (!needed())
        return false; // the first half found an empty document
    // Stores the converted text, sending it first, when the stored text is
    // still the one the first half saw; any other text is an edit made since.
    const auto replace = [&](const QString& member, const QString& text,
                             const std::function<void()>& send) {
        const auto seen = m_seen.constFind(member);
        if (seen == m_seen.cend() || m_store.text(member) != *seen)
            return;
        send();
        if (m_store.text(member) != text && !m_replaced.contains(member))
            m_replaced.append(member);
        m_store.setText(member, text, ChangeOrigin::Migration);
        m_seen[member] = text; // ours now: a retry after a failure sends it again
    };
    // Every converted day is sent: the list of unsent edits is written once.
    const SyncUpdateBatch batch(sync);
    try {
        for (const QString& member : {kNote, kTemplate}) {
            const auto it = m_rebuild.find(toStd(member));
            if (it == m_rebuild.end())
                continue; // absent or not converted: never sent as empty
            const QString text = JsonValueText(*it);
            replace(member, text, [&] {
                if (member == kNote)
                    sync.SetNote(text);
                else
                    sync.SetTemplate(text);
            });
        }

        for (auto it = m_rebuild.begin(); it != m_rebuild.end(); ++it) {
            const QString member = fromStd(it.key());
            if (!PlanStore::IsDayMember(member))
                continue;
            const QString text = JsonValueText(it.value());
            const QDate date = ParseDayKey(member);
            replace(member, text, [&] {
                if (date.isValid())
                    sync.SetDay(date, text);
            });
            if (!date.isValid() && !m_reportedBadDays.contains(member)) {
                // Kept in the store where the user may still find it; the
                // server takes only dates, so it is not sent, and said once.
                m_reportedBadDays.append(member);
                WriteErrLog(QStringLiteral("mayBy_EndRebuildDB_ToHTML: '") + member +
                            QStringLiteral("' is not a date; the day is kept here but not "
                                           "sent to the server"));
            }
        }
        m_store.setText(kVer, kHtml, ChangeOrigin::Migration);
        return true;
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("mayBy_EndRebuildDB_ToHTML: ") + errorText(e));
        return false;
    }
}

} // namespace dw
