#include "server/SyncService.h"

#include "common/Clock.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "server/HtmlText.h"
#include "server/Replies.h"
#include "server/SyncDatabase.h"

#include <QHash>
#include <QRandomGenerator>
#include <chrono>
#include <numeric>
#include <thread>

namespace dw::server {
namespace {

void Refuse(Outcome& out, int code, const QString& action, const QString& reason)
{
    out.refusal = Refusal{code, reason};
    out.replies.append(StatusMessage(code, action, reason));
}

// A request's date member: dd.MM.yyyy (one-digit day and month accepted).
std::optional<QDate> DateMember(const Request& request, const char* name)
{
    const auto text = request.text(name);
    if (!text)
        return std::nullopt;
    const QDate date = ParseDayKey(*text);
    return date.isValid() ? std::optional(date) : std::nullopt;
}

// "timestamp": whole seconds since the epoch as decimal digits in a string;
// a non-negative JSON integer is read the same way.
std::optional<qint64> Timestamp(const Request& request)
{
    const auto it = request.body.find("timestamp");
    if (it == request.body.end())
        return std::nullopt;
    if (it->is_number_unsigned())
        return it->get<quint64>() <= quint64(std::numeric_limits<qint64>::max())
                   ? std::optional(qint64(it->get<quint64>()))
                   : std::nullopt;
    if (!it->is_string())
        return std::nullopt;
    const QString text = fromStd(it->get_ref<const std::string&>());
    if (text.isEmpty() || text.size() > 18)
        return std::nullopt;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
    }
    return text.toLongLong();
}

// The largest version number a client may name: JSON numbers are exact below 2^53.
constexpr qint64 kMaxVersion = (qint64(1) << 53) - 1;

// "BASE": the version an edit was made on, as decimal digits in a string or a
// non-negative JSON integer. nullopt when absent; false in *valid when it
// has any other form.
std::optional<qint64> Base(const Request& request, bool* valid)
{
    *valid = true;
    const auto it = request.body.find("BASE");
    if (it == request.body.end())
        return std::nullopt;
    std::optional<qint64> base;
    if (it->is_number_unsigned()) {
        if (it->get<quint64>() <= quint64(kMaxVersion))
            base = qint64(it->get<quint64>());
    } else if (it->is_string()) {
        const QString text = fromStd(it->get_ref<const std::string&>());
        bool digits = !text.isEmpty() && text.size() <= 64;
        for (const QChar c : text)
            digits = digits && c >= u'0' && c <= u'9';
        // Leading zeros aside, a version below 2^53 has at most 16 digits.
        qsizetype first = 0;
        while (first + 1 < text.size() && text[first] == u'0')
            ++first;
        const QStringView number = QStringView(text).mid(first);
        if (digits && number.size() <= 16 && number.toLongLong() <= kMaxVersion)
            base = number.toLongLong();
    }
    *valid = base.has_value();
    return base;
}

// "DEVICE": 1 to 64 characters of [A-Za-z0-9_-]. Empty when absent; false in
// *valid when it has any other form.
QString Device(const Request& request, bool* valid)
{
    *valid = true;
    const auto it = request.body.find("DEVICE");
    if (it == request.body.end())
        return {};
    const bool isString = it->is_string();
    const QString text = isString ? fromStd(it->get_ref<const std::string&>()) : QString();
    bool fits = isString && !text.isEmpty() && text.size() <= 64;
    for (const QChar c : text) {
        fits = fits && ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') ||
                        (c >= u'0' && c <= u'9') || c == u'_' || c == u'-');
    }
    *valid = fits;
    return fits ? text : QString();
}

const QString kBadDevice =
    QStringLiteral("\"DEVICE\" is not 1 to 64 characters of A-Z, a-z, 0-9, _ and -");
const QString kNoHistoryTarget = QStringLiteral("exactly one of \"DAY\" (a date dd.mm.yyyy) and "
                                                "\"MEMBER\" (\"note\" or \"template\") is needed");

// The text a history request names: "DAY" (a date) or "MEMBER" ("note" or
// "template"), exactly one of them.
struct HistoryTarget
{
    TextKind kind = TextKind::Day;
    QDate day;
    const char* where = "DAY";
    QString whereValue;
};

