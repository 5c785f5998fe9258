#pragma once
#include <QMutex>
#include <QRgb>
#include <QVector>
#include <array>
#include <atomic>
#include <cmath>

#include "pixelmap/pixeltype.h"


// A 256-entry level table; starts as the identity. Rebuilds hold its own
// lock.
class CorrectionTable
{
public:
    CorrectionTable() { setIdentity(); }

    void setIdentity();
    void setGamma(double gamma);
    void setWhiteLevel(int level);
    void setLogarithmic();

    quint8 at(int i) const { return m_table[size_t(i)]; }
    bool isBuilt() const { return m_built; }
    QMutex &mutex() { return m_lock; }

private:
    template <typename F> void rebuild(F value);

    std::array<quint8, 256> m_table{};
    bool m_built = false;
    QMutex m_lock{QMutex::Recursive};
};

// An ordered list of tables folded into one composed table, rebuilt on the
// first lookup after it was invalidated.
class CorrectionChain
{
public:
    void setTables(const QVector<CorrectionTable *> &tables);
    const QVector<CorrectionTable *> &tables() const { return m_tables; }
    void invalidate() { m_valid = false; }
    bool isValid() const { return m_valid; }
    // The value run through the tables from the last to the first.
    quint8 lookup(quint8 value)
    {
        if (m_tables.isEmpty())
            return value;
        if (m_valid.load(std::memory_order_relaxed) && m_hasComposed)
            return m_composed[value];
        return rebuild(value);
    }

    // The composed table, rebuilt when invalid; the identity for an empty list.
    const quint8 *table();

private:
    quint8 rebuild(quint8 value);

    QVector<CorrectionTable *> m_tables;
    std::array<quint8, 256> m_composed{};
    bool m_hasComposed = false;
    std::atomic<bool> m_valid{false};
};

// Chains 0 red, 1 green, 2 blue, 3 luminance and white.
constexpr int kCorrectionChainCount = 4;

// One pixel type's composition with its correction tables resolved once,
// for all the pixels of a fixture: one table lookup per channel byte.
class PixelComposer
{
public:
    // Null chains: the values go out raw.
    PixelComposer(const PixelType &type, CorrectionChain *chains);

    // Writes the pixel's channel bytes at destination, at most `room` bytes
    // and at most the type's channel count. Codes '-' R G B L W are written,
    // any other code leaves its byte as it was.
    void compose(quint8 *destination, int room, QRgb colour) const
    {
        const int r = qRed(colour), g = qGreen(colour), b = qBlue(colour);
        const int n = room < m_count ? room : m_count;
        for (int i = 0; i < n; ++i) {
            int value;
            switch (m_kind[size_t(i)]) {
            case Zero: value = 0; break;
            case Red: value = r; break;
            case Green: value = g; break;
            case Blue: value = b; break;
            case Luminance: value = (76 * r + 150 * g + 29 * b) / 255; break;
            case White: value = white(r, g, b); break;
            default: continue; // "A" and digits keep the byte
            }
            destination[i] = m_table[size_t(i)][value];
        }
    }

private:
    enum Kind : quint8 { Keep, Zero, Red, Green, Blue, Luminance, White };
    static int white(int r, int g, int b)
    {
        const int mx = qMax(r, qMax(g, b)), mn = qMin(r, qMin(g, b));
        const int s = mx == 0 ? 0 : int(std::lround(255.0f * float(mx - mn) / float(mx)));
        return (255 - s) * (r + g + b) / 765;
    }

    int m_count = 0;
    std::array<quint8, 6> m_kind{};
    std::array<const quint8 *, 6> m_table{};
};

// One pixel, as PixelComposer::compose.
void composeFixturePixel(quint8 *destination, int room, const PixelType &type, QRgb colour,
                         CorrectionChain *chains);
