/*
 * Keeps an append-only file of edits, one line per record: eight hex digits of CRC-32, a space,
 * then a compact JSON object holding member and text. Read parses lines from the start and stops
 * at the first torn or damaged one. It reports how many bytes were whole, so the caller can
 * Truncate to them. Append opens the file lazily, writes all records in one call, syncs the data
 * and cuts back on failure. Remove deletes the file once its records are stored elsewhere.
 */
#include "store/PlanJournal.h"

#include "common/DwError.h"
#include "common/JsonText.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace dw {
namespace {

// CRC-32 (IEEE 802.3, as zlib computes it).
quint32 Crc32(QByteArrayView bytes)
{
    // Built once, on the first call: each of the 256 byte values is run through eight shift steps.
    static const std::array<quint32, 256> table = [] {
        std::array<quint32, 256> t{};
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[i] = c;
        }
        return t;
    }();
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes)
        crc = table[(crc ^ quint8(byte)) & 0xFFu] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

QByteArray RecordLine(const PlanJournal::Record& record)
{
    Json object = Json::object();
    object["member"] = toStd(record.member);
    object["text"] = toStd(record.text);
    const QByteArray json = CompactAsciiJson(object);
    // The checksum covers only the JSON. Padding to eight digits puts the JSON at byte 9, which
    // ParseRecordLine relies on; a checksum of 0x1a2b gives "00001a2b ".
    return QByteArray::number(Crc32(json), 16).rightJustified(8, '0') + ' ' + json + '\n';
}

// One line without its "\n"; false when it is not a whole, intact record.
bool ParseRecordLine(QByteArrayView line, PlanJournal::Record* record)
{
    // At least eight digits, the space and one JSON byte.
    if (line.size() < 10 || line[8] != ' ')
        return false;
    bool ok = false;
    const quint32 crc = line.first(8).toByteArray().toUInt(&ok, 16);
    const QByteArrayView json = line.sliced(9);
    // A bad hex field or a checksum mismatch rejects the line before any JSON is parsed.
    if (!ok || crc != Crc32(json))
        return false;
    try {
        const Json object = ParseJson(json.toByteArray());
        if (!object.is_object())
            return false;
        const auto member = object.find("member");
        const auto text = object.find("text");
        if (member == object.end() || text == object.end() || !member->is_string() ||
            !text->is_string())
            return false;
        record->member = fromStd(member->get<std::string>());
        record->text = fromStd(text->get<std::string>());
        // A record with an empty member counts as damaged.
        return !record->member.isEmpty();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

PlanJournal::PlanJournal(QString fileName) : m_fileName(std::move(fileName)) {}

PlanJournal::~PlanJournal() = default;

PlanJournal::Contents PlanJournal::Read(const QString& fileName)
{
    Contents contents;
    QFile file(fileName);
    if (!file.exists())
        return contents;
    if (!file.open(QIODevice::ReadOnly)) {
        contents.problem = file.errorString();
        return contents;
    }
    const QByteArray bytes = file.readAll();
    qsizetype start = 0;
    while (start < bytes.size()) {
        const qsizetype end = bytes.indexOf('\n', start);
        Record record;
        // A final line without "\n" is torn; a line failing the checksum or the parse is damaged.
        // Reading stops at either, because every later line is left out.
        if (end < 0 ||
            !ParseRecordLine(QByteArrayView(bytes).sliced(start, end - start), &record)) {
            contents.problem =
                QStringLiteral("the record at byte %1 is %2; it and the %3 byte(s) "
                               "after it were left out")
                    .arg(start)
                    .arg(end < 0 ? QStringLiteral("torn") : QStringLiteral("damaged"))
                    .arg(bytes.size() - start);
            break;
        }
        contents.records.append(std::move(record));
        // wholeBytes moves only past good lines. With two 40-byte records and a 15-byte torn tail,
        // it is 80, and problem names byte 80 and 15 bytes.
        start = end + 1;
        contents.wholeBytes = start;
    }
    return contents;
}

void PlanJournal::Open()
{
    // The handle stays open between appends; Truncate and Remove close it, so the next Append
    // reopens.
    if (m_file.isOpen())
        return;
    m_file.setFileName(m_fileName);
    // Unbuffered: what write() accepted is in the file, so a failed append
    // can be cut back exactly.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        throw DwError(QStringLiteral("Cannot open %1: %2").arg(m_fileName, m_file.errorString()));
    // Every text the user wrote: readable by the user alone.
    m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void PlanJournal::Append(const QList<Record>& records)
{
    if (records.isEmpty())
        return;
    Open();
    QByteArray bytes;
    for (const Record& record : records)
        bytes += RecordLine(record);
    // The size before writing is the cut-back point. Unbuffered means a short write leaves exactly
    // what write accepted.
    const qint64 before = m_file.size();
    const bool written = m_file.write(bytes) == bytes.size();
    QString reason = written ? QString() : m_file.errorString();
    // A failed data sync is handled like a failed write, so Append never returns before the
    // records are durable.
    if (written && ::fdatasync(m_file.handle()) != 0)
        reason = QString::fromLocal8Bit(std::strerror(errno));
    if (!reason.isEmpty()) {
        // A part of a record would hide every later one from the reader.
        if (!m_file.resize(before))
            reason += QStringLiteral("; the part written could not be cut off (%1)")
                          .arg(m_file.errorString());
        // Closed after a failure, so the next Append reopens the file.
        m_file.close();
        throw DwError(QStringLiteral("Cannot append to %1: %2").arg(m_fileName, reason));
    }
}

void PlanJournal::Truncate(qint64 bytes)
{
    // The append handle is closed first, and the cut goes through a separate QFile; a missing file
    // stays missing.
    m_file.close();
    QFile file(m_fileName);
    if (file.exists() && !file.resize(bytes))
        throw DwError(QStringLiteral("Cannot cut %1 to %2 bytes: %3")
                          .arg(m_fileName)
                          .arg(bytes)
                          .arg(file.errorString()));
}

qint64 PlanJournal::size() const
{
    // While the file is open, the handle's size includes appends; otherwise the size on disk is
    // read, and a missing file gives 0.
    return m_file.isOpen() ? m_file.size() : QFile(m_fileName).size();
}

void PlanJournal::Remove()
{
    m_file.close();
    // A missing file counts as removed.
    if (QFile::exists(m_fileName) && !QFile::remove(m_fileName))
        throw DwError(QStringLiteral("Cannot remove %1").arg(m_fileName));
}

} // namespace dw
