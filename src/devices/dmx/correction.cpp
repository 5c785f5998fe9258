/*
 * Builds 256-entry level tables, folds several of them into one, and resolves which folded table
 * each channel of a pixel uses. A CorrectionTable does not know the chains that hold it, so
 * whoever changes a table must invalidate those chains. The next lookup or table call then
 * recomposes, and PixelComposer takes its table pointers through that same call.
 */
#include "devices/dmx/correction.h"

#include <cmath>

#include "pixelmap/pixeltype.h"

template <typename F> void CorrectionTable::rebuild(F value)
{
    QMutexLocker lock(&m_lock);
    for (int i = 0; i < 256; ++i)
        m_table[size_t(i)] = quint8(value(i));
    m_built = true;
}

void CorrectionTable::setIdentity()
{
    rebuild([](int i) { return i; });
}

void CorrectionTable::setGamma(double gamma)
{
    rebuild([gamma](int i) {
        // The fraction is cut off: gamma 2 turns 128 into 64.25, stored as 64.
        const double v = 255.0 * std::pow(i / 255.0, gamma);
        return v > 255.0 ? 255 : int(v);
    });
}

void CorrectionTable::setWhiteLevel(int level)
{
    const int w = qMin(level, 255);
    // Scales linearly: level 128 turns 200 into 25600 / 255 = 100. A negative level blacks out the
    // whole table.
    rebuild([w](int i) { return w < 0 ? 0 : (i * w) / 255; });
}

void CorrectionTable::setLogarithmic()
{
    // The curve keeps both ends, 0 and 255, and holds the middle low: 128 becomes 15.
    rebuild([](int i) { return int(std::lround(std::pow(256.0, i / 255.0) - 1.0)); });
}

void CorrectionChain::setTables(const QVector<CorrectionTable *> &tables)
{
    m_tables = tables;
    m_valid = false;
}

quint8 CorrectionChain::rebuild(quint8 value)
{
    for (int i = 0; i < 256; ++i) {
        int v = i;
        // The last table sees the raw value and the first one has the final say, so the list order
        // matters.
        for (int t = m_tables.size() - 1; t >= 0; --t)
            v = m_tables[t]->at(v);
        m_composed[size_t(i)] = quint8(v);
    }
    m_hasComposed = true;
    m_valid = true;
    return m_composed[value];
}

namespace {
const std::array<quint8, 256> &identity()
{
    static const std::array<quint8, 256> table = [] {
        std::array<quint8, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[size_t(i)] = quint8(i);
        return t;
    }();
    return table;
}
} // namespace

const quint8 *CorrectionChain::table()
{
    if (m_tables.isEmpty())
        return identity().data();
    // Called for its side effect: it recomposes m_composed if the chain is invalid.
    lookup(0);
    return m_composed.data();
}

PixelComposer::PixelComposer(const PixelType &type, CorrectionChain *chains)
{
    const int count = qBound(0, int(type.channelCount), int(PixelType::kMaxChannels));
    for (int i = 0; i < count; ++i) {
        const qint32 code = type.codes[size_t(i)];
        // A zero code ends the channel list early.
        if (code == 0)
            break;
        int chain = -1;
        Kind kind = Keep;
        switch (code) {
        case '-': kind = Zero; break;
        case 'R': kind = Red; chain = 0; break;
        case 'G': kind = Green; chain = 1; break;
        case 'B': kind = Blue; chain = 2; break;
        case 'L': kind = Luminance; chain = 3; break;
        case 'W': kind = White; chain = 3; break;
        default: break;
        }
        m_kind[size_t(i)] = kind;
        // Channels without a chain point at the identity, so compose needs no null check per byte.
        m_table[size_t(i)] = chains && chain >= 0 ? chains[chain].table() : identity().data();
        // An unknown code is counted too, which keeps the later channels at their own byte
        // positions.
        m_count = i + 1;
    }
}

void composeFixturePixel(quint8 *destination, int room, const PixelType &type, QRgb colour,
                         CorrectionChain *chains)
{
    PixelComposer(type, chains).compose(destination, room, colour);
}
