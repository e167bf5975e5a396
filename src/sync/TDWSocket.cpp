#include "sync/TDWSocket.h"

#include "common/Clock.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "common/JsonText.h"
#include "logging/ErrLog.h"
#include "logging/SyncLog.h"
#include "settings/TSettings.h"
#include "store/TDeskWeek.h"
#include "sync/AccountKeyTag.h"
#include "sync/ServerMessage.h"
#include "sync/StatusText.h"
#include "sync/WireRequests.h"
#include "text/HtmlToText.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QUrl>
#include <algorithm>

namespace dw {
namespace {

const QString kNote = QStringLiteral("note");
const QString kTemplate = QStringLiteral("template");
const QString kDay = QStringLiteral("day"); // the kind of every day member

// The server's codes the pending list acts on.
constexpr int kSuccess = 0;
constexpr int kMissingMember = 1;
constexpr int kBadKey = 3;
constexpr int kBadRequest = 4;
constexpr int kOutdated = 5;
constexpr int kNotFound = 7;

QString PendingFileOf(const TDWSocket::Options& options, const TDeskWeek& store)
{
    if (!options.pendingFile.isEmpty())
        return options.pendingFile;
    return QFileInfo(store.fileName()).dir().filePath(QStringLiteral("SyncPending.json"));
}

QString KindOf(const QString& member)
{
    return TDeskWeek::IsDayMember(member) ? kDay : member;
}

// The compact text of a member of a JSON object (a path of names), or nullopt
// when the text is not an object or the member is missing.
std::optional<QString> MemberText(const QByteArray& text, std::initializer_list<const char*> path)
{
    try {
        const Json message = ParseJson(text);
        const Json* value = &message;
        for (const char* name : path) {
            if (!value->is_object())
                return std::nullopt;
            const auto it = value->find(name);
            if (it == value->end() || it->is_null())
                return std::nullopt;
            value = &*it;
        }
        return fromStd(value->dump());
    } catch (const std::exception&) {
        return std::nullopt;
    }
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

TDWSocket::TDWSocket(TDeskWeek& ADeskWeek, TSettings& ASettings, SyncLog& log, QObject* AOwner)
    : TDWSocket(ADeskWeek, ASettings, log, Options{}, AOwner)
{
}

TDWSocket::TDWSocket(TDeskWeek& ADeskWeek, TSettings& ASettings, SyncLog& log,
                     const Options& options, QObject* AOwner)
    : QObject(AOwner), FDeskWeek(ADeskWeek), FSettings(ASettings), MemoLog(log), m_options(options),
      m_socket(QStringLiteral("http://%1:%2").arg(options.host).arg(options.port),
               QWebSocketProtocol::VersionLatest, this),
      m_pending(PendingFileOf(options, ADeskWeek))
{
    m_attemptTimer.setSingleShot(true);
    m_attemptTimer.setInterval(m_options.attemptTimeoutMs);
    connect(&m_attemptTimer, &QTimer::timeout, this, &TDWSocket::giveUpAttempt);
    m_pingTimer.setInterval(m_options.pingIntervalMs);
    connect(&m_pingTimer, &QTimer::timeout, this, [this] { m_socket.ping(); });
    m_offlineSince = Clock::now();

    // A frame header may announce gigabytes; nothing larger than the server
    // sends is read.
    m_socket.setMaxAllowedIncomingFrameSize(quint64(m_options.incomingMessageLimit));
    m_socket.setMaxAllowedIncomingMessageSize(quint64(m_options.incomingMessageLimit));
    // Each request in one frame (nothing larger than this is written).
    m_socket.setOutgoingFrameSize(
        std::min(quint64(m_options.serverMessageLimit), QWebSocket::maxOutgoingFrameSize()));

    connect(&m_socket, &QWebSocket::connected, this, &TDWSocket::onConnected);
    connect(&m_socket, &QWebSocket::disconnected, this, &TDWSocket::onDisconnected);
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &TDWSocket::onError);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &TDWSocket::FromServTextData);
    connect(&m_socket, &QWebSocket::aboutToClose, this, [this] {
        m_closeCode = m_socket.closeCode();
        m_closeReason = m_socket.closeReason();
    });

