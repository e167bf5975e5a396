#include "sync/SyncClientCore.h"

#include "common/Clock.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "common/SyncProtocol.h"
#include "logging/ErrLog.h"
#include "logging/SyncLog.h"
#include "settings/PlannerSettings.h"
#include "store/KeptVersions.h"
#include "store/PlanStore.h"
#include "sync/AccountKeyTag.h"
#include "sync/DeviceId.h"
#include "sync/ServerMessage.h"
#include "sync/StatusText.h"
#include "sync/WireRequests.h"
#include "text/HtmlToText.h"

#include <QDir>
#include <QFileInfo>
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

// After a burst of messages (a week, a reconnect) the known versions are
// written once, this long after the last change.
constexpr int kVersionsSaveDelayMs = 2000;

QString VersionsFileBeside(const QString& pendingFile)
{
    return QFileInfo(pendingFile).dir().filePath(QStringLiteral("SyncVersions.json"));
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
      m_write(std::move(write)), m_pending(pendingFile), m_offlineSince(Clock::now()),
      m_device(EnsureDeviceId(settings)), m_versions(VersionsFileBeside(pendingFile))
{
    const QString problem = m_pending.load();
    if (!problem.isEmpty()) {
        Log(QStringLiteral("TDWSocket.Pending | ") + problem);
        WriteErrLog(QStringLiteral("TDWSocket: ") + problem);
    }
    const QString versionsProblem = m_versions.load();
    if (!versionsProblem.isEmpty()) {
        Log(QStringLiteral("TDWSocket.Versions | ") + versionsProblem);
        WriteErrLog(QStringLiteral("TDWSocket: ") + versionsProblem);
    }
    m_versionsSave.setSingleShot(true);
    m_versionsSave.setInterval(kVersionsSaveDelayMs);
    connect(&m_versionsSave, &QTimer::timeout, this, &SyncClientCore::saveVersions);
    m_pendingSave.setSingleShot(true);
    m_pendingSave.setInterval(0);
    connect(&m_pendingSave, &QTimer::timeout, this, &SyncClientCore::savePending);
}

SyncClientCore::~SyncClientCore()
{
    if (m_pendingSave.isActive())
        savePending();
    saveVersions();
}

void SyncClientCore::beginUpdates()
{
    ++m_updateBatches;
}

void SyncClientCore::endUpdates()
{
    if (m_updateBatches > 0 && --m_updateBatches == 0 && m_pendingSave.isActive())
        savePending();
}

QString SyncClientCore::ConflictNotice()
{
    return QStringLiteral("Изменения с другого устройства: ваша версия сохранена в истории");
}

void SyncClientCore::saveVersions()
{
    m_versionsSave.stop();
    try {
        m_versions.save();
    } catch (const DwError& e) {
        // Only the bases of the next edits are at stake: they name none the
        // server could check, and it decides as for an older planner.
        Log(QStringLiteral("TDWSocket.Versions | ") + e.message());
        WriteErrLog(QStringLiteral("TDWSocket: the known versions: ") + e.message());
    }
}

void SyncClientCore::noteVersion(const QString& member, std::optional<qint64> version)
{
    if (!version)
        return;
    m_versions.set(member, *version);
    if (m_versions.unsaved())
        m_versionsSave.start();
}

// --- the connection --------------------------------------------------------

void SyncClientCore::connectionOpened(const QString& server)
{
    m_connected = true;
    if (m_versions.bindTo(server, m_settings.Key())) {
        // The bases of waiting edits name versions of another server's texts.
        m_pending.forgetBases();
        savePending();
        Log(QStringLiteral("TDWSocket.Versions | another server or account key: the known "
                           "versions start afresh"));
    }
    if (m_versions.unsaved())
        saveVersions();
    // A key the server refused is refused again until it is changed.
    setSyncState(m_refusedKey && *m_refusedKey == m_settings.Key() ? SyncState::KeyRefused
                                                                   : SyncState::Connected);
}

void SyncClientCore::sendOpeningRequests()
{
    // The edits go first, so that the week the server answers with holds them.
    sendPending();
    sendKeptVersions();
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
    // Unanswered updates stay pending and go again with the next connection,
    // and so do kept versions the server has not acknowledged.
    m_inFlight.clear();
    m_confirmed.clear();
    m_keptSent.clear();
    if (m_pendingSave.isActive())
        savePending();
    saveVersions();
    const QStringList asked = std::exchange(m_historyAsked, {});
    for (const QString& member : asked)
        emit historyRefused(member, -1, wire::NoConnectionText());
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
                                         const QString& html, qint64 editedAt, qint64 base) const
{
    const wire::EditOrigin origin{base, m_device};
    if (member == kNote)
        return wire::BuildSetNote(key, html, origin);
    if (member == kTemplate)
        return wire::BuildSetTemplate(key, html, origin);
    return wire::BuildSetDay(key, ParseDayKey(member), html, editedAt, origin);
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
        // The base is the version the edit began on: recorded with its first text.
        stamp = m_pending.put(member, html, editedAt, m_versions.version(member));
        if (m_updateBatches > 0)
            m_pendingSave.start(); // written once when the batch ends
        else
            savePending();
    }
    if (refused(member, html))
        return; // told once; the text stays here
    const auto entry = m_pending.find(member);
    const qint64 base = entry ? entry->base : m_versions.version(member);
    const QString key = m_settings.Key();
    const QByteArray request = updateRequest(key, member, html, stamp, base);
    if (tooLarge(request)) {
        refuseEdit(member, html, request.size(), m_limits.serverMessageLimit,
                   QStringLiteral("the %1-byte request exceeds the server's limit of %2 bytes; it "
                                  "is kept on this computer and not sent")
                       .arg(request.size())
                       .arg(m_limits.serverMessageLimit));
        return;
    }
    Log(UpdateLogPrefix(member) +
        QString::fromUtf8(updateRequest(AccountKeyTag(key), member, html, stamp, base)));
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
        const QByteArray request =
            updateRequest(key, entry.member, entry.html, entry.editedAt, entry.base);
        if (tooLarge(request)) {
            refuseEdit(entry.member, entry.html, request.size(), m_limits.serverMessageLimit,
                       QStringLiteral("the %1-byte request exceeds the server's limit of %2 "
                                      "bytes; it is kept on this computer and not sent")
                           .arg(request.size())
                           .arg(m_limits.serverMessageLimit));
            continue;
        }
        Log(UpdateLogPrefix(entry.member) +
            QString::fromUtf8(updateRequest(AccountKeyTag(key), entry.member, entry.html,
                                            entry.editedAt, entry.base)));
        write(request);
        m_inFlight.append({entry.member, entry.html, request.size()});
    }
}

