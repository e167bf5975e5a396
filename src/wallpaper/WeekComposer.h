#pragma once

#include "platform/DesktopWallpaper.h"
#include "wallpaper/CompositionControl.h"
#include "wallpaper/CompositionInput.h"
#include "wallpaper/WallpaperFiles.h"

#include <QByteArray>
#include <QImage>
#include <QMutex>
#include <memory>
#include <optional>

namespace dw {

class WallpaperAccess;

// Paints the week onto the user's wallpaper picture and makes the result the
// desktop wallpaper. Pictures of the data folder:
//   "WppOld.bmp"             the user's own picture, at its own size
//   "deskWeek-Wallpaper.bmp" that picture stretched to the screen, with the
//                            eight translucent panels blended in
//   "HTML_TempBitmap.bmp"    the same with the titles and dates
//   "deskWeek-Modifed.bmp"   the composed wallpaper with the texts (24 bits,
//   "deskWeek-Modifed-2.bmp" the screen's size); the two names alternate
//
// A composer remembers what it drew last: the background in memory, and the
// input of the last composition it applied, so that one with the same input
// on the same background writes and applies nothing. Compositions of one
// composer run one at a time.
class WeekComposer
{
public:
    enum class Result
    {
        Applied,   // a picture was composed and made the wallpaper
        Unchanged, // nothing changed since the last one; nothing written
        Abandoned, // stopped on the way through `control`; nothing applied
    };

    // One composition. Errors that end it (the desktop setting cannot be read
    // or set, the wallpaper file cannot be opened) reach the caller as
    // DwError; errors while drawing the texts or writing the composed picture
    // are logged with "Blender.DrawHTML: " and the newest composed picture is
    // applied instead. A composition that `control` abandons stops at its next
    // stopping point and sets no picture.
    Result DrawHTML(const CompositionInput& input,
                    std::shared_ptr<platform::DesktopWallpaper> desktop,
                    CompositionControl* control = nullptr);

    // Forgets what was drawn, so that the next composition starts afresh.
    void forget();

private:
    Result Compose(const CompositionInput& input,
                   std::shared_ptr<platform::DesktopWallpaper> desktop,
                   CompositionControl& control);
    // The background of this composition: rebuilt from the picture the
    // desktop shows when that is not a composed one; rebuilt from
    // "WppOld.bmp" when the stored background is missing, unreadable, of
    // another size than the screen or blended with another opacity; else
    // "deskWeek-Wallpaper.bmp" as stored.
    const QImage& PrepareBackground(const WallpaperAccess& access, const QString& current,
                                    bool rebuild, const CompositionInput& input);
    // Loads `source` (the desktop's picture, or "WppOld.bmp"), keeps it as
    // "WppOld.bmp", stretches it to the screen and blends in the panels. A
    // source that names a missing file is replaced by "WppOld.bmp" (throws
    // when there is none); an empty source is the desktop's plain colour. A
    // picture that cannot be decoded never replaces "WppOld.bmp".
    void DrawBlockOnly(const WallpaperAccess& access, const QString& source,
                       const CompositionInput& input);
    void WriteTitledPicture(const CompositionInput& input, const FileIdentity& background);

    struct Background
    {
        FileIdentity file;
        QImage image;
        int alpha = -1; // opacity of its panels, -1 when not blended here
    };
    struct Applied
    {
        CompositionInput input;
        FileIdentity background;
        QString picture;
    };
    struct TitledKey
    {
        QString path;
        FileIdentity background;
        QDate today;
        int offset = 0;
        TitleStyle style;
        ScreenGeometry screen;
        bool operator==(const TitledKey&) const = default;
    };

    QMutex m_lock;
    Background m_background;
    std::optional<Applied> m_applied;
    std::optional<TitledKey> m_titled;
    QImage m_page;        // reused: the picture being composed
    QByteArray m_encoded; // reused: the bytes of a BMP file
};

// The newer of the two composed pictures of `dataFolder`, or the first name
// when neither exists.
QString LatestComposedFile(const QString& dataFolder);

} // namespace dw