std::optional<HistoryTarget> ReadHistoryTarget(const Request& request)
{
    const bool hasDay = request.body.contains("DAY");
    const bool hasMember = request.body.contains("MEMBER");
    if (hasDay == hasMember)
        return std::nullopt;
    if (hasDay) {
        const auto date = DateMember(request, "DAY");
        if (!date)
            return std::nullopt;
        return HistoryTarget{TextKind::Day, *date, "DAY", DateText(*date)};
    }
    const QString member = request.text("MEMBER").value_or(QString());
    if (member == QLatin1String("note"))
        return HistoryTarget{TextKind::Note, {}, "MEMBER", member};
    if (member == QLatin1String("template"))
        return HistoryTarget{TextKind::Template, {}, "MEMBER", member};
    return std::nullopt;
}

// The day member of a SET_DAY: the first member other than ACTION, KEY,
// timestamp, BASE and DEVICE whose name is a date.
const Json* DayMember(const Request& request, QDate* date)
{
    for (auto it = request.body.begin(); it != request.body.end(); ++it) {
        const std::string& name = it.key();
        if (name == "ACTION" || name == "KEY" || name == "timestamp" || name == "BASE" ||
            name == "DEVICE")
            continue;
        const QDate parsed = ParseDayKey(fromStd(name));
        if (parsed.isValid()) {
            *date = parsed;
            return &it.value();
        }
    }
    return nullptr;
}

// A range or search answer: at most this much in all, sent in messages of
// kMaxAnswerBytes; room for a week of the largest days.
constexpr qsizetype kMaxRangeAnswerBytes = 3 * kMaxAnswerBytes;

// Whether a text can be sent back in one message. Only a server whose
// message limit was raised far past 1 MiB can receive one that cannot.
bool FitsInAnswer(const QString& html)
{
    return JsonStringSize(html) + 256 <= kMaxAnswerBytes;
}

void RefuseTooLarge(Outcome& out, const QString& action)
{
    Refuse(
        out, status::BadRequest, action,
        QStringLiteral("the text would make a message larger than %1 bytes").arg(kMaxAnswerBytes));
}

} // namespace

SyncService::SyncService(SyncDatabase& database) : m_database(database), m_accounts(database) {}

QByteArray SyncService::updateMessage(TextKind kind, const QDate& day, const QString& html,
                                      qint64 version, std::optional<int> status)
{
    switch (kind) {
    case TextKind::Day:
        return DayMessage(reply::UpdateDay, {day, html, version}, status);
    case TextKind::Note:
        return TextMessage(reply::UpdateNote, "note", {html, version}, status);
    case TextKind::Template:
        break;
    }
    return TextMessage(reply::UpdateTemplate, "template", {html, version}, status);
}

QDate SyncService::weekStart(const QDate& day)
{
    return day.addDays(1 - day.dayOfWeek());
}

const SyncService::Action* SyncService::actionOf(const QString& name)
{
    static const Action actions[] = {
        {protocol::action::GetCurrentWeek, &SyncService::getCurrentWeek, false},
        {protocol::action::GetDay, &SyncService::getDay, false},
        {protocol::action::GetDaysRange, &SyncService::getDaysRange, false},
        {protocol::action::GetNote, &SyncService::getNote, false},
        {protocol::action::GetTemplate, &SyncService::getTemplate, false},
        {protocol::action::GetSearch, &SyncService::getSearch, false},
        {protocol::action::SetDay, &SyncService::setDay, true},
        {protocol::action::SetNote, &SyncService::setNote, true},
        {protocol::action::SetTemplate, &SyncService::setTemplate, true},
        {protocol::action::AddHistory, &SyncService::addHistory, true},
        {protocol::action::GetHistory, &SyncService::getHistory, false},
    };
    for (const Action& action : actions) {
        if (name == action.name)
            return &action;
    }
    return nullptr;
}

namespace {

Outcome Failed(const QString& action, std::optional<qint64> account, const QString& reason)
{
    Outcome out;
    out.action = action;
    out.account = account;
    out.failure = reason;
    Refuse(out, status::ServerFailure, action,
           QStringLiteral("the server's database failed; its log has the reason"));
    return out;
}

// How often a batch runs when it meets conflicts, the first time included.
constexpr int kBatchAttempts = 4;

// Before running again, transactions that met each other wait a few
// milliseconds, at random so that they do not meet again, longer each time.
void PauseAfterConflict(int attempt)
{
    const int most = 10 << attempt;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(QRandomGenerator::global()->bounded(most / 2, most)));
}

} // namespace

