#pragma once
#include <QByteArray>
#include <QMutex>
#include <QRgb>
#include <QVector>

#include "devices/dmx/correction.h"
#include "pixelmap/pixeltype.h"

class PixelPusher;
class PusherStrip;

// Output byte i of a pixel takes the code at this position of its type.
extern const int pusherChannelOrder[6];

// Channel values of a strip's colour scaled by its brightness: raw, or
// through the strip's correction chains.
template <bool Corrected> class PusherGetter : public SubPixelGetter
{
public:
    explicit PusherGetter(PusherStrip *strip) : m_strip(strip) {}
    quint8 red(QRgb colour) const override;
    quint8 green(QRgb colour) const override;
    quint8 blue(QRgb colour) const override;
    quint8 white(QRgb colour) const override;
    quint8 luminance(QRgb colour) const override;
    quint8 alpha(QRgb colour) const override;

private:
    PusherStrip *m_strip;
};
using PusherSubPixelGetter = PusherGetter<false>;
using PusherWCorrSubPixelGetter = PusherGetter<true>;

// One LED strip of a PixelPusher: the pixels the controller writes each
// frame and the chains its card thread packs them through. Pixels are
// guarded by the device record's stripLock.
class PusherStrip
{
public:
    PusherStrip(PixelPusher *device, int index, int pixelCount);
    ~PusherStrip();
    PusherStrip(const PusherStrip &) = delete;
    PusherStrip &operator=(const PusherStrip &) = delete;

    void setPixel(QRgb colour, int index);
    void setPixels(int start, const QVector<QRgb> &colours);
    void fillFrom(int start, QRgb colour);
    void fill(QRgb colour);
    void clear();
    // The pixel bytes of a data datagram; clears dirty.
    QByteArray packBytes();
    int pixelCount() const { return pixels.size(); }
    // Replaces a chain's table list under the chains' lock.
    void setChainTables(int chain, const QVector<CorrectionTable *> &tables);
    void invalidateChains();

    // The luminance and white formulas shared by both getters.
    static int whiteOf(QRgb colour);
    static int luminanceSum(QRgb colour) { return 76 * qRed(colour) + 150 * qGreen(colour) + 29 * qBlue(colour); }

    PixelType pixelType;
    PusherSubPixelGetter *plainGetter;
    PusherWCorrSubPixelGetter *correctedGetter;
    QVector<QRgb> pixels;
    PixelPusher *device;
    int index;
    bool dirty = false;
    float brightness = 1.0f;
    bool correctionOn = true;
    CorrectionChain redChain, greenChain, blueChain, whiteChain;
    // Held while the chains are composed and looked up, and while a list
    // is replaced.
    QMutex chainLock;
};
