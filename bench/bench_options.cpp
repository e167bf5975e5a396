// Times the options page: the preview of a 6000 x 4000 JPEG (decoded at the
// preview's size, and for comparison decoded whole and then scaled), and
// opening the page (LoadSettings) with 200 pictures in the library. Prints
// the median and best of several runs.
//
//   QT_QPA_PLATFORM=offscreen bench_options [--runs N]
#include "BenchSupport.h"
#include "options/OptionsPage.h"
#include "settings/PlannerSettings.h"
#include "wallpaper/WallpaperLibrary.h"

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QListWidget>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>

namespace {

// A photo-like picture: gradients with some grain, which JPEG compresses to
// about the size of a camera's photo (a few megabytes at 6000 x 4000).
QImage PhotoLike(QSize size)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator random(42);
    for (int y = 0; y < size.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int noise = int(random.bounded(10));
            line[x] = qRgb((x * 255 / size.width() + noise) & 0xff,
                           (y * 255 / size.height() + noise) & 0xff, (x ^ y) & 0xff);
        }
    }
    return image;
}

void Print(const char* what, dw::bench::Figures f)
{
    std::printf("%-58s median %8.2f ms   best %8.2f ms\n", what, f.median, f.best);
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    int runs = 15;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--runs")); i > 0 && i + 1 < args.size())
        runs = args[i + 1].toInt();

    QTemporaryDir dir;
    qputenv("AppData", dir.path().toUtf8());
    const QString data = QDir(dir.path()).filePath(QStringLiteral("DeskWeek"));
    const QString library = QDir(data).filePath(QStringLiteral("Wpp"));
    QDir().mkpath(library);

    const QString big = QDir(dir.path()).filePath(QStringLiteral("big.jpg"));
    PhotoLike({6000, 4000}).save(big, "JPG", 85);
    std::printf("6000 x 4000 JPEG: %lld bytes\n", QFileInfo(big).size());
    Print("preview of the 6000 x 4000 JPEG (decoded at 238 x 129)",
          dw::bench::Measure(runs, [&] { dw::WallpaperLibrary::Preview(big); }));
    Print("the same decoded whole, then scaled (for comparison)", dw::bench::Measure(3, [&] {
              const QImage scaled =
                  QImage(big).scaled(dw::WallpaperLibrary::PreviewSize, Qt::IgnoreAspectRatio,
                                     Qt::SmoothTransformation);
              Q_UNUSED(scaled);
          }));

    // 200 pictures: the chosen one a full-HD photo, the rest small copies.
    const QImage photo = PhotoLike({1920, 1080});
    const QImage small = photo.scaled(320, 180);
    for (int i = 0; i < 200; ++i) {
        const QString name = QStringLiteral("picture-%1.jpg").arg(i, 3, 10, QLatin1Char('0'));
        (i == 100 ? photo : small).save(QDir(library).filePath(name), "JPG", 85);
    }
    dw::PlannerSettings::WriteNewFile(QDir(data).filePath(QStringLiteral("Config.ini")),
                                      QDateTime::currentDateTime());
    dw::PlannerSettings settings;
    settings.SetWppCurIndex(100);
    const dw::WallpaperLibrary wpp(library);

    std::unique_ptr<dw::OptionsPage> frame;
    Print("creating the options page (first load, font list included)", dw::bench::Measure(1, [&] {
              frame = std::make_unique<dw::OptionsPage>(settings, wpp, dw::OptionsPage::Services{});
          }));
    Print("opening the options page (LoadSettings), 200 pictures",
          dw::bench::Measure(runs, [&] { frame->LoadSettings(); }));
    Print("  of which listing the library (ListUpdate)",
          dw::bench::Measure(runs, [&] { frame->ListUpdate(); }));
    return frame->libraryEntries().size() == 200 ? 0 : 1;
}