SyncService::Prepared SyncService::prepare(const QByteArray& text)
{
    Prepared prepared;
    Refusal refusal;
    prepared.request = ReadRequest(text, &refusal);
    Outcome out;
    if (!prepared.request) {
        Refuse(out, refusal.status, QString(), refusal.reason);
        prepared.answer = std::move(out);
        return prepared;
    }
    const QString& action = prepared.request->action;
    out.action = action;
    // The key comes first: a caller without an account learns nothing, not
    // even which actions exist.
    try {
        out.account = m_accounts.find(prepared.request->key);
    } catch (const DwError& e) {
        prepared.answer = Failed(action, std::nullopt, e.message());
        return prepared;
    }
    if (!out.account) {
        Refuse(out, status::BadKey, action,
               prepared.request->key.isEmpty() ? QStringLiteral("the key is empty")
                                               : QStringLiteral("no account has this key"));
    } else if (!(prepared.action = actionOf(action))) {
        Refuse(out, status::BadRequest, action,
               QStringLiteral("unknown ACTION \"") + action.left(64) + QStringLiteral("\""));
    } else {
        prepared.account = out.account;
        return prepared;
    }
    prepared.answer = std::move(out);
    return prepared;
}

Outcome SyncService::execute(const Prepared& prepared)
{
    Outcome out;
    out.action = prepared.request->action;
    out.account = prepared.account;
    (this->*prepared.action->handler)(*prepared.request, *prepared.account, out);
    return out;
}

Outcome SyncService::handle(const QByteArray& text)
{
    const Prepared prepared = prepare(text);
    if (prepared.answer)
        return *prepared.answer;
    try {
        return execute(prepared);
    } catch (const DwError& e) {
        return Failed(prepared.request->action, prepared.account, e.message());
    }
}

// The pacing of one batch, however often it runs: each request is asked for
// once, in the batch's order (also when a batch run account by account comes
// to a later one first), and its first outcome is told.
class SyncService::PacedRequests
{
public:
    PacedRequests(const BatchPacing& pacing, qsizetype size)
        : m_pacing(pacing), m_held(size, false), m_told(size, false)
    {
    }

    bool mayHandle(qsizetype index)
    {
        for (; m_asked <= index; ++m_asked)
            m_held[m_asked] = m_pacing.mayHandle && !m_pacing.mayHandle(m_asked);
        return !m_held[index];
    }

    void handled(qsizetype index, const Outcome& outcome)
    {
        if (m_told[index])
            return;
        m_told[index] = true;
        if (m_pacing.handled)
            m_pacing.handled(index, outcome);
    }

private:
    const BatchPacing& m_pacing;
    QList<bool> m_held;
    QList<bool> m_told;
    qsizetype m_asked = 0;
};

bool SyncService::runTransaction(const QList<Prepared>& prepared, const QList<qsizetype>& indexes,
                                 PacedRequests& paced, QList<std::optional<Outcome>>& outcomes,
                                 QString* failure)
{
    QList<qint64> written;
    for (const qsizetype i : indexes) {
        if (prepared[i].action && prepared[i].action->writes)
            written.append(*prepared[i].account);
    }
    // A batch runs without savepoints first: each costs round trips, and
    // more than 64 of them in one transaction slow every other session's
    // snapshots. Only when a request fails does the batch run again with a
    // savepoint per request, so that the failing one alone is undone.
    bool steps = false;
    struct RunWithSteps
    {
    };
    for (int attempt = 1;;) {
        // Outcomes count only from the attempt that is stored.
        QList<std::pair<qsizetype, Outcome>> built;
        try {
            m_database.beginBatch(written);
            for (const qsizetype i : indexes) {
                if (!paced.mayHandle(i))
                    continue;
                Outcome out;
                if (prepared[i].answer) {
                    out = *prepared[i].answer;
                } else {
                    if (steps)
                        m_database.beginStep();
                    try {
                        out = execute(prepared[i]);
                    } catch (const DatabaseConflict&) {
                        throw; // the whole batch runs again
                    } catch (const DwError& e) {
                        if (!steps)
                            throw RunWithSteps{};
                        out = Failed(prepared[i].request->action, prepared[i].account, e.message());
                    }
                    if (steps)
                        m_database.endStep(out.failure.isEmpty());
                }
                paced.handled(i, out);
                built.append({i, std::move(out)});
            }
            m_database.commitBatch();
        } catch (const RunWithSteps&) {
            m_database.rollbackBatch();
            steps = true;
            continue;
        } catch (const DatabaseConflict& e) {
            m_database.rollbackBatch();
            *failure = e.message();
            if (attempt == kBatchAttempts)
                return false;
            PauseAfterConflict(attempt++);
            continue;
        } catch (const DwError& e) {
            m_database.rollbackBatch();
            *failure = e.message();
            return false;
        }
        for (auto& [i, out] : built)
            outcomes[i] = std::move(out);
        return true;
    }
}

