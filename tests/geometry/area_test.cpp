/*
 * Checks slices (Area) and groups through what leaves them: the render record, the mesh, the saved
 * bytes and the reference counts on their sources. SliceTest gives each test a new WorkContext and
 * a Factory with two fixed sources. A typical test changes parameters or corners, runs
 * updateGeometry and then updateMesh, and reads the result; save tests write to a stream pinned to
 * one version and restore a second slice from it. Hand-written records cover the older project
 * layouts. The last two tests let a second thread read a slice under the context's render mutex
 * while the main thread changes it.
 */
#include <gtest/gtest.h>
#include <QDataStream>
#include <QtEndian>
#include <cmath>
#include <cstring>
#include <memory>
#include <atomic>
#include <functional>
#include <thread>
#include <QMutex>
#include <QMutexLocker>
#include "core/datastream.h"
#include "geometry/area.h"
#include "sources/areasource.h"
#include "sources/sourcesfactory.h"
#include "geometry/groupprimitives.h"
#include "geometry/perspectivecorrector.h"
#include "geometry/processor.h"
#include "geometry/vectormask.h"
#include "params/parameter.h"
#include "params/proxyparameter.h"
#include "core/workcontext.h"
#include "homography_testutil.h"

namespace {

// A source whose values are fixed, so the tests can look for them in the render record: 800 x 600,
// fade level 0.75 and agent id 5. The texture name is set per instance.
struct StillSource : AreaSource
{
    explicit StillSource(uint tex) : tex(tex) {}
    int sourceType() const override { return 1; }
    uint texture() const override { return tex; }
    QSize frameSize() const override { return {800, 600}; }
    float fadeLevel() const override { return 0.75f; }
    int agentId() const override { return 5; }
    QString displayName() const override { return QStringLiteral("still"); }
    QString typeName() const override { return QStringLiteral("still"); }
    uint tex;
};

// Knows two sources: fallback is the default, and movie answers to reference 4711. The key hash
// and the lookup mirror each other for movie, so a slice saved with it finds it again on restore.
struct Factory : SourcesFactory
{
    StillSource fallback{0};
    StillSource movie{77};
    AreaSource *defaultSource() override { return &fallback; }
    AreaSource *findSourceByRef(int reference) const override
    {
        return reference == 4711 ? const_cast<StillSource *>(&movie) : nullptr;
    }
    int sourceKeyHash(const AreaSource *s) const override { return s == &movie ? 4711 : 1; }
};

// The factory is declared before the context, so the context, which is handed a pointer to it, is
// destroyed first.
class SliceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registerProcessorPrototype(new PerspectiveCorrector);
        MapPrimitive::initMeshTables(nullptr);
        context = std::make_unique<WorkContext>([](const QString &, const QVariant &v) { return v; });
        context->setSourcesFactory(&factory);
    }
    QByteArray save(const Element &e, int version = 0x20301)
    {
        QByteArray bytes;
        QDataStream out(&bytes, QIODevice::WriteOnly);
        // Without the pin the bytes would depend on the Qt version in use, and comparisons of
        // saved bytes would mean little.
        kovra::pinStreamVersion(out);
        e.save(out);
        Q_UNUSED(version)
        return bytes;
    }
    Factory factory;
    std::unique_ptr<WorkContext> context;
};

// Copies the bytes out because record fields sit at odd offsets such as 189 or 541, where a direct
// read through a pointer would be misaligned. The caller must keep offset + sizeof(T) within the
// array.
template <typename T> T at(const QByteArray &b, int offset)
{
    T v;
    std::memcpy(&v, b.constData() + offset, sizeof(T));
    return qFromLittleEndian(v);
}
// Goes through the integer form so that the byte order is put right before the bits are taken as a
// float.
float floatAt(const QByteArray &b, int offset)
{
    const quint32 bits = at<quint32>(b, offset);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// A deep copy of the record, so changes made to the slice afterwards do not show in it.
QByteArray recordBytes(const Area &a)
{
    return QByteArray(static_cast<const char *>(a.renderState()), int(sizeof(AreaRenderState)));
}

// Geometry first: updateMesh makes the vertices from the grid that updateGeometry computed.
void build(MapPrimitive &p)
{
    p.updateGeometry();
    p.updateMesh();
}

} // namespace

TEST_F(SliceTest, NewSliceDefaults)
{
    // The counter is shared by the whole process, so it is reset here; otherwise the names would
    // depend on which tests ran before.
    Area::setNameCounter(1);
    Area a(context.get(), 4);
    Area b(context.get(), 3);
    EXPECT_EQ(a.name(), "Slice 1");
    EXPECT_EQ(b.name(), "Slice 2");
    EXPECT_EQ(a.kindFlags(), 0x3u);
    EXPECT_EQ(a.objectType(), 1u);
    ASSERT_TRUE(a.perspectiveCorrector());
    // A new slice has its corrector in place from the start, but switched off.
    EXPECT_TRUE(a.perspectiveCorrector()->isBypassed());
    EXPECT_EQ(a.source(), &factory.fallback);
    // The default source is pinned: two slices are bound to it here and its count still equals the
    // fixed value.
    EXPECT_EQ(factory.fallback.referenceCount(), AreaSource::kPinnedReferences);
    QStringList names;
    for (Parameter *p : *a.parameters())
        names << p->name();
    EXPECT_EQ(names, QStringList({"Rectangle input", "Auto perspective", "Auto perspective adjust X",
                                  "Auto perspective adjust Y", "Mesh quality"}));
    // A triangle lists two parameters where the four-cornered slice lists five, and its rectangle
    // input cannot be changed.
    EXPECT_EQ(b.parameters()->size(), 2);
    EXPECT_TRUE(b.sliceParameter("Rectangle input")->isReadOnly());

    // Contrast 0.5 means no change, and the slice renders it so.
    EXPECT_EQ(a.renderRecord().contrast, 0.0f);
    EXPECT_EQ(a.renderRecord().gamma, 1.0f);
    EXPECT_EQ(a.renderRecord().blendGamma, 2.0f);

    // The two "Gamma" parameters answer to different OSC names.
    QStringList gammaOsc;
    // Looks through the full list, because a lookup by name could return one of the two at best.
    for (Parameter *p : a.sliceParameters())
        if (p->name() == "Gamma")
            gammaOsc << p->oscName();
    ASSERT_EQ(gammaOsc.size(), 2);
    EXPECT_NE(gammaOsc[0], gammaOsc[1]);
}

