#include "server/SyncService.h"

#include "common/Clock.h"
#include "common/DayKey.h"
#include "common/DwError.h"
#include "server/HtmlText.h"
#include "server/Replies.h"
#include "server/SyncDatabase.h"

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

// The day member of a SET_DAY: the first member other than ACTION, KEY and
// timestamp whose name is a date.
const Json* DayMember(const Request& request, QDate* date)
{
    for (auto it = request.body.begin(); it != request.body.end(); ++it) {
        const std::string& name = it.key();
        if (name == "ACTION" || name == "KEY" || name == "timestamp")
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

QDate SyncService::weekStart(const QDate& day)
{
    return day.addDays(1 - day.dayOfWeek());
}

SyncService::Handler SyncService::handlerOf(const QString& action)
{
    static const struct
    {
        QLatin1String action;
        Handler handler;
    } handlers[] = {
        {protocol::action::GetCurrentWeek, &SyncService::getCurrentWeek},
        {protocol::action::GetDay, &SyncService::getDay},
        {protocol::action::GetDaysRange, &SyncService::getDaysRange},
        {protocol::action::GetNote, &SyncService::getNote},
        {protocol::action::GetTemplate, &SyncService::getTemplate},
        {protocol::action::GetSearch, &SyncService::getSearch},
        {protocol::action::SetDay, &SyncService::setDay},
        {protocol::action::SetNote, &SyncService::setNote},
        {protocol::action::SetTemplate, &SyncService::setTemplate},
    };
    for (const auto& entry : handlers) {
        if (action == entry.action)
            return entry.handler;
    }
    return nullptr;
}

Outcome SyncService::handle(const QByteArray& text)
{
    Outcome out;
    Refusal refusal;
    const auto request = ReadRequest(text, &refusal);
    if (!request) {
        Refuse(out, refusal.status, QString(), refusal.reason);
        return out;
    }
    out.action = request->action;
    try {
        // The key comes first: a caller without an account learns nothing,
        // not even which actions exist.
        out.account = m_accounts.find(request->key);
        if (!out.account) {
            Refuse(out, status::BadKey, request->action,
                   request->key.isEmpty() ? QStringLiteral("the key is empty")
                                          : QStringLiteral("no account has this key"));
            return out;
        }
        const Handler handler = handlerOf(request->action);
        if (!handler) {
            Refuse(out, status::BadRequest, request->action,
                   QStringLiteral("unknown ACTION \"") + request->action.left(64) +
                       QStringLiteral("\""));
            return out;
        }
        (this->*handler)(*request, *out.account, out);
    } catch (const DwError& e) {
        out.replies.clear();
        out.push.clear();
        out.failure = e.message();
        Refuse(out, status::ServerFailure, request->action,
               QStringLiteral("the server's database failed; its log has the reason"));
    }
    return out;
}

QList<std::optional<Outcome>> SyncService::handleBatch(const QList<QByteArray>& texts,
                                                       const BatchPacing& pacing)
{
    QList<std::optional<Outcome>> outcomes;
    outcomes.reserve(texts.size());
    QList<bool> held(texts.size(), false);
    try {
        m_database.beginBatch();
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (pacing.mayHandle && !pacing.mayHandle(i)) {
                held[i] = true;
                outcomes.emplace_back(); // no answer yet
                continue;
            }
            m_database.beginStep();
            outcomes.append(handle(texts[i]));
            m_database.endStep(outcomes.constLast()->failure.isEmpty());
            if (pacing.handled)
                pacing.handled(i, *outcomes.constLast());
        }
        m_database.commitBatch();
    } catch (const DwError& e) {
        m_database.rollbackBatch();
        // Nothing of the batch is stored, so no answer of it may claim so.
        outcomes.resize(texts.size());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            if (held[i])
                continue; // handled in a later batch
            std::optional<Outcome>& out = outcomes[i];
            Outcome failed{{}, {},          out ? out->account : std::nullopt,
                           {}, e.message(), out ? out->action : QString()};
            Refuse(failed, status::ServerFailure, failed.action,
                   QStringLiteral("the server's database failed; its log has the reason"));
            out = std::move(failed);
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
        return {WeekMessage(weekAction, note->html, templateHtml->html, days, status)};
    QList<QByteArray> messages = DaysMessages(reply::ResGetDaysRange, days, status);
    if (note)
        messages.append(TextMessage(reply::UpdateNote, "note", note->html, status));
    if (templateHtml)
        messages.append(TextMessage(reply::UpdateTemplate, "template", templateHtml->html, status));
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
    out.replies.append(DayMessage(reply::ResGetDay, {*date, day->html}, status::Success));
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
    out.replies.append(TextMessage(reply::UpdateNote, "note", note->html, status::Success));
}

void SyncService::getTemplate(const Request& request, qint64 account, Outcome& out)
{
    const auto templateHtml = m_database.latest(account, TextKind::Template);
    if (!templateHtml)
        return Refuse(out, status::NotFound, request.action,
                      QStringLiteral("no template is stored"));
    out.replies.append(
        TextMessage(reply::UpdateTemplate, "template", templateHtml->html, status::Success));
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
    const QString html = fromStd(value->get_ref<const std::string&>());
    if (!FitsInAnswer(html))
        return RefuseTooLarge(out, request.action);
    const WriteResult result = m_database.write(account, TextKind::Day, date, html, *timestamp);
    if (result.outcome == WriteOutcome::Outdated) {
        // The sender's client applies the newer day it gets back.
        out.refusal = Refusal{status::Outdated, QStringLiteral("a newer text of ") +
                                                    DateText(date) + QStringLiteral(" is stored")};
        out.replies.append(
            DayMessage(reply::UpdateDay, {date, result.latest.html}, status::Outdated));
        return;
    }
    out.replies.append(AckMessage(reply::ResSetDay));
    if (result.outcome == WriteOutcome::Stored)
        out.push = DayMessage(reply::UpdateDay, {date, html}, std::nullopt);
}

void SyncService::setNote(const Request& request, qint64 account, Outcome& out)
{
    const auto note = request.text("note");
    if (!note)
        return Refuse(out, status::MissingMember, request.action,
                      QStringLiteral("\"note\" is missing or not a string"));
    if (!FitsInAnswer(*note))
        return RefuseTooLarge(out, request.action);
    const auto result =
        m_database.write(account, TextKind::Note, {}, *note, Clock::now().toSecsSinceEpoch());
    out.replies.append(AckMessage(reply::ResSetNote));
    if (result.outcome == WriteOutcome::Stored)
        out.push = TextMessage(reply::UpdateNote, "note", *note, std::nullopt);
}

void SyncService::setTemplate(const Request& request, qint64 account, Outcome& out)
{
    const auto templateHtml = request.text("template");
    if (!templateHtml)
        return Refuse(out, status::MissingMember, request.action,
                      QStringLiteral("\"template\" is missing or not a string"));
    if (!FitsInAnswer(*templateHtml))
        return RefuseTooLarge(out, request.action);
    const auto result = m_database.write(account, TextKind::Template, {}, *templateHtml,
                                         Clock::now().toSecsSinceEpoch());
    out.replies.append(AckMessage(reply::ResSetTemplate));
    if (result.outcome == WriteOutcome::Stored)
        out.push = TextMessage(reply::UpdateTemplate, "template", *templateHtml, std::nullopt);
}

} // namespace dw::server
