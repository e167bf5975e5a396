/*
 * Wraps the kglobalaccel calls the planner makes over D-Bus. Every public method goes through
 * call, which builds a method call to Service at the given path, blocks for up to CallTimeoutMs,
 * and returns the reply's arguments or fills `error`. The callers then only test has_value or cast
 * the first argument.
 */
#include "platform/linux/hotkeys/KGlobalAccelService.h"

#include <QDBusArgument>
#include <QDBusMessage>

namespace dw::platform::hotkeys {
namespace {

const QString kPath = QStringLiteral("/kglobalaccel");
const QString kInterface = QStringLiteral("org.kde.KGlobalAccel");

} // namespace

std::optional<QList<QVariant>>
KGlobalAccelService::call(const QString& path, const QString& interface, const QString& method,
                          const QList<QVariant>& arguments, QString* error) const
{
    // Checked first so that a missing session bus gives a readable reason instead of a failed
    // call's error.
    if (!m_bus.isConnected()) {
        *error = QStringLiteral("нет связи с шиной сеанса D-Bus");
        return std::nullopt;
    }
    QDBusMessage message =
        QDBusMessage::createMethodCall(QLatin1String(Service), path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = m_bus.call(message, QDBus::Block, CallTimeoutMs);
    // Any reply other than a method return counts as failure, whether an error or a timeout; the
    // message text is preferred, else the D-Bus error name.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        *error = reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
        return std::nullopt;
    }
    return reply.arguments();
}

bool KGlobalAccelService::answers(QString* error) const
{
    // Ping on the standard Peer interface succeeds whenever the service is reachable, without
    // touching its shortcuts.
    return call(kPath, QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping"), {},
                error)
        .has_value();
}

bool KGlobalAccelService::hasComponent(const QString& component) const
{
    QString error;
    // The error is discarded: a failing call here is taken to mean the component is not present.
    return call(kPath, kInterface, QStringLiteral("getComponent"), {component}, &error).has_value();
}

bool KGlobalAccelService::registerAction(const QStringList& actionId, QString* error) const
{
    return call(kPath, kInterface, QStringLiteral("doRegister"), {actionId}, error).has_value();
}

std::optional<QList<int>> KGlobalAccelService::setKeys(const QStringList& actionId,
                                                       const QList<int>& keys, QString* error) const
{
    const auto reply =
        call(kPath, kInterface, QStringLiteral("setShortcut"),
             {actionId, QVariant::fromValue(keys), QVariant::fromValue(SetPresent | NoAutoloading)},
             error);
    if (!reply)
        return std::nullopt;
    // A well-formed reply carries exactly one argument, the list of keys actually given.
    if (reply->size() != 1) {
        *error = QStringLiteral("служба сочетаний KDE ответила не по форме");
        return std::nullopt;
    }
    return qdbus_cast<QList<int>>(reply->first());
}

QStringList KGlobalAccelService::holderOf(int key) const
{
    QString error;
    const auto reply = call(kPath, kInterface, QStringLiteral("action"), {key}, &error);
    if (!reply || reply->size() != 1)
        return {};
    const QStringList id = qdbus_cast<QStringList>(reply->first());
    // Anything but a four-part id is treated as no holder, so callers may index parts 0 to 3
    // without further checks.
    return id.size() == 4 ? id : QStringList();
}

bool KGlobalAccelService::unregisterAction(const QString& component, const QString& action,
                                           QString* error) const
{
    return call(kPath, kInterface, QStringLiteral("unregister"), {component, action}, error)
        .has_value();
}

} // namespace dw::platform::hotkeys
