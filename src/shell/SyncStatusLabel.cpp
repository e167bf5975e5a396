/*
 * Turns sync states and refused edits into the Russian text of a white, right-aligned header
 * label. The static builders keep no state and can be called on their own. showState and
 * showRefusedEdit put their results into the label, and the last refusal is kept so that later
 * state updates still show it as the tooltip.
 */
#include "shell/SyncStatusLabel.h"

#include "editors/Look.h"

namespace dw {

SyncStatusLabel::SyncStatusLabel(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("lbSync"));
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFont(NamedFont(QStringLiteral("Tahoma"), 11));
    QPalette colours = palette();
    colours.setColor(QPalette::WindowText, Qt::white);
    setPalette(colours);
}

QString SyncStatusLabel::StateText(SyncState state, const QDateTime& since, const QDateTime& now)
{
    switch (state) {
    case SyncState::Connected:
        return QStringLiteral("Синхронизация включена");
    case SyncState::KeyRefused:
        return QStringLiteral("Сервер не принял ключ синхронизации");
    case SyncState::AddressRefused:
        return QStringLiteral("Адрес сервера синхронизации не принят");
    case SyncState::AuthorityFileRefused:
        return QStringLiteral("Файл сертификатов сервера синхронизации не прочитан");
    case SyncState::CertificateRefused:
        return QStringLiteral("Сертификат сервера синхронизации не принят");
    // Offline leaves the switch and gets the offline text below; every other state returns above.
    case SyncState::Offline:
        break;
    }
    if (!since.isValid())
        return QStringLiteral("Нет связи с сервером");
    // The date is added only when `since` falls on another calendar day than `now`: offline since
    // 09:30 today shows only "09:30", while offline since yesterday shows the date and the time.
    const QString format =
        since.date() == now.date() ? QStringLiteral("HH:mm") : QStringLiteral("dd.MM.yyyy HH:mm");
    return QStringLiteral("Нет связи с сервером с ") + since.toString(format);
}

QString SyncStatusLabel::RefusedEditText(const QString& member)
{
    if (member == QLatin1String("note"))
        return QStringLiteral("Заметка слишком велика для сервера и хранится только здесь");
    if (member == QLatin1String("template"))
        return QStringLiteral("Шаблон слишком велик для сервера и хранится только здесь");
    // Any other member is taken as a day key and put into the text as it stands.
    return QStringLiteral("День %1 слишком велик для сервера и хранится только здесь").arg(member);
}

void SyncStatusLabel::showState(SyncState state, const QDateTime& since, const QDateTime& now)
{
    setText(StateText(state, since, now));
    // The tooltip keeps the last refusal after the state text has replaced it, and it stays empty
    // until a refusal arrives.
    setToolTip(m_refused);
}

void SyncStatusLabel::showRefusedEdit(const QString& member)
{
    m_refused = RefusedEditText(member);
    setText(m_refused);
    setToolTip(m_refused);
}

} // namespace dw
