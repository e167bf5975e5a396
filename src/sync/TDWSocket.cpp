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
#include "wallpaper/HtmlToText.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkRequest>
#include <QUrl>

namespace dw {
namespace {

const QString kNote = QStringLiteral("note");
const QString kTemplate = QStringLiteral("template");
const QString kDay = QStringLiteral("day"); // the kind of every day member

// The server's codes the pending list acts on.
constexpr int kSuccess = 0;
constexpr int kMissingMember = 1;
constexpr int kBadRequest = 4;
constexpr int kOutdated = 5;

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

    connect(&m_socket, &QWebSocket::connected, this, &TDWSocket::onConnected);
    connect(&m_socket, &QWebSocket::disconnected, this, &TDWSocket::onDisconnected);
    connect(&m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            &TDWSocket::onError);
    connect(&m_socket, &QWebSocket::textMessageReceived, this, &TDWSocket::FromServTextData);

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
    // Present with an empty value: no extension is offered.
    request.setRawHeader("Sec-WebSocket-Extensions", QByteArray(""));
    m_attemptTimer.start();
    m_socket.open(request);
}

void TDWSocket::onConnected()
{
    if (m_state != State::Connecting)
        return;
    m_attemptTimer.stop();
    m_state = State::Upgraded;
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
    // Unanswered updates stay pending and go again with the next connection.
    m_inFlight.clear();
    m_confirmed.clear();
    if (was == State::Upgraded)
        DisconnectEvent();
    else if (was == State::Connecting)
        Log(m_attemptCaller + QStringLiteral(": ") + m_socket.errorString());
}

void TDWSocket::DisconnectEvent()
{
    Log(QStringLiteral("TDWSocket.DisconnectEvent | @@@@@@@@@@@@@@@@ <-----<<<< "));
}

// --- requests --------------------------------------------------------------

void TDWSocket::write(const QByteArray& request)
{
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
    const QString key = FSettings.Key();
    const QByteArray request = updateRequest(key, member, html, stamp);
    Log(UpdateLogPrefix(member) +
        QString::fromUtf8(updateRequest(AccountKeyTag(key), member, html, stamp)));
    if (!Connected())
        throw DwError(QStringLiteral("Нет соединения с сервером синхронизации; изменение будет "
                                     "отправлено при следующем подключении"));
    write(request);
    m_inFlight.append({member, html});
}

void TDWSocket::sendPending()
{
    const QString key = FSettings.Key();
    for (const SyncPending::Entry& entry : m_pending.entries()) {
        Log(UpdateLogPrefix(entry.member) +
            QString::fromUtf8(
                updateRequest(AccountKeyTag(key), entry.member, entry.html, entry.editedAt)));
        write(updateRequest(key, entry.member, entry.html, entry.editedAt));
        m_inFlight.append({entry.member, entry.html});
    }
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
            for (const wire::WireDay& day : message.days)
                UpdateDay(ParseDayKey(day.key), day.html);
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
        if (week.note)
            UpdateNote(*week.note);
        if (week.templateHtml)
            UpdateTemplate(*week.templateHtml);
        for (const wire::WireDay& day : week.days)
            UpdateDay(ParseDayKey(day.key), day.html);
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
        for (const wire::WireDay& day : days.days)
            UpdateDay(ParseDayKey(day.key), day.html);
        if (days.failed())
            throw DwError(days.error);
    } catch (const std::exception& e) {
        Log(QStringLiteral("TDWSocket.UpdateDaysRange exception| ") + errorText(e));
    }
}

void TDWSocket::UpdateDay(const QDate& ADate, const QString& Value)
{
    Log(QStringLiteral("TDWSocket.UpdateDay | ") + Value);
    if (!ADate.isValid())
        throw DwError(QStringLiteral("The day to update is not a valid date"));
    const QString member = DateText(ADate);
    if (!mayApply(member, Value, QStringLiteral("TDWSocket.UpdateDay")))
        return;
    FDeskWeek.setText(member, Value);
    FDeskWeek.SaveJSON();
    m_confirmed.insert(member, Value);
}

void TDWSocket::UpdateNote(const QString& Value)
{
    Log(QStringLiteral("TDWSocket.UpdateNote | ") + Value);
    if (!mayApply(kNote, Value, QStringLiteral("TDWSocket.UpdateNote")))
        return;
    FDeskWeek.setText(kNote, Value);
    emit notePreviewChanged(HtmlToText(Value));
    FDeskWeek.SaveJSON();
    m_confirmed.insert(kNote, Value);
}

void TDWSocket::UpdateTemplate(const QString& Value)
{
    Log(QStringLiteral("TDWSocket.UpdateTemplate | ") + Value);
    if (!mayApply(kTemplate, Value, QStringLiteral("TDWSocket.UpdateTemplate")))
        return;
    FDeskWeek.setText(kTemplate, Value);
    FDeskWeek.SaveJSON();
    m_confirmed.insert(kTemplate, Value);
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
