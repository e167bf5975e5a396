#pragma once

#include <QTextDocument>
#include <QUrl>
#include <QVariant>

namespace dw {

// Limits of a picture written into a text as a data: address; bigger ones
// are shown as absent.
inline constexpr qsizetype kMaxInlineImageBytes = 2 * 1024 * 1024; // encoded, in the text
inline constexpr qint64 kMaxInlineImagePixels = 2560 * 1600;

// What a text document of the planner may load for `name`: a picture given
// inline as a data: address (within the limits above). Anything else (a file,
// a FIFO, a device, a network address, a style sheet) is never opened: a
// picture is then an empty, fully transparent image, so that the layout
// engine does not go and read the file itself; other resources are empty.
// Texts come from the server and from other devices, so they are not trusted
// with the file system. Safe on any thread.
QVariant LoadInlineResource(int type, const QUrl& name);

// A QTextDocument that loads resources only through LoadInlineResource. Every
// document that holds a day text, the note or the template is one of these.
class SafeTextDocument : public QTextDocument
{
    Q_OBJECT

public:
    explicit SafeTextDocument(QObject* parent = nullptr) : QTextDocument(parent) {}

protected:
    QVariant loadResource(int type, const QUrl& name) override;
};

} // namespace dw
