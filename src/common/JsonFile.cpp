/*
 * Reads the planner's small JSON files whole and sets aside any it cannot use. ReadJsonFile
 * gathers whether the file exists, its raw bytes, and either the parsed document or the reason
 * there is none. LoadJsonFile runs it and hands the document and text to the caller's reader. When
 * reading, parsing or the reader fails, the file is renamed aside and the log line is returned.
 * MemberOf looks up a member without throwing on a document that is not an object.
 */
#include "common/JsonFile.h"

#include "common/DwError.h"

#include <QDateTime>
#include <QFile>

namespace dw {

JsonFileContent ReadJsonFile(const QString& fileName, qint64 maxBytes)
{
    JsonFileContent content;
    QFile file(fileName);
    if (!file.exists())
        return content;
    content.exists = true;
    if (!file.open(QIODevice::ReadOnly)) {
        content.problem = file.errorString();
    } else if (file.size() > maxBytes) {
        content.problem = QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
    } else {
        content.text = file.readAll();
        try {
            content.document = ParseJson(content.text);
        } catch (const DwError& e) {
            content.problem = e.message();
        }
    }
    return content;
}

QString SetUnreadableFileAside(const QString& fileName, const QString& problem)
{
    const QString aside = fileName + QStringLiteral(".unreadable-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // QFile::rename does not replace an existing file, so a second set-aside of the same name
    // within one second is reported as not moved.
    const bool moved = QFile::rename(fileName, aside);
    return QStringLiteral("%1 cannot be read (%2); %3")
        .arg(fileName, problem,
             moved ? QStringLiteral("moved to ") + aside
                   : QStringLiteral("it could not be moved aside and is ignored"));
}

QString LoadJsonFile(const QString& fileName, qint64 maxBytes, const QString& wrongForm,
                     const JsonFileReader& read)
{
    const JsonFileContent content = ReadJsonFile(fileName, maxBytes);
    if (!content.exists)
        return {};
    if (!content.document)
        return SetUnreadableFileAside(fileName, content.problem);
    // A reader that returns "" makes the load say nothing, just like a missing file.
    if (auto said = read(*content.document, content.text))
        return *said;
    return SetUnreadableFileAside(fileName, wrongForm);
}

const Json* MemberOf(const Json& document, const char* name)
{
    if (!document.is_object())
        return nullptr;
    const auto it = document.find(name);
    return it == document.end() ? nullptr : &*it;
}

} // namespace dw
