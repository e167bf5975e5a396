#pragma once

#include "FakeDesktopWallpaper.h"
#include "TempDataFolder.h"
#include "wallpaper/CompositionInput.h"
#include "wallpaper/WeekComposer.h"

#include <QDir>
#include <QFile>
#include <QImage>

namespace dw::test {

// Wednesday 15 May 2024: its week runs from Monday the 13th to Sunday the 19th.
inline QDate Wednesday()
{
    return QDate(2024, 5, 15);
}

// A data folder, a desktop showing a picture of the user's, a composer and
// the input of a composition on a screen of the given size.
struct CompositionScene
{
    explicit CompositionScene(QSize screen = QSize(1920, 1080))
    {
        input.dataFolder = data.folder();
        input.week = {Wednesday(), 0};
        input.titleStyle = {QStringLiteral("Tahoma"), 8};
        input.blockAlpha = 125;
        input.screen = {screen, 1.0};
    }

    // Saves `picture` outside the data folder (BMP unless told otherwise) and
    // makes the desktop show it, as a user choosing a wallpaper does.
    QString showPicture(const QImage& picture, const QString& name = QStringLiteral("mine.bmp"),
                        const char* format = nullptr)
    {
        const QString path = QDir(data.appData()).filePath(name);
        if (!picture.save(path, format))
            qFatal("cannot write the test picture %s", qPrintable(path));
        desktop->show(path);
        return path;
    }
    QString showBytes(const QByteArray& bytes, const QString& name)
    {
        const QString path = QDir(data.appData()).filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write the test file %s", qPrintable(path));
        desktop->show(path);
        return path;
    }
    static QImage solid(QSize size, QRgb colour)
    {
        QImage image(size, QImage::Format_RGB32);
        image.fill(colour);
        return image;
    }

    void setText(const QString& member, const QString& html)
    {
        QHash<QString, QString> texts = input.texts.texts();
        texts.insert(member, html);
        input.texts = PlanSnapshot(texts);
    }

    WeekComposer::Result compose() { return composer.DrawHTML(input, desktop); }

    // The picture the desktop shows now.
    QImage shown() const { return QImage(desktop->current()); }
    QString file(const char* name) const { return data.file(QString::fromLatin1(name)); }
    QString log() const { return QString::fromUtf8(data.read(QStringLiteral("ErrLog.txt"))); }

    TempDataFolder data;
    std::shared_ptr<FakeDesktopWallpaper> desktop = std::make_shared<FakeDesktopWallpaper>();
    WeekComposer composer;
    CompositionInput input;
};

} // namespace dw::test
