#include "editors/Look.h"

namespace dw {

QFont NamedFont(const QString& family, int pixelSize, int weight)
{
    QFont font(family);
    QStringList families{family};
    // "Segoe UI Semibold" is "Segoe UI" at weight 600 where it is not its own family.
    for (const QString& suffix : {QStringLiteral(" Semibold"), QStringLiteral(" Bold")}) {
        if (family.endsWith(suffix))
            families << family.chopped(suffix.size());
    }
    font.setFamilies(families);
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Weight(weight));
    font.setStyleHint(QFont::SansSerif);
    return font;
}

} // namespace dw
