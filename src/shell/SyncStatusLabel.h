#pragma once

#include "sync/SyncState.h"

#include <QDateTime>
#include <QLabel>

namespace dw {

// The quiet line in the main window's header that tells whether the week is
// safe on the sync server: connected, offline since a time, the account key
// refused, or the server's address, authority file or certificate not
// accepted; and, once, an edit the server would not take for its size.
class SyncStatusLabel final : public QLabel
{
    Q_OBJECT

public:
    explicit SyncStatusLabel(QWidget* parent = nullptr);

    // The connection's state; `since` counts while offline. `now` decides
    // whether the time alone says enough (the same day) or the date is shown.
    void showState(SyncState state, const QDateTime& since, const QDateTime& now);
    // An edit of `member` (a day key, "note" or "template") that the server
    // refused for its size: it is kept on this computer only.
    void showRefusedEdit(const QString& member);

    static QString StateText(SyncState state, const QDateTime& since, const QDateTime& now);
    static QString RefusedEditText(const QString& member);

private:
    QString m_refused; // the last refusal, kept in the tooltip
};

} // namespace dw