// The record the renderer and the plug-in read, decoded from its bytes at
// the documented offsets, carries the slice's parameter values.
TEST_F(SliceTest, RenderRecordBytesFollowTheParameters)
{
    // Four corners and the movie source, whose values are expected in the source fields further
    // down.
    Area a(context.get(), 4);
    a.setSource(&factory.movie);
    // Some values are converted on their way into the record. The 1/gamma parameters are stored
    // inverted, so 2 becomes 0.5. Contrast and Bright have their neutral point at 0.5, which is
    // stored as 0: contrast 0.7 becomes 2.0 and bright 0.6 becomes 0.2.
    struct
    {
        const char *name;
        double value;
        int offset;
        float expected;
    } table[] = {
        {"Opacity", 0.5, 189, 0.5f},       {"Gamma", 1.5, 193, 1.5f},         {"Red 1/gamma", 2, 197, 0.5f},
        {"Green 1/gamma", 0.5, 201, 2.0f}, {"Blue 1/gamma", 1, 205, 1.0f},    {"Saturation", 3, 209, 3.0f},
        {"Contrast", 0.7, 213, 2.0f},      {"Bright", 0.6, 217, 0.2f},        {"White level", 0.8, 221, 0.8f},
        {"Black level", 0.1, 225, 0.1f},   {"Center offset", 0.3, 541, 0.3f}, {"Curvature\\Power", 1.5, 545, 1.5f},
    };
    for (const auto &row : table)
        a.sliceParameter(row.name)->setValue(row.value);
    // Set by position, since the name "Gamma" in the table above reaches the other parameter, the
    // one stored at offset 193.
    a.sliceParameters().at(12)->setValue(2.5); // blend "Gamma"
    build(a);
    const QByteArray b = recordBytes(a);
    for (const auto &row : table)
        EXPECT_NEAR(floatAt(b, row.offset), row.expected, 1e-6) << row.name;
    EXPECT_FLOAT_EQ(floatAt(b, 537), 2.5f);
    EXPECT_EQ(at<qint32>(b, 0), 1);
    // The strip's index count at the default quality of 16 cells: 2 x 16 x 17 + 2 x 15 = 574.
    EXPECT_EQ(at<qint32>(b, 4), 574);
    // 17 x 17 vertices of 16 bytes, 4624 in all.
    EXPECT_EQ(at<qint32>(b, 8), 17 * 17 * 16);
    EXPECT_EQ(at<qint32>(b, 24), 1);
    // This and the next three checks read what the bound source reports: texture 77, width 800,
    // fade level 0.75 and agent id 5.
    EXPECT_EQ(at<quint32>(b, 28), 77u);
    EXPECT_EQ(at<qint32>(b, 28 + 8), 800);
    EXPECT_FLOAT_EQ(floatAt(b, 28 + 16), 0.75f);
    EXPECT_EQ(at<qint32>(b, 229), 5);
    EXPECT_FLOAT_EQ(floatAt(b, 237), 1.0f);

    // Hiding the slice zeroes its opacity at once.
    a.setHiddenInRender(true);
    emit a.hideInRenderChange();
    // Read with no build in between: opacity does not wait for the next geometry update.
    EXPECT_EQ(floatAt(recordBytes(a), 189), 0.0f);
}

// Follows an output mask from its points to the record. A square of four points becomes one quad,
// which is 4 vertices x 3 floats x 4 bytes = 48 bytes.
TEST_F(SliceTest, MaskQuadsReachTheRecord)
{
    Area a(context.get(), 4);
    auto *mask = new VectorMask(&a, VectorMask::OutputMap);
    for (QPointF p : {QPointF(0.25, 0.25), QPointF(0.75, 0.25), QPointF(0.75, 0.75), QPointF(0.25, 0.75)})
        mask->appendPoint(FigurePoint(p));
    a.outputVectorMasks() << mask;
    // The mask went straight into the slice's list, so the geometry is marked dirty by hand before
    // the build.
    a.invalidateGeometry();
    build(a);
    ASSERT_EQ(a.mappedOutputMasks().size(), 1);
    EXPECT_EQ(a.outputMaskQuads().size(), 48);
    EXPECT_EQ(a.renderRecord().outputMaskBytes, 48);
    // The input side stays empty, which shows that the mask's kind decides where its quads go.
    EXPECT_EQ(a.renderRecord().inputMaskBytes, 0);
    const float *v = reinterpret_cast<const float *>(a.outputMaskQuads().constData());
    EXPECT_FLOAT_EQ(v[0], 0.25f);
}

// Compares the middle of the grid with and without correction. On this trapezoid the straight grid
// puts the centre halfway up, at y = (0.9 + 0.2) / 2 = 0.55. A perspective map keeps it where the
// diagonals cross, at about y = 0.433, far more than the 0.01 asked for.
TEST_F(SliceTest, AutoPerspectiveBendsOnlyFourCorneredSlices)
{
    Area a(context.get(), 4);
    a.setOutputCorners({0.1, 0.9}, {0.9, 0.9}, {0.7, 0.2}, {0.3, 0.2});
    a.applyCornerParameters(false);
    build(a);
    const QPointF straight = a.mesh().at(8, 8);
    a.setPerspectiveEnabled(true);
    EXPECT_FALSE(a.perspectiveCorrector()->isBypassed());
    // The live parameter is the opposite of the bypass state: true means that correction is on.
    EXPECT_EQ(a.perspectiveCorrector()->parameters().at(0)->toBool(), true);
    build(a);
    const QPointF bent = a.mesh().at(8, 8);
    EXPECT_GT(std::fabs(bent.y() - straight.y()), 0.01);
    // Its saved value is the bypass state.
    QByteArray b;
    {
        QDataStream s(&b, QIODevice::WriteOnly);
        kovra::pinStreamVersion(s);
        a.perspectiveCorrector()->parameters().at(0)->save(s);
    }
    // A QVariant in stream form: type 1 (bool) in four bytes, a null flag of 0, then the value 0
    // for not bypassed. The parameter itself reads true at this point, so saving has to invert it.
    EXPECT_EQ(b.toHex(), QByteArray("000000010000"));

    // A triangle has no perspective to correct: the corrector is skipped even when it is switched
    // on.
    Area t(context.get(), 3);
    t.setPerspectiveEnabled(true);
    build(t);
    EXPECT_TRUE(t.perspectiveCorrector()->isSkipped());
}

