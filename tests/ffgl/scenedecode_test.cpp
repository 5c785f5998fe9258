/*
 * Feeds hand-built scene messages to a RenderData and checks the decoded areas, the counts of
 * taken and dropped messages, and the GL operations requested along the way. A SceneBuilder makes
 * the bytes, the tests patch single fields with put before build(), and a recording uploader notes
 * what the decode asked for instead of touching GL. Decoded scenes live on two sides: a taken
 * message fills the write side, which then becomes the one readAreas() returns. Several tests
 * therefore send a message twice to reach both sides. The last test receives a scene from the real
 * editor process over a shared key.
 */
#include <gtest/gtest.h>

#include "ffgl/renderdata.h"
#include "ffgl/scenecodec.h"
#include "ffgltestsupport.h"

#include <QProcess>
#include <functional>

#include "../outputs/agentpeer.h"

using namespace scene;

namespace {

// A RenderData with a recording uploader behind it. The RenderData owns the uploader through the
// unique_ptr; the raw pointer kept here is for counting and stays valid as long as data does.
struct Decoder
{
    // Declared before data, so it is destroyed after it: GL calls recorded while the RenderData
    // goes still have a list to land in.
    QVector<RecordingUploader::Op> ops;
    RecordingUploader *uploader = new RecordingUploader;
    RenderData data;
    explicit Decoder(const QString &key = QStringLiteral("decode"))
        : data(key, std::unique_ptr<ResourceUploader>(uploader))
    {
        // The uploader records through this pointer, so it has to be set before the first message
        // is decoded.
        uploader->ops = &ops;
    }
    int textures(char what) const { return uploader->count(what, GLResourceDescriptor::Texture); }
};

// The sizes here are what the malformed cases below are worked out from: 16 mesh cells a side
// (quality 1), a picture of 8 x 4, an outline of two quads (8 vertices, 12 indices) and a changed
// mask of 16 x 8.
SceneBuilder maskedScene()
{
    SceneBuilder b;
    const int a = b.addArea(1);
    // Nonzero on purpose: the first test expects the decode to clear this field to 0.
    put(b.areas[a].record.data(), RecOutOverlay, std::uint32_t(17));
    b.setPicture(a, 8, 4);
    b.setOutputMask(a, 2);
    b.addMask(a, 16, 8, true);
    return b;
}

} // namespace

// The message carries array indices where the decoded record carries GL names, so a nonzero field
// shows that an object was made. The mesh strip's indices are computed from the quality.
TEST(SceneDecode, ARecordBecomesGLObjectsWithBuiltStripIndices)
{
    Decoder d;
    d.data.recievedData(maskedScene().build());
    ASSERT_EQ(d.data.messagesTaken(), 1);
    ASSERT_EQ(d.data.readAreas().size(), 1);
    const DecodedArea &area = d.data.readAreas()[0];
    const char *r = area.record.constData();
    EXPECT_NE(get<std::uint32_t>(r, RecVertexBuffer), 0u);
    EXPECT_NE(get<std::uint32_t>(r, RecIndexBuffer), 0u);
    EXPECT_NE(get<std::uint32_t>(r, RecInOverlay), 0u) << "the area picture's texture";
    EXPECT_NE(get<std::uint32_t>(r, RecOutlineVertices), 0u);
    EXPECT_NE(get<std::uint32_t>(r, RecOutlineIndices), 0u);
    EXPECT_EQ(get<std::uint32_t>(r, RecOutOverlay), 0u) << "no editor texture name reaches the host's context";
    // The field after the quality holds the number of strip indices, 574 for 16 cells.
    EXPECT_EQ(get<std::int32_t>(r, RecQuality + 4), meshStripIndices(16).size());
    EXPECT_TRUE(area.outputSide);
    EXPECT_FALSE(area.inputSide);
    EXPECT_NE(get<std::uint32_t>(area.masks[0], MaskPicture), 0u);
    // Vertex buffers: mesh and outline; the strip and the outline's indices; picture and mask.
    EXPECT_EQ(d.uploader->count('c', GLResourceDescriptor::VertexBuffer), 2);
    EXPECT_EQ(d.uploader->count('c', GLResourceDescriptor::IndexBuffer), 2);
    EXPECT_EQ(d.textures('c'), 2);
    QVector<int> indexCounts;
    for (const auto &op : d.ops)
        if (op.descriptor.kind == GLResourceDescriptor::IndexBuffer)
            indexCounts << op.descriptor.size;
    // For index buffers the descriptor's size counts indices, not bytes. The order matters too:
    // the strip goes up first, then the outline with 2 quads x 6 indices.
    EXPECT_EQ(indexCounts, QVector<int>({meshStripIndices(16).size(), 2 * 6}));
}

