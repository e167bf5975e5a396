#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

namespace dw::platform::hotkeys {

// The calls of KDE's global shortcut service (the kglobalaccel daemon,
// org.kde.kglobalaccel on the session bus) that the planner makes. Every call
// waits at most CallTimeoutMs for its answer. An action is named by the
// service's four-part id: component, action, component title, action title.
class KGlobalAccelService
{
public:
    static constexpr const char* Service = "org.kde.kglobalaccel";
    static constexpr int CallTimeoutMs = 5000;

    // The service's flags of setShortcut: mark the action present, and take the
    // given keys instead of those the service kept.
    static constexpr uint SetPresent = 2;
    static constexpr uint NoAutoloading = 4;

    explicit KGlobalAccelService(QDBusConnection bus) : m_bus(std::move(bus)) {}

    // Whether the service answers; the reason when it does not.
    bool answers(QString* error) const;
    // Whether the service holds a component of that name now.
    bool hasComponent(const QString& component) const;

    bool registerAction(const QStringList& actionId, QString* error) const;
    // Sets the keys (Qt key codes with modifiers) of an action; returns those
    // the service gave it. A key another action holds comes back as 0.
    std::optional<QList<int>> setKeys(const QStringList& actionId, const QList<int>& keys,
                                      QString* error) const;
    // The four-part id of the action holding `key`; empty when none does.
    QStringList holderOf(int key) const;
    // Removes an action from the service and from its settings.
    bool unregisterAction(const QString& component, const QString& action, QString* error) const;

private:
    std::optional<QList<QVariant>> call(const QString& path, const QString& interface,
                                        const QString& method, const QList<QVariant>& arguments,
                                        QString* error) const;

    QDBusConnection m_bus;
};

} // namespace dw::platform::hotkeys
