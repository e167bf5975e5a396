/*
 * Remembers the first real end request and emits it exactly once.
 */
#include "shell/EndRequest.h"

namespace dw {

void EndRequest::request(Kind kind)
{
    if (pending() || kind == Kind::None)
        return;
    m_kind = kind;
    emit requested(kind);
}

} // namespace dw