void SyncClientCore::sendKeptVersions()
{
    if (!m_kept)
        return;
    for (const KeptVersions::Entry& entry : m_kept->unsent())
        sendKept(entry.member, entry.html, entry.keptAt);
}

// A kept version goes to the server's history; until the server acknowledges
// it, it waits in the kept versions' file and goes again after each handshake.
void SyncClientCore::sendKept(const QString& member, const QString& html, qint64 keptAt)
{
    if (!m_connected)
        return;
    const QString key = m_settings.Key();
    const QByteArray request = wire::BuildAddHistory(key, member, html, keptAt, m_device);
    if (tooLarge(request)) {
        Log(QStringLiteral("TDWSocket.History | the kept version of %1 (%2 bytes) is larger than "
                           "the server takes; it stays on this computer only")
                .arg(member)
                .arg(request.size()));
        return;
    }
    Log(QStringLiteral("AddHistory ") + QString::fromUtf8(wire::BuildAddHistory(
                                            AccountKeyTag(key), member, html, keptAt, m_device)));
    write(request);
    m_keptSent.append({member, html});
}

void SyncClientCore::GetHistory(const QString& member)
{
    const QString key = m_settings.Key();
    const QByteArray request = wire::BuildGetHistory(key, member, m_device);
    Log(QString::fromUtf8(wire::BuildGetHistory(AccountKeyTag(key), member, m_device)));
    write(request);
    m_historyAsked.append(member);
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
    m_pendingSave.stop();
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
    const bool refusal = message.action == protocol::reply::Status && message.refusedRequest;
    if (message.kind == wire::MessageKind::ResGetHistory ||
        (refusal && *message.refusedRequest == protocol::action::GetHistory)) {
        settleHistory(message);
        return;
    }
    if (message.kind == wire::MessageKind::ResAddHistory ||
        (refusal && *message.refusedRequest == protocol::action::AddHistory)) {
        settleAddHistory(message.status.value_or(kSuccess));
        return;
    }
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
        case wire::MessageKind::UpdateTemplate:
            applyAndSave(message);
            break;
        case wire::MessageKind::ResGetHistory:
        case wire::MessageKind::ResAddHistory:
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
// sent: RES_SET_DAY, RES_SET_NOTE or RES_SET_TEMPLATE when stored (with the
// VERSION now newest), an UPDATE_DAY, UPDATE_NOTE or UPDATE_TEMPLATE with
// STATUS 5 carrying the server's newer text when the edit was made on an
// older one, or a STATUS message naming the request when refused. Only the
// UPDATE_DAY names its day, so an answer settles the oldest unanswered update
// of its kind, or of the day it names.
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
        noteVersion(sent.member, answer.version);
        // A burst of acknowledgements is written once: an entry still in the
        // file after a crash is only sent again, and the server keeps it once.
        if (m_pending.clearIf(sent.member, sent.html)) {
            m_pendingSave.start();
        } else if (answer.version && m_pending.contains(sent.member)) {
            // The text still waiting was typed on top of the one just stored.
            m_pending.setBase(sent.member, *answer.version);
            m_pendingSave.start();
        }
        return;
    }
    if (sent.superseded) {
        Log(QStringLiteral("TDWSocket.Pending | ") + sent.member +
            QStringLiteral(": an earlier conflict already settled this update (%1)")
                .arg(wire::StatusText(status)));
        return;
    }
    if (status == kOutdated) {
        resolveConflict(sent, answer);
        return;
    }
    bool drop = false;
    QString why;
    if (status == kMissingMember || status == kBadRequest) {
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

// The server holds a newer text of the member than the one this update was
// made on. Its text (in the same message, applied after this) becomes the
// member; the user's newest text, which is the pending one, is kept as a
// version here and in the server's history. Later updates of the member
// written before this answer carry the same base and come back refused too:
// they are settled now, so the user is told once.
void SyncClientCore::resolveConflict(const InFlight& sent, const wire::UpdateAnswer& answer)
{
    for (InFlight& other : m_inFlight) {
        if (other.member == sent.member)
            other.superseded = true;
    }
    const auto entry = m_pending.find(sent.member);
    const QString userText = entry ? entry->html : sent.html;
    if (m_pending.remove(sent.member))
        savePending();
    noteVersion(sent.member, answer.version);
    if (answer.latest && *answer.latest == userText) {
        Log(QStringLiteral("TDWSocket.Pending | ") + sent.member +
            QStringLiteral(": the server holds the same text already"));
        return;
    }
    Log(QStringLiteral("TDWSocket.Conflict | ") + sent.member +
        QStringLiteral(": the server holds a newer text from another device, which replaces "
                       "it; this one is kept in the history"));
    keepRefusedText(sent.member, userText);
    emit conflictKept(sent.member, ConflictNotice());
}

void SyncClientCore::keepRefusedText(const QString& member, const QString& html)
{
    const qint64 now = Clock::now().toSecsSinceEpoch();
    if (!m_kept) {
        // No history file in this setup: the text goes where the user can still find it.
        WriteErrLog(QStringLiteral("TDWSocket: the server refused this text of %1 as outdated "
                                   "and there is no history to keep it in: %2")
                        .arg(member, html));
        return;
    }
    try {
        m_kept->keep(member, html, now);
    } catch (const DwError& e) {
        // Kept in memory for this run (the history dialog shows it); the
        // server gets it below.
        Log(QStringLiteral("TDWSocket.History | ") + e.message());
        WriteErrLog(QStringLiteral("TDWSocket: the kept version of ") + member +
                    QStringLiteral(": ") + e.message());
    }
    try {
        sendKept(member, html, now);
    } catch (const std::exception& e) {
        Log(QStringLiteral("TDWSocket.History | ") + errorText(e));
    }
}

// RES_GET_HISTORY, or a refusal of GET_HISTORY: answers come in request
// order, so it settles the oldest request (or the one naming its text).
void SyncClientCore::settleHistory(const wire::ServerMessage& message)
{
    if (m_historyAsked.isEmpty())
        return;
    qsizetype index = 0;
    if (message.history && !message.history->member.isEmpty()) {
        const qsizetype named = m_historyAsked.indexOf(message.history->member);
        if (named >= 0)
            index = named;
    }
    const QString member = m_historyAsked.takeAt(index);
    const int status = message.status.value_or(kSuccess);
    if (message.history && status == kSuccess) {
        if (message.failed())
            Log(QStringLiteral("TDWSocket.History | ") + message.error);
        HistoryAnswer answer = *message.history;
        answer.member = member;
        emit historyArrived(answer);
        return;
    }
    const QString text =
        status == kBadRequest
            ? QStringLiteral("Сервер синхронизации не хранит историю")
            : QStringLiteral("Сервер не выдал историю: %1")
                  .arg(message.failed() ? message.error : wire::StatusText(status));
    Log(QStringLiteral("TDWSocket.History | ") + member + QStringLiteral(": ") + text);
    emit historyRefused(member, status, text);
}

// RES_ADD_HISTORY, or a refusal of ADD_HISTORY, settles the oldest unanswered one.
void SyncClientCore::settleAddHistory(int status)
{
    if (m_keptSent.isEmpty())
        return;
    const KeptSent sent = m_keptSent.takeFirst();
    // A server that cannot take it (an older one refuses the request) is not
    // asked again; it stays here. Other failures go again next time.
    const bool settled = status == kSuccess || status == kMissingMember || status == kBadRequest;
    if (status != kSuccess)
        Log(QStringLiteral("TDWSocket.History | the kept version of %1: %2")
                .arg(sent.member, wire::StatusText(status)));
    if (!settled || !m_kept)
        return;
    try {
        m_kept->markSent(sent.member, sent.html);
    } catch (const DwError& e) {
        Log(QStringLiteral("TDWSocket.History | ") + e.message());
        WriteErrLog(QStringLiteral("TDWSocket: the kept versions: ") + e.message());
    }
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
        m_pendingSave.start();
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
            applied |= applyNote(*texts.note, VersionIn(texts, kNote));
        if (texts.templateHtml)
            applied |= applyTemplate(*texts.templateHtml, VersionIn(texts, kTemplate));
        for (const wire::WireDay& day : texts.days)
            applied |= applyDay(day.key, day.html, VersionIn(texts, day.key));
    } catch (...) {
        if (applied)
            m_store.SaveJSON();
        throw;
    }
    if (applied)
        m_store.SaveJSON();
}

