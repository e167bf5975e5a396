#pragma once

#include "common/JsonText.h"

#include <QByteArray>
#include <QString>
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

} // namespace dw