QList<std::optional<Outcome>> SyncService::handleBatch(const QList<QByteArray>& texts,
                                                       const BatchPacing& pacing)
{
    // Keys are checked before the transaction: the accounts to lock are
    // known when it begins, and a failed batch can be split by account.
    QList<Prepared> prepared;
    prepared.reserve(texts.size());
    for (const QByteArray& text : texts)
        prepared.append(prepare(text));

    PacedRequests paced(pacing, texts.size());
    QList<std::optional<Outcome>> outcomes(texts.size());
    QList<qsizetype> all(texts.size());
    std::iota(all.begin(), all.end(), 0);
    QString failure;
    if (runTransaction(prepared, all, paced, outcomes, &failure))
        return outcomes;

    // One transaction per account, in the order of each account's first
    // request, so that one account's failure spoils no other's requests.
    QList<qint64> order;
    QHash<qint64, QList<qsizetype>> byAccount;
    for (qsizetype i = 0; i < prepared.size(); ++i) {
        if (!prepared[i].account)
            continue;
        QList<qsizetype>& indexes = byAccount[*prepared[i].account];
        if (indexes.isEmpty())
            order.append(*prepared[i].account);
        indexes.append(i);
    }
    for (const qint64 account : order) {
        const QList<qsizetype>& indexes = byAccount[account];
        QString accountFailure = failure;
        if (order.size() > 1 && runTransaction(prepared, indexes, paced, outcomes, &accountFailure))
            continue;
        // Nothing of these is stored, so no answer of them may claim so.
        for (const qsizetype i : indexes) {
            if (!paced.mayHandle(i))
                continue;
            outcomes[i] = Failed(prepared[i].request->action, account, accountFailure);
            paced.handled(i, *outcomes[i]);
        }
    }
    // The requests that reached no handler keep their answers.
    for (qsizetype i = 0; i < prepared.size(); ++i) {
        if (prepared[i].answer && paced.mayHandle(i)) {
            outcomes[i] = *prepared[i].answer;
            paced.handled(i, *outcomes[i]);
        }
    }
    return outcomes;
}

QList<QByteArray> SyncService::weekMessages(qint64 account, QLatin1String weekAction,
                                            std::optional<int> status)
{
    const QDate monday = weekStart(Clock::today());
    const DayList days = m_database.days(account, monday, monday.addDays(6));
    const auto note = m_database.latest(account, TextKind::Note);
    const auto templateHtml = m_database.latest(account, TextKind::Template);
    if (note && templateHtml &&
        JsonStringSize(note->html) + JsonStringSize(templateHtml->html) + DaysSize(days) + 256 <=
            kMaxAnswerBytes)
        return {WeekMessage(weekAction, {note->html, note->version},
                            {templateHtml->html, templateHtml->version}, days, status)};
    QList<QByteArray> messages = DaysMessages(reply::ResGetDaysRange, days, status);
    if (note)
        messages.append(
            TextMessage(reply::UpdateNote, "note", {note->html, note->version}, status));
    if (templateHtml)
        messages.append(TextMessage(reply::UpdateTemplate, "template",
                                    {templateHtml->html, templateHtml->version}, status));
    return messages;
}

void SyncService::getCurrentWeek(const Request&, qint64 account, Outcome& out)
{
    out.replies = weekMessages(account, reply::ResGetCurrentWeek, status::Success);
}

void SyncService::getDay(const Request& request, qint64 account, Outcome& out)
{
    const auto date = DateMember(request, "DAY");
    if (!date)
        return Refuse(out, status::MissingMember, request.action,
                      QStringLiteral("\"DAY\" is missing or not a date dd.mm.yyyy"));
    const auto day = m_database.latest(account, TextKind::Day, *date);
    if (!day)
        return Refuse(out, status::NotFound, request.action,
                      QStringLiteral("no text is stored for ") + DateText(*date));
    out.replies.append(
        DayMessage(reply::ResGetDay, {*date, day->html, day->version}, status::Success));
}

