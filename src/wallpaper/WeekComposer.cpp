#include "wallpaper/WeekComposer.h"

#include "common/DayKey.h"
#include "common/DwError.h"
#include "logging/ErrLog.h"
#include "wallpaper/Blender.h"
#include "wallpaper/BlockRenderer.h"
#include "wallpaper/BmpFile.h"
#include "wallpaper/ImageFormat.h"
#include "wallpaper/WallpaperAccess.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QPainter>
#include <cstring>

namespace dw {
namespace {

constexpr int PictureAllocationLimitMB = 1024;

// A picture of `size` pixels; QImage answers a failed allocation with a null
// picture, which must not be drawn on.
QImage Allocate(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    if (image.isNull())
        throw DwError(QStringLiteral("not enough memory for a picture of %1 x %2 pixels")
                          .arg(size.width())
                          .arg(size.height()));
    return image;
}

// Fills `image` with one colour at `size`, reusing its pixels when it has
// that size already.
void FillPlain(QImage& image, const QSize& size, QRgb colour)
{
    if (image.size() != size || image.format() != QImage::Format_RGB32)
        image = Allocate(size);
    image.fill(colour);
}

// Decodes the user's picture into `image` by its kind (reusing its pixels
// when the sizes agree); what cannot be decoded becomes the blue fallback of
// the screen's size, logged with the kind and the path. True when the
// picture itself was decoded.
bool LoadPicture(const QString& path, ImageFileKind kind, const QSize& screen, QImage& image)
{
    const char* format = nullptr;
    const char* logKind = "NoFormat";
    switch (kind) {
    case ImageFileKind::BMP:
        format = "BMP";
        logKind = "BMP";
        break;
    case ImageFileKind::JPEG:
        format = "JPEG";
        logKind = "JPG";
        break;
    case ImageFileKind::PNG:
        format = "PNG";
        logKind = "PNG";
        break;
    case ImageFileKind::GIF:
    case ImageFileKind::Other:
        break; // any other format this program can decode (GIF, WebP, TIFF, ...)
    }
    // Qt refuses to decode pictures of more than 128 MB by default, which an
    // 8K wallpaper (7680 x 4320, 132 MB) already is.
    static const bool limitRaised = [] {
        const int limit = QImageReader::allocationLimit();
        if (limit != 0 && limit < PictureAllocationLimitMB)
            QImageReader::setAllocationLimit(PictureAllocationLimitMB);
        return true;
    }();
    Q_UNUSED(limitRaised);
    QImageReader reader(path, format);
    reader.setDecideFormatFromContent(format == nullptr);
    if (reader.read(&image) && !image.isNull())
        return true;
    WriteErrLog(QStringLiteral("DrawBlockOnly: ") + QLatin1String(logKind) +
                QStringLiteral(" | wppPath: ") + path);
    FillPlain(image, screen, FallbackBackgroundColour);
    return false;
}

// Copies `source` into `target`, reusing target's pixels when the sizes agree:
// a fresh picture of the screen's size costs more to allocate than to fill.
void CopyInto(QImage& target, const QImage& source)
{
    if (target.size() != source.size() || target.format() != QImage::Format_RGB32)
        target = Allocate(source.size());
    if (source.format() == QImage::Format_RGB32 && source.bytesPerLine() == target.bytesPerLine()) {
        std::memcpy(target.bits(), source.constBits(), size_t(source.sizeInBytes()));
        return;
    }
    QPainter p(&target);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(0, 0, source);
}

// A painter on `image` whose unit is the logical pixel.
void Prepare(QPainter& painter, qreal devicePixelRatio)
{
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.scale(devicePixelRatio, devicePixelRatio);
}

} // namespace

void WeekComposer::forget()
{
    QMutexLocker lock(&m_lock);
    m_background = {};
    m_applied.reset();
    m_titled.reset();
}

WeekComposer::Result WeekComposer::DrawHTML(const CompositionInput& input,
                                            std::shared_ptr<platform::DesktopWallpaper> desktop,
                                            CompositionControl* control)
{
    QMutexLocker lock(&m_lock);
    CompositionControl standalone;
    try {
        return Compose(input, std::move(desktop), control ? *control : standalone);
    } catch (const CompositionAbandoned&) {
        // What the desktop shows is no longer known here.
        m_applied.reset();
        return Result::Abandoned;
    }
}

WeekComposer::Result WeekComposer::Compose(const CompositionInput& input,
                                           std::shared_ptr<platform::DesktopWallpaper> desktop,
                                           CompositionControl& control)
{
    if (!input.screen.isValid())
        throw DwError(QStringLiteral("there is no screen to compose the week for"));
    control.checkpoint(CompositionStage::Start);

    const WallpaperAccess access(std::move(desktop), input.dataFolder);
    const QString current = access.GetCurrentWallpaper();
    const bool rebuild = !IsComposedPicture(current);
    // The desktop shows the user's own setting: it is kept before the
    // composed picture replaces it, to be given back exactly.
    if (rebuild)
        access.SaveDesktopSetting(current);
    const QString backgroundPath = WallpaperFile(input.dataFolder, BackgroundName);

    if (!rebuild && m_applied && m_applied->input == input &&
        SameFile(m_applied->picture, current) &&
        m_applied->background == FileIdentity::of(backgroundPath))
        return Result::Unchanged;

    control.checkpoint(CompositionStage::Background);
    const QImage& background = PrepareBackground(access, current, rebuild, input);
    const FileIdentity backgroundId = m_background.file;
    const WeekGeometry geometry =
        WeekGeometry::forScreen(input.screen.size, input.screen.devicePixelRatio);

    CopyInto(m_page, background);
    {
        QPainter painter(&m_page);
        Prepare(painter, geometry.devicePixelRatio);
        const QString todayKey = DateText(input.week.today);
        for (int i = 0; i < BlockCount; ++i) {
            QString title;
            GetBlockTitle(i, title);
            DrawBlockTitle(painter, title, GetBlockDate(i, input.week), geometry.logical[i],
                           input.titleStyle, todayKey);
        }
    }

    QString shown;
    try {
        WriteTitledPicture(input, backgroundId);
        {
            QPainter painter(&m_page);
            Prepare(painter, geometry.devicePixelRatio);
            DrawHTML2(painter, input.blockTexts(), geometry.logical,
                      [&control](int) { control.checkpoint(CompositionStage::Text); });
        }
        control.checkpoint(CompositionStage::Writing);
        const QString target = NextComposedFile(input.dataFolder, current);
        SaveBmp24(m_page, target, m_encoded);
        shown = target;
    } catch (const std::exception& e) {
        WriteErrLog(QStringLiteral("Blender.DrawHTML: ") + errorText(e));
    }

    m_applied.reset();
    const QString picture = shown.isEmpty() ? LatestComposedFile(input.dataFolder) : shown;
    if (!control.applyUnlessAbandoned([&] { access.SetWallpaper(picture); }))
        return Result::Abandoned;
    if (shown.isEmpty())
        return Result::Applied;
    m_applied = Applied{input, FileIdentity::of(backgroundPath), shown};
    return Result::Applied;
}

const QImage& WeekComposer::PrepareBackground(const WallpaperAccess& access, const QString& current,
                                              bool rebuild, const CompositionInput& input)
{
    if (rebuild) {
        DrawBlockOnly(access, current, input);
        return m_background.image;
    }

    const QString path = WallpaperFile(input.dataFolder, BackgroundName);
    const FileIdentity stored = FileIdentity::of(path);
    if (!(m_background.file == stored) || m_background.image.isNull()) {
        m_background = {};
        if (stored.exists()) {
            QImageReader reader(path, "BMP");
            QImage image;
            if (!reader.read(&image) || image.isNull())
                WriteErrLog(QStringLiteral("PrepareBackground: cannot load \"%1\": %2")
                                .arg(QDir::toNativeSeparators(path), reader.errorString()));
            else
                m_background = {stored, image.convertToFormat(QImage::Format_RGB32), -1};
        }
    }

    const bool fits = !m_background.image.isNull() &&
                      m_background.image.size() == input.screen.physicalSize() &&
                      (m_background.alpha < 0 || m_background.alpha == (input.blockAlpha & 0xFF));
    if (!fits) {
        // Without a saved picture the desktop showed none: the week goes onto
        // its colour again.
        const QString wppOld = WallpaperFile(input.dataFolder, WppOldName);
        DrawBlockOnly(access, QFileInfo(wppOld).isFile() ? wppOld : QString(), input);
    }
    return m_background.image;
}

void WeekComposer::DrawBlockOnly(const WallpaperAccess& access, const QString& source,
                                 const CompositionInput& input)
{
    const QSize screen = input.screen.physicalSize();
    const QString wppOld = WallpaperFile(input.dataFolder, WppOldName);

    // The picture is decoded into the pixels of the old background where the
    // sizes agree: a fresh picture of the screen's size can cost more to
    // allocate than to decode.
    QString picturePath = source;
    if (!picturePath.isEmpty() && !QFileInfo(picturePath).isFile()) {
        // The desktop names a picture that is not there (a drive not mounted
        // yet, say). The saved copy of the user's picture stays as it is and
        // the week goes onto it; without one the desktop is left alone.
        if (!QFileInfo(wppOld).isFile())
            throw DwError(QStringLiteral("the desktop's picture \"%1\" is missing and no copy of "
                                         "it was saved; the desktop is left as it is")
                              .arg(QDir::toNativeSeparators(picturePath)));
        WriteErrLog(
            QStringLiteral("DrawBlockOnly: the desktop's picture \"%1\" is missing; the "
                           "week is drawn on the saved copy \"%2\"")
                .arg(QDir::toNativeSeparators(picturePath), QDir::toNativeSeparators(wppOld)));
        picturePath = wppOld;
    }

    QImage picture = std::move(m_background.image);
    m_background = {};
    bool realPicture = false;
    if (picturePath.isEmpty()) {
        // The desktop shows no picture: the week goes onto its plain colour.
        const QColor colour = access.backgroundColour();
        FillPlain(picture, screen, colour.isValid() ? colour.rgb() : FallbackBackgroundColour);
    } else {
        realPicture = LoadPicture(picturePath, GetImageFileFormat(picturePath), screen, picture);
    }
    // "WppOld.bmp" is what the exit command puts back. A real picture of the
    // user's replaces it; a colour standing in for one only fills its place
    // when nothing was saved yet, so a saved picture is never lost to it.
    if (realPicture ? !SameFile(picturePath, wppOld) : !QFileInfo(wppOld).isFile())
        SaveBmp24(picture, wppOld, m_encoded);

    FitToScreen(picture, screen);
    if (picture.size() != screen) { // scaling failed: the picture stays at its own size
        QImage canvas = Allocate(screen);
        canvas.fill(FallbackBackgroundColour);
        QPainter(&canvas).drawImage(0, 0, picture);
        picture = std::move(canvas);
    }
    if (picture.format() != QImage::Format_RGB32)
        picture = picture.convertToFormat(QImage::Format_RGB32);

    const WeekGeometry geometry =
        WeekGeometry::forScreen(input.screen.size, input.screen.devicePixelRatio);
    const int alpha = input.blockAlpha & 0xFF;
    const QSize panelSize(geometry.physical[0].width(), geometry.physical[0].height());
    const int band = qRound(TitleBandHeight * geometry.devicePixelRatio);
    QImage panel = MakePanel(panelSize, band, TitleBandColour);
    for (int i = 0; i < BlockCount; ++i) {
        if (i == 6) // Saturday and Sunday
            FillTitleBand(panel, band, WeekendBandColour);
        BlendBlock(picture, panel, geometry.physical[i].X1, geometry.physical[i].Y1, alpha);
    }

    const QString path = WallpaperFile(input.dataFolder, BackgroundName);
    SaveBmp24(picture, path, m_encoded);
    m_background = {FileIdentity::of(path), std::move(picture), alpha};
}

void WeekComposer::WriteTitledPicture(const CompositionInput& input, const FileIdentity& background)
{
    const QString path = WallpaperFile(input.dataFolder, TitledName);
    const TitledKey key{
        path, background, input.week.today, input.week.offset, input.titleStyle, input.screen};
    // Texts change far more often than titles: the titled picture is written
    // only when it differs from the one on disk.
    if (m_titled == key && QFileInfo(path).isFile())
        return;
    m_titled.reset();
    SaveBmp24(m_page, path, m_encoded);
    m_titled = key;
}

QString LatestComposedFile(const QString& dataFolder)
{
    const QFileInfo first(WallpaperFile(dataFolder, ComposedName));
    const QFileInfo second(WallpaperFile(dataFolder, ComposedAltName));
    if (second.isFile() && (!first.isFile() || second.lastModified() > first.lastModified()))
        return second.filePath();
    return first.filePath();
}

} // namespace dw