// Sets a value in each part of the record (name, source, quality, parameters, corrector, mask,
// hidden flag) and checks that a slice built from the bytes carries them.
TEST_F(SliceTest, SaveAndRestoreAtTheCurrentVersion)
{
    Area a(context.get(), 4);
    a.setName("Front wall");
    a.setSource(&factory.movie);
    a.setQualityIndex(2);
    a.sliceParameter("Contrast")->setValue(0.7);
    a.sliceParameter("Center offset")->setValue(0.25);
    a.setPerspectiveEnabled(true);
    auto *mask = new VectorMask(&a, VectorMask::InputMap);
    mask->appendPoint(FigurePoint({0.1, 0.1}));
    mask->appendPoint(FigurePoint({0.9, 0.1}));
    mask->appendPoint(FigurePoint({0.5, 0.9}));
    mask->invertParameter()->setValue(true);
    a.inputVectorMasks() << mask;
    a.setHiddenInRender(true);
    const QByteArray bytes = save(a);
    // Saving takes no reference: the movie still counts the one slice bound to it.
    ASSERT_EQ(factory.movie.referenceCount(), 1);

    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    Area r(context.get(), in, 0x20301);
    EXPECT_EQ(in.status(), QDataStream::Ok);
    // The reader must use up exactly what was written, or whatever follows a slice in a project
    // would be read from the wrong place.
    EXPECT_TRUE(in.atEnd());
    EXPECT_EQ(r.name(), "Front wall");
    // A restored slice keeps its id, unlike a copy, which gets a new one.
    EXPECT_EQ(r.id(), a.id());
    EXPECT_EQ(r.quality(), 2);
    EXPECT_EQ(r.sliceParameter("Mesh quality")->toString(), "High");
    EXPECT_FLOAT_EQ(r.renderRecord().contrast, 2.0f);
    EXPECT_FLOAT_EQ(r.renderRecord().centreOffset, 0.25f);
    EXPECT_EQ(r.source(), &factory.movie);
    // The restored slice is bound like any other and adds its own reference.
    EXPECT_EQ(factory.movie.referenceCount(), 2);
    ASSERT_TRUE(r.perspectiveCorrector());
    EXPECT_FALSE(r.perspectiveCorrector()->isBypassed());
    ASSERT_EQ(r.inputVectorMasks().size(), 1);
    EXPECT_TRUE(r.inputVectorMasks()[0]->isInverted());
    EXPECT_EQ(r.inputVectorMasks()[0]->points.size(), 3);
    EXPECT_TRUE(r.isHiddenInRender());
    // The hidden flag already counts in the record after loading, before any build.
    EXPECT_EQ(r.renderRecord().opacity, 0.0f);
}

// A loaded slice keeps its values plain until something asks for its
// parameters: saving, copying, restoring and the record must not tell the
// two apart, and the parameters made later carry the loaded values.
TEST_F(SliceTest, PlainValuesActLikeMadeParameters)
{
    // Saved order, each off its default.
    const double values[] = {0.6, 1.4, 0.8, 1.2, 2.5, 4.0, 0.7, 0.4, 0.9, 0.1, 2.2, 2.8, 0.3};
    Area a(context.get(), 4);
    // Asking for the saved parameters is what makes them, so this slice stands for the made case
    // and is the yardstick for the plain ones.
    const QList<Parameter *> made = a.savedParameters();
    ASSERT_EQ(made.size(), 13);
    for (int i = 0; i < 13; ++i)
        made[i]->setValue(values[i]);
    a.setPerspectiveEnabled(true);
    a.perspectiveCorrector()->adjustY()->setValue(0.3);
    const QByteArray bytes = save(a);
    // Collects the record fields that the 13 values feed. The order just has to be the same for
    // each slice compared; the last two are swapped against the saved order.
    auto colourFields = [](const Area &s) {
        const AreaRenderState &r = s.renderRecord();
        return QVector<float>{r.opacity,    r.gamma,      r.redInvGamma, r.greenInvGamma, r.blueInvGamma,
                              r.saturation, r.contrast,   r.brightness,  r.whiteLevel,    r.blackLevel,
                              r.blendGamma, r.centreOffset, r.curvaturePower};
    };
    const QVector<float> expected = colourFields(a);

    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    // From here to the loop below nothing may ask plain, copy or over for a parameter, or the test
    // would no longer cover slices that hold plain values.
    Area plain(context.get(), in, 0x20301);
    ASSERT_EQ(in.status(), QDataStream::Ok);
    EXPECT_EQ(colourFields(plain), expected);
    // Byte for byte the same, so opening and saving a project does not change a slice that nobody
    // touched.
    EXPECT_EQ(save(plain), bytes);

    // A copy and a restore over a fresh slice, both without parameters.
    Area copy(plain);
    EXPECT_EQ(colourFields(copy), expected);
    Area over(context.get(), 4);
    QDataStream again(bytes);
    kovra::pinStreamVersion(again);
    over.restore(again, 0x20301, false);
    ASSERT_EQ(again.status(), QDataStream::Ok);
    EXPECT_EQ(colourFields(over), expected);

    // Now the parameters are asked for on the three slices, loaded, copied and restored in place,
    // and compared with the ones made at the start.
    for (Area *s : {&plain, &copy, &over}) {
        PerspectiveCorrector *corrector = s->perspectiveCorrector();
        ASSERT_TRUE(corrector);
        EXPECT_FALSE(corrector->isBypassed());
        EXPECT_EQ(corrector->adjustY()->toDouble(), 0.3);
        // X was never moved and keeps its default of 0.5, while Y carries the loaded 0.3.
        EXPECT_EQ(corrector->adjustX()->toDouble(), 0.5);
        EXPECT_EQ(corrector->adjustY()->minimum(), 0.1);
        EXPECT_FALSE(corrector->bypassParameter()->toBool());
        const QList<Parameter *> late = s->savedParameters();
        ASSERT_EQ(late.size(), 13);
        for (int i = 0; i < 13; ++i) {
            SCOPED_TRACE(late[i]->name().toStdString());
            EXPECT_EQ(late[i]->toDouble(), values[i]);
            // Range and default have to match as well as the value; a parameter made late is not
            // just a holder for the loaded number.
            EXPECT_EQ(late[i]->minimum(), made[i]->minimum());
            EXPECT_EQ(late[i]->maximum(), made[i]->maximum());
            EXPECT_EQ(late[i]->defaultValue(), made[i]->defaultValue());
        }
        // The same list both times: a second request must not make the parameters again.
        EXPECT_EQ(&s->sliceParameters(), &s->sliceParameters());
        EXPECT_EQ(s->sliceParameter("Mesh quality")->toInt(), a.quality());
        // Made late, they still drive the record and the chain.
        s->sliceParameter("Saturation")->setValue(6.0);
        EXPECT_FLOAT_EQ(s->renderRecord().saturation, 6.0f);
        // Turning off the parameter must reach the corrector itself, so the late parameters are
        // wired to it and not only filled in.
        corrector->autoPerspective()->setValue(false);
        EXPECT_TRUE(corrector->isBypassed());
    }
}