void SyncService::getDaysRange(const Request& request, qint64 account, Outcome& out)
{
    const auto first = DateMember(request, "Start");
    const auto last = DateMember(request, "End");
    if (!first || !last)
        return Refuse(out, status::MissingMember, request.action,
                      QStringLiteral("\"Start\" or \"End\" is missing or not a date dd.mm.yyyy"));
    const DayList days = m_database.days(account, *first, *last);
    if (DaysSize(days) > kMaxRangeAnswerBytes)
        return Refuse(out, status::BadRequest, request.action,
                      QStringLiteral("the days asked for take more than %1 bytes; ask for fewer "
                                     "days")
                          .arg(kMaxRangeAnswerBytes));
    out.replies = DaysMessages(reply::ResGetDaysRange, days, status::Success);
}

void SyncService::getNote(const Request& request, qint64 account, Outcome& out)
{
    const auto note = m_database.latest(account, TextKind::Note);
    if (!note)
        return Refuse(out, status::NotFound, request.action, QStringLiteral("no note is stored"));
    out.replies.append(
        TextMessage(reply::UpdateNote, "note", {note->html, note->version}, status::Success));
}

void SyncService::getTemplate(const Request& request, qint64 account, Outcome& out)
{
    const auto templateHtml = m_database.latest(account, TextKind::Template);
    if (!templateHtml)
        return Refuse(out, status::NotFound, request.action,
                      QStringLiteral("no template is stored"));
    out.replies.append(TextMessage(reply::UpdateTemplate, "template",
                                   {templateHtml->html, templateHtml->version}, status::Success));
}

void SyncService::getSearch(const Request& request, qint64 account, Outcome& out)
{
    // No "search" member is how the planner sends an empty search: it finds nothing.
    const QString needle = request.text("search").value_or(QString());
    DayList found;
    if (!needle.isEmpty()) {
        for (const StoredDay& day : m_database.allDays(account)) {
            if (HtmlPlainText(day.html).contains(needle, Qt::CaseInsensitive))
                found.append(day);
        }
    }
    if (DaysSize(found) > kMaxRangeAnswerBytes)
        return Refuse(out, status::BadRequest, request.action,
                      QStringLiteral("the days found take more than %1 bytes; search for a "
                                     "longer text")
                          .arg(kMaxRangeAnswerBytes));
    out.replies = DaysMessages(reply::ResGetSearch, found, status::Success);
}

bool SyncService::readEdit(const Request& request, Edit* edit, Outcome& out)
{
    bool validBase = true;
    bool validDevice = true;
    edit->base = Base(request, &validBase);
    edit->device = Device(request, &validDevice);
    if (!validBase) {
        Refuse(out, status::MissingMember, request.action,
               QStringLiteral("\"BASE\" is not a version: decimal digits below 2^53"));
        return false;
    }
    if (!validDevice) {
        Refuse(out, status::MissingMember, request.action, kBadDevice);
        return false;
    }
    return true;
}

void SyncService::store(const Request& request, qint64 account, const StoredPlace& place,
                        const Edit& edit, Outcome& out)
{
    if (!FitsInAnswer(edit.html))
        return RefuseTooLarge(out, request.action);
    const WriteResult result = m_database.write(account, place.kind, place.day, edit);
    const QLatin1String ack = place.kind == TextKind::Day    ? reply::ResSetDay
                              : place.kind == TextKind::Note ? reply::ResSetNote
                                                             : reply::ResSetTemplate;
    if (result.outcome == WriteOutcome::Outdated) {
        // The sender's planner applies the newer text it gets back and keeps
        // its own in the history.
        out.refusal = Refusal{status::Outdated, QStringLiteral("the edit was made on version %1; "
                                                               "version %2 is stored")
                                                    .arg(edit.base.value_or(-1))
                                                    .arg(result.latest.version)};
        if (!edit.base)
            out.refusal->reason = QStringLiteral("a newer text of ") + DateText(place.day) +
                                  QStringLiteral(" is stored");
        out.replies.append(updateMessage(place.kind, place.day, result.latest.html,
                                         result.latest.version, status::Outdated));
        return;
    }
    out.replies.append(AckMessage(ack, result.latest.version));
    if (result.outcome == WriteOutcome::Stored)
        out.push = updateMessage(place.kind, place.day, result.latest.html, result.latest.version);
}

