#pragma once
// Linear timecode made by libltc's encoder, as 16-bit mono samples or a WAV file.
#include <QString>
#include <QTime>
#include <QVector>

namespace kovra::test {

QVector<qint16> ltcSignal(const QTime &start, int frames, double fps = 25, int rate = 48000);
bool writeWav(const QString &path, const QVector<qint16> &samples, int rate = 48000);

} // namespace kovra::test
