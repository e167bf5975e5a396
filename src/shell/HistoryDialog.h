#pragma once

#include "store/KeptVersions.h"
#include "sync/HistoryEntry.h"

#include <QDialog>
#include <QList>
#include <QString>

class QLabel;
class QListWidget;
class QPushButton;
class QTextEdit;

namespace dw {

class PlanStore;
class SyncPort;

// The versions of one text (the shown day, the note or the template): the
// ones this computer kept at conflicts, always, and the server's when it
// answers; newest first, each with its time, size, which device wrote it and
// whether it was kept at a conflict, and a read-only preview. "Восстановить"
// makes the chosen version a new edit: stored as typed text and sent (offline
// it waits with the other unsent edits).
class HistoryDialog : public QDialog
{
    Q_OBJECT

public:
    // Asks the sync client for the server's versions at once. The store, the
    // kept versions and the client must outlive the dialog.
    HistoryDialog(const QString& member, PlanStore& store, KeptVersions& kept, SyncPort& sync,
                  QWidget* parent = nullptr);

    // What a row of the list shows.
    struct Row
    {
        qint64 time = 0; // seconds since 1970 UTC
        qint64 size = 0; // bytes in UTF-8
        bool own = false;
        bool kept = false;
        QString html;
    };

    const QString& member() const { return m_member; }
    const QList<Row>& rows() const { return m_rows; }
    // The list, the preview, the line that says what the server answered,
    // and the restore button.
    QListWidget* list() const { return m_list; }
    QTextEdit* preview() const { return m_preview; }
    QLabel* status() const { return m_status; }
    QPushButton* restoreButton() const { return m_restore; }

    // The caption of a text: "День dd.MM.yyyy", "Заметка", "Шаблон".
    static QString CaptionOf(const QString& member);

public slots:
    // Stores and sends the selected version as a new edit.
    void restoreSelected();

private:
    void askServer();
    void onHistory(const dw::HistoryAnswer& answer);
    void onRefused(const QString& member, int status, const QString& message);
    void fill();
    void showSelected();
    void send(const QString& html);

    QString m_member;
    PlanStore& m_store;
    KeptVersions& m_kept;
    SyncPort& m_sync;
    QList<HistoryEntry> m_server;
    QList<Row> m_rows;
    QListWidget* m_list = nullptr;
    QTextEdit* m_preview = nullptr;
    QLabel* m_status = nullptr;
    QPushButton* m_restore = nullptr;
};

} // namespace dw
