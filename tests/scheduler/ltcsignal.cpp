/*
 * Encodes consecutive timecode frames into 16-bit samples and stores such samples as a mono PCM
 * file. The functions share no state, so the caller must pass the same rate to both for the
 * timecode to keep its speed.
 */
#include "ltcsignal.h"

#include <QFile>
#include <QtEndian>
#include <ltc.h>

namespace kovra::test {

QVector<qint16> ltcSignal(const QTime &start, int frames, double fps, int rate)
{
    QVector<qint16> out;
    LTCEncoder *encoder = ltc_encoder_create(rate, fps, fps == 25 ? LTC_TV_625_50 : LTC_TV_525_60, LTC_USE_DATE);
    SMPTETimecode tc{};
    qstrcpy(tc.timezone, "+0000");
    tc.years = 26;
    tc.months = 12;
    tc.days = 17;
    tc.hours = quint8(start.hour());
    tc.mins = quint8(start.minute());
    tc.secs = quint8(start.second());
    // Milliseconds become a frame number, rounded down: 500 ms at 25 fps is 12.5, so frame 12.
    tc.frame = quint8(start.msec() * fps / 1000);
    ltc_encoder_set_timecode(encoder, &tc);
    QVector<ltcsnd_sample_t> buffer(int(ltc_encoder_get_buffersize(encoder)));
    for (int i = 0; i < frames; ++i) {
        ltc_encoder_encode_frame(encoder);
        const int n = ltc_encoder_copy_buffer(encoder, buffer.data());
        // The encoder's samples are unsigned bytes centred on 128. Scaled by 200 they span -25600
        // to 25400, which fits qint16.
        for (int k = 0; k < n; ++k)
            out << qint16((int(buffer[k]) - 128) * 200);
        ltc_encoder_inc_timecode(encoder);
    }
    ltc_encoder_free(encoder);
    return out;
}

bool writeWav(const QString &path, const QVector<qint16> &samples, int rate)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    const quint32 data = quint32(samples.size() * 2);
    QByteArray h;
    const auto u32 = [&h](quint32 v) { char b[4]; qToLittleEndian(v, b); h.append(b, 4); };
    const auto u16 = [&h](quint16 v) { char b[2]; qToLittleEndian(v, b); h.append(b, 2); };
    h += "RIFF";
    // The RIFF size leaves out its own first 8 bytes: 36 remain of the 44-byte header, plus the
    // samples.
    u32(36 + data);
    h += "WAVEfmt ";
    u32(16);
    u16(1);
    u16(1);
    u32(quint32(rate));
    u32(quint32(rate * 2));
    u16(2);
    u16(16);
    h += "data";
    u32(data);
    QByteArray body(int(data), Qt::Uninitialized);
    for (int i = 0; i < samples.size(); ++i)
        qToLittleEndian(samples[i], body.data() + 2 * i);
    return f.write(h) == h.size() && f.write(body) == body.size();
}

} // namespace kovra::test
