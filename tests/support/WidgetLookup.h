#pragma once

// Tests reach a widget's controls by the object names the widget gives them,
// never through its members: the controls stay the widget's own business.

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTest>
#include <source_location>
#include <stdexcept>

namespace dw::test {

// Thrown once a missing control has been reported as the test's failure.
class MissingChild : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The descendant of `parent` of type T named `name`. A missing one fails the
// running test at the caller's line, naming what was looked for, and throws:
// Qt Test then stops the program, so no later line runs on a null pointer.
template <class T>
T* Child(const QObject& parent, const QString& name,
         std::source_location where = std::source_location::current())
{
    if (T* child = parent.findChild<T*>(name))
        return child;
    const QByteArray what = QByteArray("no ") + T::staticMetaObject.className() + " named \"" +
                            name.toUtf8() + "\" in " + parent.metaObject()->className() + " \"" +
                            parent.objectName().toUtf8() + '"';
    QTest::qFail(what.constData(), where.file_name(), int(where.line()));
    throw MissingChild(what.toStdString());
}

template <class T>
T* Child(const QObject& parent, const char* name,
         std::source_location where = std::source_location::current())
{
    return Child<T>(parent, QString::fromLatin1(name), where);
}

} // namespace dw::test