// A stored value that is not finite is refused whether the slice keeps its
// values plain or has made its parameters; the rest of the record reads on.
TEST_F(SliceTest, NonFiniteStoredValueKeepsTheDefault)
{
    Area a(context.get(), 4);
    a.sliceParameter("Center offset")->setValue(0.2);
    // A second value off its default, to show that the rest of the record is still read after the
    // bad one is refused.
    a.sliceParameter("Saturation")->setValue(3.0);
    QByteArray bytes = save(a);
    // "Center offset" is saved last: its double is the record's last 8 bytes.
    const double nan = std::nan("");
    quint64 bits;
    std::memcpy(&bits, &nan, 8);
    // QDataStream writes doubles with the high byte first, so the bits are stored in that order
    // over the last 8 bytes.
    qToBigEndian(bits, bytes.data() + bytes.size() - 8);

    for (bool madeFirst : {false, true}) {
        SCOPED_TRACE(madeFirst ? "made" : "plain");
        Area r(context.get(), 4);
        // Asking for the list makes the parameters before the restore, so this round takes the
        // other path through it.
        if (madeFirst)
            r.sliceParameters();
        QDataStream in(bytes);
        kovra::pinStreamVersion(in);
        r.restore(in, 0x20301, false);
        // A refused value is not a stream error: its 8 bytes are read and passed over, and the
        // status stays Ok.
        EXPECT_EQ(in.status(), QDataStream::Ok);
        EXPECT_TRUE(in.atEnd());
        // Neither the NaN nor the 0.2 set on the saved slice, but the default of a new one.
        EXPECT_FLOAT_EQ(r.renderRecord().centreOffset, 0.5f);
        EXPECT_FLOAT_EQ(r.renderRecord().saturation, 3.0f);
        EXPECT_EQ(r.sliceParameter("Center offset")->toDouble(), 0.5);
    }
}

// The record's winding flag follows the corners at once, so a record taken
// before the first frame equals one taken after it.
TEST_F(SliceTest, SavedWindingFollowsTheCornersBeforeAnyFrame)
{
    // Mirroring x to 1 - x reverses the direction in which the corners run, so a clockwise outline
    // turns counterclockwise. Triangles are tried too, as they have a corner fewer.
    struct Case
    {
        int corners;
        bool mirrored;
    };
    for (const Case c : {Case{4, false}, Case{4, true}, Case{3, false}, Case{3, true}}) {
        SCOPED_TRACE(testing::Message() << c.corners << " corners, mirrored " << c.mirrored);
        Area a(context.get(), c.corners);
        build(a);
        if (c.mirrored) {
            QPolygonF m = a.outputCorners();
            for (QPointF &p : m)
                p.setX(1 - p.x());
            // The setter takes four corners; for a triangle this adds a fourth point at (0, 0) so
            // that m[3] exists.
            m.resize(4);
            a.setOutputCorners(m[0], m[1], m[2], m[3]);
        }
        // Saved after the corners moved but before a build. The same save after the build must
        // give equal bytes, so the flag cannot wait for updateGeometry.
        const QByteArray early = save(a);
        build(a);
        EXPECT_EQ(a.isClockwise(), !c.mirrored);
        EXPECT_EQ(save(a), early);
        QDataStream in(early);
        kovra::pinStreamVersion(in);
        Area r(context.get(), in, 0x20301);
        // The restored slice knows its winding without a build as well.
        EXPECT_EQ(r.isClockwise(), !c.mirrored);
    }
}

TEST_F(SliceTest, UnknownSourceRestoresWithTheDefault)
{
    Area a(context.get(), 4);
    a.setSource(&factory.movie);
    QByteArray bytes = save(a);
    factory.movie.tex = 0;
    Factory other;
    context->setSourcesFactory(&other);
    // The saved reference names no source this factory knows.
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    // Finds no source for any reference, so the saved 4711 leads nowhere and the slice has to fall
    // back to this factory's default.
    struct NoneFactory : Factory
    {
        AreaSource *findSourceByRef(int) const override { return nullptr; }
    } none;
    context->setSourcesFactory(&none);
    // Declared after the factory, so the slice is destroyed first and its source still exists when
    // it lets go of it.
    Area r(context.get(), in, 0x20301);
    EXPECT_EQ(r.source(), &none.fallback);
    // The local factory ends with this test while the context lives on in the fixture, so the
    // context is given back the fixture's own.
    context->setSourcesFactory(&factory);
}

TEST(GroupPrimitivesTest, NamesKindsAndMesh)
{
    // This test runs without the SliceTest fixture and has to set up the mesh tables itself.
    MapPrimitive::initMeshTables(nullptr);
    WorkContext context([](const QString &, const QVariant &v) { return v; });
    GroupPrimitives::setNameCounter(1);
    GroupPrimitives g(&context);
    GroupPrimitives h(&context);
    EXPECT_EQ(g.name(), "Group 1");
    EXPECT_EQ(h.name(), "Group 2");
    EXPECT_EQ(g.kindFlags(), 0x11u);
    EXPECT_EQ(g.objectType(), 6u);
    // A group has no parameter list at all: null, not an empty list, so callers have to test for
    // it.
    EXPECT_EQ(g.parameters(), nullptr);

    // A rebuilt group clears its mesh mark; a new geometry marks it again.
    g.updateGeometry();
    g.updateMesh();
    EXPECT_FALSE(g.isMeshDirty());
    // Groups use a grid of 16 cells, the same as a slice at its default quality.
    EXPECT_EQ(g.meshRecord().vertexBytes, 17 * 17 * 16);
    // updateGeometry reports whether it rebuilt something; with the corners unchanged it returns
    // false and leaves the mesh mark alone.
    EXPECT_FALSE(g.updateGeometry());
    g.setOutputCorners({0, 2}, {2, 2}, {2, 0}, {0, 0});
    g.applyCornerParameters(false);
    g.updateGeometry();
    EXPECT_TRUE(g.isMeshDirty());
    g.updateMesh();
    EXPECT_FALSE(g.isMeshDirty());
    // Vertices are 16 bytes, or four floats, and run row by row from the bottom, so vertex 16
    // starts at float 64.
    const float *v = reinterpret_cast<const float *>(g.vertexData().constData());
    EXPECT_FLOAT_EQ(v[16 * 4], 2.0f); // row 0, column 16: corner P2 at x = 2

    // A restored group is a group again and saves the primitive record.
    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        g.save(out);
    }
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    GroupPrimitives r(&context, in, 0x20301);
    EXPECT_EQ(r.kindFlags(), 0x11u);
    EXPECT_EQ(r.objectType(), 6u);
    EXPECT_EQ(r.name(), "Group 1");
    EXPECT_TRUE(in.atEnd());
}

