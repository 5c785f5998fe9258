/*
 * Tests the path from a slice's source to its render record: the byte layout of AreaRenderState,
 * the levels from effectiveLevels, the inputs written by fillSourceInputs, and the quads from
 * tessellateMaskContours. The fakes nest as the real sources do, a mixer holding decks and a deck
 * holding a current and a next clip, all by plain pointers to objects that live in the test.
 * fillSourceInputs rewrites the inputs on each call, so one record can serve several calls in a
 * row.
 */
#include <gtest/gtest.h>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include "sources/areasource.h"
#include "geometry/slicerender.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"

using kovra::effectiveLevels;
using kovra::fillSourceInputs;

namespace {

struct FakeSource : AreaSource
{
    FakeSource(uint tex, float fade, QSize size = {640, 480}, bool flip = false)
        : tex(tex), fade(fade), size(size), flip(flip) {}
    int sourceType() const override { return 1; }
    uint texture() const override { return tex; }
    QSize frameSize() const override { return size; }
    float fadeLevel() const override { return fade; }
    bool isVerticallyFlipped() const override { return flip; }
    int agentId() const override { return 42; }
    QString displayName() const override { return QStringLiteral("fake"); }
    QString typeName() const override { return QStringLiteral("fake"); }
    uint tex;
    float fade;
    QSize size;
    bool flip;
};

struct FakeDeck : DeckSource
{
    // Not owned. With no current clip the deck reports texture 0 and an invalid size, and it adds
    // no input.
    AreaSource *current = nullptr, *next = nullptr;
    // A progress of 0 means no crossfade is running, even when a next clip is set.
    float progress = 0, fader = 1, fade = 1;
    int mode = 0;
    uint texture() const override { return current ? current->texture() : 0; }
    QSize frameSize() const override { return current ? current->frameSize() : QSize(-1, -1); }
    float fadeLevel() const override { return fade; }
    AreaSource *currentSource() const override { return current; }
    AreaSource *nextSource() const override { return next; }
    float crossfadeProgress() const override { return progress; }
    float deckFaderValue() const override { return fader; }
    int levelMode() const override { return mode; }
    QString displayName() const override { return QStringLiteral("fake"); }
    QString typeName() const override { return QStringLiteral("fake"); }
};

struct FakeMixer : MixerSource
{
    FakeDeck *a = nullptr, *b = nullptr;
    // Three different values, so a wrong factor in a product shows up in the result.
    double cross = 0.25, lvl = 0.5, opa = 0.8;
    uint texture() const override { return 0; }
    QSize frameSize() const override { return {16, 16}; }
    DeckSource *deckA() const override { return a; }
    DeckSource *deckB() const override { return b; }
    // A side counts as present only when it has a deck and that deck has a current clip.
    bool hasSourceA() const override { return a && a->current; }
    bool hasSourceB() const override { return b && b->current; }
    double crossfader() const override { return cross; }
    double level() const override { return lvl; }
    double opacity() const override { return opa; }
    QString displayName() const override { return QStringLiteral("fake"); }
    QString typeName() const override { return QStringLiteral("fake"); }
};

// Reads a record back at the documented offsets, not through the struct.
template <typename T> T at(const QByteArray &b, int offset)
{
    T v;
    // Copied rather than dereferenced, because many offsets, such as 189, are not aligned for
    // their type.
    std::memcpy(&v, b.constData() + offset, sizeof(T));
    return qFromLittleEndian(v);
}
float floatAt(const QByteArray &b, int offset)
{
    // The bits are fetched as an integer so that the byte order is corrected before they are taken
    // as a float.
    const quint32 bits = at<quint32>(b, offset);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}
double doubleAt(const QByteArray &b, int offset)
{
    const quint64 bits = at<quint64>(b, offset);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// Copies the raw memory of the record, so padding added by the compiler would show up in the size
// and the offsets.
QByteArray bytesOf(const AreaRenderState &r) { return QByteArray(reinterpret_cast<const char *>(&r), sizeof r); }

} // namespace

TEST(AreaRenderState, BytesFollowTheWireLayout)
{
    AreaRenderState r;
    r.quality = 2;
    r.indexCount = 8446;
    r.vertexBytes = 65 * 65 * 16;
    r.indexBuffer = 7;
    r.vertexBuffer = 9;
    r.inputCount = 2;
    // The second input is filled rather than the first, so the checks cover the 32-byte spacing of
    // the entries as well as their fields.
    r.inputs[1].texture = 33;
    r.inputs[1].target = AreaSource::kTexture2D;
    r.inputs[1].width = 1920;
    r.inputs[1].height = 1080;
    r.inputs[1].level = 0.75f;
    r.inputs[1].crossfadeWeight = 0.5f;
    r.inputs[1].flipV = 1;
    r.mixerMarker = 1;
    r.opacity = 0.5f;
    r.gamma = 1.5f;
    r.contrast = 2.0f;
    r.blackLevel = 0.125f;
    r.agentId = -3;
    r.outputMaskBuffer = 11;
    r.outputMaskBytes = 480;
    r.inputMaskBytes = 96;
    r.quads[3][3][1] = 0.625;
    r.curvaturePower = 2.5f;

    const QByteArray b = bytesOf(r);
    // The size is odd, so the record can only have this length when it is packed. The assertion
    // also stops the test before a read past the end.
    ASSERT_EQ(b.size(), 553);
    EXPECT_EQ(at<qint32>(b, 0), 2);
    EXPECT_EQ(at<qint32>(b, 4), 8446);
    EXPECT_EQ(at<qint32>(b, 8), 67600);
    EXPECT_EQ(at<quint32>(b, 12), 7u);
    EXPECT_EQ(at<quint32>(b, 16), 9u);
    EXPECT_EQ(at<qint32>(b, 24), 2);
    EXPECT_EQ(at<quint32>(b, 28 + 32 + 0), 33u);
    EXPECT_EQ(at<qint32>(b, 28 + 32 + 4), 0x0DE1);
    EXPECT_EQ(at<qint32>(b, 28 + 32 + 8), 1920);
    EXPECT_EQ(at<qint32>(b, 28 + 32 + 12), 1080);
    EXPECT_EQ(floatAt(b, 28 + 32 + 16), 0.75f);
    EXPECT_EQ(floatAt(b, 28 + 32 + 20), 0.5f);
    EXPECT_EQ(at<qint32>(b, 28 + 32 + 28), 1);
    // The inputs start at 28 and take 32 bytes each, so four of them end at 156, where these two
    // doubles begin with their default of 1.
    EXPECT_EQ(doubleAt(b, 156), 1.0);
    EXPECT_EQ(doubleAt(b, 164), 1.0);
    // The marker is a single byte, which leaves the floats behind it at odd offsets.
    EXPECT_EQ(quint8(b.at(172)), 1);
    EXPECT_EQ(b.mid(173, 16), QByteArray(16, '\0'));
    EXPECT_EQ(floatAt(b, 189), 0.5f);
    EXPECT_EQ(floatAt(b, 193), 1.5f);
    EXPECT_EQ(floatAt(b, 213), 2.0f);
    EXPECT_EQ(floatAt(b, 225), 0.125f);
    EXPECT_EQ(at<qint32>(b, 229), -3);
    EXPECT_EQ(floatAt(b, 237), 1.0f);
    EXPECT_EQ(at<quint32>(b, 241), 11u);
    EXPECT_EQ(at<qint32>(b, 245), 480);
    EXPECT_EQ(at<qint32>(b, 253), 96);
    // Four quads of four points, two doubles per point: [3][3][1] lies at 257 + 15 * 16 + 8 = 505,
    // the last double before offset 513.
    EXPECT_EQ(doubleAt(b, 257 + (3 * 4 + 3) * 16 + 8), 0.625);
    EXPECT_EQ(b.mid(513, 24), QByteArray(24, '\0'));
    // This float and the next were not assigned above, so their defaults are being checked.
    EXPECT_EQ(floatAt(b, 537), 2.0f);
    EXPECT_EQ(floatAt(b, 541), 0.5f);
    EXPECT_EQ(floatAt(b, 545), 2.5f);
    EXPECT_EQ(b.mid(549, 4), QByteArray(4, '\0'));

    // The head of a fresh record, byte for byte.
    const QByteArray fresh = bytesOf(AreaRenderState());
    EXPECT_EQ(fresh.mid(0, 28).toHex(), QByteArray("01000000" "00000000" "00000000" "00000000" "00000000"
                                                   "00000000" "00000000"));
    // Both values are 1.0 as little-endian doubles; the float at 237 is 1.0 too.
    EXPECT_EQ(fresh.mid(156, 16).toHex(), QByteArray("000000000000f03f" "000000000000f03f"));
    EXPECT_EQ(fresh.mid(237, 4).toHex(), QByteArray("0000803f"));
}

// Gamma survives reset() while the other fields checked return to their defaults, so a reused
// record carries the old gamma until someone sets a new one.
TEST(AreaRenderState, ResetKeepsGamma)
{
    AreaRenderState r;
    r.gamma = 2.5f;
    r.opacity = 0.2f;
    r.inputCount = 3;
    r.reset();
    EXPECT_EQ(r.gamma, 2.5f);
    EXPECT_EQ(r.opacity, 1.0f);
    EXPECT_EQ(r.inputCount, 0);
    EXPECT_EQ(r.blendGamma, 2.0f);
}

TEST(SliceLevels, FaderDeckAndMixer)
{
    // The clip's own fade of 0.5 must not change the slice levels; it goes into the level of its
    // input instead.
    FakeSource plain(1, 0.5f);
    FakeDeck deck;
    deck.fade = 0.5f;
    deck.fader = 0.25f;
    FakeDeck whiteDeck = FakeDeck();
    whiteDeck.fader = 0.25f;
    whiteDeck.mode = 1;
    FakeMixer mixer;
    // Mode 0 applies a fader to opacity, mode 1 to the white level, and mode 2 to neither. A
    // deck's fader follows the deck's own mode, not the slice's: the first deck gives an opacity
    // of 0.8 * 0.5 * 0.25 = 0.1 although the slice is in mode 1. A mixer scales both levels, to
    // 0.64 and 0.45. Hiding a slice zeroes its opacity only, and a null source changes nothing.
    struct Case
    {
        const char *name;
        bool hidden;
        float fader;
        int mode;
        const AreaSource *source;
        float opacity, white;
    } cases[] = {
        {"plain", false, 1, 1, &plain, 0.8f, 0.9f},
        {"hidden", true, 1, 0, &plain, 0, 0.9f},
        {"fader on opacity", false, 0.5f, 0, &plain, 0.4f, 0.9f},
        {"fader on white", false, 0.5f, 1, &plain, 0.8f, 0.45f},
        {"fader mode 2 does nothing", false, 0.5f, 2, &plain, 0.8f, 0.9f},
        {"deck on opacity", false, 1, 1, &deck, 0.8f * 0.5f * 0.25f, 0.9f},
        {"deck on white", false, 1, 1, &whiteDeck, 0.8f, 0.9f * 0.25f},
        {"mixer", false, 1, 1, &mixer, 0.8f * 0.8f, 0.9f * 0.5f},
        {"no source", false, 1, 1, nullptr, 0.8f, 0.9f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const kovra::SliceLevels l = effectiveLevels(0.8f, 0.9f, c.hidden, c.fader, c.mode, c.source);
        EXPECT_FLOAT_EQ(l.opacity, c.opacity);
        EXPECT_FLOAT_EQ(l.whiteLevel, c.white);
    }
}

TEST(SliceInputs, PlainSourceGivesOneInput)
{
    FakeSource s(5, 0.7f, {320, 200}, true);
    AreaRenderState r;
    // Leftovers of an earlier, larger source: both the count and the unused entries must be
    // cleared.
    r.inputCount = 3;
    r.inputs[2].texture = 99;
    fillSourceInputs(r, &s);
    ASSERT_EQ(r.inputCount, 1);
    EXPECT_EQ(r.inputs[0].texture, 5u);
    EXPECT_EQ(r.inputs[0].target, AreaSource::kTexture2D);
    EXPECT_EQ(r.inputs[0].width, 320);
    EXPECT_EQ(r.inputs[0].flipV, 1);
    EXPECT_FLOAT_EQ(r.inputs[0].level, 0.7f);
    EXPECT_EQ(r.inputs[2].texture, 0u);
    EXPECT_EQ(r.agentId, 42);
}

// The next clip of a crossfading deck is weighted by its own fade level once.
TEST(SliceInputs, DeckCrossfadeWeightsNextClipOnce)
{
    FakeSource cur(1, 0.5f), nxt(2, 0.5f);
    FakeDeck deck;
    deck.current = &cur;
    deck.next = &nxt;
    deck.fade = 0.8f;
    deck.fader = 0.5f;
    AreaRenderState r;
    fillSourceInputs(r, &deck);
    // The next clip is already set, but without progress it does not take an input.
    EXPECT_EQ(r.inputCount, 1);

    deck.progress = 0.3f;
    fillSourceInputs(r, &deck);
    ASSERT_EQ(r.inputCount, 2);
    // The current clip combines the deck's fade, its fader and the clip's fade: 0.8 * 0.5 * 0.5 =
    // 0.2. The next clip takes the fader and its own fade only, 0.25, and carries the progress as
    // its weight.
    EXPECT_FLOAT_EQ(r.inputs[0].level, 0.8f * 0.5f * 0.5f);
    EXPECT_FLOAT_EQ(r.inputs[0].crossfadeWeight, 0.0f);
    EXPECT_EQ(r.inputs[1].texture, 2u);
    EXPECT_FLOAT_EQ(r.inputs[1].level, 0.5f * 0.5f);
    EXPECT_FLOAT_EQ(r.inputs[1].crossfadeWeight, 0.3f);

    FakeDeck empty;
    fillSourceInputs(r, &empty);
    // A deck without a clip must bring the count left by the previous call down to 0.
    EXPECT_EQ(r.inputCount, 0);
}

TEST(SliceInputs, MixerMarksTwoPlusOne)
{
    FakeSource a1(1, 1), a2(2, 1), b1(3, 1);
    FakeDeck da, db;
    da.current = &a1;
    da.next = &a2;
    da.progress = 0.5f;
    db.current = &b1;
    FakeMixer mixer;
    mixer.a = &da;
    mixer.b = &db;
    AreaRenderState r;
    fillSourceInputs(r, &mixer);
    // Deck A is in a crossfade and takes inputs 0 and 1, so deck B moves to input 2, weighted by
    // the mixer's crossfader. The marker is set for this arrangement.
    ASSERT_EQ(r.inputCount, 3);
    EXPECT_EQ(r.inputs[2].texture, 3u);
    EXPECT_FLOAT_EQ(r.inputs[2].crossfadeWeight, 0.25f);
    EXPECT_EQ(r.mixerMarker, 1);

    da.progress = 0;
    fillSourceInputs(r, &mixer);
    ASSERT_EQ(r.inputCount, 2);
    EXPECT_FLOAT_EQ(r.inputs[1].crossfadeWeight, 0.25f);
    // With one clip per side, B sits at input 1 and the marker has to be cleared again, since the
    // same record is reused.
    EXPECT_EQ(r.mixerMarker, 0);
}

namespace {

// A quad is 12 floats, three per corner, in the order top left, top right, bottom right, bottom
// left. Each is summed as a trapezoid with level top and bottom edges: the mean of both widths
// times the height. For the square below that is (0.5 + 0.5) / 2 * 0.5 = 0.25.
double quadArea(const QByteArray &q)
{
    const float *v = reinterpret_cast<const float *>(q.constData());
    double area = 0;
    for (int i = 0; i + 12 <= q.size() / 4; i += 12) {
        const double top = v[i + 1], bottom = v[i + 7];
        area += ((v[i + 3] - v[i]) + (v[i + 6] - v[i + 9])) / 2 * (bottom - top);
    }
    return area;
}

} // namespace

TEST(MaskQuads, PlainAndInvertedOutlines)
{
    PrimitiveContour square;
    square << QPointF(0.25, 0.25) << QPointF(0.75, 0.25) << QPointF(0.75, 0.75) << QPointF(0.25, 0.75);
    QByteArray q = kovra::tessellateMaskContours({&square});
    // 48 bytes are the 12 floats of exactly one quad, so the reads below stay inside the buffer.
    ASSERT_EQ(q.size(), 48);
    const float *v = reinterpret_cast<const float *>(q.constData());
    EXPECT_FLOAT_EQ(v[0], 0.25f);
    EXPECT_FLOAT_EQ(v[7], 0.75f);
    EXPECT_NEAR(quadArea(q), 0.25, 1e-6);

    PrimitiveContour inv = square;
    inv.flag = 1;
    PrimitiveContour inv2;
    inv2 << QPointF(0.5, 0.5) << QPointF(0.9, 0.5) << QPointF(0.9, 0.9) << QPointF(0.5, 0.9);
    inv2.flag = 1;
    // An outline without points adds nothing, whether mixed with others or passed alone.
    PrimitiveContour empty;
    // The union of both inverted outlines is cut out of the unit square once.
    q = kovra::tessellateMaskContours({&inv, &empty, &inv2});
    // The squares cover 0.25 and 0.16 and share 0.0625, so 0.6525 of the unit square remains.
    // Cutting each out separately would count the shared part twice and leave 0.59.
    EXPECT_NEAR(quadArea(q), 1 - (0.25 + 0.16 - 0.0625), 1e-5);
    EXPECT_TRUE(kovra::tessellateMaskContours({&empty}).isEmpty());
}