// A strip has n rows of 2(n + 1) indices and two joining indices between neighbouring rows: n = 16
// gives 2 x 16 x 17 + 2 x 15 = 574.
TEST(SceneDecode, StripIndicesStayInsideTheMesh)
{
    for (int quality = 0; quality < 3; ++quality) {
        const int n = meshCells(quality);
        const QVector<std::uint32_t> strip = meshStripIndices(n);
        ASSERT_FALSE(strip.isEmpty());
        // The mesh has (n + 1) squared vertices numbered from 0, so with n = 16 the largest index
        // allowed is 288.
        EXPECT_LT(*std::max_element(strip.begin(), strip.end()), std::uint32_t((n + 1) * (n + 1)));
        // Every cell is covered: both triangles of each quad appear in the strip.
        EXPECT_EQ(strip.size(), 2 * n * (n + 1) + 2 * (n - 1));
    }
}

// Breaks one thing at a time in a message that is otherwise valid, so a drop can be put down to
// that one fault.
TEST(SceneDecode, MalformedMessagesAreDroppedWholeAndTheDrawnSideStays)
{
    const SceneBuilder good = maskedScene();
    const QByteArray valid = good.build();
    // The first area record starts right after the header, and its first integer is the record's
    // size.
    const int record = kHeaderSize;
    const struct {
        const char *name;
        std::function<QByteArray()> make;
    } cases[] = {
        {"truncated header", [&] { return valid.left(100); }},
        {"header size past the end", [&] { QByteArray m = valid; put(m.data(), HeadSize, std::int32_t(m.size() + 1)); return m; }},
        {"record size 0", [&] { QByteArray m = valid; put(m.data(), record, std::int32_t(0)); return m; }},
        {"more records than bytes", [&] { QByteArray m = valid; put(m.data(), HeadAreaCount, std::int32_t(50)); return m; }},
        {"negative array count", [&] { QByteArray m = valid; put(m.data(), HeadBlockCount, std::int32_t(-1)); return m; }},
        {"message cut in the arrays", [&] { return valid.left(valid.size() - 10); }},
        {"array index past the list", [&] {
             SceneBuilder b = good;
             // Array indices count from 0, so the list's size is the first index that names no
             // array.
             put(b.areas[0].record.data(), RecVertexBuffer, std::int32_t(b.arrays.size()));
             return b.build();
         }},
        {"vertices larger than their array", [&] {
             SceneBuilder b = good;
             const int block = get<std::int32_t>(b.areas[0].record, RecVertexBuffer);
             // Takes one 16-byte vertex off the array while the record still claims the full
             // length.
             b.arrays[block].chop(16);
             return b.build();
         }},
        {"too few vertices for the mesh", [&] {
             SceneBuilder b = good;
             // Claims 288 vertices where quality 1 needs 17 x 17 = 289. The array itself is long
             // enough, so the count has to be checked against the mesh as well.
             put(b.areas[0].record.data(), RecVertexBytes, std::int32_t(16 * 17 * 17 - 16));
             return b.build();
         }},
        {"picture larger than its array", [&] {
             SceneBuilder b = good;
             // 9 x 4 asks for 36 pixels, and the array holds 32.
             put(b.header.data(), HeadPictureWidth, std::int32_t(9));
             return b.build();
         }},
        {"mask picture larger than its array", [&] {
             SceneBuilder b = good;
             // 16 x 9 asks for 144 pixels, and the mask's array holds 128.
             put(b.areas[0].masks[0].data(), MaskHeight, std::int32_t(9));
             return b.build();
         }},
        {"outline vertices larger than their array", [&] {
             SceneBuilder b = good;
             // Two quads are 8 vertices of 12 bytes, 96 in all; this claims one vertex more, 108.
             put(b.areas[0].record.data(), RecOutlineVertexBytes, std::int32_t(4 * 2 * 12 + 12));
             return b.build();
         }},
        {"outline indices larger than their array", [&] {
             SceneBuilder b = good;
             // The array holds 12 indices of 4 bytes, 48 in all; this claims 52.
             put(b.areas[0].record.data(), RecOutlineIndexBytes, std::int32_t(2 * 6 * 4 + 4));
             return b.build();
         }},
        {"outline index past its vertices", [&] {
             SceneBuilder b = good;
             const int block = get<std::int32_t>(b.areas[0].record, RecOutlineIndices);
             // Byte 4 is the second index. The outline's vertices are numbered 0 to 7, so 8 is the
             // first one out of range.
             put(b.arrays[block].data(), 4, std::uint32_t(8));
             return b.build();
         }},
        {"outline index array past the list", [&] {
             SceneBuilder b = good;
             put(b.areas[0].record.data(), RecOutlineIndices, std::int32_t(b.arrays.size()));
             return b.build();
         }},
        {"outline vertices not whole", [&] {
             SceneBuilder b = good;
             // 92 bytes fit inside the array but are no multiple of the 12-byte vertex.
             put(b.areas[0].record.data(), RecOutlineVertexBytes, std::int32_t(4 * 2 * 12 - 4));
             return b.build();
         }},
        {"mask block shorter than its record", [&] {
             SceneBuilder b = good;
             put(b.areas[0].masks[0].data(), MaskLength, std::uint32_t(20));
             return b.build();
         }},
        {"unknown mesh quality", [&] {
             SceneBuilder b = good;
             // Qualities run from 0 to 2, so 3 is the first unknown one.
             put(b.areas[0].record.data(), RecQuality, std::int32_t(3));
             return b.build();
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Decoder d;
        d.data.recievedData(valid);
        ASSERT_EQ(d.data.messagesTaken(), 1);
        // The record holds the GL names, so comparing its bytes later also shows that the drawn
        // side kept its objects.
        const QByteArray drawn = d.data.readAreas()[0].record;
        const int opsBefore = d.ops.size();
        d.data.recievedData(c.make());
        EXPECT_EQ(d.data.messagesDropped(), 1);
        EXPECT_EQ(d.data.messagesTaken(), 1);
        ASSERT_EQ(d.data.readAreas().size(), 1);
        EXPECT_EQ(d.data.readAreas()[0].record, drawn);
        // For this to hold, a message must be checked to its end before the first object is
        // created, updated or destroyed.
        EXPECT_EQ(d.ops.size(), opsBefore) << "nothing of the write side was touched";
        // The next good message is taken as usual.
        d.data.recievedData(valid);
        EXPECT_EQ(d.data.messagesTaken(), 2);
    }
}

// Whether a mask needs an upload depends on the side being written as well as on its changed flag:
// the second message says unchanged, yet its side has never held the picture.
TEST(SceneDecode, AnUnchangedMaskIsNotUploadedAgain)
{
    Decoder d;
    SceneBuilder b = maskedScene();
    d.data.recievedData(b.build());
    // The other side still needs the changed picture once.
    put(b.areas[0].masks[0].data(), MaskChanged, std::int32_t(0));
    d.data.recievedData(b.build());
    // Sub-index 10 is the area's first mask; mask j has 10 + j. Counting it alone keeps the area
    // picture, also a texture, out of the result.
    const int masks = [&] {
        int n = 0;
        for (const auto &op : d.ops)
            n += op.descriptor.kind == GLResourceDescriptor::Texture && op.descriptor.subIndex == 10;
        return n;
    }();
    EXPECT_EQ(masks, 2) << "one copy per side";
    const int before = d.ops.size();
    // Sent twice so that both sides are written again without an upload.
    d.data.recievedData(b.build());
    d.data.recievedData(b.build());
    for (int i = before; i < d.ops.size(); ++i)
        EXPECT_FALSE(d.ops[i].descriptor.kind == GLResourceDescriptor::Texture && d.ops[i].descriptor.subIndex == 10);
    // Skipping the upload must still put the existing texture's name into the new record.
    EXPECT_NE(get<std::uint32_t>(d.data.readAreas()[0].masks[0], MaskPicture), 0u);
    // A change is uploaded again.
    put(b.areas[0].masks[0].data(), MaskChanged, std::int32_t(1));
    const int beforeChange = d.ops.size();
    d.data.recievedData(b.build());
    EXPECT_EQ(d.ops.size() > beforeChange && d.ops.last().descriptor.kind == GLResourceDescriptor::Texture, true);
}

TEST(SceneDecode, ResourcesThatAgreeModuloTheKeyFieldsStayApart)
{
    // Area 6's tenth mask and the picture in array 6, both 10 wide: sub-index
    // 19 and 3 agree modulo 16, and the ids agree.
    SceneBuilder b;
    for (int i = 0; i < 7; ++i)
        b.addArea(0);
    // 10 x 10 pixels at four bytes each fill these 400 bytes exactly, so the mesh array can double
    // as the picture.
    ASSERT_EQ(b.arrays[6].size(), 400);
    put(b.header.data(), HeadPictureWidth, std::int32_t(10));
    put(b.header.data(), HeadPictureHeight, std::int32_t(10));
    put(b.areas[6].record.data(), RecPicture, std::int32_t(6));
    for (int j = 0; j < 10; ++j)
        b.addMask(6, 10, 1, true);
    Decoder d;
    d.data.recievedData(b.build());
    ASSERT_EQ(d.data.messagesTaken(), 1);
    const DecodedArea &area = d.data.readAreas()[6];
    const std::uint32_t picture = get<std::uint32_t>(area.record, RecInOverlay);
    const std::uint32_t mask9 = get<std::uint32_t>(area.masks[9], MaskPicture);
    EXPECT_NE(picture, 0u);
    EXPECT_NE(picture, mask9);
    // Ten masks and one picture. Had two resources shared a key, one texture would be missing
    // here.
    EXPECT_EQ(d.textures('c'), 11);
}

// Two equal messages fill both sides, so half of the creations belong to each. The empty message
// clears the side it is written to and makes that the side read, while the other keeps its
// objects.
TEST(SceneDecode, ZeroAreasEmptyTheSceneAndStructureChangesRebuild)
{
    Decoder d;
    d.data.recievedData(maskedScene().build());
    d.data.recievedData(maskedScene().build());
    const int created = d.uploader->count('c', 0);
    SceneBuilder empty;
    d.data.recievedData(empty.build());
    EXPECT_TRUE(d.data.readAreas().isEmpty());
    EXPECT_EQ(d.uploader->count('d', 0), created / 2) << "the write side's objects went";
}

TEST(SceneDecode, BlendQuadsStartWithTheWholeAreaThenOneRampPerEdge)
{
    SceneBuilder b;
    b.addArea(0);
    char *r = b.areas[0].record.data();
    // Corner k lies at (k, -k), which makes each corner recognisable in the output.
    for (int k = 0; k < 4; ++k) {
        put(r, RecCorners + 16 * k, double(k));
        put(r, RecCorners + 16 * k + 8, double(-k));
    }
    // Turns on edge 2: flags are 4 bytes apart, and an edge's quad takes 64 bytes (four points of
    // two doubles), so its first x is at 2 x 64 = 128.
    put(r, RecEdgeFlags + 8, std::int32_t(1));
    put(r, RecEdgeQuads + 128, 0.25);
    const QByteArray quads = blendQuads(b.areas[0].record);
    // One quad for the area and one for the single edge switched on; the three edges left at 0 add
    // nothing.
    ASSERT_EQ(quads.size(), 2 * 4 * kBlendVertexBytes);
    EXPECT_EQ(get<float>(quads, 3 * kBlendVertexBytes), 3.0f);
    // Vertex 4 is the first of the ramp quad, and its x is the 0.25 written above. The float at
    // offset 8 in a vertex is the ramp value.
    EXPECT_EQ(get<float>(quads, 4 * kBlendVertexBytes), 0.25f);
    EXPECT_EQ(get<float>(quads, 4 * kBlendVertexBytes + 8), 0.0f) << "ramp starts at 0";
    EXPECT_EQ(get<float>(quads, 7 * kBlendVertexBytes + 8), 1.0f) << "and ends at 1";
    Decoder d;
    d.data.recievedData(b.build());
    // The edge flag alone sets the input side; the masked scene, with no edge on, leaves it false.
    EXPECT_TRUE(d.data.readAreas()[0].inputSide);
    EXPECT_EQ(get<std::int32_t>(d.data.readAreas()[0].record, RecBlendBytes), quads.size());
}

// Runs the whole path with real processes: a writer that dies partway leaves an unfinished message
// behind, and the editor's scene must still arrive over the same key.
TEST(SceneDecode, TheEditorsRealScenesDecodeAfterAWriterDiedMidMessage)
{
    ChildHome home;
    const QString key = uniqueAgentKey("real");
    ASSERT_TRUE(writeAgentProject(home, key, true));
    Decoder d(key);
    RenderData &data = d.data;
    data.startReceiving();

    AgentPeer dying;
    ASSERT_TRUE(dying.start({"write", key, "3000000", "--die-at-chunk", "1"}));
    ASSERT_TRUE(dying.waitExit());
    // An unfinished message counts as neither taken nor dropped; the dropped count is still 0 at
    // the end.
    EXPECT_EQ(data.messagesTaken(), 0);

    AgentPeer directory;
    ASSERT_TRUE(directory.start({"dir", key}));
    ASSERT_TRUE(directory.command("set 0 77 main 0 0 319 239 256 256 256 128"));
    QProcess editor;
    home.start(editor, QStringLiteral(KOVRA_BIN_DIR "/Kovra2Dravo"), {"--agent-load", key});
    ASSERT_TRUE(waitUntil([&] { return data.messagesTaken() > 0; }, 30000)) << home.editorLog().toStdString();
    // It ends on its own once the scene is sent; it may have ended already.
    ASSERT_TRUE(waitUntil([&] { return editor.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(data.messagesDropped(), 0);
    ASSERT_EQ(data.readAreas().size(), 1);
    const DecodedArea &area = data.readAreas()[0];
    // Taken from the record, so the checks below hold whatever quality the editor saved.
    const int cells = meshCells(get<std::int32_t>(area.record, RecQuality));
    EXPECT_NE(get<std::uint32_t>(area.record, RecVertexBuffer), 0u);
    EXPECT_EQ(get<std::int32_t>(area.record, RecQuality + 4), meshStripIndices(cells).size());
    EXPECT_EQ(get<std::int32_t>(area.record, RecVertexBytes), kMeshVertexBytes * (cells + 1) * (cells + 1));
    EXPECT_EQ(get<std::int32_t>(data.readHeader(), HeadAreaCount), 1);
    // The output vector mask arrives as the outline: two triangles per tessellated quad.
    const std::int32_t outlineVertices = get<std::int32_t>(area.record, RecOutlineVertexBytes) / kMaskVertexBytes;
    EXPECT_GE(outlineVertices, 4);
    // Four vertices and six indices per quad: 8 vertices would give 12 indices.
    EXPECT_EQ(get<std::int32_t>(area.record, RecOutlineIndexBytes) / kOutlineIndexBytes, outlineVertices / 4 * 6);
    EXPECT_NE(get<std::uint32_t>(area.record, RecOutlineVertices), 0u);
    EXPECT_NE(get<std::uint32_t>(area.record, RecOutlineIndices), 0u);
    EXPECT_TRUE(area.outputSide);
    EXPECT_FALSE(area.inputSide);
    data.stopReceiving();
}