namespace {

void putLe32(QByteArray &b, int offset, qint32 v) { qToLittleEndian<qint32>(v, b.data() + offset); }
// Moves the bits through an integer so that the byte order can be fixed on any platform.
void putLeDouble(QByteArray &b, int offset, double d)
{
    quint64 bits;
    std::memcpy(&bits, &d, 8);
    qToLittleEndian<quint64>(bits, b.data() + offset);
}

// Writes a processor chain as a project holds it, with a perspective corrector as its one entry.
// Both blocks start with their own size in bytes. The first value after the name is the bypass
// state, hence the negation, followed by the two adjustments at their default of 0.5.
void writeChain(QDataStream &s, bool perspectiveOn)
{
    QByteArray h(8, '\0');
    putLe32(h, 0, 8);
    putLe32(h, 4, 1);
    s << h;
    QByteArray p(16, '\0');
    putLe32(p, 0, 16);
    putLe32(p, 4, 3);
    s << p << QString("PERSPCORR") << QVariant(!perspectiveOn) << QVariant(0.5) << QVariant(0.5);
}

// Writes a mask: the number of points, the points as byte arrays, the invert flag and one last
// value. That last place changed its meaning between versions, from a number for edge smoothing to
// a flag for absolute coordinates, so a reader has to know the version to take it correctly.
void writeTriangleMask(QDataStream &s, bool invert, bool oldLayout)
{
    s << qint32(3);
    for (QPointF pt : {QPointF(0.1, 0.1), QPointF(0.9, 0.1), QPointF(0.5, 0.9)})
        s << FigurePoint(pt).toBytes();
    s << QVariant(invert);
    if (oldLayout)
        s << QVariant(0.0); // "Edge smooth"
    else
        s << QVariant(false); // "Absolute coordinates"
}

// The slice's own header in the newer layouts: its size first, then quality, flags, the numbers of
// output and input masks, the source reference and the target size. Bytes not set here stay zero.
QByteArray header2(int quality, bool hidden, int outputs, int inputs, int sourceRef)
{
    QByteArray h(44, '\0');
    putLe32(h, 0, 44);
    putLe32(h, 4, 3);
    putLe32(h, 8, quality);
    putLe32(h, 12, hidden ? 4 : 0);
    putLe32(h, 16, outputs);
    putLe32(h, 20, inputs);
    putLe32(h, 32, sourceRef);
    putLe32(h, 36, 1920);
    putLe32(h, 40, 1080);
    return h;
}

// No two corners share an x or a y, so a swapped corner or coordinate would show when the restored
// outline is compared.
const QPolygonF kOut({{0.1, 0.9}, {0.9, 0.95}, {0.8, 0.1}, {0.2, 0.05}});
const QPolygonF kIn({{0, 1}, {1, 1}, {1, 0}, {0, 0}});

} // namespace

