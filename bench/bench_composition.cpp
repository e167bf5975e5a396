// Times one composition of the week at 1920 x 1080 and 3840 x 2160: without
// a rebuild of the background (a text changed), with a rebuild from a JPEG
// wallpaper, and the floor that every composition pays (encoding and writing
// the composed BMP). Prints the median and best of several runs.
//
//   bench_composition [--runs N] [--picture out.png] [--huge]
//
// With --huge it times instead one composition at 1920 x 1080 of a week with
// three days of about 3 MB of HTML each, as the sync server accepts them.
//
// With --picture it also writes one composed wallpaper of a filled week at
// 1920 x 1080 as PNG, to look at.
#include "platform/DesktopWallpaper.h"
#include "wallpaper/BmpFile.h"
#include "wallpaper/CompositionInput.h"
#include "wallpaper/WallpaperFiles.h"
#include "wallpaper/WeekComposer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// A desktop that only remembers its picture: the bench times the planner's
// work, not a desktop's reaction.
class MemoryDesktop final : public dw::platform::DesktopWallpaper
{
public:
    QString name() const override { return QStringLiteral("memory"); }
    // Always reports success and hands back the last path given to setPicture. The error
    // out-parameter is never written.
    bool currentPicture(QString* path, QString*) const override
    {
        *path = m_path;
        return true;
    }
    // Only remembers the path and never fails, so the error strings the bench passes in stay as
    // they were.
    bool setPicture(const QString& path, QString*) override
    {
        m_path = path;
        return true;
    }
    // Returns the same remembered path, so after DrawHTML the bench reads the composed picture
    // from whatever path the composer last set.
    QString desktopCopy() const override { return m_path; }

private:
    QString m_path;
};

struct Figures
{
    double median;
    double best;
};

// Unlike the shared bench helper, this passes the run's index to the callback, which BenchHugeWeek
// uses to pick a prebuilt input. The median is element size/2 of the sorted times: the fifth of 9
// runs, or the upper middle one for an even count. runs must be at least 1; main keeps it there
// with std::max.
Figures Measure(int runs, const std::function<void(int)>& run)
{
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        run(i);
        // Nanoseconds over 1e6 give milliseconds as a double, e.g. 12 345 678 ns gives 12.35 ms.
        ms.push_back(t.nsecsElapsed() / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front()};
}

// A wallpaper with the detail of a photograph, so that JPEG decoding costs
// what it costs for a real one.
QImage PhotoLike(const QSize& size)
{
    QImage image(size, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, size.height());
    sky.setColorAt(0, QColor(40, 90, 160));
    sky.setColorAt(0.6, QColor(230, 170, 120));
    sky.setColorAt(1, QColor(40, 60, 50));
    p.fillRect(image.rect(), sky);
    // A fixed seed draws the same picture every time, so the JPEG's size and decoding cost stay
    // the same between runs.
    QRandomGenerator random(7);
    for (int i = 0; i < 4000; ++i) {
        // A partly transparent fill makes overlapping circles blend, which adds fine detail for
        // the JPEG to encode.
        const QColor c = QColor::fromHsv(int(random.bounded(360)), 120, 200, 60);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        // At 1920 wide, bounded(32) gives 0 to 31, so the radius is 2 to 33 pixels.
        const int r = int(random.bounded(size.width() / 60)) + 2;
        p.drawEllipse(QPoint(int(random.bounded(size.width())), int(random.bounded(size.height()))),
                      r, r);
    }
    p.end();
    return image;
}

QString DayHtml(int day, int version)
{
    // %1 is the block's index and %2 the version. Only Wednesday's block gets a non-zero version,
    // so changing the version changes exactly one text.
    return QStringLiteral("<p><b>НА РАБОТЕ:</b></p>"
                          "<p>- планёрка в 10:00, отчёт №%1</p>"
                          "<p><span style=\"color:#c00000\">- позвонить поставщику</span></p>"
                          "<p>- <i>проверить договор</i> и отправить</p>"
                          "<p>&nbsp;</p><p><b>ДОМА:</b></p>"
                          "<ul><li>купить хлеб, молоко</li><li>полить цветы</li></ul>"
                          "<p style=\"font-size:14px\">Правка %2</p>")
        .arg(day)
        .arg(version);
}

