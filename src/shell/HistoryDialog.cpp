/*
 * Shows the versions of one text from two sources, the versions this computer kept at conflicts
 * and the server's history, merged into one list. The constructor fills the list from the kept
 * versions at once and then asks the sync client. onHistory and the kept signal each rebuild the
 * list through fill, while a refusal or a send error only changes the status line. Selecting a row
 * previews its HTML; restoring stores the version locally first and then sends it according to the
 * member.
 */
#include "shell/HistoryDialog.h"

#include "common/DayKey.h"
#include "common/DwError.h"
#include "store/PlanStore.h"
#include "sync/SyncPort.h"
#include "text/SafeTextDocument.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

namespace dw {
namespace {

QString SizeText(qint64 bytes)
{
    // Sizes of 1024 bytes and more show as kilobytes rounded up: 1024 gives 1 КБ, 1025 gives 2 КБ.
    if (bytes < 1024)
        return QStringLiteral("%1 Б").arg(bytes);
    return QStringLiteral("%1 КБ").arg((bytes + 1023) / 1024);
}

QString RowText(const HistoryDialog::Row& row)
{
    // The stored time is seconds since the epoch, shown in local time.
    QString text =
        QDateTime::fromSecsSinceEpoch(row.time).toLocalTime().toString(
            QStringLiteral("dd.MM.yyyy HH:mm")) +
        QStringLiteral(" · ") + SizeText(row.size) + QStringLiteral(" · ") +
        (row.own ? QStringLiteral("это устройство") : QStringLiteral("другое устройство"));
    if (row.kept)
        text += QStringLiteral(" · сохранено при конфликте");
    return text;
}

} // namespace

HistoryDialog::HistoryDialog(const QString& member, PlanStore& store, KeptVersions& kept,
                             SyncPort& sync, QWidget* parent)
    : QDialog(parent), m_member(member), m_store(store), m_kept(kept), m_sync(sync)
{
    setWindowTitle(QStringLiteral("История: ") + CaptionOf(member));
    resize(900, 480);

    m_status = new QLabel(this);
    m_status->setWordWrap(true);
    m_list = new QListWidget(this);
    m_list->setMinimumWidth(440);
    m_preview = new QTextEdit(this);
    m_preview->setReadOnly(true);
    // A version may come from any device: it loads nothing from outside.
    m_preview->setDocument(new SafeTextDocument(m_preview));
    m_restore = new QPushButton(QStringLiteral("Восстановить"), this);
    m_restore->setEnabled(false);
    auto* close = new QPushButton(QStringLiteral("Закрыть"), this);

    auto* panes = new QHBoxLayout;
    panes->addWidget(m_list, 1);
    panes->addWidget(m_preview, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_restore);
    buttons->addWidget(close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addLayout(panes, 1);
    layout->addLayout(buttons);

    connect(m_list, &QListWidget::currentRowChanged, this, &HistoryDialog::showSelected);
    connect(m_restore, &QPushButton::clicked, this, &HistoryDialog::restoreSelected);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(&m_sync, &SyncPort::historyArrived, this, &HistoryDialog::onHistory);
    connect(&m_sync, &SyncPort::historyRefused, this, &HistoryDialog::onRefused);
    // A new kept version of the same text refreshes the list while the dialog is open; kept
    // versions of other texts are ignored.
    connect(&m_kept, &KeptVersions::kept, this, [this](const QString& changed) {
        if (changed == m_member)
            fill();
    });

    // Local versions show before the server answers and stay listed if it never does.
    fill();
    askServer();
}

QString HistoryDialog::CaptionOf(const QString& member)
{
    if (member == QLatin1String("note"))
        return QStringLiteral("Заметка");
    if (member == QLatin1String("template"))
        return QStringLiteral("Шаблон");
    return QStringLiteral("День ") + member;
}

void HistoryDialog::askServer()
{
    try {
        // The server's answer arrives later through historyArrived or historyRefused; a DwError
        // thrown here leaves only the local versions listed.
        m_sync.GetHistory(m_member);
        m_status->setText(QStringLiteral("Загрузка…"));
    } catch (const DwError& e) {
        m_status->setText(e.message() +
                          QStringLiteral(". Показаны версии, сохранённые на этом компьютере."));
    }
}

void HistoryDialog::onHistory(const HistoryAnswer& answer)
{
    // Answers for another text are dropped, since the signal may carry any member.
    if (answer.member != m_member)
        return;
    // Each answer replaces the previous server list rather than adding to it.
    m_server = answer.entries;
    m_status->setText(answer.complete ? QString()
                                      : QStringLiteral("Сервер прислал не все версии."));
    fill();
}

void HistoryDialog::onRefused(const QString& member, int, const QString& message)
{
    if (member != m_member)
        return;
    m_status->setText(message +
                      QStringLiteral(". Показаны версии, сохранённые на этом компьютере."));
}

// The kept versions of this computer and the server's, newest first; a kept
// version the server holds as well is listed once.
void HistoryDialog::fill()
{
    QList<Row> rows;
    for (const HistoryEntry& entry : m_server)
        rows.append({entry.time, entry.size, entry.own, entry.kept, entry.html});
    for (const KeptVersions::Entry& entry : m_kept.of(m_member)) {
        // A kept version is matched to a server entry only by the server's kept flag and identical
        // HTML; a server copy with different text does not hide it.
        const bool onServer = std::any_of(m_server.cbegin(), m_server.cend(), [&](const auto& e) {
            return e.kept && e.html == entry.html;
        });
        if (!onServer)
            rows.append({entry.keptAt, entry.html.toUtf8().size(), true, true, entry.html});
    }
    // stable_sort keeps server rows ahead of local rows that have the same time.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.time > b.time; });
    m_rows = rows;
    m_list->clear();
    for (const Row& row : m_rows)
        m_list->addItem(RowText(row));
    if (m_rows.isEmpty()) {
        m_preview->clear();
        m_restore->setEnabled(false);
    } else {
        // Selecting the first row raises currentRowChanged, so showSelected fills the preview and
        // enables the restore button.
        m_list->setCurrentRow(0);
    }
}

void HistoryDialog::showSelected()
{
    const int row = m_list->currentRow();
    // The row is checked against m_rows because the list may be empty or have no current item (row
    // -1).
    const bool chosen = row >= 0 && row < m_rows.size();
    m_restore->setEnabled(chosen);
    if (chosen)
        m_preview->document()->setHtml(m_rows[row].html);
    else
        m_preview->clear();
}

void HistoryDialog::restoreSelected()
{
    const int row = m_list->currentRow();
    if (row < 0 || row >= m_rows.size())
        return;
    // The HTML is copied so that a refill of m_rows during the calls below cannot change what is
    // sent.
    const QString html = m_rows[row].html;
    try {
        m_store.storeText(m_member, html, ChangeOrigin::Surface);
    } catch (const DwError& e) {
        m_status->setText(QStringLiteral("Версию не удалось сохранить: ") + e.message());
        // Nothing is sent when the local store refused the version.
        return;
    }
    send(html);
}

// Sent as every edit is: a text that cannot go now waits for the next connection.
void HistoryDialog::send(const QString& html)
{
    try {
        // The member decides the call: "note" and "template" by name, and anything else is parsed
        // as a day key.
        if (m_member == QLatin1String("note"))
            m_sync.SetNote(html);
        else if (m_member == QLatin1String("template"))
            m_sync.SetTemplate(html);
        else
            m_sync.SetDay(ParseDayKey(m_member), html);
        m_status->setText(QStringLiteral("Версия восстановлена."));
    } catch (const DwError& e) {
        m_status->setText(QStringLiteral("Версия восстановлена на этом компьютере; на сервер она "
                                         "не отправлена: ") +
                          e.message());
    }
}

} // namespace dw