    const QString problem = m_pending.load();
    if (!problem.isEmpty()) {
        Log(QStringLiteral("TDWSocket.Pending | ") + problem);
        WriteErrLog(QStringLiteral("TDWSocket: ") + problem);
    }
    startAttempt(QStringLiteral("Socket.Create"));
}

TDWSocket::~TDWSocket()
{
    // The socket's own teardown must not call back into a half-destroyed client.
    m_socket.disconnect(this);
    m_socket.abort();
}

// --- connection ------------------------------------------------------------

bool TDWSocket::ReConnect()
{
    startAttempt(QStringLiteral("Socket.ReConnect"));
    return Connected();
}

void TDWSocket::Disconnect()
{
    if (m_state == State::Connecting) {
        m_state = State::Unconnected;
        m_attemptTimer.stop();
        m_socket.abort();
    } else if (m_state == State::Upgraded) {
        m_socket.close();
    }
}

void TDWSocket::startAttempt(const QString& caller)
{
    if (m_state != State::Unconnected)
        return;
    m_state = State::Connecting;
    m_attemptCaller = caller;
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(m_options.host);
    url.setPort(m_options.port);
    url.setPath(QStringLiteral("/"));
    QNetworkRequest request(url);
    request.setRawHeader("Cache-Control", "no-cache");
    request.setRawHeader("Pragma", "no-cache");
    // No extension is offered, so there is no Sec-WebSocket-Extensions header:
    // an empty one is not valid, and standard servers refuse the handshake.
    m_attemptTimer.start();
    m_socket.open(request);
}

void TDWSocket::onConnected()
{
    if (m_state != State::Connecting)
        return;
    m_attemptTimer.stop();
    m_state = State::Upgraded;
    m_closeCode = QWebSocketProtocol::CloseCodeNormal;
    m_closeReason.clear();
    // A key the server refused is refused again until it is changed.
    setSyncState(m_refusedKey && *m_refusedKey == FSettings.Key() ? SyncState::KeyRefused
                                                                  : SyncState::Connected);
    Log(m_attemptCaller == QLatin1String("Socket.Create")
            ? QStringLiteral("Socket.Create: Connected")
            : QStringLiteral("Socket.ReConnect: CONNECTED <-----<<<"));
    m_pingTimer.start();
    try {
        // The edits go first, so that the week the server answers with holds them.
        sendPending();
        GetCurrentWeek();
    } catch (const std::exception& e) {
        Log(m_attemptCaller + QStringLiteral(": ") + errorText(e));
    }
}

void TDWSocket::onError()
{
    if (m_state != State::Connecting)
        return; // a dropped connection is told by DisconnectEvent
    m_attemptTimer.stop();
    m_state = State::Unconnected;
    Log(m_attemptCaller + QStringLiteral(": ") + m_socket.errorString());
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        m_socket.abort();
}

void TDWSocket::giveUpAttempt()
{
    if (m_state != State::Connecting)
        return;
    m_state = State::Unconnected;
    Log(m_attemptCaller + QStringLiteral(": no answer from %1 port %2 within %3 ms")
                              .arg(m_options.host)
                              .arg(m_options.port)
                              .arg(m_options.attemptTimeoutMs));
    m_socket.abort();
}

void TDWSocket::onDisconnected()
{
    const State was = m_state;
    m_state = State::Unconnected;
    m_attemptTimer.stop();
    m_pingTimer.stop();
    if (was == State::Upgraded && m_closeCode == QWebSocketProtocol::CloseCodeTooMuchData)
        onTooLargeClose();
    // Unanswered updates stay pending and go again with the next connection.
    m_inFlight.clear();
    m_confirmed.clear();
    if (was == State::Upgraded) {
        DisconnectEvent();
        setSyncState(SyncState::Offline);
    } else if (was == State::Connecting) {
        Log(m_attemptCaller + QStringLiteral(": ") + m_socket.errorString());
    }
}

// The close code does not tell whether the server refused a request of this
// client or this client refused a message of the server's. The largest update
// still unanswered is taken to be the cause when it is larger than any server
// would refuse (the server may close before answering the requests it read
// first, so the order says nothing). Marking it keeps it from going first on
// every connection; at worst a text that could have gone waits for the next
// start.
void TDWSocket::onTooLargeClose()
{
    // No server limits messages to less than this; an edit this small did not
    // cause the close.
    constexpr qsizetype kLeastServerLimit = 16 * 1024;
    const QString closed =
        QStringLiteral("the connection was closed as too large (1009, \"%1\")").arg(m_closeReason);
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
    const QString line = closed + QStringLiteral("; a message from the server larger than %1 "
                                                 "bytes is refused")
                                      .arg(m_options.incomingMessageLimit);
    Log(QStringLiteral("TDWSocket.DisconnectEvent | ") + line);
    WriteErrLog(QStringLiteral("TDWSocket: ") + line);
}

void TDWSocket::DisconnectEvent()
{
    Log(QStringLiteral("TDWSocket.DisconnectEvent | @@@@@@@@@@@@@@@@ <-----<<<< "));
}

// --- requests --------------------------------------------------------------

bool TDWSocket::tooLarge(const QByteArray& request) const
{
    return request.size() > m_options.serverMessageLimit;
}

void TDWSocket::write(const QByteArray& request)
{
    if (tooLarge(request))
        throw DwError(QStringLiteral("Запрос слишком велик для сервера синхронизации (%1 КБ при "
                                     "пределе %2 КБ)")
                          .arg(KiB(request.size()))
                          .arg(m_options.serverMessageLimit / 1024));
    if (!Connected())
        throw DwError(QStringLiteral("Нет соединения с сервером синхронизации"));
    if (m_socket.sendTextMessage(QString::fromUtf8(request)) <= 0)
        throw DwError(QStringLiteral("Не удалось отправить запрос серверу синхронизации: ") +
                      m_socket.errorString());
}

void TDWSocket::SendRequest(const QString& action, const QString& searchText,
                            const std::optional<QDate>& date)
{
    const QString key = FSettings.Key();
    const QByteArray request = wire::BuildQueryRequest(action, key, searchText, date);
    Log(QString::fromUtf8(wire::BuildQueryRequest(action, AccountKeyTag(key), searchText, date)));
    write(request);
}

void TDWSocket::GetCurrentWeek()
{
    SendRequest(wire::action::GetCurrentWeek);
}

void TDWSocket::GetNote()
{
    SendRequest(wire::action::GetNote);
}

void TDWSocket::GetTemplate()
{
    SendRequest(wire::action::GetTemplate);
}

void TDWSocket::GetDay(const QDate& ADate)
{
    SendRequest(wire::action::GetDay, {}, ADate);
}

void TDWSocket::GetSearch(const QString& AText)
{
    SendRequest(wire::action::GetSearch, AText);
}

void TDWSocket::GetDaysRange(const QDate& AStart, const QDate& AEnd)
{
    const QString key = FSettings.Key();
    const QByteArray request = wire::BuildRangeRequest(key, AStart, AEnd);
    Log(QString::fromUtf8(wire::BuildRangeRequest(AccountKeyTag(key), AStart, AEnd)));
    write(request);
}

void TDWSocket::SetDay(const QDate& ADate, const QString& Value)
{
    if (!ADate.isValid())
        throw DwError(QStringLiteral("Invalid date in the SET_DAY request"));
    sendUpdate(DateText(ADate), Value, Clock::now().toSecsSinceEpoch());
}

void TDWSocket::SetNote(const QString& Value)
{
    sendUpdate(kNote, Value, Clock::now().toSecsSinceEpoch());
}

void TDWSocket::SetTemplate(const QString& Value)
{
    sendUpdate(kTemplate, Value, Clock::now().toSecsSinceEpoch());
}

QByteArray TDWSocket::updateRequest(const QString& key, const QString& member, const QString& html,
                                    qint64 editedAt) const
{
    if (member == kNote)
        return wire::BuildSetNote(key, html);
    if (member == kTemplate)
        return wire::BuildSetTemplate(key, html);
    return wire::BuildSetDay(key, ParseDayKey(member), html, editedAt);
}

void TDWSocket::sendUpdate(const QString& member, const QString& html, qint64 editedAt)
{
    qint64 stamp = editedAt;
    const auto pending = m_pending.find(member);
    const auto confirmed = m_confirmed.constFind(member);
    const bool serverHasIt = Connected() && confirmed != m_confirmed.cend() && *confirmed == html;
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
    const QString key = FSettings.Key();
    const QByteArray request = updateRequest(key, member, html, stamp);
    if (tooLarge(request)) {
        refuseEdit(member, html, request.size(), m_options.serverMessageLimit,
                   QStringLiteral("the %1-byte request exceeds the server's limit of %2 bytes; it "
                                  "is kept on this computer and not sent")
                       .arg(request.size())
                       .arg(m_options.serverMessageLimit));
        return;
    }
    Log(UpdateLogPrefix(member) +
        QString::fromUtf8(updateRequest(AccountKeyTag(key), member, html, stamp)));
    if (!Connected())
        throw DwError(QStringLiteral("Нет соединения с сервером синхронизации; изменение будет "
                                     "отправлено при следующем подключении"));
    write(request);
    m_inFlight.append({member, html, request.size()});
}

void TDWSocket::sendPending()
{
    const QString key = FSettings.Key();
    for (const SyncPending::Entry& entry : m_pending.entries()) {
        if (refused(entry.member, entry.html))
            continue;
        const QByteArray request = updateRequest(key, entry.member, entry.html, entry.editedAt);
        if (tooLarge(request)) {
            refuseEdit(entry.member, entry.html, request.size(), m_options.serverMessageLimit,
                       QStringLiteral("the %1-byte request exceeds the server's limit of %2 "
                                      "bytes; it is kept on this computer and not sent")
                           .arg(request.size())
                           .arg(m_options.serverMessageLimit));
            continue;
        }
        Log(UpdateLogPrefix(entry.member) +
            QString::fromUtf8(
                updateRequest(AccountKeyTag(key), entry.member, entry.html, entry.editedAt)));
        write(request);
        m_inFlight.append({entry.member, entry.html, request.size()});
    }
}

bool TDWSocket::refused(const QString& member, const QString& html) const
{
    const auto it = m_refusedEdits.constFind(member);
    return it != m_refusedEdits.cend() && *it == html;
}

void TDWSocket::refuseEdit(const QString& member, const QString& html, qsizetype bytes,
                           std::optional<qint64> limit, const QString& why)
{
    m_refusedEdits.insert(member, html);
    Log(QStringLiteral("TDWSocket.Pending | ") + member + QStringLiteral(": ") + why);
    WriteErrLog(QStringLiteral("TDWSocket: ") + member + QStringLiteral(": ") + why);
    emit editRefused(member, TooLargeMessage(member, bytes, limit));
}

void TDWSocket::savePending()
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

void TDWSocket::FromServTextData(const QString& text)
{
    Log(QStringLiteral("TDWSocket.FromServTextData | ") + text);
    const QByteArray bytes = text.toUtf8();
    const wire::ServerMessage message = wire::ParseServerMessage(bytes);
    noteStatus(message);
    settleReply(message, bytes);
    try {
        switch (message.kind) {
        case wire::MessageKind::ResGetCurrentWeek:
        case wire::MessageKind::UpdateCurrentWeek:
            if (const auto item = MemberText(bytes, {"ITEM"}))
                UpdateCurrentWeek(*item);
            else if (message.failed())
                throw DwError(message.error);
            break;
        case wire::MessageKind::ResGetDaysRange:
            if (const auto days = MemberText(bytes, {"ITEM", "days"}))
                UpdateDaysRange(*days);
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

// The server answers every update request on the connection in the order
// sent: RES_SET_DAY, RES_SET_NOTE or RES_SET_TEMPLATE when stored, an
// UPDATE_DAY with a STATUS carrying the newer day when a SET_DAY was older
// than the server's, or a STATUS message naming the request when refused.
// None of them names the day, so the answer settles the oldest unanswered
// update of its kind.
void TDWSocket::settleReply(const wire::ServerMessage& message, const QByteArray& text)
{
    const QString& action = message.action;
    if (action == QLatin1String("RES_SET_DAY"))
        settle(kDay, std::nullopt, kSuccess);
    else if (action == QLatin1String("RES_SET_NOTE"))
        settle(kNote, std::nullopt, kSuccess);
    else if (action == QLatin1String("RES_SET_TEMPLATE"))
        settle(kTemplate, std::nullopt, kSuccess);
    else if (message.kind == wire::MessageKind::UpdateDay && message.status &&
             *message.status != kSuccess && !message.days.isEmpty())
        settle(kDay, message.days.constFirst().key, *message.status);
    else if (action == QLatin1String("STATUS")) {
        const QString request = MemberText(text, {"REQUEST"}).value_or(QString());
        const int status = message.status.value_or(-1);
        if (request == QLatin1String("\"SET_DAY\""))
            settle(kDay, std::nullopt, status);
        else if (request == QLatin1String("\"SET_NOTE\""))
            settle(kNote, std::nullopt, status);
        else if (request == QLatin1String("\"SET_TEMPLATE\""))
            settle(kTemplate, std::nullopt, status);
    }
}

void TDWSocket::settle(const QString& kind, const std::optional<QString>& day, int status)
{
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
void TDWSocket::noteStatus(const wire::ServerMessage& message)
{
    if (!message.status)
        return;
    const int status = *message.status;
    if (status == kBadKey) {
        m_refusedKey = FSettings.Key();
        if (Connected() && m_syncState != SyncState::KeyRefused) {
            Log(QStringLiteral("TDWSocket.SyncState | the server refuses the account key"));
            setSyncState(SyncState::KeyRefused);
        }
    } else if (status == kSuccess || status == kOutdated || status == kNotFound) {
        m_refusedKey.reset();
        if (Connected())
            setSyncState(SyncState::Connected);
    }
}

void TDWSocket::setSyncState(SyncState state)
{
    if (state == m_syncState)
        return;
    m_syncState = state;
    if (state == SyncState::Offline)
        m_offlineSince = Clock::now();
    emit syncStateChanged();
}

bool TDWSocket::mayApply(const QString& member, const QString& value, const QString& caller)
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

void TDWSocket::UpdateCurrentWeek(const QString& Value)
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

void TDWSocket::UpdateDaysRange(const QString& JSON)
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

void TDWSocket::UpdateDay(const QDate& ADate, const QString& Value)
{
    if (!ADate.isValid()) {
        Log(QStringLiteral("TDWSocket.UpdateDay | ") + Value);
        throw DwError(QStringLiteral("The day to update is not a valid date"));
    }
    if (applyDay(DateText(ADate), Value))
        FDeskWeek.SaveJSON();
}

void TDWSocket::UpdateNote(const QString& Value)
{
    if (applyNote(Value))
        FDeskWeek.SaveJSON();
}

void TDWSocket::UpdateTemplate(const QString& Value)
{
    if (applyTemplate(Value))
        FDeskWeek.SaveJSON();
}

// One save for the whole message: a week or range of many days would
// otherwise rewrite Data.json once per day. What was applied before a failure
// is saved as well.
void TDWSocket::applyAndSave(const wire::ServerMessage& texts)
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
            FDeskWeek.SaveJSON();
        throw;
    }
    if (applied)
        FDeskWeek.SaveJSON();
}

bool TDWSocket::applyDay(const QString& member, const QString& Value)
{
    Log(QStringLiteral("TDWSocket.UpdateDay | ") + Value);
    if (!mayApply(member, Value, QStringLiteral("TDWSocket.UpdateDay")))
        return false;
    FDeskWeek.setText(member, Value);
    m_confirmed.insert(member, Value);
    return true;
}

bool TDWSocket::applyNote(const QString& Value)
{
    Log(QStringLiteral("TDWSocket.UpdateNote | ") + Value);
    if (!mayApply(kNote, Value, QStringLiteral("TDWSocket.UpdateNote")))
        return false;
    FDeskWeek.setText(kNote, Value);
    m_confirmed.insert(kNote, Value);
    emit notePreviewChanged(HtmlToText(Value));
    return true;
}

bool TDWSocket::applyTemplate(const QString& Value)
{
    Log(QStringLiteral("TDWSocket.UpdateTemplate | ") + Value);
    if (!mayApply(kTemplate, Value, QStringLiteral("TDWSocket.UpdateTemplate")))
        return false;
    FDeskWeek.setText(kTemplate, Value);
    m_confirmed.insert(kTemplate, Value);
    return true;
}

void TDWSocket::Log(const QString& msg)
{
    // Requests are logged with the key's tag already; this catches the key
    // anywhere else (a long key only: a short one would mask ordinary words).
    const QString key = FSettings.Key();
    if (key.size() >= 8 && msg.contains(key)) {
        QString masked = msg;
        masked.replace(key, AccountKeyTag(key));
        MemoLog.Log(masked);
        return;
    }
    MemoLog.Log(msg);
}

} // namespace dw