dw::CompositionInput FilledWeek(const QString& dataFolder, const QSize& screen, int version)
{
    dw::CompositionInput input;
    input.dataFolder = dataFolder;
    input.week = {QDate(2024, 5, 15), 0};
    input.titleStyle = {QStringLiteral("Tahoma"), 8};
    input.blockAlpha = 125;
    input.screen = {screen, 1.0};
    QHash<QString, QString> texts;
    texts.insert(
        QStringLiteral("note"),
        QStringLiteral("<p><b>Неделя:</b> сдать проект до пятницы.</p>"
                       "<p>Не забыть: день рождения мамы в субботу!</p>"
                       "<p><span style=\"background-color:#fff2a8\">Купить подарок</span></p>"));
    // Fills blocks 1 to BlockCount-1 except 7. Two inputs built with the same version therefore
    // hold identical texts.
    for (int i = 1; i < dw::BlockCount; ++i)
        if (i != 7) // Sunday left empty
            texts.insert(dw::GetBlockDate(i, input.week), DayHtml(i, i == 3 ? version : 0));
    input.texts = dw::PlanSnapshot(texts);
    return input;
}

void Bench(const QSize& screen, int runs)
{
    // The folder, the JPEG and the composed files all live in this temporary directory, which is
    // removed when Bench returns.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("DeskWeek"));
    QDir().mkpath(folder);
    const QString jpeg = dir.filePath(QStringLiteral("photo.jpg"));
    PhotoLike(screen).save(jpeg, "JPEG", 90);

    auto desktop = std::make_shared<MemoryDesktop>();
    QString error;
    // The desktop shows the JPEG before the warm-up, so the first composition starts from it.
    desktop->setPicture(jpeg, &error);
    dw::WeekComposer composer;
    int version = 0;
    // A first composition outside the timing keeps first-use costs out of the measured runs.
    composer.DrawHTML(FilledWeek(folder, screen, ++version), desktop); // warm up

    // Each run raises the version and so changes one day's text, while the desktop already shows
    // the last composed picture.
    const Figures plain = Measure(
        runs, [&](int) { composer.DrawHTML(FilledWeek(folder, screen, ++version), desktop); });
    // Reuses the last version, so each input's texts equal those the composer last drew.
    const Figures unchanged = Measure(
        runs, [&](int) { composer.DrawHTML(FilledWeek(folder, screen, version), desktop); });
    const Figures rebuild = Measure(runs, [&](int) {
        // Pointing the desktop back at the JPEG before each run makes every composition start
        // again from the wallpaper.
        desktop->setPicture(jpeg, &error);
        composer.DrawHTML(FilledWeek(folder, screen, ++version), desktop);
    });
    // Loads the picture the composer left on the desktop. The floor runs then encode and write it
    // again and again.
    const QImage composed(desktop->desktopCopy());
    // One buffer outlives all floor runs and is handed to every SaveBmp24 call.
    QByteArray scratch;
    const QString out = dw::WallpaperFile(folder, dw::ComposedName);
    dw::SaveBmp24(composed, out, scratch); // warm up
    const Figures floor = Measure(runs, [&](int) { dw::SaveBmp24(composed, out, scratch); });

    std::printf("%dx%d  floor (encode + write BMP) %7.1f ms (best %6.1f)\n", screen.width(),
                screen.height(), floor.median, floor.best);
    std::printf("%dx%d  without rebuild            %7.1f ms (best %6.1f)  = %.2f x floor\n",
                screen.width(), screen.height(), plain.median, plain.best,
                plain.median / floor.median);
    std::printf("%dx%d  with rebuild from JPEG     %7.1f ms (best %6.1f)\n", screen.width(),
                screen.height(), rebuild.median, rebuild.best);
    std::printf("%dx%d  nothing changed            %7.1f ms (best %6.1f)\n", screen.width(),
                screen.height(), unchanged.median, unchanged.best);
}