// Slice records of every project version the format went through restore to
// the parameters they were saved with.
TEST_F(SliceTest, RecordsOfEveryProjectVersion)
{
    // One row per layout, plus two rows that store contrast at its neutral 0.5 and expect 0 in the
    // record instead of 2.0.
    struct Case
    {
        const char *name;
        int version;
        double contrast = 0.7; // saved "Contrast"
        float renderContrast = 2.0f;
    } cases[] = {{"old slice header", 0x20002},
                 {"old primitive header", 0x20003},
                 {"old primitive header with tree links", 0x20100},
                 {"element header, masks with edge smooth", 0x20200},
                 {"absolute mask coordinates", 0x20301},
                 // 0.5 is the parameter's own value: no change, as on a new slice.
                 {"old slice header, contrast no change", 0x20002, 0.5, 0.0f},
                 {"contrast no change", 0x20301, 0.5, 0.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray bytes;
        QDataStream s(&bytes, QIODevice::WriteOnly);
        kovra::pinStreamVersion(s);
        const bool oldMasks = c.version <= 0x20200;
        // Three layouts are written below: one fixed block up to kMaxOldVersion, a 24-byte
        // primitive header with name and corners before 0x20200, and from there on the form that
        // MapPrimitive::save writes today.
        if (c.version <= Area::kMaxOldVersion) {
            QByteArray h(168, '\0');
            putLe32(h, 8, 5); // clamped to High
            putLe32(h, 12, 1 | 16);
            // The input corners fill bytes 16 to 79 and the output corners 80 to 143, each corner
            // as two doubles: output corner 1 starts at 80 + 16 = 96.
            for (int i = 0; i < 4; ++i) {
                putLeDouble(h, 16 + 16 * i, kIn[i].x());
                putLeDouble(h, 24 + 16 * i, kIn[i].y());
                putLeDouble(h, 80 + 16 * i, kOut[i].x());
                putLeDouble(h, 88 + 16 * i, kOut[i].y());
            }
            putLe32(h, 144, 1);
            putLe32(h, 160, 4711);
            // In this layout the target size follows the header as a value of its own; header2
            // carries it inside.
            s << h << QSize(1920, 1080);
            writeTriangleMask(s, true, true);
            writeChain(s, true);
            // Ten values; the newer layouts have thirteen. The three missing ones must come out at
            // the defaults of a new slice.
            for (double v : {0.5, 1.5, 1.0, 1.0, 1.0, 2.0, c.contrast, 0.5, 1.0, 0.0})
                s << QVariant(v);
        } else {
            if (c.version < 0x20200) {
                QByteArray h(24, '\0');
                putLe32(h, 0, 24);
                putLe32(h, 4, 900 + c.version % 16);
                qToLittleEndian<quint16>(1, h.data() + 10);
                putLe32(h, 12, 1 | 16);
                putLe32(h, 16, 4);
                putLe32(h, 20, 9000);
                s << h << QString("Old slice") << kIn << kOut;
                writeChain(s, true);
                // Records from 0x20100 on also carry links to other elements. They are left empty
                // here, but a reader that does not expect them would take them for the slice
                // header.
                if (c.version >= 0x20100)
                    s << qint32(-1) << QList<qint32>() << qint32(0);
            } else {
                // Uses the current code to write the primitive part, so both versions that reach
                // this branch depend on that part having the same form.
                Area proto(context.get(), 4);
                proto.setName("Old slice");
                proto.setOutputPolygon(kOut);
                proto.setRectangleInput(true);
                proto.setLocked(true);
                proto.setPerspectiveEnabled(true);
                proto.setQualityIndex(2);
                // The primitive part only: the slice part follows by hand.
                proto.MapPrimitive::save(s);
            }
            s << header2(2, false, 1, 0, 4711);
            writeTriangleMask(s, true, oldMasks);
            for (double v : {0.5, 1.5, 1.0, 1.0, 1.0, 2.0, c.contrast, 0.5, 1.0, 0.0, 2.5, 1.5, 0.25})
                s << QVariant(v);
        }
        // Follows the slice directly. Reading it back intact shows that the restore consumed
        // neither too few nor too many bytes for that version.
        s << qint32(0x5EC0DE); // the next record

        QDataStream in(bytes);
        kovra::pinStreamVersion(in);
        Area r(context.get(), in, c.version);
        EXPECT_EQ(in.status(), QDataStream::Ok);
        qint32 next = 0;
        in >> next;
        EXPECT_EQ(next, 0x5EC0DE);
        EXPECT_EQ(r.cornerCount(), 4);
        EXPECT_EQ(r.outputCorners(), kOut);
        // The old header stored 5, the others 2; both have to end up as 2.
        EXPECT_EQ(r.quality(), 2);
        // The number the slice uses and the parameter shown for it must agree after loading.
        EXPECT_EQ(r.sliceParameter("Mesh quality")->toInt(), r.quality());
        EXPECT_TRUE(r.isRectangleInput());
        EXPECT_TRUE(r.sliceParameter("Rectangle input")->toBool());
        EXPECT_TRUE(r.isLocked());
        EXPECT_EQ(r.source(), &factory.movie);
        EXPECT_EQ(r.targetSize(), QSize(1920, 1080));
        ASSERT_TRUE(r.perspectiveCorrector());
        EXPECT_FALSE(r.perspectiveCorrector()->isBypassed());
        ASSERT_EQ(r.outputVectorMasks().size(), 1);
        EXPECT_TRUE(r.outputVectorMasks()[0]->isInverted());
        EXPECT_EQ(r.outputVectorMasks()[0]->size(), 3);
        const AreaRenderState &rec = r.renderRecord();
        EXPECT_FLOAT_EQ(rec.opacity, 0.5f);
        EXPECT_FLOAT_EQ(rec.gamma, 1.5f);
        EXPECT_FLOAT_EQ(rec.saturation, 2.0f);
        // 0.7 gives 2.0 and 0.5 gives 0, in the old layouts as in the new.
        EXPECT_FLOAT_EQ(rec.contrast, c.renderContrast);
        EXPECT_FLOAT_EQ(rec.brightness, 0.0f);
        // The blend and curve values arrive from the newer layouts, while the old block leaves
        // them at their defaults.
        if (c.version <= Area::kMaxOldVersion) {
            EXPECT_FLOAT_EQ(rec.blendGamma, 2.0f); // not in the old record
            EXPECT_FLOAT_EQ(rec.centreOffset, 0.5f);
        } else {
            EXPECT_FLOAT_EQ(rec.blendGamma, 2.5f);
            EXPECT_FLOAT_EQ(rec.curvaturePower, 1.5f);
            EXPECT_FLOAT_EQ(rec.centreOffset, 0.25f);
        }
    }
}

// A mask's points are normally relative to its owner's outline. Here that is a square of side 2
// with a corner at the origin, so the relative point (0.25, 0.5) becomes (0.5, 1.0) once the mask
// is absolute.
TEST_F(SliceTest, AbsoluteMaskKeepsItsPlaceThroughSaveAndRestore)
{
    Area a(context.get(), 4);
    a.setOutputCorners({0, 2}, {2, 2}, {2, 0}, {0, 0});
    a.applyCornerParameters(false);
    VectorMask m(&a, VectorMask::OutputMap);
    FigurePoint p({0.25, 0.5}, FigurePoint::Bezier);
    p.setInHandle({0.2, 0.5});
    p.setOutHandle({0.3, 0.5});
    m.appendPoint(p);
    m.appendPoint(FigurePoint({0.75, 0.5}));
    m.absoluteParameter()->setValue(true);
    EXPECT_EQ(m.at(0), QPointF(0.5, 1.0));
    // The handle keeps its distance of 0.05 and is not stretched to 0.1 with the square: it is
    // shifted by as much as its point.
    EXPECT_NEAR(m.points[0].outX - m.points[0].x, 0.05, 1e-9); // handles move with the point

    QByteArray bytes;
    {
        QDataStream out(&bytes, QIODevice::WriteOnly);
        kovra::pinStreamVersion(out);
        m.save(out);
    }
    EXPECT_EQ(m.at(0), QPointF(0.5, 1.0)); // saving leaves the absolute points
    // Stored relative to the owner.
    FigurePoint stored;
    // Skips the point count (4 bytes) and the length of the first byte array (4 bytes) to reach
    // the 64 bytes of the first point.
    ASSERT_TRUE(FigurePoint::fromBytes(bytes.mid(8, 64), &stored));
    EXPECT_NEAR(stored.x, 0.25, 1e-6);

    VectorMask r(&a, VectorMask::OutputMap);
    QDataStream in(bytes);
    kovra::pinStreamVersion(in);
    r.restore(in, 0x20301);
    EXPECT_TRUE(r.isAbsolute());
    EXPECT_NEAR(r.at(0).x(), 0.5, 1e-6);
    EXPECT_NEAR(r.at(0).y(), 1.0, 1e-6);
    // Back to relative coordinates: the second point returns to the 0.75 it was given, so the
    // round trip loses nothing.
    r.absoluteParameter()->setValue(false);
    EXPECT_NEAR(r.at(1).x(), 0.75, 1e-6);

    // Before absolute coordinates existed, that place held "Edge smooth".
    VectorMask old(&a, VectorMask::OutputMap);
    QDataStream in2(bytes);
    kovra::pinStreamVersion(in2);
    // The same bytes read as an older version: the last value is not taken as the absolute flag,
    // and the points stay relative as stored.
    old.restore(in2, 0x20200);
    EXPECT_FALSE(old.isAbsolute());
    EXPECT_NEAR(old.at(0).x(), 0.25, 1e-6);
}

TEST_F(SliceTest, CopyTakesSourceMasksAndValues)
{
    Area a(context.get(), 4);
    a.setSource(&factory.movie);
    a.sliceParameter("Saturation")->setValue(4.0);
    a.setPerspectiveEnabled(true);
    a.outputVectorMasks() << new VectorMask(&a, VectorMask::OutputMap);
    a.outputVectorMasks()[0]->appendPoint(FigurePoint({0.5, 0.5}));
    Area b(a);
    // A copy is an element of its own and needs its own id, since elements are looked up by it.
    EXPECT_NE(b.id(), a.id());
    EXPECT_EQ(b.source(), &factory.movie);
    EXPECT_EQ(factory.movie.referenceCount(), 2);
    EXPECT_FLOAT_EQ(b.renderRecord().saturation, 4.0f);
    EXPECT_EQ(b.sliceParameter("Saturation")->toDouble(), 4.0);
    ASSERT_TRUE(b.perspectiveCorrector());
    // Sharing one corrector would let a change on one slice bend the other, so the copy has its
    // own with the same state.
    EXPECT_NE(b.perspectiveCorrector(), a.perspectiveCorrector());
    EXPECT_FALSE(b.perspectiveCorrector()->isBypassed());
    ASSERT_EQ(b.outputVectorMasks().size(), 1);
    // The copied mask has to name the copy as its owner, because its points are placed relative to
    // the owner's outline.
    EXPECT_EQ(b.outputVectorMasks()[0]->owner(), &b);
    EXPECT_EQ(b.sliceNumber(), -1);
}

// The slice wires its outline into the corrector: its grid is the
// homography of its trapezoid outline, whatever the mesh quality.
TEST_F(SliceTest, SliceGridIsTheHomographyOfItsOutline)
{
    const QPointF out[4] = {{0.1, 0.9}, {0.9, 0.9}, {0.7, 0.2}, {0.3, 0.2}};
    const QPointF unit[4] = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
    // Worked out separately from the corrector. The corners are listed in the same order in both
    // arrays: left top, right top, right bottom, left bottom.
    const geometrytest::Homography h(unit, out);
    for (int quality : {0, 1, 2}) {
        SCOPED_TRACE(quality);
        Area a(context.get(), 4);
        a.setOutputCorners(out[0], out[1], out[2], out[3]);
        a.applyCornerParameters(false);
        a.setQualityIndex(quality);
        a.setPerspectiveEnabled(true);
        // The geometry step is enough here, as the test reads the grid and not the vertices made
        // from it.
        ASSERT_TRUE(a.updateGeometry());
        const int n = MapPrimitive::gridSize(quality);
        double worst = 0;
        for (int r = 0; r <= n; ++r)
            for (int c = 0; c <= n; ++c) {
                // Column c gives x and row r gives y, with row 0 at the bottom: for n = 16, row 8
                // and column 8 are the middle of the unit square.
                const QPointF want = h.map(double(c) / n, double(r) / n), got = a.mesh().at(r, c);
                worst = std::max({worst, std::fabs(got.x() - want.x()), std::fabs(got.y() - want.y())});
            }
        EXPECT_LE(worst, 1e-9);
    }

    // A concave outline keeps the straight grid.
    Area dart(context.get(), 4);
    // The second corner lies inside the line from (0, 1) to (1, 0), which makes the outline
    // concave.
    dart.setOutputCorners({0, 1}, {0.3, 0.3}, {1, 0}, {0, 0});
    dart.applyCornerParameters(false);
    dart.setPerspectiveEnabled(true);
    dart.updateGeometry();
    EXPECT_TRUE(dart.perspectiveCorrector()->isSkipped());
    const QPointF mid = dart.mesh().at(8, 8);
    // The straight grid joins the midpoints of the two sides: (0, 0.5) on the left and (0.65,
    // 0.15) on the right put the centre at (0.325, 0.325).
    const QPointF left = QPointF(0, 0) + (QPointF(0, 1) - QPointF(0, 0)) * 0.5;
    const QPointF right = QPointF(1, 0) + (QPointF(0.3, 0.3) - QPointF(1, 0)) * 0.5;
    EXPECT_NEAR(mid.x(), (left.x() + right.x()) / 2, 1e-12);
    EXPECT_NEAR(mid.y(), (left.y() + right.y()) / 2, 1e-12);
}

// Adds a switched-on corrector to a group's chain by hand, with the trapezoid that does bend a
// slice. It has to be skipped because of the kind of shape, not because of the outline.
TEST_F(SliceTest, NonSliceShapesAreNeverCorrected)
{
    GroupPrimitives g(context.get());
    auto *corrector = new PerspectiveCorrector;
    corrector->bypassParameter()->setValue(false);
    static_cast<Computer *>(g.chain())->addProcessor(corrector);
    g.setOutputCorners({0.1, 0.9}, {0.9, 0.9}, {0.7, 0.2}, {0.3, 0.2});
    g.applyCornerParameters(false);
    g.updateGeometry();
    EXPECT_TRUE(corrector->isSkipped());
}

TEST_F(SliceTest, SourceBindingCountsReferences)
{
    // Declared before the slices, so it is still there when they release it.
    StillSource other(9);
    Area a(context.get(), 4);
    a.setSource(&factory.movie);
    EXPECT_EQ(factory.movie.referenceCount(), 1);
    EXPECT_TRUE(factory.movie.slices().contains(&a));
    // Binding a new source lets go of the old one: its count drops to 0 and the slice leaves its
    // list.
    a.setSource(&other);
    EXPECT_EQ(factory.movie.referenceCount(), 0);
    EXPECT_FALSE(factory.movie.slices().contains(&a));
    EXPECT_EQ(other.referenceCount(), 1);
    // A source that removes itself leaves the slice on the default source.
    emit other.selfRemove();
    EXPECT_EQ(a.source(), &factory.fallback);
    EXPECT_EQ(other.referenceCount(), 0);
    {
        // In a scope of its own, so that its destructor runs before the last check and gives the
        // reference back.
        Area b(context.get(), 4);
        b.setSource(&other);
        EXPECT_EQ(other.referenceCount(), 1);
    }
    EXPECT_EQ(other.referenceCount(), 0);
}

namespace {

// Hands out ids in sequence and finds elements by id. It does not own them, and an unknown id
// gives null. Raising keeps the counter above ids already in use: with the counter at 3, raising
// to 7 makes the next id 8, while raising to 1 changes nothing.
struct Directory : ElementDirectory
{
    int counter = 1;
    QHash<int, Element *> elements;
    int takeElementId() override { return counter++; }
    void raiseElementCounter(int id) override { counter = qMax(counter, id + 1); }
    Element *element(int id) const override { return elements.value(id); }
};

} // namespace

// Members keep their corners in the group's unit square: moving the group
// moves them, through nested groups too.
TEST_F(SliceTest, GroupsFrameTheirMembers)
{
    Directory dir;
    // Set before the elements are made, as parent and child links are ids resolved through the
    // directory.
    context->setElementDirectory(&dir);
    {
        GroupPrimitives outer(context.get());
        GroupPrimitives inner(context.get());
        Area slice(context.get(), 4);
        for (Element *e : std::initializer_list<Element *>{&outer, &inner, &slice})
            dir.elements.insert(e->id(), e);
        // A link has two ends, the parent id in the child and the id list in the group, and both
        // are set.
        inner.setParentId(outer.id());
        outer.children() = {inner.id()};
        slice.setParentId(inner.id());
        inner.children() = {slice.id()};
        inner.setOutputCorners({0, 0.5}, {0.5, 0.5}, {0.5, 0}, {0, 0});
        inner.applyCornerParameters(false);
        // Built from the outside in, since a member's corners are placed in the frame of its
        // parent.
        build(outer);
        build(inner);
        build(slice);
        // The slice fills the inner group, which takes the lower left quarter of the outer one, so
        // its right bottom corner is at (0.5, 0).
        EXPECT_EQ(slice.mesh().at(0, 16), QPointF(0.5, 0));

        outer.setOutputCorners({0, 4}, {4, 4}, {4, 0}, {0, 0});
        outer.applyCornerParameters(false);
        // The outer group's move has to pass through the inner group and mark the slice dirty, or
        // the slice would keep its old place.
        EXPECT_TRUE(slice.isGeometryDirty());
        build(outer);
        build(inner);
        build(slice);
        // The outer group is now 4 wide, so the same corner moves to 4 x 0.5 = 2.
        EXPECT_EQ(slice.mesh().at(0, 16), QPointF(2, 0));
        EXPECT_EQ(slice.mesh().at(16, 16), QPointF(2, 2));
        // Hiding the outer group hides the slice in the output.
        outer.setHiddenInRender(true);
        slice.updateOpacity();
        EXPECT_EQ(slice.renderRecord().opacity, 0.0f);
        // Emptied while the elements still exist, so a lookup during their destruction cannot
        // return one that is already gone.
        dir.elements.clear();
    }
    // The directory is a local that ends here, and the fixture's context outlives it.
    context->setElementDirectory(nullptr);
}

// The clock thread reads a loaded slice's render record under the render
// mutex (the source inputs, opacity and white level of every slice, every
// frame) while the main thread makes the slice's parameters on first use and
// changes one. Each round restores a slice from its saved record, starts a
// reader and asks for the parameters while it reads: the reader only ever
// sees the loaded opacity or the one set afterwards.
TEST_F(SliceTest, ClockThreadReadsTheRecordWhileParametersAreMade)
{
    QByteArray bytes;
    {
        Area a(context.get(), 4);
        a.sliceParameter("Opacity")->setValue(0.4);
        a.sliceParameter("White level")->setValue(0.8);
        bytes = save(a);
    }
    QMutex *renderMutex = context->renderMutex();
    // A slice makes its parameters once, so each round needs a fresh one; the many rounds give the
    // two threads a chance to meet at different moments.
    for (int round = 0; round < 2000; ++round) {
        QDataStream in(bytes);
        kovra::pinStreamVersion(in);
        Area slice(context.get(), in, 0x20301);
        ASSERT_EQ(in.status(), QDataStream::Ok);
        const float loaded = slice.renderRecord().opacity;
        // Must be above 0: the value set later is half of it, and the two have to differ to be
        // told apart.
        ASSERT_GT(loaded, 0.0f);

        std::atomic<int> reads{0};
        std::atomic<bool> stop{false};
        std::atomic<int> strange{0};
        // No opacity is negative, so until it is set the reader accepts the loaded value alone. It
        // is a plain float because both threads touch it under the mutex while the reader runs.
        float later = -1.0f;
        std::thread clock([&] {
            while (!stop.load()) {
                QMutexLocker lock(renderMutex);
                slice.updateSourceInputs();
                const float seen = slice.renderRecord().opacity;
                if (seen != loaded && seen != later)
                    ++strange;
                ++reads;
            }
        });
        // Waits for the first read, so the parameters are made while the reader is at work and not
        // before it has started.
        while (reads.load() == 0)
            std::this_thread::yield();
        const QList<Parameter *> &made = slice.sliceParameters();
        ASSERT_EQ(made.size(), 15);
        {
            // The new value is announced to the reader before the parameter changes. In the other
            // order the reader could see 0.2 while later is still -1 and count it as strange.
            QMutexLocker lock(renderMutex);
            later = loaded * 0.5f;
        }
        // Called without holding the mutex here. 0.2 is half of the loaded 0.4, the value just
        // announced.
        slice.sliceParameter("Opacity")->setValue(0.2);
        const int before = reads.load();
        // Waits for two more reads: one may have been under way already, but the second begins
        // after the change.
        while (reads.load() < before + 2)
            std::this_thread::yield();
        stop = true;
        clock.join();
        ASSERT_EQ(strange.load(), 0) << "round " << round;
        ASSERT_FLOAT_EQ(slice.renderRecord().opacity, later) << "round " << round;
    }
}

// The output window draws the current shape's outline and corner markers
// from a copy of its corners taken on the clock thread under the render
// mutex, while the main thread moves the corners (the properties panel, OSC,
// a tool). Each way of moving them runs against a reader copying them as the
// overlay does: every copy holds four corners inside the unit square.
TEST_F(SliceTest, ClockThreadCopiesCornersWhileTheyMove)
{
    struct Mover
    {
        const char *name;
        std::function<void(Area &, double)> move;
    };
    const Mover movers[] = {
        {"corner parameter", [](Area &a, double v) { a.outputCornerParameters().at(2)->setNormalizedValue(v); }},
        {"all corners", [](Area &a, double v) { a.setOutputCorners({0, 0}, {v, 0}, {v, v}, {0, v}); }},
        {"polygon", [](Area &a, double v) { a.setOutputPolygon(QVector<QPointF>{{0, 0}, {v, 0}, {v, 1}, {0, 1}}); }},
    };
    QMutex *renderMutex = context->renderMutex();
    // Each way of moving the corners gets its own slice and reader, so a failure names the one
    // that caused it.
    for (const Mover &mover : movers) {
        SCOPED_TRACE(mover.name);
        Area slice(context.get(), 4);
        std::atomic<bool> stop{false};
        std::atomic<int> copies{0}, strange{0};
        std::thread clock([&] {
            while (!stop.load()) {
                // Taken anew for each copy, so the main thread gets its turn between two copies.
                QMutexLocker lock(renderMutex);
                const QPolygonF outline = slice.outputPolygon();
                if (outline.size() != 4)
                    ++strange;
                // The test is written as a negated "inside", so a NaN, which fails every
                // comparison, counts as strange too.
                for (const QPointF &p : outline)
                    if (!(p.x() >= 0 && p.x() <= 1 && p.y() >= 0 && p.y() <= 1))
                        ++strange;
                ++copies;
            }
        });
        // Sweeps v from 0.25 to 0.745 thirty times; the corners the movers set stay inside the
        // unit square throughout.
        for (int i = 0; i < 3000; ++i)
            mover.move(slice, 0.25 + (i % 100) / 200.0);
        // Makes sure that the reader has copied the outline at least twice before it is stopped,
        // even if its thread started late.
        while (copies.load() < 2)
            std::this_thread::yield();
        stop = true;
        clock.join();
        EXPECT_EQ(strange.load(), 0);
    }
}
