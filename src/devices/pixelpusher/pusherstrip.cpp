/*
 * Stores a strip's colours and packs them into the bytes of a datagram. The setters write under
 * the device's stripLock and mark the strip dirty; packBytes takes the same lock, picks one of the
 * two getters and has the pixel type compose each pixel through it. The getters read the strip's
 * brightness and correction chains, so they are of use only while the strip lives. Where both
 * locks are held, stripLock is taken before chainLock; keep that order, or two threads can block
 * each other.
 */
#include "devices/pixelpusher/pusherstrip.h"

#include <cmath>

#include "devices/pixelpusher/pixelpusher.h"

// In six-byte output, byte 1 takes code 2 and byte 2 takes code 1; bytes 4 and 5 are crossed the
// same way.
const int pusherChannelOrder[6] = {0, 2, 1, 3, 5, 4};

namespace {
// Truncates: 255 at brightness 0.5 gives 127. The bounds keep a brightness above 1 from wrapping
// round in the byte.
quint8 scaled(int value, float brightness) { return quint8(qBound(0, int(float(value) * brightness), 255)); }
} // namespace

// White is the mean of the channels, reduced by the saturation s. For (200, 100, 100) s is 128, so
// the result is 127 * 400 / 765 = 66; pure red gives 0 and a grey gives its own level. Black is
// caught apart, as it would divide by zero.
int PusherStrip::whiteOf(QRgb colour)
{
    const unsigned r = unsigned(qRed(colour)), g = unsigned(qGreen(colour)), b = unsigned(qBlue(colour));
    const unsigned mx = qMax(r, qMax(g, b)), mn = qMin(r, qMin(g, b));
    const unsigned s = mx == 0 ? 0u : unsigned(std::lround(255.0f * float(mx - mn) / float(mx)));
    return int((255u - s) * (r + g + b) / 765u);
}

namespace {
// A chain's value for the corrected getter; the raw value otherwise.
template <bool Corrected> int through(CorrectionChain &chain, int value)
{
    return Corrected ? chain.lookup(quint8(value)) : value;
}
} // namespace

template <bool C> quint8 PusherGetter<C>::red(QRgb c) const
{
    return scaled(through<C>(m_strip->redChain, qRed(c)), m_strip->brightness);
}
template <bool C> quint8 PusherGetter<C>::green(QRgb c) const
{
    return scaled(through<C>(m_strip->greenChain, qGreen(c)), m_strip->brightness);
}
template <bool C> quint8 PusherGetter<C>::blue(QRgb c) const
{
    return scaled(through<C>(m_strip->blueChain, qBlue(c)), m_strip->brightness);
}
template <bool C> quint8 PusherGetter<C>::white(QRgb c) const
{
    return scaled(through<C>(m_strip->whiteChain, PusherStrip::whiteOf(c)), m_strip->brightness);
}
template <bool C> quint8 PusherGetter<C>::alpha(QRgb c) const
{
    return scaled(through<C>(m_strip->whiteChain, qAlpha(c)), m_strip->brightness);
}
// The plain luminance is scaled in double precision.
template <> quint8 PusherGetter<false>::luminance(QRgb c) const
{
    return quint8(qBound(0, int((PusherStrip::luminanceSum(c) / 255.0) * double(m_strip->brightness)), 255));
}
template <> quint8 PusherGetter<true>::luminance(QRgb c) const
{
    // The weights add up to 255, so full white gives 255 here; the fraction is cut off first
    // because the chain looks up bytes.
    const int l = int(PusherStrip::luminanceSum(c) / 255.0);
    return scaled(m_strip->whiteChain.lookup(quint8(l)), m_strip->brightness);
}
template class PusherGetter<false>;
template class PusherGetter<true>;

PusherStrip::PusherStrip(PixelPusher *device, int index, int pixelCount)
    : plainGetter(new PusherSubPixelGetter(this)), correctedGetter(new PusherWCorrSubPixelGetter(this)),
      pixels(qMax(0, pixelCount), 0u), device(device), index(index)
{
    pixelType = PixelType::fromString(QStringLiteral("RGB"));
}

PusherStrip::~PusherStrip()
{
    delete plainGetter;
    delete correctedGetter;
}

void PusherStrip::setPixel(QRgb colour, int at)
{
    QMutexLocker lock(&device->stripLock);
    if (at >= 0 && at < pixels.size())
        pixels[at] = colour;
    dirty = true;
}

void PusherStrip::setPixels(int start, const QVector<QRgb> &colours)
{
    QMutexLocker lock(&device->stripLock);
    // Colours past the end are dropped: 5 colours at start 8 of a 10-pixel strip copy 2. A start
    // beyond the end makes n negative and nothing is copied.
    const int n = qMin(pixels.size() - start, colours.size());
    if (start >= 0 && n > 0)
        std::copy(colours.constBegin(), colours.constBegin() + n, pixels.begin() + start);
    dirty = true;
}

void PusherStrip::fillFrom(int start, QRgb colour)
{
    QMutexLocker lock(&device->stripLock);
    for (int i = qMax(0, start); i < pixels.size(); ++i)
        pixels[i] = colour;
    dirty = true;
}

void PusherStrip::fill(QRgb colour) { fillFrom(0, colour); }
void PusherStrip::clear() { fillFrom(0, 0u); }

void PusherStrip::setChainTables(int chain, const QVector<CorrectionTable *> &tables)
{
    QMutexLocker lock(&chainLock);
    CorrectionChain *chains[4] = {&redChain, &greenChain, &blueChain, &whiteChain};
    if (chain >= 0 && chain < 4)
        chains[chain]->setTables(tables);
}

void PusherStrip::invalidateChains()
{
    QMutexLocker lock(&chainLock);
    redChain.invalidate();
    greenChain.invalidate();
    blueChain.invalidate();
    whiteChain.invalidate();
}

QByteArray PusherStrip::packBytes()
{
    QMutexLocker lock(&device->stripLock);
    const int bytesPerPixel = pixelType.channelCount <= 3 ? 3 : 6;
    QByteArray out(bytesPerPixel * pixels.size(), '\0');
    auto *data = reinterpret_cast<quint8 *>(out.data());
    // Held for the whole loop, so that a table list cannot be replaced between two pixels.
    QMutexLocker chains(&chainLock);
    const bool corrected = correctionOn && (!redChain.tables().isEmpty() || !greenChain.tables().isEmpty() ||
                                            !blueChain.tables().isEmpty());
    const SubPixelGetter &getter = corrected ? static_cast<const SubPixelGetter &>(*correctedGetter)
                                             : static_cast<const SubPixelGetter &>(*plainGetter);
    // A type of more than six codes cannot be built; six bytes at most.
    PixelType type = pixelType;
    type.channelCount = qBound(0, int(type.channelCount), bytesPerPixel);
    for (int k = 0; k < pixels.size(); ++k)
        type.composePixel(data + k * bytesPerPixel, pixels[k], getter, pusherChannelOrder);
    // Cleared with stripLock still held: a later write marks the strip dirty again and is not
    // lost.
    dirty = false;
    return out;
}
