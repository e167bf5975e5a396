// Hostile texts (from a bad server, a bad file, anyone on the unencrypted
// path) through every reader of stored texts: the Data.json loader, the
// desktop renderer, the editing surface, the fragment normaliser and
// HtmlToText. None may crash, open a file or grow memory past a small bound.

#include "TempDataFolder.h"
#include "editors/EditingSurface.h"
#include "editors/HtmlFragment.h"
#include "store/PlanStore.h"
#include "text/HtmlToText.h"
#include "text/SafeTextDocument.h"
#include "wallpaper/BlockRenderer.h"

#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QtTest>
#include <atomic>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace dw;

// Under AddressSanitizer freed memory is held back (quarantined) and stays
// resident, so the peak would count every allocation ever made; a small
// quarantine keeps the peak close to what is live at once. Without the
// sanitizer nothing calls this.
extern "C" const char* __asan_default_options()
{
    return "quarantine_size_mb=4";
}

namespace {

constexpr QRgb kBaitColour = qRgb(255, 0, 0);

QByteArray Png(QSize size, QRgb colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The peak resident memory of this process, in KiB, since the last reset.
qint64 PeakRssKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

void ResetPeakRss()
{
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

// Files a hostile text may point at, each of a kind that shows whether it
// was touched: a FIFO (opening it blocks a reader until someone writes), a
// text file, a real picture (a loader would happily show it) and a sparse
// file of 256 MiB that costs nothing until read. Every open or read of them
// is seen through inotify; a reader waiting on the FIFO is seen (and let go)
// by a thread that keeps trying to open its writing end.
class BaitFolder
{
public:
    BaitFolder()
    {
        m_path = m_dir.path();
        QVERIFY(::mkfifo(QFile::encodeName(file("pipe")).constData(), 0600) == 0);
        write("secret.txt", "root:x:0:0\n");
        write("picture.png", Png(QSize(16, 16), kBaitColour));
        write("style.css", "p { color: red }");
        QFile huge(file("huge.bin"));
        QVERIFY(huge.open(QIODevice::WriteOnly) && huge.resize(256LL * 1024 * 1024));
    }

    QString path() const { return m_path; }
    QString file(const QString& name) const { return QDir(m_path).filePath(name); }

    // Runs `action` and returns the names of bait files it opened or read.
    QStringList touchedBy(const std::function<void()>& action)
    {
        const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (watch < 0 || ::inotify_add_watch(watch, QFile::encodeName(m_path).constData(),
                                             IN_OPEN | IN_ACCESS) < 0) {
            qWarning("inotify is not available");
            return {QStringLiteral("<no inotify>")};
        }
        std::atomic<bool> stop{false};
        std::atomic<bool> pipeRead{false};
        const QByteArray pipe = QFile::encodeName(file("pipe"));
        std::thread releaser([&] {
            while (!stop) {
                const int fd = ::open(pipe.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) { // someone is reading: note it and let them go
                    pipeRead = true;
                    ::close(fd);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        action();
        stop = true;
        releaser.join();

        QStringList touched;
        if (pipeRead)
            touched << QStringLiteral("pipe");
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            const ssize_t n = ::read(watch, buffer, sizeof buffer);
            if (n <= 0)
                break;
            for (char* p = buffer; p < buffer + n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(p);
                const QString name = QFile::decodeName(event->len ? event->name : "");
                // The releaser's own opens of the writing end come with a reader.
                if (!touched.contains(name) && name != QLatin1String("pipe"))
                    touched << name;
                p += sizeof(inotify_event) + event->len;
            }
        }
        ::close(watch);
        return touched;
    }

private:
    void write(const QString& name, const QByteArray& bytes)
    {
        QFile f(file(name));
        QVERIFY(f.open(QIODevice::WriteOnly));
        QCOMPARE(f.write(bytes), bytes.size());
    }

    QTemporaryDir m_dir;
    QString m_path;
};

// Every reader of a stored text, one after the other, as the planner uses them.
void ReadEverywhere(const QString& text, QImage* rendered = nullptr)
{
    QImage image(420, 460, QImage::Format_RGB32);
    image.fill(Qt::white);
    {
        QPainter painter(&image);
        DrawBlockHtml(painter, text, BlockRect{0, 400, 0, 460});
    }
    if (rendered)
        *rendered = image;

    EditingSurface surface(SurfaceHost::DayEditor);
    surface.resize(400, 300);
    surface.setBodyHtml(text);
    surface.grab(); // lays out and paints what the user would see
    surface.bodyHtml();
    NormalizeHtmlFragment(text);
    HtmlToText(text);
}

int CountOf(const QImage& image, QRgb colour)
{
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += image.pixel(x, y) == colour ? 1 : 0;
    return n;
}

// The bytes of a PNG header claiming a picture of `size`, without its data.
QByteArray HugePngHeader(QSize size)
{
    QByteArray png = Png(QSize(1, 1), kBaitColour);
    // The IHDR chunk's width and height follow the signature and chunk head.
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = char((size.width() >> (24 - 8 * i)) & 0xFF);
        png[20 + i] = char((size.height() >> (24 - 8 * i)) & 0xFF);
    }
    return png;
}

// How much a reader may take on top of what it held before: a fixed part
// (a page of layout, a picture of the block) and a few times the text itself.
// Loading /dev/zero or decoding a picture claimed to be 60000 pixels square
// would take gigabytes.
qint64 MemoryBoundKiB(qsizetype textBytes)
{
    return 64 * 1024 + 48 * textBytes / 1024;
}

} // namespace

class TestHostileTexts : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_bait = std::make_unique<BaitFolder>();
        // Fonts and caches are set up once, outside every measurement.
        ReadEverywhere(QStringLiteral("<p><b>warm</b> up</p>"));
    }
    void cleanup() { QDir::setCurrent(m_startFolder); }

    void textsLoadNothing_data();
    void textsLoadNothing();
    void inlinePictureIsShown();
    void dataFileLoaderStaysBounded_data();
    void dataFileLoaderStaysBounded();

private:
    std::unique_ptr<BaitFolder> m_bait;
    QString m_startFolder = QDir::currentPath();
};

void TestHostileTexts::textsLoadNothing_data()
{
    QTest::addColumn<QString>("text");
    const QString bait = m_bait->path();
    const auto at = [&](const char* html) { return QString::fromLatin1(html).arg(bait); };

    QTest::newRow("picture: endless device") << QStringLiteral("<p>a<img src=\"/dev/zero\">b</p>");
    QTest::newRow("picture: FIFO") << at("<img src=\"%1/pipe\">");
    QTest::newRow("picture: file address") << at("<img src=\"file://%1/secret.txt\">");
    QTest::newRow("picture: a real picture by path") << at("<p><img src=\"%1/picture.png\"></p>");
    QTest::newRow("picture: relative name") << QStringLiteral("<img src=\"picture.png\">");
    QTest::newRow("picture: sized, of a huge file")
        << at("<img src=\"%1/huge.bin\" width=\"40\" height=\"40\">");
    QTest::newRow("picture: network")
        << QStringLiteral("<img src=\"http://127.0.0.1:9/x.png\"><img src=\"//host/x.png\">");
    QTest::newRow("picture: data address claiming 60000 x 60000")
        << "<img src=\"data:image/png;base64," +
               QString::fromLatin1(HugePngHeader(QSize(60000, 60000)).toBase64()) + "\">";
    QTest::newRow("background of the body") << at("<body background=\"%1/picture.png\">x</body>");
    QTest::newRow("background of a table and a cell")
        << at("<table background=\"%1/picture.png\"><tr><td "
              "background=\"%1/pipe\">x</td></tr></table>");
    QTest::newRow("style: background picture")
        << at("<p style=\"background-image:url(%1/picture.png)\">x</p>");
    QTest::newRow("style sheet link")
        << at("<link rel=\"stylesheet\" href=\"%1/style.css\"><p>x</p>");
    QTest::newRow("style sheet import") << at("<style>@import url(%1/style.css);</style><p>x</p>");
    QTest::newRow("malformed tags") << QStringLiteral(
        "<<<<>>>>&&&;;</b></p><p<p< <img src=<table><td><tr></table></table>&#xFFFFFFFF;&#0;");
    QTest::newRow("unterminated comment and attribute")
        << at("<!-- <img src=\"%1/picture.png\"> <p title=\"x");
    QTest::newRow("nested tables, 30 deep")
        << QStringLiteral("<table><tr><td>").repeated(30) + QStringLiteral("x");
    QTest::newRow("nested bold, 100000 deep") << QStringLiteral("<b>").repeated(100000) + "x";
    QTest::newRow("a megabyte of words") << QStringLiteral("слово ").repeated(170000);
    QTest::newRow("plain text pointing at files")
        << at("%1/picture.png\r\nfile://%1/secret.txt\r\n/dev/zero");
}

void TestHostileTexts::textsLoadNothing()
{
    QFETCH(QString, text);
    QDir::setCurrent(m_bait->path()); // a relative name would find the bait here

    QElapsedTimer timer;
    timer.start();
    ResetPeakRss();
    const qint64 before = PeakRssKiB();
    QImage rendered;
    const QStringList touched = m_bait->touchedBy([&] { ReadEverywhere(text, &rendered); });
    const qint64 growth = PeakRssKiB() - before;

    QVERIFY2(touched.isEmpty(), qPrintable(QStringLiteral("opened: ") + touched.join(u' ')));
    QVERIFY2(growth < MemoryBoundKiB(text.size() * 2),
             qPrintable(QStringLiteral("grew by %1 KiB").arg(growth)));
    QCOMPARE(CountOf(rendered, kBaitColour), 0); // no bait picture, no bait style
    qDebug("%lld ms, peak memory +%lld KiB", static_cast<long long>(timer.elapsed()),
           static_cast<long long>(growth));
}

// What is allowed still works: a picture inside the text itself.
void TestHostileTexts::inlinePictureIsShown()
{
    const QString text = "<p><img src=\"data:image/png;base64," +
                         QString::fromLatin1(Png(QSize(16, 16), kBaitColour).toBase64()) +
                         "\"></p>";
    QImage rendered;
    const QStringList touched = m_bait->touchedBy([&] { ReadEverywhere(text, &rendered); });
    QVERIFY(touched.isEmpty());
    QCOMPARE(CountOf(rendered, kBaitColour), 16 * 16);
    // The same picture by path stays absent.
    ReadEverywhere(QStringLiteral("<p><img src=\"%1\"></p>").arg(m_bait->file("picture.png")),
                   &rendered);
    QCOMPARE(CountOf(rendered, kBaitColour), 0);
}

void TestHostileTexts::dataFileLoaderStaysBounded_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("readable");
    const QByteArray day = "{\"ver\":\"HTML\",\"01.03.2021\":";
    QTest::newRow("deep arrays") << day + QByteArray("[").repeated(500000) +
                                        QByteArray("]").repeated(500000) + "}"
                                 << false;
    QTest::newRow("deep objects, unclosed")
        << day + QByteArray("{\"a\":").repeated(200000) << false;
    QTest::newRow("many lone surrogates")
        << day + "\"" + QByteArray("\\ud800").repeated(200000) + "\"}" << true;
    QTest::newRow("truncated") << day + "\"abc" << false;
    QTest::newRow("binary") << QByteArray(4096, '\xff') << false;
    QTest::newRow("NUL inside") << day + QByteArray("\"a\0b\"}", 6) << false;
    QTest::newRow("eight megabytes in one day")
        << day + "\"" + QByteArray("\\u0416").repeated(8 * 1024 * 1024 / 6) + "\"}" << true;
    QByteArray manyDays = "{";
    for (int i = 0; i < 20000; ++i) // fifty-five years of days
        manyDays += "\"" + QDate(2000, 1, 1).addDays(i).toString(u"dd.MM.yyyy").toLatin1() +
                    "\":\"<p>x</p>\",";
    QTest::newRow("twenty thousand days") << manyDays + "\"ver\":\"HTML\"}" << true;
    QByteArray manyMembers = "{";
    for (int i = 0; i < 200000; ++i)
        manyMembers += "\"" + QByteArray::number(i, 36) + "\":\"\",";
    QTest::newRow("two hundred thousand members") << manyMembers + "\"ver\":\"HTML\"}" << true;
    QTest::newRow("hostile HTML as a day")
        << day + "\"<img src=\\\"/dev/zero\\\"><table><tr><td>\"}" << true;
}

void TestHostileTexts::dataFileLoaderStaysBounded()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, readable);
    test::TempDataFolder data;
    data.write(QStringLiteral("Data.json"), content);

    ResetPeakRss();
    const qint64 before = PeakRssKiB();
    std::unique_ptr<PlanStore> store;
    const QStringList touched = m_bait->touchedBy([&] { store = std::make_unique<PlanStore>(); });
    const qint64 growth = PeakRssKiB() - before;

    QVERIFY(touched.isEmpty());
    const qint64 bound = MemoryBoundKiB(content.size());
    QVERIFY2(growth < bound, qPrintable(QStringLiteral("grew by %1 KiB").arg(growth)));
    QCOMPARE(store->recoveryNotice().isEmpty(), readable);
    store->SaveJSON(); // what was read can be written again
}

QTEST_MAIN(TestHostileTexts)
#include "TestHostileTexts.moc"
