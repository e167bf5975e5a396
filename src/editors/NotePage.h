#pragma once

#include "editors/StoredTextFrame.h"

namespace dw {

// The note page: the stored note with a heading, "OK" and "Отмена".
class NotePage : public StoredTextFrame
{
    Q_OBJECT

public:
    NotePage(PlanStore& store, const SyncClientHolder& sync, PageHost& host,
             QWidget* parent = nullptr);
};

} // namespace dw
