#pragma once

#include "editors/StoredTextFrame.h"

namespace dw {

// The template page: the text that "insert the template" copies into an
// empty day; one "OK" below it.
class TemplatePage : public StoredTextFrame
{
    Q_OBJECT

public:
    TemplatePage(PlanStore& store, const SyncClientHolder& sync, PageHost& host,
                 QWidget* parent = nullptr);
};

} // namespace dw
