/*
 * Checks the binary scene message without a renderer. Each scene test fills an AgentProjectRig
 * with slices and agent sources, lets sceneOf serialize it, and compares the JSON that decodeScene
 * returns with the slices themselves. The cases cover when no scene is produced, how records point
 * into the shared array list, what the outline arrays hold and which damaged messages the decoder
 * refuses. The last test needs no scene and checks only the picture scale.
 */
#include "agentscenetestsupport.h"

#include "geometry/area.h"
#include "geometry/imagemask.h"
#include "geometry/vectormask.h"
#include "outputs/agentscene.h"
#include "outputs/agentscontroller.h"
#include "project/project.h"
#include "sources/defaultsource.h"
#include "sources/sourcesfactory.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kovra::test;

namespace {

// Picks the reference agent from the rig's sources and serializes against it; an empty result
// means there was nothing to describe. The optional lives in this function, so the pointer into it
// is good only for the call below. No renderer is set, which is why these scenes carry no slice
// pictures.
QByteArray sceneOf(AgentProjectRig &rig)
{
    const auto reference = AgentsController::referenceAgent(rig.project.get(), rig.factory.get());
    AgentSceneInput input;
    input.project = rig.project.get();
    input.context = rig.context.get();
    input.reference = reference ? &*reference : nullptr;
    QByteArray out;
    serializeScene(input, out);
    return out;
}

// The side length identifies the picture later: its mask array in the scene holds size * size
// bytes, so a size of 8 gives 64.
QString writeMaskPicture(const QTemporaryDir &dir, const QString &name, int size)
{
    QImage image(size, size, QImage::Format_RGB32);
    image.fill(QColor(200, 100, 50));
    const QString path = dir.filePath(name);
    image.save(path);
    return path;
}

// A square vector mask over the middle of the slice's unit square.
void addSquareMask(Area *slice, VectorMask::Kind map, double from, double to)
{
    auto *mask = new VectorMask(slice, map);
    for (QPointF p : {QPointF(from, from), QPointF(to, from), QPointF(to, to), QPointF(from, to)})
        mask->appendPoint(FigurePoint(p));
    (map == VectorMask::OutputMap ? slice->outputVectorMasks() : slice->inputVectorMasks()) << mask;
    // Appending to the list does not by itself refresh what was computed from it: the geometry is
    // marked stale, recomputed, and then the mesh is rebuilt from it.
    slice->invalidateGeometry();
    slice->updateGeometry();
    slice->updateMesh();
}

// Lower-case hex, the form in which the decoder reports an array's digest, so the two strings
// compare directly.
QString md5(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

} // namespace

// A scene needs both a live agent and at least one slice; each is withheld in turn and the message
// must be empty, not a header with zero records.
TEST(AgentScene, NothingWithoutAnAgentOrWithoutSlices)
{
    AgentProjectRig rig;
    rig.addSlice(4);
    EXPECT_TRUE(sceneOf(rig).isEmpty()) << "no agent-bound source";
    // A restored agent-bound source has no live agent yet (-1).
    rig.factory->addSource(new AgentBindSource(rig.context.get(), QStringLiteral("x"), QString()));
    EXPECT_TRUE(sceneOf(rig).isEmpty()) << "agent-bound source without agent";

    AgentProjectRig empty;
    empty.addAgent(7, "left");
    EXPECT_TRUE(sceneOf(empty).isEmpty()) << "agent but no slice";
}

// Uses one plain quad and one triangle with an agent source and two masks, so each record field is
// seen with and without content.
TEST(AgentScene, RecordsMasksAndArraysDecodeFromTheFormat)
{
    AgentProjectRig rig;
    QTemporaryDir dir;
    Area *quad = rig.addSlice(4);
    Area *triangle = rig.addSlice(3);
    AgentBindSource *agent = rig.addAgent(7, "left");
    triangle->setSource(agent);
    // The sizes differ, 8 and 16, so that the checks below can tell which mask array belongs to
    // which picture.
    triangle->addMask(new ImageMask(rig.context.get(), writeMaskPicture(dir, "a.png", 8)));
    triangle->addMask(new ImageMask(rig.context.get(), writeMaskPicture(dir, "b.png", 16)));
    triangle->updateMesh();
    // Set by hand just before serializing, so that the header has a non-zero flag to show.
    rig.context->setOrderChanged(true);

    const QByteArray message = sceneOf(rig);
    QString error;
    const QJsonObject scene = decodeScene(message, &error);
    ASSERT_FALSE(scene.isEmpty()) << error.toStdString();
    const QJsonObject header = scene["header"].toObject();
    EXPECT_EQ(header["records"].toInt(), 2);
    EXPECT_EQ(header["output"].toArray(), QJsonArray({1280, 720}));
    EXPECT_EQ(header["render"].toArray(), QJsonArray({1280, 720}));
    EXPECT_EQ(header["order_changed"].toInt(), 1);
    EXPECT_EQ(header["view_flags"].toInt(), 0) << "no canvas, no view flags";

    const QJsonArray records = scene["records"].toArray();
    const QJsonArray arrays = scene["array_list"].toArray();
    // Three empty arrays, then per slice mesh and both outline arrays, then the mask pictures.
    EXPECT_EQ(arrays.size(), 3 + 3 + 3 + 2);
    // Records follow the project's own area order, so record i is paired with order[i] and not
    // with the order in which the test created the slices.
    const QList<MapPrimitive *> order = rig.project->areas(false);
    for (int i = 0; i < records.size(); ++i) {
        const QJsonObject r = records[i].toObject();
        auto *slice = static_cast<Area *>(order[i]);
        EXPECT_EQ(r["points_per_side"].toInt(), 17);
        // 17 points per side make 17 * 17 = 289 mesh points of 16 bytes each, 4624 bytes in all.
        EXPECT_EQ(r["mesh_bytes"].toInt(), 16 * 17 * 17);
        // The quad was never given an agent source and reports 0.
        EXPECT_EQ(r["agent_id"].toInt(), slice == triangle ? 7 : 0);
        const QJsonArray polygon = r["input_polygon"].toArray();
        if (slice == triangle) {
            // The record has room for four corners, so index 3 has to be filled for a triangle
            // too.
            EXPECT_EQ(polygon[3], polygon[2]) << "a triangle repeats its third corner";
            EXPECT_EQ(r["masks"].toInt(), 2);
            const QJsonArray masks = r["mask_records"].toArray();
            ASSERT_EQ(masks.size(), 2);
            const int first = masks[0].toObject()["image_array"].toInt();
            const int second = masks[1].toObject()["image_array"].toInt();
            EXPECT_NE(first, second);
            // One byte per pixel, 64 and 256 bytes, although the files were written as 32-bit
            // colour pictures.
            EXPECT_EQ(arrays[first].toObject()["size"].toInt(), 8 * 8);
            EXPECT_EQ(arrays[second].toObject()["size"].toInt(), 16 * 16);
            EXPECT_EQ(masks[1].toObject()["picture"].toArray(), QJsonArray({16, 16}));
        } else {
            EXPECT_NE(polygon[3], polygon[2]);
            EXPECT_EQ(r["masks"].toInt(), 0);
        }
        EXPECT_EQ(r["picture_array"].toInt(), 0) << "no pictures without a renderer";
    }
}

// The outline arrays carry the slice's tessellated output-side mask and its
// triangles; the input map's masks are not part of it.
TEST(AgentScene, TheOutlineIsTheOutputMaskWithItsTriangleIndices)
{
    // Both slices get an input mask but only one an output mask, so an outline on the plain slice
    // would show that input masks had leaked in.
    AgentProjectRig rig;
    Area *masked = rig.addSlice(4);
    Area *plain = rig.addSlice(4);
    rig.addAgent(7, "left");
    addSquareMask(masked, VectorMask::OutputMap, 0.25, 0.75);
    addSquareMask(masked, VectorMask::InputMap, 0.1, 0.4);
    addSquareMask(plain, VectorMask::InputMap, 0.1, 0.4);
    // Four vertices of 12 bytes each, 48 bytes; the vertex count in the record is checked against
    // the same figure below.
    ASSERT_EQ(masked->outputMaskQuads().size(), 4 * 12) << "one tessellated quad";

    QString error;
    const QJsonObject scene = decodeScene(sceneOf(rig), &error);
    ASSERT_FALSE(scene.isEmpty()) << error.toStdString();
    const QJsonArray records = scene["records"].toArray();
    const QJsonArray arrays = scene["array_list"].toArray();
    const QList<MapPrimitive *> order = rig.project->areas(false);
    ASSERT_EQ(records.size(), 2);
    for (int i = 0; i < records.size(); ++i) {
        const QJsonObject r = records[i].toObject();
        // Decided by pointer, as the two slices have the same corners and differ only in their
        // masks.
        const bool isMasked = order[i] == masked;
        SCOPED_TRACE(isMasked ? "masked" : "plain");
        EXPECT_FLOAT_EQ(float(r["outline_one"].toDouble()), 1.0f);
        const QJsonObject vertices = arrays[r["outline_vertex_array"].toInt()].toObject();
        const QJsonObject indices = arrays[r["outline_index_array"].toInt()].toObject();
        EXPECT_GE(r["outline_vertex_array"].toInt(), 3) << "every slice appends both arrays";
        // The index array directly follows its vertex array, even when both are empty.
        EXPECT_EQ(r["outline_index_array"].toInt(), r["outline_vertex_array"].toInt() + 1);
        if (isMasked) {
            EXPECT_EQ(r["outline_vertex_bytes"].toInt(), 48);
            EXPECT_EQ(vertices["md5"].toString(), md5(masked->outputMaskQuads()));
            // The quad is split along the diagonal from vertex 0 to vertex 2. Six indices of 4
            // bytes make the 24 bytes whose digest is compared.
            const quint32 triangles[6] = {0, 1, 2, 0, 2, 3};
            EXPECT_EQ(r["outline_index_bytes"].toInt(), 24);
            EXPECT_EQ(indices["md5"].toString(), md5(QByteArray(reinterpret_cast<const char *>(triangles), 24)));
        } else {
            EXPECT_EQ(r["outline_vertex_bytes"].toInt(), 0);
            EXPECT_EQ(r["outline_index_bytes"].toInt(), 0);
        }
    }
}

// Starts from a message that is first proved to decode, so a refusal can only come from the one
// change made to it.
TEST(AgentScene, DecoderRefusesDamagedMessages)
{
    AgentProjectRig rig;
    rig.addSlice(4);
    rig.addAgent(7, "left");
    const QByteArray good = sceneOf(rig);
    QString error;
    ASSERT_FALSE(decodeScene(good, &error).isEmpty()) << error.toStdString();
    struct Case
    {
        const char *name;
        std::function<void(QByteArray &)> damage;
    };
    // The good message has one record and six arrays: three empty ones and three for the slice. A
    // record count of 2 therefore promises a record that is not there, and a mesh index of 99 lies
    // far past the list. The first two cases change the length by one byte either way, which
    // checks that the message must be used up exactly.
    const std::vector<Case> cases = {
        {"cut short", [](QByteArray &m) { m.chop(1); }},
        {"trailing byte", [](QByteArray &m) { m.append('\0'); }},
        {"record count too high", [](QByteArray &m) { m[24] = 2; }},
        {"mesh index past the list", [](QByteArray &m) { m[128 + 96] = 99; }},
    };
    for (const Case &c : cases) {
        // Each case damages a fresh copy, so the changes do not add up.
        QByteArray bad = good;
        c.damage(bad);
        EXPECT_TRUE(decodeScene(bad, &error).isEmpty()) << c.name;
    }
}

TEST(AgentScene, PictureScaleGuardsAHostWithoutTextureSize)
{
    struct Case
    {
        int hardwareWidth, hardwareHeight, inputWidth, inputHeight;
        QSizeF scale;
    };
    // The scale is input over hardware size, taken for each axis on its own: 1024 / 2048 = 0.5 and
    // 512 / 2048 = 0.25. An axis with a hardware size of 0 gets 1 instead of a division by zero,
    // while the other axis is still scaled, as in the third case with 540 / 1080 = 0.5.
    const Case cases[] = {
        {1920, 1080, 1920, 1080, {1, 1}},
        {2048, 2048, 1024, 512, {0.5, 0.25}},
        {0, 1080, 0, 540, {1, 0.5}},
        {0, 0, 640, 480, {1, 1}},
    };
    for (const Case &c : cases) {
        AgentDescription d;
        d.hardwareWidth = c.hardwareWidth;
        d.hardwareHeight = c.hardwareHeight;
        d.inputWidth = c.inputWidth;
        d.inputHeight = c.inputHeight;
        EXPECT_EQ(agentPictureScale(d), c.scale) << c.hardwareWidth << "x" << c.hardwareHeight;
    }
}
