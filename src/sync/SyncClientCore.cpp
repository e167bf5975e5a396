#include "sync/SyncClientCore.h"

#include "common/Clock.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "common/SyncProtocol.h"
#include "logging/ErrLog.h"
#include "logging/SyncLog.h"
#include "settings/PlannerSettings.h"
#include "store/PlanStore.h"
#include "sync/AccountKeyTag.h"
#include "sync/ServerMessage.h"
#include "sync/StatusText.h"
#include "sync/WireRequests.h"
#include "text/HtmlToText.h"

#include <algorithm>

namespace dw {
namespace {

const QString kNote = QStringLiteral("note");
const QString kTemplate = QStringLiteral("template");
const QString kDay = QStringLiteral("day"); // the kind of every day member

// The server's codes the pending list acts on.
constexpr int kSuccess = protocol::status::Success;
constexpr int kMissingMember = protocol::status::MissingMember;
constexpr int kBadKey = protocol::status::BadKey;
constexpr int kBadRequest = protocol::status::BadRequest;
constexpr int kOutdated = protocol::status::Outdated;
constexpr int kNotFound = protocol::status::NotFound;
// The close code of a message larger than its receiver takes.
constexpr int kTooLargeClose = 1009;

QString KindOf(const QString& member)
{
    return PlanStore::IsDayMember(member) ? kDay : member;
}

// Kilobytes for the user, rounded up so that a text just over the limit does
// not read as equal to it.
qint64 KiB(qint64 bytes)
{
    return (bytes + 1023) / 1024;
}

// What the user is told about an edit the server cannot take.
QString TooLargeMessage(const QString& member, qsizetype bytes, std::optional<qint64> limit)
{
    QString what;
    if (member == kNote)
        what = QStringLiteral("Заметка слишком велика");
    else if (member == kTemplate)
        what = QStringLiteral("Шаблон слишком велик");
    else
        what = QStringLiteral("День %1 слишком велик").arg(member);
    const QString size =
        limit ? QStringLiteral("%1 КБ при пределе %2 КБ").arg(KiB(bytes)).arg(*limit / 1024)
              : QStringLiteral("%1 КБ").arg(KiB(bytes));
    return what + QStringLiteral(" для сервера синхронизации (") + size +
           QStringLiteral("). Текст сохранён только на этом компьютере и на сервер не "
                          "отправлен; сократите его, чтобы он синхронизировался.");
}

QString UpdateLogPrefix(const QString& member)
{
    if (member == kNote)
        return QStringLiteral("SetNote ");
    if (member == kTemplate)
        return QStringLiteral("SetTemplate ");
    return QStringLiteral("SetDay ");
}

} // namespace

SyncClientCore::SyncClientCore(PlanStore& store, PlannerSettings& settings, SyncLog& log,
                               const QString& pendingFile, const Limits& limits, Writer write,
                               QObject* parent)
    : QObject(parent), m_store(store), m_settings(settings), MemoLog(log), m_limits(limits),
      m_write(std::move(write)), m_pending(pendingFile), m_offlineSince(Clock::now())
{
    const QString problem = m_pending.load();
    if (!problem.isEmpty()) {
        Log(QStringLiteral("TDWSocket.Pending | ") + problem);
        WriteErrLog(QStringLiteral("TDWSocket: ") + problem);
    }
}

// --- the connection --------------------------------------------------------

void SyncClientCore::connectionOpened()
{
    m_connected = true;
    // A key the server refused is refused again until it is changed.
    setSyncState(m_refusedKey && *m_refusedKey == m_settings.Key() ? SyncState::KeyRefused
                                                                   : SyncState::Connected);
}

void SyncClientCore::sendOpeningRequests()
{
    // The edits go first, so that the week the server answers with holds them.
    sendPending();
    GetCurrentWeek();
}

void SyncClientCore::connectionLost(const ConnectionEnd& end)
{
    m_connected = false;
    if (end.closeCode == kTooLargeClose) {
        if (end.byServer) {
            onServerTooLargeClose(end.reason);
        } else {
            // This client refused a message of the server's: none of its own
            // edits was at fault, and all of them go with the next connection.
            const QString line =
                QStringLiteral("the connection was closed as too large (1009, \"%1\"); a message "
                               "from the server larger than %2 bytes is refused")
                    .arg(end.reason)
                    .arg(m_limits.incomingMessageLimit);
            Log(QStringLiteral("TDWSocket.DisconnectEvent | ") + line);
            WriteErrLog(QStringLiteral("TDWSocket: ") + line);
        }
    }
    // Unanswered updates stay pending and go again with the next connection.
    m_inFlight.clear();
    m_confirmed.clear();
    Log(QStringLiteral("TDWSocket.DisconnectEvent | @@@@@@@@@@@@@@@@ <-----<<<< "));
    setSyncState(SyncState::Offline);
}

// The server closed the connection because a message of this client was
// larger than it takes. Its close does not say which one: the largest update
// still unanswered is taken to be the cause when it is larger than any server
// would refuse (the server may close before answering the requests it read
// first, so the order says nothing). Marking it keeps it from going first on
// every connection; at worst a text that could have gone waits for the next
// start.
void SyncClientCore::onServerTooLargeClose(const QString& reason)
{
    // No server limits messages to less than this; an edit this small did not
    // cause the close.
    constexpr qsizetype kLeastServerLimit = 16 * 1024;
    const QString closed =
        QStringLiteral("the server closed the connection as too large (1009, \"%1\")").arg(reason);
    const auto largest =
        std::max_element(m_inFlight.cbegin(), m_inFlight.cend(),
                         [](const InFlight& a, const InFlight& b) { return a.bytes < b.bytes; });
    if (largest != m_inFlight.cend() && largest->bytes > kLeastServerLimit) {
        const InFlight culprit = *largest;
        refuseEdit(culprit.member, culprit.html, culprit.bytes, std::nullopt,
                   closed + QStringLiteral(" while this %1-byte request was unanswered; it is "
                                           "kept on this computer and not sent again")
                                .arg(culprit.bytes));
        return;
    }
    const QString line = closed + QStringLiteral(" while no large request was unanswered");
    Log(QStringLiteral("TDWSocket.DisconnectEvent | ") + line);
    WriteErrLog(QStringLiteral("TDWSocket: ") + line);
}

bool SyncClientCore::tooLarge(const QByteArray& request) const
{
    return request.size() > m_limits.serverMessageLimit;
}

void SyncClientCore::write(const QByteArray& request)
{
    if (tooLarge(request))
        throw DwError(QStringLiteral("Запрос слишком велик для сервера синхронизации (%1 КБ при "
                                     "пределе %2 КБ)")
                          .arg(KiB(request.size()))
                          .arg(m_limits.serverMessageLimit / 1024));
    if (!m_connected)
        throw DwError(wire::NoConnectionText());
    m_write(request);
}

void SyncClientCore::sendQuery(const QString& action, const QString& searchText,
                               const std::optional<QDate>& date)
{
    const QString key = m_settings.Key();
    const QByteArray request = wire::BuildQueryRequest(action, key, searchText, date);
    Log(QString::fromUtf8(wire::BuildQueryRequest(action, AccountKeyTag(key), searchText, date)));
    write(request);
}

void SyncClientCore::GetCurrentWeek()
{
    sendQuery(wire::action::GetCurrentWeek);
}

void SyncClientCore::GetNote()
{
    sendQuery(wire::action::GetNote);
}

void SyncClientCore::GetTemplate()
{
    sendQuery(wire::action::GetTemplate);
}

void SyncClientCore::GetDay(const QDate& ADate)
{
    sendQuery(wire::action::GetDay, {}, ADate);
}

void SyncClientCore::GetSearch(const QString& AText)
{
    sendQuery(wire::action::GetSearch, AText);
}

void SyncClientCore::GetDaysRange(const QDate& AStart, const QDate& AEnd)
{
    const QString key = m_settings.Key();
    const QByteArray request = wire::BuildRangeRequest(key, AStart, AEnd);
    Log(QString::fromUtf8(wire::BuildRangeRequest(AccountKeyTag(key), AStart, AEnd)));
    write(request);
}

void SyncClientCore::SetDay(const QDate& ADate, const QString& Value)
{
    if (!ADate.isValid())
        throw DwError(QStringLiteral("Invalid date in the SET_DAY request"));
    sendUpdate(DateText(ADate), Value, Clock::now().toSecsSinceEpoch());
}

void SyncClientCore::SetNote(const QString& Value)
{
    sendUpdate(kNote, Value, Clock::now().toSecsSinceEpoch());
}

void SyncClientCore::SetTemplate(const QString& Value)
{
    sendUpdate(kTemplate, Value, Clock::now().toSecsSinceEpoch());
}

QByteArray SyncClientCore::updateRequest(const QString& key, const QString& member,
                                         const QString& html, qint64 editedAt) const
{
    if (member == kNote)
        return wire::BuildSetNote(key, html);
    if (member == kTemplate)
        return wire::BuildSetTemplate(key, html);
    return wire::BuildSetDay(key, ParseDayKey(member), html, editedAt);
}

void SyncClientCore::sendUpdate(const QString& member, const QString& html, qint64 editedAt)
{
    qint64 stamp = editedAt;
    const auto pending = m_pending.find(member);
    const auto confirmed = m_confirmed.constFind(member);
    const bool serverHasIt = m_connected && confirmed != m_confirmed.cend() && *confirmed == html;
    if (pending && pending->html == html) {
        stamp = pending->editedAt; // the same edit again: it was made then
    } else if (pending || !serverHasIt) {
        // Kept until the server confirms it; a text the server already holds
        // (the editor window sends every block each second) needs no entry.
        stamp = m_pending.put(member, html, editedAt);
        savePending();
    }
    if (refused(member, html))
        return; // told once; the text stays here
    const QString key = m_settings.Key();
    const QByteArray request = updateRequest(key, member, html, stamp);
    if (tooLarge(request)) {
        refuseEdit(member, html, request.size(), m_limits.serverMessageLimit,
                   QStringLiteral("the %1-byte request exceeds the server's limit of %2 bytes; it "
                                  "is kept on this computer and not sent")
                       .arg(request.size())
                       .arg(m_limits.serverMessageLimit));
        return;
    }
    Log(UpdateLogPrefix(member) +
        QString::fromUtf8(updateRequest(AccountKeyTag(key), member, html, stamp)));
    if (!m_connected)
        throw DwError(wire::NoConnectionText() +
                      QStringLiteral("; изменение будет отправлено при следующем подключении"));
    write(request);
    m_inFlight.append({member, html, request.size()});
}

void SyncClientCore::sendPending()
{
    const QString key = m_settings.Key();
    for (const SyncPending::Entry& entry : m_pending.entries()) {
        if (refused(entry.member, entry.html))
            continue;
        const QByteArray request = updateRequest(key, entry.member, entry.html, entry.editedAt);
        if (tooLarge(request)) {
            refuseEdit(entry.member, entry.html, request.size(), m_limits.serverMessageLimit,
                       QStringLiteral("the %1-byte request exceeds the server's limit of %2 "
                                      "bytes; it is kept on this computer and not sent")
                           .arg(request.size())
                           .arg(m_limits.serverMessageLimit));
            continue;
        }
        Log(UpdateLogPrefix(entry.member) +
            QString::fromUtf8(
                updateRequest(AccountKeyTag(key), entry.member, entry.html, entry.editedAt)));
        write(request);
        m_inFlight.append({entry.member, entry.html, request.size()});
    }
}

bool SyncClientCore::refused(const QString& member, const QString& html) const
{
    const auto it = m_refusedEdits.constFind(member);
    return it != m_refusedEdits.cend() && *it == html;
}

void SyncClientCore::refuseEdit(const QString& member, const QString& html, qsizetype bytes,
                                std::optional<qint64> limit, const QString& why)
{
    m_refusedEdits.insert(member, html);
    Log(QStringLiteral("TDWSocket.Pending | ") + member + QStringLiteral(": ") + why);
    WriteErrLog(QStringLiteral("TDWSocket: ") + member + QStringLiteral(": ") + why);
    emit editRefused(member, TooLargeMessage(member, bytes, limit));
}

void SyncClientCore::savePending()
{
    try {
        m_pending.save();
    } catch (const DwError& e) {
        // The edit itself is in Data.json; only its survival of a restart
        // while unsent is at risk.
        Log(QStringLiteral("TDWSocket.Pending | ") + e.message());
        WriteErrLog(QStringLiteral("TDWSocket: the list of unsent edits: ") + e.message());
    }
}

// --- server messages -------------------------------------------------------

void SyncClientCore::receive(const QString& text)
{
    Log(QStringLiteral("TDWSocket.FromServTextData | ") + text);
    const wire::ServerMessage message = wire::ParseServerMessage(text.toUtf8());
    noteStatus(message);
    if (message.answer)
        settle(*message.answer);
    try {
        switch (message.kind) {
        case wire::MessageKind::ResGetCurrentWeek:
        case wire::MessageKind::UpdateCurrentWeek:
            if (message.payload)
                applyPayload(QStringLiteral("TDWSocket.UpdateCurrentWeek"), message);
            else if (message.failed())
                throw DwError(message.error);
            break;
        case wire::MessageKind::ResGetDaysRange:
            if (message.payload)
                applyPayload(QStringLiteral("TDWSocket.UpdateDaysRange"), message);
            else if (message.failed())
                throw DwError(message.error);
            break;
        case wire::MessageKind::ResGetDay:
        case wire::MessageKind::UpdateDay:
            applyAndSave(message);
            if (message.failed())
                throw DwError(message.error);
            break;
        case wire::MessageKind::UpdateNote:
            UpdateNote(message.note.value_or(QString()));
            break;
        case wire::MessageKind::UpdateTemplate:
            UpdateTemplate(message.templateHtml.value_or(QString()));
            break;
        case wire::MessageKind::Other:
            if (message.failed())
                throw DwError(message.error);
            break;
        }
    } catch (const std::exception& e) {
        Log(QStringLiteral("FromServTextData exception: ") + errorText(e));
    }
}

// A week or a range of days: logged as a whole under `caller`, applied with
// one save; a failure part way is logged after what came before was applied.
void SyncClientCore::applyPayload(const QString& caller, const wire::ServerMessage& message)
{
    Log(caller + QStringLiteral(" | ") + message.payload->text);
    try {
        applyAndSave(message);
        if (!message.payload->error.isEmpty())
            throw DwError(message.payload->error);
    } catch (const std::exception& e) {
        Log(caller + QStringLiteral(" exception| ") + errorText(e));
    }
}

// The server answers every update request on the connection in the order
// sent: RES_SET_DAY, RES_SET_NOTE or RES_SET_TEMPLATE when stored, an
// UPDATE_DAY with a STATUS carrying the newer day when a SET_DAY was older
// than the server's, or a STATUS message naming the request when refused.
// None of them names the day, so the answer settles the oldest unanswered
// update of its kind.
void SyncClientCore::settle(const wire::UpdateAnswer& answer)
{
    const QString kind = answer.kind == protocol::TextKind::Note       ? kNote
                         : answer.kind == protocol::TextKind::Template ? kTemplate
                                                                       : kDay;
    const std::optional<QString>& day = answer.day;
    const int status = answer.status;
    qsizetype found = -1;
    for (qsizetype i = 0; i < m_inFlight.size(); ++i) {
        const QString& member = m_inFlight[i].member;
        if (KindOf(member) != kind)
            continue;
        if (found < 0)
            found = i; // the oldest of the kind, unless the day is named
        if (day && member == *day) {
            found = i;
            break;
        }
    }
    if (found < 0)
        return;
    const InFlight sent = m_inFlight.takeAt(found);
    if (status == kSuccess) {
        m_confirmed.insert(sent.member, sent.html);
        if (m_pending.clearIf(sent.member, sent.html))
            savePending();
        return;
    }
    bool drop = false;
    QString why;
    if (status == kOutdated) {
        drop = true;
        why = QStringLiteral("the server holds a newer text, which replaces it");
    } else if (status == kMissingMember || status == kBadRequest) {
        drop = true;
        why = QStringLiteral("the server refused it (%1); it is not sent again")
                  .arg(wire::StatusText(status));
    } else {
        why = QStringLiteral("the server did not store it (%1); it goes again with the next "
                             "connection")
                  .arg(wire::StatusText(status));
    }
    if (drop && m_pending.clearIf(sent.member, sent.html))
        savePending();
    Log(QStringLiteral("TDWSocket.Pending | ") + sent.member + QStringLiteral(": ") + why);
}

// Whether the server takes the account key shows in the STATUS of its answers.
void SyncClientCore::noteStatus(const wire::ServerMessage& message)
{
    if (!message.status)
        return;
    const int status = *message.status;
    if (status == kBadKey) {
        m_refusedKey = m_settings.Key();
        if (m_connected && m_syncState != SyncState::KeyRefused) {
            Log(QStringLiteral("TDWSocket.SyncState | the server refuses the account key"));
            setSyncState(SyncState::KeyRefused);
        }
    } else if (status == kSuccess || status == kOutdated || status == kNotFound) {
        m_refusedKey.reset();
        if (m_connected)
            setSyncState(SyncState::Connected);
    }
}

void SyncClientCore::setSyncState(SyncState state)
{
    if (state == m_syncState)
        return;
    m_syncState = state;
    if (state == SyncState::Offline)
        m_offlineSince = Clock::now();
    emit syncStateChanged();
}

bool SyncClientCore::mayApply(const QString& member, const QString& value, const QString& caller)
{
    const auto entry = m_pending.find(member);
    if (!entry)
        return true;
    if (entry->html == value) {
        m_pending.clearIf(member, value);
        savePending();
        return true;
    }
    Log(caller + QStringLiteral(" | kept the local text of ") + member +
        QStringLiteral(": the server has not confirmed it yet"));
    return false;
}

void SyncClientCore::UpdateCurrentWeek(const QString& Value)
{
    Log(QStringLiteral("TDWSocket.UpdateCurrentWeek | ") + Value);
    try {
        const wire::ServerMessage week = wire::ParseWeekPayload(Value.toUtf8());
        applyAndSave(week);
        if (week.failed())
            throw DwError(week.error);
    } catch (const std::exception& e) {
        Log(QStringLiteral("TDWSocket.UpdateCurrentWeek exception| ") + errorText(e));
    }
}

void SyncClientCore::UpdateDaysRange(const QString& JSON)
{
    Log(QStringLiteral("TDWSocket.UpdateDaysRange | ") + JSON);
    try {
        const wire::ServerMessage days = wire::ParseDaysObject(JSON.toUtf8());
        applyAndSave(days);
        if (days.failed())
            throw DwError(days.error);
    } catch (const std::exception& e) {
        Log(QStringLiteral("TDWSocket.UpdateDaysRange exception| ") + errorText(e));
    }
}

void SyncClientCore::UpdateDay(const QDate& ADate, const QString& Value)
{
    if (!ADate.isValid()) {
        Log(QStringLiteral("TDWSocket.UpdateDay | ") + Value);
        throw DwError(QStringLiteral("The day to update is not a valid date"));
    }
    if (applyDay(DateText(ADate), Value))
        m_store.SaveJSON();
}

void SyncClientCore::UpdateNote(const QString& Value)
{
    if (applyNote(Value))
        m_store.SaveJSON();
}

void SyncClientCore::UpdateTemplate(const QString& Value)
{
    if (applyTemplate(Value))
        m_store.SaveJSON();
}

// One save for the whole message: a week or range of many days would
// otherwise rewrite Data.json once per day. What was applied before a failure
// is saved as well.
void SyncClientCore::applyAndSave(const wire::ServerMessage& texts)
{
    bool applied = false;
    try {
        if (texts.note)
            applied |= applyNote(*texts.note);
        if (texts.templateHtml)
            applied |= applyTemplate(*texts.templateHtml);
        for (const wire::WireDay& day : texts.days)
            applied |= applyDay(day.key, day.html);
    } catch (...) {
        if (applied)
            m_store.SaveJSON();
        throw;
    }
    if (applied)
        m_store.SaveJSON();
}

bool SyncClientCore::applyDay(const QString& member, const QString& Value)
{
    Log(QStringLiteral("TDWSocket.UpdateDay | ") + Value);
    if (!mayApply(member, Value, QStringLiteral("TDWSocket.UpdateDay")))
        return false;
    m_store.setText(member, Value, ChangeOrigin::Server);
    m_confirmed.insert(member, Value);
    return true;
}

bool SyncClientCore::applyNote(const QString& Value)
{
    Log(QStringLiteral("TDWSocket.UpdateNote | ") + Value);
    if (!mayApply(kNote, Value, QStringLiteral("TDWSocket.UpdateNote")))
        return false;
    m_store.setText(kNote, Value, ChangeOrigin::Server);
    m_confirmed.insert(kNote, Value);
    emit notePreviewChanged(HtmlToText(Value));
    return true;
}

bool SyncClientCore::applyTemplate(const QString& Value)
{
    Log(QStringLiteral("TDWSocket.UpdateTemplate | ") + Value);
    if (!mayApply(kTemplate, Value, QStringLiteral("TDWSocket.UpdateTemplate")))
        return false;
    m_store.setText(kTemplate, Value, ChangeOrigin::Server);
    m_confirmed.insert(kTemplate, Value);
    return true;
}

void SyncClientCore::Log(const QString& msg)
{
    // Requests are logged with the key's tag already; this catches the key
    // anywhere else (a long key only: a short one would mask ordinary words).
    const QString key = m_settings.Key();
    if (key.size() >= 8 && msg.contains(key)) {
        QString masked = msg;
        masked.replace(key, AccountKeyTag(key));
        MemoLog.Log(masked);
        return;
    }
    MemoLog.Log(msg);
}

} // namespace dw
