#pragma once

#include "common/JsonText.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace dw {

// One of the planner's own small JSON files, read whole.
struct JsonFileContent
{
    bool exists = false;
    // Set when the file was read and parsed.
    std::optional<Json> document;
    QByteArray text;
    // Why there is no document although the file exists.
    QString problem;
};

// Reads `fileName`; a file larger than `maxBytes` is not read. Never throws.
JsonFileContent ReadJsonFile(const QString& fileName, qint64 maxBytes);

// Moves a file that cannot be used aside, under a name that is never read
// again (never overwritten, so whoever wants to can look at it), and returns
// the line for the caller's log saying why and where it went.
QString SetUnreadableFileAside(const QString& fileName, const QString& problem);

// What a file's reader makes of its document: the line for the caller's log
// ("" when all went well), or nullopt when the document is not of the file's form.
using JsonFileReader =
    std::function<std::optional<QString>(const Json& document, const QByteArray& text)>;

// Loads one of those files: a missing file says nothing (""); a file that
// cannot be read or parsed, or whose document `read` does not take (then
// `wrongForm` is the reason), is set aside and the line saying so returned;
// otherwise what `read` returns.
QString LoadJsonFile(const QString& fileName, qint64 maxBytes, const QString& wrongForm,
                     const JsonFileReader& read);

// The member `name` of an object document; null for another document or a missing member.
const Json* MemberOf(const Json& document, const char* name);

} // namespace dw
