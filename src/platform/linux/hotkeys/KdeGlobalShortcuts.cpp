#include "platform/linux/hotkeys/KdeGlobalShortcuts.h"

#include "common/AtomicFile.h"
#include "common/DwError.h"
#include "platform/linux/DesktopEntryText.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeyCombination>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>

namespace dw::platform::hotkeys {
namespace {

// The service's own action of a component made from a desktop entry: it runs
// the entry's main Exec.
const QString kLaunchAction = QStringLiteral("_launch");
// An entry of ours is a few hundred bytes; anything larger is not ours as it is.
constexpr qint64 kEntryReadLimit = 64 * 1024;
// The service saves its settings, and forgets an empty component, half a
// second after a change.
constexpr int kComponentGoneWaitMs = 5000;

QString ProblemPrefix()
{
    return QStringLiteral("Горячие клавиши KDE не назначены: ");
}

QByteArray ReadEntry(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(kEntryReadLimit);
}

// The program as the service's command splitter (KDE's KShell) reads it: in
// single quotes, each quote within written as '\''. Inside double quotes it
// keeps the backslash of an escaped $ or `, so the Exec quoting of the desktop
// entry format would change such a path.
QString ShellQuoted(const QString& argument)
{
    QString quoted = argument;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QStringList AllActionNames()
{
    QStringList names;
    for (int i = 0; i < HotkeyActionCount; ++i)
        names << KdeGlobalShortcuts::ActionName(HotkeyAction(i));
    return names << kLaunchAction;
}

} // namespace

KdeGlobalShortcuts::KdeGlobalShortcuts(QString program, QDBusConnection bus, QObject* parent)
    : GlobalHotkeys(parent), m_program(std::move(program)), m_service(std::move(bus))
{
}

QString KdeGlobalShortcuts::EntryPath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("kglobalaccel/") + QLatin1String(Component));
}

QString KdeGlobalShortcuts::ActionName(HotkeyAction action)
{
    return HotkeyActionWord(action).mid(2);
}

int KdeGlobalShortcuts::KeyCode(QChar key)
{
    const char16_t c = key.toUpper().unicode();
    const bool digit = c >= u'0' && c <= u'9';
    const bool letter = c >= u'A' && c <= u'Z';
    if (!digit && !letter)
        return 0;
    // Qt's codes of digits and letters are their upper-case character codes.
    return QKeyCombination(Qt::ControlModifier, Qt::Key(c)).toCombined();
}

QString KdeGlobalShortcuts::EntryText(const QString& program)
{
    // The service splits the Exec value as a shell would and runs it as it is,
    // without the field codes (%f, %%) other readers of desktop entries expand,
    // so a path with a '%' would mean one thing to it and another to them.
    const bool unwritable = program.isEmpty() || program.contains(u'%') ||
                            std::any_of(program.begin(), program.end(), [](QChar c) {
                                return c.category() == QChar::Other_Control;
                            });
    if (unwritable)
        return {};
    const QString quoted = ShellQuoted(program);
    auto exec = [&quoted](HotkeyAction action) -> QString {
        return QStringLiteral("Exec=") +
               EscapeDesktopEntryValue(quoted + QLatin1Char(' ') + HotkeyActionWord(action)) +
               QLatin1Char('\n');
    };
    QString text = QStringLiteral("[Desktop Entry]\n"
                                  "Type=Application\n"
                                  "Name=deskWeek\n"
                                  "Comment=Горячие клавиши планировщика deskWeek\n") +
                   exec(HotkeyAction::ShowMain) + QStringLiteral("Actions=");
    for (int i = 0; i < HotkeyActionCount; ++i)
        text += ActionName(HotkeyAction(i)) + QLatin1Char(';');
    text += QLatin1Char('\n');
    for (int i = 0; i < HotkeyActionCount; ++i) {
        const HotkeyAction action = HotkeyAction(i);
        text += QStringLiteral("\n[Desktop Action %1]\nName=%2\n")
                    .arg(ActionName(action), EscapeDesktopEntryValue(HotkeyActionTitle(action))) +
                exec(action);
    }
    return text;
}