// About `bytes` of HTML as the editor writes it: paragraphs of a long list.
QString HugeDayHtml(int day, qsizetype bytes)
{
    QString html;
    html.reserve(bytes + 256);
    // Whole paragraphs are appended until the size is reached, so the text ends up slightly longer
    // than asked. The size counts UTF-16 units, so the UTF-8 form is larger where the text is
    // Cyrillic.
    for (int line = 0; html.size() < bytes; ++line)
        html += QStringLiteral("<p>- пункт %1 дня %2: <b>сделать</b> и <i>проверить</i>, "
                               "потом отметить в списке</p>")
                    .arg(line)
                    .arg(day);
    return html;
}

// A data folder and a desktop that shows a photo-like picture of 1920 x 1080.
struct PhotoDesktop
{
    // Members are initialised in declaration order before this body runs. folder, screen and
    // desktop are therefore ready here.
    PhotoDesktop()
    {
        QDir().mkpath(folder);
        const QString jpeg = dir.filePath(QStringLiteral("photo.jpg"));
        PhotoLike(screen).save(jpeg, "JPEG", 90);
        QString error;
        desktop->setPicture(jpeg, &error);
    }
    // dir must stay declared first, because folder's initialiser reads it.
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("DeskWeek"));
    const QSize screen{1920, 1080};
    const std::shared_ptr<MemoryDesktop> desktop = std::make_shared<MemoryDesktop>();
};

void BenchHugeWeek(int runs)
{
    // Only the shared_ptr is const, not the desktop it points to, so DrawHTML can still set the
    // picture.
    const PhotoDesktop photo;
    const QString& folder = photo.folder;
    const QSize& screen = photo.screen;
    const auto& desktop = photo.desktop;
    dw::WeekComposer composer;
    int version = 0;
    // This first composition is not timed. Later inputs each carry a new version, so every timed
    // run sees a changed text.
    composer.DrawHTML(FilledWeek(folder, screen, ++version), desktop); // the background

    const qsizetype dayBytes = 3 * 1024 * 1024;
    std::vector<dw::CompositionInput> inputs;
    // All inputs are built before timing starts, so generating 9 MiB of HTML per run is not
    // measured. day + run makes each run's huge texts differ from the previous run's.
    for (int run = 0; run < runs; ++run) {
        dw::CompositionInput input = FilledWeek(folder, screen, ++version);
        QHash<QString, QString> texts = input.texts.texts();
        for (int day : {1, 2, 3})
            texts.insert(dw::GetBlockDate(day, input.week), HugeDayHtml(day + run, dayBytes));
        input.texts = dw::PlanSnapshot(texts);
        inputs.push_back(std::move(input));
    }
    const Figures huge =
        Measure(runs, [&](int run) { composer.DrawHTML(inputs[size_t(run)], desktop); });
    std::printf("1920x1080  three days of %lld KiB each  %9.1f ms (best %9.1f)\n",
                static_cast<long long>(dayBytes / 1024), huge.median, huge.best);
}

int WritePicture(const QString& png)
{
    const PhotoDesktop photo;
    const QString& folder = photo.folder;
    const QSize& screen = photo.screen;
    const auto& desktop = photo.desktop;
    dw::WeekComposer composer;
    composer.DrawHTML(FilledWeek(folder, screen, 1), desktop);
    // Fails if the composed file cannot be read or the PNG cannot be written; the program then
    // exits with 1.
    if (!QImage(desktop->desktopCopy()).save(png, "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(png));
        return 1;
    }
    std::printf("composed wallpaper written to %s\n", qPrintable(png));
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    // Forces offscreen rendering only when the variable is unset, so a platform the user chose is
    // kept.
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    int runs = 9;
    // indexOf gives -1 when the option is absent. Requiring more than 0 also skips the program
    // name at index 0.
    const int runsAt = int(args.indexOf(QStringLiteral("--runs")));
    if (runsAt > 0 && runsAt + 1 < args.size())
        runs = std::max(1, args[runsAt + 1].toInt());
    const int pictureAt = int(args.indexOf(QStringLiteral("--picture")));
    // --picture is checked first, so it wins over --huge and the normal benches.
    if (pictureAt > 0 && pictureAt + 1 < args.size())
        return WritePicture(args[pictureAt + 1]);
    if (args.contains(QStringLiteral("--huge"))) {
        BenchHugeWeek(runs);
        return 0;
    }

    for (const QSize& screen : {QSize(1920, 1080), QSize(3840, 2160)})
        Bench(screen, runs);
    return 0;
}