void SyncService::setDay(const Request& request, qint64 account, Outcome& out)
{
    QDate date;
    const Json* value = DayMember(request, &date);
    if (!value || !value->is_string())
        return Refuse(out, status::MissingMember, request.action,
                      QStringLiteral("no member named by a date dd.mm.yyyy with a string value"));
    const auto timestamp = Timestamp(request);
    if (!timestamp)
        return Refuse(out, status::MissingMember, request.action,
                      QStringLiteral("\"timestamp\" is missing or not whole seconds since 1970"));
    Edit edit{fromStd(value->get_ref<const std::string&>()), *timestamp, std::nullopt, {}};
    if (readEdit(request, &edit, out))
        store(request, account, {TextKind::Day, date}, edit, out);
}

void SyncService::setNote(const Request& request, qint64 account, Outcome& out)
{
    const auto note = request.text("note");
    if (!note)
        return Refuse(out, status::MissingMember, request.action,
                      QStringLiteral("\"note\" is missing or not a string"));
    // The note and the template carry no time: the server's stands for it.
    Edit edit{*note, Clock::now().toSecsSinceEpoch(), std::nullopt, {}};
    if (readEdit(request, &edit, out))
        store(request, account, {TextKind::Note, {}}, edit, out);
}

void SyncService::setTemplate(const Request& request, qint64 account, Outcome& out)
{
    const auto templateHtml = request.text("template");
    if (!templateHtml)
        return Refuse(out, status::MissingMember, request.action,
                      QStringLiteral("\"template\" is missing or not a string"));
    Edit edit{*templateHtml, Clock::now().toSecsSinceEpoch(), std::nullopt, {}};
    if (readEdit(request, &edit, out))
        store(request, account, {TextKind::Template, {}}, edit, out);
}

void SyncService::addHistory(const Request& request, qint64 account, Outcome& out)
{
    const auto target = ReadHistoryTarget(request);
    if (!target)
        return Refuse(out, status::MissingMember, request.action, kNoHistoryTarget);
    const auto html = request.text("html");
    if (!html)
        return Refuse(out, status::MissingMember, request.action,
                      QStringLiteral("\"html\" is missing or not a string"));
    // The time is the client's, kept as information; the server's time of
    // receipt orders the history.
    std::optional<qint64> timestamp = 0;
    if (request.body.contains("timestamp"))
        timestamp = Timestamp(request);
    if (!timestamp)
        return Refuse(out, status::MissingMember, request.action,
                      QStringLiteral("\"timestamp\" is not whole seconds since 1970"));
    Edit edit{*html, *timestamp, std::nullopt, {}};
    if (!readEdit(request, &edit, out))
        return;
    if (edit.base)
        return Refuse(out, status::MissingMember, request.action,
                      QStringLiteral("a kept text has no \"BASE\""));
    if (!FitsInAnswer(edit.html))
        return RefuseTooLarge(out, request.action);
    m_database.keep(account, target->kind, target->day, edit);
    out.replies.append(AckMessage(reply::ResAddHistory));
}

void SyncService::getHistory(const Request& request, qint64 account, Outcome& out)
{
    const auto target = ReadHistoryTarget(request);
    if (!target)
        return Refuse(out, status::MissingMember, request.action, kNoHistoryTarget);
    bool validDevice = true;
    const QString device = Device(request, &validDevice);
    if (!validDevice)
        return Refuse(out, status::MissingMember, request.action, kBadDevice);
    const QList<HistoryEntry> entries =
        m_database.newestEntries(account, target->kind, target->day, protocol::kHistoryLimit);
    // Entries are taken newest first while the answer stays within what the
    // planner takes; a text is read only when it may still fit.
    QList<HistoryItem> items;
    qsizetype size = kHistoryMessageFrame;
    for (const HistoryEntry& entry : entries) {
        // A JSON string takes at least as many bytes as its UTF-8.
        if (size + kHistoryItemFrame + entry.utf8Bytes > kMaxAnswerBytes)
            break;
        const auto html = m_database.entryHtml(account, entry.id);
        if (!html)
            break;
        const qsizetype itemSize = kHistoryItemFrame + JsonStringSize(*html);
        if (size + itemSize > kMaxAnswerBytes)
            break;
        size += itemSize;
        const bool own = !device.isEmpty() && entry.device == device;
        items.append(
            {entry.version, entry.receivedAt, entry.utf8Bytes, own, entry.version == 0, *html});
    }
    const bool complete = items.size() == entries.size();
    out.replies.append(HistoryMessage(target->where, target->whereValue, items, complete));
}

} // namespace dw::server