// A payload names each text's version in VERSIONS; a message of one text
// (a day, the note, the template) in VERSION.
std::optional<qint64> SyncClientCore::VersionIn(const wire::ServerMessage& texts,
                                                const QString& member)
{
    const auto it = texts.versions.constFind(member);
    if (it != texts.versions.cend())
        return *it;
    switch (texts.kind) {
    case wire::MessageKind::ResGetDay:
    case wire::MessageKind::UpdateDay:
    case wire::MessageKind::UpdateNote:
    case wire::MessageKind::UpdateTemplate:
        return texts.version;
    default:
        return std::nullopt;
    }
}

// The version of a server text is known whether or not a pending edit keeps
// the text out: the pending edit carries the base it was made on.
bool SyncClientCore::applyDay(const QString& member, const QString& Value,
                              std::optional<qint64> version)
{
    Log(QStringLiteral("TDWSocket.UpdateDay | ") + Value);
    noteVersion(member, version);
    if (!mayApply(member, Value, QStringLiteral("TDWSocket.UpdateDay")))
        return false;
    m_store.setText(member, Value, ChangeOrigin::Server);
    m_confirmed.insert(member, Value);
    return true;
}

bool SyncClientCore::applyNote(const QString& Value, std::optional<qint64> version)
{
    Log(QStringLiteral("TDWSocket.UpdateNote | ") + Value);
    noteVersion(kNote, version);
    if (!mayApply(kNote, Value, QStringLiteral("TDWSocket.UpdateNote")))
        return false;
    m_store.setText(kNote, Value, ChangeOrigin::Server);
    m_confirmed.insert(kNote, Value);
    emit notePreviewChanged(HtmlToText(Value));
    return true;
}

bool SyncClientCore::applyTemplate(const QString& Value, std::optional<qint64> version)
{
    Log(QStringLiteral("TDWSocket.UpdateTemplate | ") + Value);
    noteVersion(kTemplate, version);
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
