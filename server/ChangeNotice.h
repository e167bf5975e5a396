#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace dw::server {

// Instances of the server that share one PostgreSQL database tell each other
// of every stored version on one notification channel. A notice carries ids
// only (the sending instance, the account, the versions row): a receiver
// reads the text from the table, so nothing of a text travels twice and a
// forged notice can name nothing the table does not hold.
inline constexpr char kChangeChannel[] = "deskweek_changes";
inline constexpr int kInstanceIdLength = 32; // hex digits
inline constexpr int kMaxChangeNoticeLength = 100;
inline constexpr qint64 kMaxNoticeNumber = (qint64(1) << 53) - 1; // exact in a JSON number

struct ChangeNotice
{
    QString instanceId;
    qint64 account = 0;
    qint64 entryId = 0;

    friend bool operator==(const ChangeNotice&, const ChangeNotice&) = default;
};

// True for 32 hex digits, the form of an instance's id.
bool IsInstanceId(const QString& id);

// "<instanceId> <account> <entryId>".
QByteArray ChangeNoticePayload(const QString& instanceId, qint64 account, qint64 entryId);
// "<instanceId> <account> ": a payload up to its entry id, for the database
// to complete with the id of the row it adds.
QByteArray ChangeNoticePrefix(const QString& instanceId, qint64 account);

// The notice of a payload, or nullopt for anything but exactly that form: at
// most 100 characters, three fields split by single spaces, an instance id,
// then two positive whole numbers below 2^53 without signs or leading zeros.
std::optional<ChangeNotice> ParseChangeNotice(const QString& payload);

} // namespace dw::server
