/*
 * Checks device ids against the server's character rules, and makes and stores a random id when
 * the saved setting fails them.
 */
#include "sync/DeviceId.h"

#include "settings/PlannerSettings.h"

#include <QRandomGenerator>
#include <algorithm>

namespace dw {

bool IsValidDeviceId(const QString& id)
{
    if (id.isEmpty() || id.size() > 64)
        return false;
    return std::all_of(id.cbegin(), id.cend(), [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'_' || c == u'-';
    });
}

QString EnsureDeviceId(PlannerSettings& settings)
{
    const QString current = settings.DeviceId();
    if (IsValidDeviceId(current))
        return current;
    // Four random 32-bit words, each zero-padded to eight hex digits, give a 32-character id; for
    // example, the word 0xff becomes 000000ff.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString id;
    for (quint32 word : words)
        id += QStringLiteral("%1").arg(word, 8, 16, QLatin1Char('0'));
    settings.SetDeviceId(id);
    return id;
}

} // namespace dw
