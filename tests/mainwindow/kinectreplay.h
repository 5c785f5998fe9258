#pragma once
// Recordings for libfreenect's replay library (fakenect), which the editor
// loads in place of the device library when it comes first on the library path.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include "platform/kinectruntime.h"

namespace kovra::test {

inline const QString kFakenectFolder = QStringLiteral("/usr/lib/x86_64-linux-gnu/fakenect");

// A fakenect recording: depth frames 50 ms apart, near (1000 mm) on the
// sensor's left half and far (3500 mm) on its right.
inline bool writeKinectRecording(const QString &folder, int frames)
{
    if (!QDir().mkpath(folder))
        return false;
    const quint16 nearRaw = kovra::platform::kinectMmToDisparity(1000);
    const quint16 farRaw = kovra::platform::kinectMmToDisparity(3500);
    QByteArray row(640 * 2, '\0');
    for (int x = 0; x < 640; ++x)
        qToLittleEndian<quint16>(x < 320 ? nearRaw : farRaw, row.data() + 2 * x);
    QByteArray picture = QByteArray("P5 640 480 65535\n");
    for (int y = 0; y < 480; ++y)
        picture += row;
    QStringList index;
    for (int i = 0; i < frames; ++i) {
        const QString name = QStringLiteral("d-%1-%2-depth.pgm").arg(1.0 + 0.05 * i, 0, 'f', 6).arg(1000 + i);
        QFile file(QDir(folder).filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(picture) != picture.size())
            return false;
        index << name;
    }
    QFile indexFile(QDir(folder).filePath(QStringLiteral("INDEX.txt")));
    return indexFile.open(QIODevice::WriteOnly) && indexFile.write((index.join('\n') + '\n').toLatin1()) > 0;
}

} // namespace kovra::test
