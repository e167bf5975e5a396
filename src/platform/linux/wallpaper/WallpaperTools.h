#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Helpers shared by the desktop wallpaper backends.
namespace dw::platform::wallpaper {

// How long a desktop's tool may take before it counts as hung.
constexpr int kToolTimeoutMs = 15000;

// Sets `error` (when given) and returns false, for `return Fail(error, ...)`.
bool Fail(QString* error, const QString& message);

// Runs `program` with `arguments`, each passed as it is (no shell), in the
// C.UTF-8 locale so that its output parses the same everywhere. Collects
// standard output in `output`. False with the reason when the program is
// missing, does not finish within `timeoutMs`, crashes or exits non-zero.
bool RunTool(const QString& program, const QStringList& arguments, QByteArray* output,
             QString* error, int timeoutMs = kToolTimeoutMs);

// A picture a desktop can be pointed at: an absolute path without control
// characters (no desktop stores those) naming an existing file.
bool CheckPicture(const QString& path, QString* error);

// True when `text` holds a control character (line breaks included).
bool HasControlCharacter(const QString& text);

// `path` when it names an existing file, else empty: the desktop's own copy of
// the current picture is the file its setting points at.
QString ExistingFile(const QString& path);

// The local path of a file: URI, or `value` itself when it is a plain
// absolute path; empty for anything else.
QString LocalPathOfUri(const QString& value);

} // namespace dw::platform::wallpaper
