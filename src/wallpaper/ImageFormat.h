#pragma once

#include <QByteArrayView>
#include <QString>
#include <array>

namespace dw {

// Leading bytes of the picture formats the wallpaper code recognises, in the
// order they are tested. Only BMP, JPEG, GIF and PNG are told apart; the other
// entries are known formats that count as "other".
inline constexpr std::array<QByteArrayView, 12> ImageSignatures = {
    QByteArrayView("\x42\x4D", 2),                 // 0 BMP
    QByteArrayView("\x00\x00\x01\x00", 4),         // 1 icon
    QByteArrayView("\x00\x00\x02\x00", 4),         // 2 cursor
    QByteArrayView("\x52\x49\x46\x46", 4),         // 3 RIFF
    QByteArrayView("\x4D\x54\x68\x64", 4),         // 4 MIDI
    QByteArrayView("\x48\x55\x43", 3),             // 5
    QByteArrayView("\xFF\xD8\xFF", 3),             // 6 JPEG
    QByteArrayView("\x47\x49\x46\x38", 4),         // 7 GIF
    QByteArrayView("\x49\x49\x2A\x00", 4),         // 8 TIFF
    QByteArrayView("\x4D\x4F\x33\x04", 4),         // 9
    QByteArrayView("\x89\x50\x4E\x47\x0D\x0A", 6), // 10 PNG
    QByteArrayView("\x0A\x05", 2),                 // 11 PCX
};

// DetectImageFormat's answer when no signature matches.
inline constexpr int NoImageSignature = 12;

// Bytes read from a picture file to classify it.
inline constexpr qsizetype ImageHeaderSize = 7;

enum class ImageFileKind
{
    BMP,
    JPEG,
    GIF,
    PNG,
    Other,
};

// Index of the first entry of ImageSignatures that the bytes begin with, or
// NoImageSignature. Fewer bytes than an entry's length never match it.
int DetectImageFormat(QByteArrayView bytes);

// The file kind a DetectImageFormat index stands for.
ImageFileKind ImageKindOfSignature(int index);

// Classifies a picture file by its first seven bytes. Throws DwError naming
// the path when the file cannot be opened or read, or is shorter than that.
ImageFileKind GetImageFileFormat(const QString& path);

} // namespace dw