QStringList KdeGlobalShortcuts::actionId(HotkeyAction action) const
{
    return {QLatin1String(Component), ActionName(action), QStringLiteral("deskWeek"),
            HotkeyActionTitle(action)};
}

bool KdeGlobalShortcuts::dropComponent(QString* error)
{
    // A component left without actions is forgotten when the service next
    // saves its settings.
    for (const QString& name : AllActionNames())
        if (!m_service.unregisterAction(QLatin1String(Component), name, error))
            return false;
    const QDeadlineTimer deadline(kComponentGoneWaitMs);
    while (m_service.hasComponent(QLatin1String(Component))) {
        if (deadline.hasExpired()) {
            *error = QStringLiteral("служба сочетаний KDE не отпустила прежние сочетания deskWeek");
            return false;
        }
        QThread::msleep(50);
    }
    return true;
}

bool KdeGlobalShortcuts::writeEntry(const QString& text, QString* error)
{
    const QString path = EntryPath();
    if (!QDir().mkpath(QFileInfo(path).path())) {
        *error = QStringLiteral("папка %1 не создаётся").arg(QFileInfo(path).path());
        return false;
    }
    try {
        WriteFileAtomically(path, text.toUtf8(), FileAccess::OthersRead, Durability::Synced);
    } catch (const DwError& failure) {
        *error = failure.message();
        return false;
    }
    return true;
}

QStringList KdeGlobalShortcuts::registerAll(const QList<HotkeyBinding>& bindings)
{
    const QString text = EntryText(m_program);
    if (text.isEmpty())
        return {ProblemPrefix() +
                QStringLiteral("путь к программе «%1» нельзя записать в команду ярлыка")
                    .arg(m_program)};
    QString error;
    if (!m_service.answers(&error))
        return {ProblemPrefix() +
                QStringLiteral("служба сочетаний kglobalaccel не отвечает на шине сеанса (%1)")
                    .arg(error)};
    // The service reads the entry when it makes the component; a component made
    // from an older entry (another program path) would run the old commands.
    if (ReadEntry(EntryPath()) != text.toUtf8()) {
        if (m_service.hasComponent(QLatin1String(Component)) && !dropComponent(&error))
            return {ProblemPrefix() + error};
        if (!writeEntry(text, &error))
            return {ProblemPrefix() + error};
    }
    // Every action first loses its key, so that keys swapped between two
    // actions do not run into their own earlier assignment.
    for (int i = 0; i < HotkeyActionCount; ++i) {
        const QStringList id = actionId(HotkeyAction(i));
        if (!m_service.registerAction(id, &error) || !m_service.setKeys(id, {}, &error))
            return {ProblemPrefix() + error};
    }
    QStringList problems;
    QList<QChar> taken;
    for (const HotkeyBinding& binding : bindings) {
        const QString combination = HotkeyText(binding.key);
        const int code = KeyCode(binding.key);
        if (code == 0) {
            problems << QStringLiteral("%1: на клавиатуре нет такой клавиши").arg(combination);
            continue;
        }
        if (taken.contains(binding.key.toUpper())) {
            problems
                << QStringLiteral("%1: назначена двум действиям, работает первое").arg(combination);
            continue;
        }
        taken << binding.key.toUpper();
        const std::optional<QList<int>> given =
            m_service.setKeys(actionId(binding.action), {code}, &error);
        if (!given) {
            problems << QStringLiteral("%1: %2").arg(combination, error);
            continue;
        }
        if (given->contains(code))
            continue;
        const QStringList holder = m_service.holderOf(code);
        if (holder.isEmpty()) {
            problems << QStringLiteral("%1: служба сочетаний KDE её не приняла").arg(combination);
            continue;
        }
        const QString program = holder[2].isEmpty() ? holder[0] : holder[2];
        problems << QStringLiteral("%1: уже назначена в KDE («%2: %3»)")
                        .arg(combination, program, holder[3]);
    }
    return problems;
}

void KdeGlobalShortcuts::unregisterAll()
{
    QString error;
    if (!m_service.answers(&error))
        return;
    for (const QString& name : AllActionNames())
        if (!m_service.unregisterAction(QLatin1String(Component), name, &error))
            return; // the entry stays with the actions the service still knows
    QFile::remove(EntryPath());
}

} // namespace dw::platform::hotkeys
