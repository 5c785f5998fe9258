/*
 * Checks the project file from both ends: what saving writes, byte by byte, and what loading
 * accepts, refuses or converts. A file is the magic string, a version, a header block, the
 * background path, the sources, the elements and the properties, in that order. The tests find the
 * start of a part by streaming the parts before it on their own and adding up the sizes, then
 * patch or cut the bytes there. An Editor bundles a project with its context, source factory and
 * collected notices. Its historyBody(), the state without sources and properties, is compared
 * before and after an operation to show what changed.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QSaveFile>
#include <QSignalSpy>
#include <memory>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>
#include <cstring>
#include <optional>

#include "core/datastream.h"
#include "core/storeblock.h"
#include "geometry/area.h"
#include "geometry/groupprimitives.h"
#include "geometry/vectormask.h"
#include "geometry/warpoperation.h"
#include "geometry/warpprocessor.h"
#include "project/historystack.h"
#include "projectfiletestsupport.h"
#include "sources/areasource.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

// A QString is streamed as a 4-byte length and two bytes per character, which gives 14 bytes here.
constexpr int kMagicBytes = 4 + 2 * 5; // "KVAP2" as a QString
// The version is a 32-bit number after the magic, so the body starts at 14 + 4 = 18.
constexpr int kBodyOffset = kMagicBytes + 4;

// Returns the first warp in the slice's processing sequence, or null when there is none. The
// sequence may hold other processors, hence the cast as a filter.
WarpProcessor *warpOf(Area *slice)
{
    for (Processor *p : slice->computer()->sequence())
        if (auto *w = qobject_cast<WarpProcessor *>(p))
            return w;
    return nullptr;
}

// Streams a part just as the file does. The pinned stream version matters, because QDataStream
// encodes some types differently from version to version; without it the sizes and search patterns
// taken from here would not match the saved bytes.
QByteArray streamed(const std::function<void(QDataStream &)> &write)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    kovra::pinStreamVersion(out);
    write(out);
    return bytes;
}

// Every test gets its own temporary folder, which disappears with the fixture, so file names can
// be reused between tests.
class ProjectFileTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { installGeometry(); }

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // The image sources of the sample load from disk, so real files must exist before
        // buildSample() runs.
        for (const char *name : {"left.png", "right.png"}) {
            QImage image(8, 4, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            ASSERT_TRUE(image.save(dir.filePath(name)));
        }
    }

    // The sample: 1920 x 1080, a group holding two image slices with masks
    // (one with a warp), a third slice at the top level, two snapshots.
    void buildSample(Editor &ed)
    {
        Project &p = *ed.project;
        p.setTargetSize(QSize(1920, 1080));
        p.setBackgroundImageFile(dir.filePath("background.jpg"));
        p.setShowGrid(true);
        p.setSoloEdit(true);
        p.setAlwaysTop(false);
        p.setPart3Rules(true);
        p.setShowMode(true);
        p.setGlobalVolume(0.25f);
        p.setGlobalFader(0.5f);

        auto *group = new GroupPrimitives(&ed.wc);
        group->setName("Stage");
        auto *left = new Area(&ed.wc, 4);
        left->setName("Left");
        auto *right = new Area(&ed.wc, 3);
        right->setName("Right");
        // The parent ids are set before the slices go into the project, so that addPrimitives()
        // below can build the tree in one go.
        for (Area *a : {left, right})
            a->setParentId(group->id());
        left->setSource(ed.factory->createAndLoad(AreaSource::TypeImage, dir.filePath("left.png"), QString()));
        right->setSource(ed.factory->createAndLoad(AreaSource::TypeImage, dir.filePath("right.png"), QString()));
        left->setOutputCorners({0.1, 0.9}, {0.45, 0.95}, {0.5, 0.1}, {0.05, 0.05});
        left->addMask(new PayloadMask("left-output-mask"));
        // The second argument puts this mask on the input side. The sample thus holds one mask of
        // either side, and the round trip can tell whether the side survives.
        right->addMask(new PayloadMask("right-input-mask", true));
        auto *vector = new VectorMask(left, VectorMask::OutputMap);
        for (QPointF pt : {QPointF(0.1, 0.1), QPointF(0.9, 0.2), QPointF(0.5, 0.8)})
            vector->appendPoint(FigurePoint(pt));
        left->outputVectorMasks() << vector;
        auto *op = new PointWarpOperation;
        // Origin and target differ, so the warp moves its point by 0.05 to the right and 0.1 in y;
        // a handle read back with default values would be noticed.
        op->handles()[0]->origin = {0.5, 0.5};
        op->handles()[0]->target = {0.55, 0.4};
        auto *warp = new WarpProcessor;
        left->computer()->addProcessor(warp);
        warp->setPrimitive(left);
        warp->warpMatrix()->operations() << op;
        p.addPrimitives({group, left, right});

        // The new snapshot becomes the current one. The change of corners below therefore belongs
        // to "Second", and "Base" still has the corners from before.
        p.createSnapshot("Second", QUuid::createUuid(), QUuid());
        // The second snapshot moves the right slice; "Base" keeps it.
        right->setOutputCorners({0.6, 0.9}, {0.95, 0.9}, {0.9, 0.2}, {0.6, 0.2});
    }

    QString samplePath() { return dir.filePath("sample.kva"); }

    // Uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a function that returns a value. The
    // editor is gone on return and just the file and its bytes remain.
    QByteArray saveSample()
    {
        Editor ed;
        buildSample(ed);
        EXPECT_TRUE(ed.project->saveToFile(samplePath(), false));
        return fileBytes(samplePath());
    }

    QTemporaryDir dir;
};

} // namespace

TEST_F(ProjectFileTest, FullProjectRoundTripsThroughTheFile)
{
    Editor first;
    buildSample(first);
    // The second argument asks for the folder to be remembered, which the projectfolder check
    // below confirms.
    ASSERT_TRUE(first.project->saveToFile(samplePath(), true));
    EXPECT_TRUE(first.notices.isEmpty());
    EXPECT_EQ(first.wc.startupOptions().value("projectfolder").toString(), QFileInfo(samplePath()).absolutePath());
    EXPECT_FALSE(first.project->isUntitled());
    EXPECT_EQ(first.project->caption(), "sample");

    const QByteArray bytes = fileBytes(samplePath());
    ASSERT_GT(bytes.size(), kBodyOffset + 32);
    // Length 10, then K, V, A, P, 2 as two bytes each, then version 0x00020301, all big-endian.
    EXPECT_EQ(hex(bytes.left(kBodyOffset)), "0000000a004b0056004100500032" "00020301");
    // The header block: big-endian length 28, then seven little-endian ints.
    const QByteArray header = bytes.mid(kBodyOffset, 32);
    EXPECT_EQ(hex(header.left(4)), "0000001c");
    // The length is there twice: the stream's prefix is big-endian, the block's own first field
    // little-endian.
    EXPECT_EQ(qFromLittleEndian<qint32>(header.constData() + 4), 28);
    EXPECT_EQ(qFromLittleEndian<qint32>(header.constData() + 8), first.project->nextElementIdValue());
    EXPECT_EQ(qFromLittleEndian<qint32>(header.constData() + 12), first.project->elements().size());
    EXPECT_EQ(qFromLittleEndian<qint32>(header.constData() + 16), 0);
    const quint32 flags = qFromLittleEndian<quint32>(header.constData() + 20);
    // alwaysTop off; soloEdit, part3Rules, showMouse, showVertices, showGrid,
    // showLabels, showSliceContent, showInfo, showMode, canvasUpdating on.
    EXPECT_EQ(flags, 0x4u | 0x10u | 0x80u | 0x100u | 0x200u | 0x400u | 0x1000u | 0x2000u | 0x4000u | 0x8000u);
    // The target size in little-endian form: 1920 is 0x780 and gives 80070000, 1080 is 0x438 and
    // gives 38040000.
    EXPECT_EQ(hex(header.mid(24, 8)), "8007000038040000");

    Editor second;
    // The file has this flag on. Switching it off here before the load makes a value read back by
    // mistake visible.
    second.project->setCanvasUpdating(false);
    QSignalSpy loaded(second.project, &Project::newProjectLoaded);
    QSignalSpy sized(second.project, &Project::targetSizeChanged);
    ASSERT_TRUE(second.project->load(samplePath(), false));
    EXPECT_TRUE(second.notices.isEmpty());
    EXPECT_EQ(loaded.count(), 1);
    EXPECT_EQ(sized.count(), 1);
    Project &p = *second.project;
    // The 32 header bytes are left out because they carry the option flags, and canvasUpdating
    // differs between the two editors.
    EXPECT_EQ(second.historyBody().mid(32), first.historyBody().mid(32)); // all but the header
    EXPECT_EQ(second.orderedIds(), first.orderedIds());
    EXPECT_EQ(p.nextElementIdValue(), first.project->nextElementIdValue());
    EXPECT_EQ(p.targetSize(), QSize(1920, 1080));
    EXPECT_EQ(p.backgroundImageFile(), dir.filePath("background.jpg"));
    EXPECT_TRUE(p.showGrid());
    EXPECT_TRUE(p.soloEdit());
    EXPECT_FALSE(p.alwaysTop());
    EXPECT_TRUE(p.part3Rules());
    EXPECT_TRUE(p.showMode());
    EXPECT_FALSE(p.canvasUpdating()); // written, never read back
    EXPECT_FLOAT_EQ(p.globalVolume(), 0.25f);
    EXPECT_FLOAT_EQ(p.globalFader(), 0.5f);
    EXPECT_EQ(p.loadedFileName(), samplePath());
    EXPECT_EQ(p.caption(), "sample");
    EXPECT_FALSE(p.isUntitled());
    EXPECT_TRUE(p.isSaved());
    EXPECT_FALSE(p.isLoading());
    EXPECT_EQ(p.version(), 0x20301);
    EXPECT_FALSE(second.wc.startupOptions().value("projectfolder").toString() == QFileInfo(samplePath()).absolutePath())
        << "load without rememberFolder keeps the folder entry";

    auto *left = qobject_cast<Area *>(p.findElementByName("Left"));
    auto *right = qobject_cast<Area *>(p.findElementByName("Right"));
    auto *group = p.findElementByName("Stage");
    // Stops the test before a missing element would be dereferenced below.
    ASSERT_TRUE(left && right && group);
    EXPECT_EQ(left->parentId(), group->id());
    EXPECT_EQ(group->children().size(), 2);
    ASSERT_TRUE(left->source() && right->source());
    EXPECT_EQ(left->source()->name(), dir.filePath("left.png"));
    EXPECT_EQ(right->source()->name(), dir.filePath("right.png"));
    ASSERT_EQ(left->masks().size(), 1);
    EXPECT_EQ(static_cast<PayloadMask *>(left->masks()[0])->payload, "left-output-mask");
    ASSERT_EQ(right->masks().size(), 1);
    EXPECT_TRUE(right->masks()[0]->isInputSide());
    ASSERT_EQ(left->outputVectorMasks().size(), 1);
    EXPECT_EQ(left->outputVectorMasks()[0]->size(), 3);
    ASSERT_TRUE(warpOf(left));
    ASSERT_EQ(warpOf(left)->warpMatrix()->operations().size(), 1);
    EXPECT_EQ(warpOf(left)->warpMatrix()->operations()[0]->handles()[0]->target, QPointF(0.55, 0.4));
    // Loading makes the first element in project order current; the file's own current element is
    // not asked for.
    EXPECT_EQ(p.currentElement(), p.order().first());
    // The elements that the file check read are the project's own now: they
    // find their siblings, and new ids follow the loaded ones.
    int highest = 0;
    // An element still tied to another work context would look up its parent and siblings in the
    // wrong place, so the context is checked one by one.
    for (Element *e : p.elements()) {
        EXPECT_EQ(e->workContext(), &second.wc) << e->name().toStdString();
        highest = qMax(highest, e->id());
    }
    EXPECT_EQ(left->parentElement(), group);
    // createArea() hands out a slice that is not part of the project, so the test owns it and has
    // to delete it.
    std::unique_ptr<MapPrimitive> fresh(p.createArea());
    EXPECT_GT(fresh->id(), highest);

    // Snapshots: the list, the current one, and "Base" with its own corners.
    const QMap<int, ProjectSnapshot> list = p.snapshots();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.first().name, "Base");
    EXPECT_EQ(list.last().name, "Second");
    EXPECT_EQ(p.currentSnapshot(), first.project->currentSnapshot());
    EXPECT_EQ(p.currentSnapshotName(), "Second");
    const QPolygonF moved = right->outputCorners();
    // The null id selects "Base". The right slice was moved after "Second" was made, so its
    // corners must change here and come back when the other snapshot is selected again.
    p.selectSnapshot(QUuid());
    EXPECT_NE(right->outputCorners(), moved);
    p.selectSnapshot(first.project->currentSnapshot());
    EXPECT_EQ(right->outputCorners(), moved);
}

// Restores one editor's history body into another, the way an undo step would be applied, and
// checks that the receiver's sources, properties, id counter and options are left as they were.
TEST_F(ProjectFileTest, HistoryBodyKeepsSourcesPropertiesIdAndOptions)
{
    Editor ed;
    buildSample(ed);
    const QByteArray body = ed.historyBody();
    QByteArray full = streamed([&](QDataStream &out) { ed.project->save(out, false); });
    // The full body also holds the sources and properties, so it has to be longer.
    EXPECT_LT(body.size(), full.size());

    Editor other;
    // Both options are set to the opposite of the sample's, so a value taken over from the body
    // would show.
    other.project->setShowGrid(false);
    other.project->setAlwaysTop(true);
    AreaSource *own = other.factory->createAndLoad(AreaSource::TypeImage, dir.filePath("left.png"), QString());
    other.project->properties().current()->values.insert("MINE", 7);
    // The counter is pushed 1000 past its present value, beyond the ids in the sample, so that the
    // kept value cannot be confused with the one in the body.
    const int nextId = other.project->nextElementIdValue() + 1000;
    while (other.project->nextElementIdValue() < nextId)
        other.project->takeElementId();
    QDataStream in(body);
    kovra::pinStreamVersion(in);
    other.project->clear();
    // The flags have to match how the body was written. Without NoSources or NoProperties the
    // reader would expect parts that are not in the stream and get out of step.
    ASSERT_TRUE(other.project->restore(in, Project::kNewProjectVersion,
                                       Project::KeepIdAndOptions | Project::NoSources | Project::NoProperties));
    EXPECT_EQ(other.orderedIds(), ed.orderedIds());
    EXPECT_EQ(other.project->targetSize(), QSize(1920, 1080));
    EXPECT_FALSE(other.project->showGrid());
    EXPECT_TRUE(other.project->alwaysTop());
    EXPECT_EQ(other.project->nextElementIdValue(), nextId);
    EXPECT_EQ(other.project->properties().current()->values.value("MINE").toInt(), 7);
    EXPECT_TRUE(other.factory->sources().contains(own));
    // One source means that the receiver's own is still there and that the sample's two images did
    // not come in.
    EXPECT_EQ(other.factory->sources().size(), 1);
}

// Each damaged file is refused as a whole: load answers false with the
// message, and the open project, its file name and its sources stay.
TEST_F(ProjectFileTest, DamagedFilesLeaveTheOpenProjectAsItWas)
{
    Editor probe;
    buildSample(probe);
    ASSERT_TRUE(probe.project->saveToFile(samplePath(), false));
    const QByteArray good = fileBytes(samplePath());
    // Where the parts of the body start, from the parts written alone.
    const int sourcesAt = kBodyOffset + 32 + streamed([&](QDataStream &o) { o << dir.filePath("background.jpg"); }).size();
    const int elementsAt = sourcesAt + streamed([&](QDataStream &o) { probe.factory->store(o); }).size();
    // An element starts with its 16-bit type. Finding the slice type 1 here confirms that the
    // sizes added up to the right offset.
    ASSERT_EQ(qFromBigEndian<quint16>(good.constData() + elementsAt), 1); // the new project's slice
    const QByteArray properties = streamed([&](QDataStream &o) { probe.project->properties().store(o); });
    // The properties are the last part of the file, so their start is counted back from the end.
    const int propertiesAt = good.size() - properties.size();
    ASSERT_EQ(qFromBigEndian<quint32>(good.constData() + propertiesAt), kovra::storeBlockMarker(kovra::kStoreBlockId));

    // A slice value as saved: QVariant(double 1.0), 13 bytes.
    const int valueAt = good.indexOf(fromHex("00000006003ff0000000000000"), elementsAt);
    ASSERT_GT(valueAt, elementsAt);
    // A source's saved value goes through the same reader.
    const int sourceValueAt = good.indexOf(fromHex("0000000600"), sourcesAt);
    ASSERT_GT(sourceValueAt, sourcesAt);
    ASSERT_LT(sourceValueAt, elementsAt);

    const QString corrupt = "The project loading is failed, the project file is corrupted or unknown file format.";
    // The first source of the block, named in the message about its type.
    QString firstKey;
    {
        // Skips the first 4 bytes of the source block and the 4-byte type of the first source; its
        // key comes next.
        QDataStream in(good.mid(sourcesAt + 8));
        kovra::pinStreamVersion(in);
        in >> firstKey;
    }
    const QString unknownSource = QString("The project loading is failed, its media source \"%1\" is of an unknown "
                                          "type (6), which this version cannot read.")
                                      .arg(AreaSource::sourceNameFromKey(firstKey));
    // Overwrites bytes without changing the length, so the offsets worked out above stay right. It
    // works on a copy, which keeps the cases independent of each other.
    auto patched = [&](int offset, const QByteArray &with) {
        QByteArray b = good;
        b.replace(offset, with.size(), with);
        return b;
    };
    // The left slice's image mask made a Kinect mask: its record does not
    // fit a Kinect mask's.
    const int maskAt = good.indexOf(streamed([](QDataStream &o) { o << qint32(1) << QByteArray("left-output-mask"); }),
                                    elementsAt);
    ASSERT_GT(maskAt, elementsAt);
    // The right slice's image source given the left one's id and the colour
    // generator's type.
    auto *left = qobject_cast<Area *>(probe.project->findElementByName("Left"));
    auto *right = qobject_cast<Area *>(probe.project->findElementByName("Right"));
    ASSERT_TRUE(left && right && left->source() && right->source());
    const QString rightKey = right->source()->key();
    const int rightKeyAt = good.indexOf(streamed([&](QDataStream &o) { o << rightKey; }), sourcesAt);
    ASSERT_GT(rightKeyAt, sourcesAt);
    // Confirms that the type stands in the 4 bytes before the key, which is where the next patch
    // starts.
    ASSERT_EQ(qFromBigEndian<qint32>(good.constData() + rightKeyAt - 4), AreaSource::TypeImage);
    // The key is a name and an id joined by "#". The right image's name is kept and the left one's
    // id put in, so two sources of different types share one id.
    const QString takenKey = AreaSource::sourceNameFromKey(rightKey) + "#" + left->source()->id();
    // The patch overwrites in place, so a key of another length would shift what follows and test
    // a different kind of damage.
    ASSERT_EQ(takenKey.size(), rightKey.size());
    const QByteArray takenId = patched(rightKeyAt - 4, streamed([&](QDataStream &o) {
                                           o << qint32(8) << takenKey; // a colour generator
                                       }));
    const QString takenIdMessage = QString("The project loading is failed, its media source \"%1\" of type 8 has "
                                           "the id of another media source, of type 3.")
                                       .arg(AreaSource::sourceNameFromKey(rightKey));
    // The cases cut or patch one good file at each of its parts, from the magic to the last byte.
    // Patched values stay readable as far as the changed field, so the refusal has to come from
    // checking that field and not from an earlier mismatch.
    struct Case
    {
        const char *name;
        // Two of the patches traced: "\0003" is the octal escape \000 and the character 3, so the
        // magic reads "KVAP3". The element count is the third integer of the header, 4 + 8 bytes
        // into the body, and ffffff7f in little-endian order is 2147483647, far more than the file
        // could hold.
        QByteArray bytes;
        // Most damage ends in the same general message; a newer version, an unknown source type
        // and a source id used twice have their own.
        QString message;
    } cases[] = {
        {"bad magic", patched(kMagicBytes - 2, QByteArray("\0003", 2)), corrupt},
        {"text file", QByteArray("KVAP2 but not a data stream"), corrupt},
        {"empty file", QByteArray(), corrupt},
        {"newer version", patched(kMagicBytes, fromHex("00020302")),
         "The project loading is failed, is saved in a newer version of KOVRA 2."},
        {"truncated in the version", good.left(kMagicBytes + 2), corrupt},
        {"truncated in the header", good.left(kBodyOffset + 20), corrupt},
        {"truncated in the sources", good.left(sourcesAt + 40), corrupt},
        {"unknown source type", patched(sourcesAt + 4, fromHex("00000006")), unknownSource},
        {"truncated in the elements", good.left(elementsAt + 300), corrupt},
        {"truncated in the properties", good.left(propertiesAt + 30), corrupt},
        {"truncated by one byte", good.left(good.size() - 1), corrupt},
        {"wrong property block marker", patched(propertiesAt, fromHex("bdeb1234")), corrupt},
        {"source id of another type", takenId, takenIdMessage},
        {"image mask record as a Kinect mask", patched(maskAt, fromHex("00000002")), corrupt},
        {"element count too large", patched(kBodyOffset + 4 + 8, fromHex("ffffff7f")), corrupt},
        {"unknown element type", patched(elementsAt, fromHex("0005")), corrupt},
        // A slice's record read as a vector sensor does not fit.
        {"slice record as a vector sensor", patched(elementsAt, fromHex("0009")), corrupt},
        {"slice record as a Kinect slice", patched(elementsAt, fromHex("0008")), corrupt},
        // Values whose Qt reader would reserve room for the forged count.
        {"slice value: list of 2^28 values", patched(valueAt, fromHex("000000090010000000")), corrupt},
        {"slice value: list of 2^32-1 values", patched(valueAt, fromHex("0000000900ffffffff")), corrupt},
        {"slice value: 2^28 strings", patched(valueAt, fromHex("0000000b0010000000")), corrupt},
        {"slice value: polygon of 2^28 points", patched(valueAt, fromHex("000000560010000000")), corrupt},
        {"slice value: list in a list", patched(valueAt, fromHex("00000009000000000100000009007fffffff")), corrupt},
        {"slice value: brush", patched(valueAt, fromHex("000000420002")), corrupt},
        {"source value: list of 2^28 values", patched(sourceValueAt, fromHex("000000090010000000")), corrupt},
        {"slice value: easing curve", patched(valueAt, fromHex("0000001d266d021063000006003ff00000000000")), corrupt},
    };
    // Each round starts with a new editor that has the sample open and saved, so a change left
    // behind by one damaged file cannot hide in the next round.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Editor ed;
        Project &p = *ed.project;
        buildSample(ed);
        ASSERT_TRUE(p.saveToFile(dir.filePath("open.kva"), false));
        // The state, sources, snapshot and folder are recorded after the save, so the comparison
        // below sees what the load alone did.
        const QByteArray before = ed.historyBody();
        const QList<AreaSource *> sources = ed.factory->sources();
        const QUuid snapshot = p.currentSnapshot();
        const QVariant folder = ed.wc.startupOptions().value("projectfolder");
        const QString damaged = dir.filePath("damaged.kva");
        ASSERT_TRUE(writeFile(damaged, c.bytes));
        // The spies are created after the sample is built, so signals from building and saving are
        // not counted.
        QSignalSpy started(&p, &Project::startedLoadingNewProject);
        QSignalSpy changed(&p, &Project::projectChanged);

        // The load asks for the folder to be remembered, so the unchanged projectfolder entry
        // below shows that a refused file does not get that far.
        EXPECT_FALSE(p.load(damaged, true));
        ASSERT_EQ(ed.notices.size(), 1);
        EXPECT_EQ(ed.notices[0][0], "Oopps...");
        EXPECT_EQ(ed.notices[0][1], c.message);
        // Zero signals mean that the file was refused before the open project was touched, not
        // restored afterwards.
        EXPECT_EQ(started.count(), 0);
        EXPECT_EQ(changed.count(), 0);
        EXPECT_EQ(ed.historyBody(), before);
        // Compares pointers: the sources are still the same objects and were not reloaded.
        EXPECT_EQ(ed.factory->sources(), sources);
        EXPECT_EQ(p.loadedFileName(), dir.filePath("open.kva"));
        EXPECT_EQ(p.caption(), "open");
        EXPECT_EQ(p.currentSnapshot(), snapshot);
        EXPECT_EQ(p.snapshots().size(), 2);
        EXPECT_EQ(ed.wc.startupOptions().value("projectfolder"), folder);
        // The check alone refuses the same bytes too, and accepts a null pointer where the caller
        // does not want the message.
        EXPECT_FALSE(Project::checkFile(c.bytes, nullptr));
    }
}

namespace {
// A Qt message handler is a plain function that cannot capture anything, so the collected lines
// live at namespace level.
QStringList g_log;
void collectLog(QtMsgType, const QMessageLogContext &, const QString &text) { g_log << text; }
} // namespace

// A block of another id is read all the same: the project loads, with a
// warning, and keeps what its property block holds.
TEST_F(ProjectFileTest, ForeignPropertyBlockIdLoadsWithAWarning)
{
    Editor probe;
    buildSample(probe);
    ASSERT_TRUE(probe.project->saveToFile(samplePath(), false));
    QByteArray bytes = fileBytes(samplePath());
    const QByteArray properties = streamed([&](QDataStream &o) { probe.project->properties().store(o); });
    const int propertiesAt = bytes.size() - properties.size();
    ASSERT_EQ(qFromBigEndian<quint32>(bytes.constData() + propertiesAt), kovra::storeBlockMarker(kovra::kStoreBlockId));
    // The upper half, bdea, stays and the lower half changes. The damaged-file test shows the
    // other side: with bdeb in the upper half the block is refused.
    bytes.replace(propertiesAt, 4, fromHex("bdea1234"));
    const QString foreign = dir.filePath("foreign.kva");
    ASSERT_TRUE(writeFile(foreign, bytes));

    Editor ed;
    g_log.clear();
    const QtMessageHandler previous = qInstallMessageHandler(collectLog);
    const bool loaded = ed.project->load(foreign, false);
    // The previous handler is put back before the first assertion, because a failing ASSERT_ would
    // leave the test with the collecting one still installed.
    qInstallMessageHandler(previous);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(ed.notices.isEmpty());
    EXPECT_FALSE(g_log.filter("It is wrong block id").isEmpty()) << g_log.join('\n').toStdString();
    // The warning must be about the id alone; one about the marker would mean that the block was
    // not recognised.
    EXPECT_TRUE(g_log.filter("It is wrong block marker").isEmpty());
    Project &p = *ed.project;
    EXPECT_EQ(p.loadedFileName(), foreign);
    EXPECT_EQ(ed.orderedIds(), probe.orderedIds());
    // The volume and fader come out of the property block, so their values prove that the foreign
    // block was really read and not skipped.
    EXPECT_FLOAT_EQ(p.globalVolume(), 0.25f);
    EXPECT_FLOAT_EQ(p.globalFader(), 0.5f);
    EXPECT_EQ(p.snapshots().size(), 2);
    EXPECT_EQ(p.currentSnapshot(), probe.project->currentSnapshot());
}

TEST_F(ProjectFileTest, UnreadableFileIsReportedAndChangesNothing)
{
    Editor ed;
    const QByteArray before = ed.historyBody();
    EXPECT_FALSE(ed.project->load(dir.filePath("missing.kva"), true));
    ASSERT_EQ(ed.notices.size(), 1);
    // A file that cannot be opened has its own title and text, apart from the "Oopps..." notice
    // for a file that opens but cannot be understood.
    EXPECT_EQ(ed.notices[0], (QStringList{"Loading...", "Reading the project file is failed. Access deny."}));
    EXPECT_EQ(ed.historyBody(), before);
    EXPECT_TRUE(ed.project->isUntitled());
}

// A write that fails is reported and never taken as saved: the project
// keeps its name and its unsaved state, the old file stays.
TEST_F(ProjectFileTest, FailedWritesAreNeverTakenAsSaved)
{
    const QString old = dir.filePath("old.kva");
    Editor ed;
    ASSERT_TRUE(ed.project->saveToFile(old, false));
    const QByteArray oldBytes = fileBytes(old);
    // Clearing the saved mark first makes a failed write that is taken as a success visible, since
    // the mark would turn true.
    ed.project->setSaved(false);

    // Hidden files are listed too, so a temporary file left behind by a failed save would change
    // the list.
    const QStringList files = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden);
    // QSaveFile writes to a temporary file and replaces the target on commit, so a write that is
    // cut off can leave old.kva as it was.
    const auto replacing = [&] { return std::make_unique<QSaveFile>(old); };

    struct Case
    {
        const char *name;
        // A function and not a ready device, so the device is created when its case runs, after
        // the notices have been cleared.
        std::function<std::unique_ptr<QFileDevice>()> device;
        // Empty where the test does not fix the reason for the failure; then just the start of the
        // message is compared.
        QString text;
        // The file-size limit (as a full disk) cuts the write to this many bytes.
        qint64 cutAt = -1;
    } cases[] = {
        {"folder missing", [&] { return std::make_unique<QSaveFile>(dir.filePath("no/such/folder.kva")); },
         "The project file saving is failed. Access deny."},
        {"path is a folder", [&] { return std::make_unique<QSaveFile>(dir.path()); }, QString()},
        {"device full", [&] { return std::make_unique<QFile>("/dev/full"); }, QString()},
        {"size limit at nothing", replacing, "The project file saving is failed: File too large", 0},
        {"size limit half-way", replacing, "The project file saving is failed: File too large", oldBytes.size() / 2},
        {"size limit a byte short", replacing, "The project file saving is failed: File too large", oldBytes.size() - 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // /dev/full does not exist on every platform, so the case is skipped where it is missing.
        // The names are compared as std::string because == on the pointers would compare
        // addresses.
        if (std::string(c.name) == "device full" && !QFile::exists("/dev/full"))
            continue;
        ed.notices.clear();
        std::unique_ptr<QFileDevice> device = c.device();
        {
            // The limit lives in this inner block and ends with it, so it covers the save but not
            // the file reads and test output that follow.
            std::optional<FileSizeLimit> limit;
            if (c.cutAt >= 0)
                limit.emplace(rlim_t(c.cutAt));
            EXPECT_FALSE(ed.project->saveToFile(device.get(), true));
        }
        ASSERT_EQ(ed.notices.size(), 1);
        EXPECT_EQ(ed.notices[0][0], "Saving...");
        if (!c.text.isEmpty())
            EXPECT_EQ(ed.notices[0][1], c.text);
        else
            EXPECT_TRUE(ed.notices[0][1].startsWith("The project file saving is failed"));
        EXPECT_FALSE(ed.project->isSaved());
        EXPECT_EQ(ed.project->loadedFileName(), old);
        // The byte comparison covers the near miss as well: with the limit one byte short, nearly
        // the whole file was written and the old one still has to stay.
        EXPECT_EQ(fileBytes(old), oldBytes);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), files);
    }
}

TEST_F(ProjectFileTest, RememberFolderOnlyWhenAsked)
{
    Editor ed;
    // A folder that neither call below uses, so an unwanted update of the entry would show.
    ed.wc.startupOptions().insert("projectfolder", "/elsewhere");
    QDir(dir.path()).mkdir("sub");
    ASSERT_TRUE(ed.project->saveToFile(dir.filePath("sub/a.kva"), false));
    EXPECT_EQ(ed.wc.startupOptions().value("projectfolder").toString(), "/elsewhere");
    ASSERT_TRUE(ed.project->load(dir.filePath("sub/a.kva"), false));
    EXPECT_EQ(ed.wc.startupOptions().value("projectfolder").toString(), "/elsewhere");
    // The same file as in the load before; the flag is the one difference, so the changed entry is
    // due to it.
    ASSERT_TRUE(ed.project->load(dir.filePath("sub/a.kva"), true));
    EXPECT_EQ(ed.wc.startupOptions().value("projectfolder").toString(), dir.filePath("sub"));
}

TEST_F(ProjectFileTest, UnknownObjectTypeMakesNoElement)
{
    Editor ed;
    // Four zero bytes serve as the data for all types, since the test looks at which object a type
    // number gives and not at its contents.
    QByteArray bytes = fromHex("00000000");
    QDataStream in(bytes);
    for (quint16 type : {0, 5, 10}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(ed.project->restorePrimitiveByObjectType(type, in, Project::kNewProjectVersion), nullptr);
    }
    // The sensors' types are read by their own records.
    for (quint16 type : {2, 3, 4, 9}) {
        SCOPED_TRACE(type);
        // A new stream for each type, because reading moves the position on and the next type
        // would start at the end.
        QDataStream empty(bytes);
        // The restored element has not been added to the project, so the test owns it.
        std::unique_ptr<Element> e(ed.project->restorePrimitiveByObjectType(type, empty, Project::kNewProjectVersion));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->objectType(), type);
        EXPECT_TRUE(e->isKind(KindSensor));
    }
    // So are the Kinect group's and the Kinect slice's.
    for (quint16 type : {7, 8}) {
        SCOPED_TRACE(type);
        // Again one stream per type, starting at the first byte.
        QDataStream empty(bytes);
        std::unique_ptr<Element> e(ed.project->restorePrimitiveByObjectType(type, empty, Project::kNewProjectVersion));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->objectType(), type);
    }
}

// A body without snapshot lists gets the base snapshot; lists without the
// order map number the snapshots other than the base from 100000 in id order.
TEST_F(ProjectFileTest, SnapshotListsOfOlderFiles)
{
    const QUuid a("{00000000-0000-0000-0000-00000000000a}");
    const QUuid b("{00000000-0000-0000-0000-00000000000b}");
    QMap<QUuid, ProjectSnapshot> map;
    // b goes in before a on purpose. The map sorts by id, so the positions expected below show
    // that numbering follows the ids and not the order of insertion.
    for (const QUuid &id : {QUuid(), b, a}) {
        ProjectSnapshot s;
        s.id = id;
        s.name = id.isNull() ? "Base" : id.toString();
        map.insert(id, s);
    }
    struct Case
    {
        const char *name;
        bool lists;
    } cases[] = {{"no lists", false}, {"lists without order", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Editor ed;
        // This extra snapshot is a leftover to get rid of: the sizes 1 and 3 expected below have
        // no room for it.
        ed.project->createSnapshot("Extra", QUuid::createUuid(), QUuid());
        ProjectProperties props;
        if (c.lists)
            props.current()->datas.insert("SNAPSHOTS", writeSnapshotMap(map));
        // The history body has no properties, so a block is appended where the file keeps it,
        // after the elements.
        const QByteArray body = ed.historyBody() + streamed([&](QDataStream &o) { props.store(o); });
        QDataStream in(body);
        kovra::pinStreamVersion(in);
        ed.project->clear();
        // NoProperties is left out here, because this body does carry the property block that the
        // snapshot lists are read from.
        ASSERT_TRUE(ed.project->restore(in, Project::kNewProjectVersion, Project::NoSources));
        const QMap<QUuid, ProjectSnapshot> &got = ed.project->snapshotMap();
        if (!c.lists) {
            ASSERT_EQ(got.size(), 1);
            EXPECT_EQ(got.first().name, "Base");
            EXPECT_TRUE(got.first().id.isNull());
        } else {
            ASSERT_EQ(got.size(), 3);
            // The base keeps position 0, then a gets 100000 and b 100001.
            EXPECT_EQ(got.value(QUuid()).position, 0);
            EXPECT_EQ(got.value(a).position, 100000);
            EXPECT_EQ(got.value(b).position, 100001);
        }
        // With no current snapshot stored in the properties, the base, whose id is null, is the
        // current one.
        EXPECT_TRUE(ed.project->currentSnapshot().isNull());
    }
}

// A save killed at any moment leaves a complete file at the path: the old
// one or a new one, never a part.
TEST_F(ProjectFileTest, KilledWhileSavingLeavesAReadableFile)
{
    saveSample();
    const QString path = dir.filePath("killed.kva");
    // The rounds share this path and begin with a complete file, so even a kill before the first
    // save has to leave something readable.
    ASSERT_TRUE(QFile::copy(samplePath(), path));
    const QString helper = QStringLiteral(KOVRA_BIN_DIR "/project_save_helper");
    ASSERT_TRUE(QFile::exists(helper));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    int replaced = 0;
    // -1 kills the helper right after its start. The other delays run from its first "saved"
    // message, so the kill falls at different moments of the work that follows.
    for (int delayMs : {-1, 0, 3, 9, 17, 31}) {
        SCOPED_TRACE(delayMs);
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(helper, {path, "1500"});
        ASSERT_TRUE(child.waitForStarted());
        if (delayMs >= 0) {
            ASSERT_TRUE(waitFor([&] { return child.readAllStandardOutput().contains("saved"); }, 60000));
            QThread::msleep(ulong(delayMs));
        }
        // kill() ends the process without letting it clean up, unlike terminate(), which a program
        // can handle.
        child.kill();
        ASSERT_TRUE(child.waitForFinished(10000));
        const QByteArray bytes = fileBytes(path);
        QString why;
        EXPECT_TRUE(Project::checkFile(bytes, &why)) << why.toStdString();
        // The file is not reset between rounds, so a round also counts when an earlier one
        // replaced the sample.
        if (bytes != fileBytes(samplePath()))
            ++replaced;
    }
    // Without this the test would pass even if the helper had not managed to save anything.
    EXPECT_GT(replaced, 0) << "no save finished before a kill";
}

namespace {

// A slice record of the oldest form: the 168-byte little-endian header, the
// target size, an empty processing chain and the ten colour values.
void writeOldSlice(QDataStream &s, const QPolygonF &output)
{
    // Bytes that are not filled in below stay zero.
    QByteArray h(168, '\0');
    const QPolygonF input({{0, 1}, {1, 1}, {1, 0}, {0, 0}});
    // Copies the double's bits into an integer first, so that the byte order can be fixed as
    // little-endian on any machine.
    auto putDouble = [&](int offset, double v) {
        quint64 bits;
        std::memcpy(&bits, &v, 8);
        qToLittleEndian<quint64>(bits, h.data() + offset);
    };
    // The corners lie 16 bytes apart, 8 for x and 8 for y. The input block runs from 16 to 79 and
    // the output block from 80 to 143; corner 1 of the output, for example, has x at 96 and y at
    // 104.
    for (int i = 0; i < 4; ++i) {
        putDouble(16 + 16 * i, input[i].x());
        putDouble(24 + 16 * i, input[i].y());
        putDouble(80 + 16 * i, output[i].x());
        putDouble(88 + 16 * i, output[i].y());
    }
    QByteArray chain(8, '\0');
    // The first integer of the chain is its own length in bytes, 8; the zero after it leaves the
    // chain empty.
    qToLittleEndian<qint32>(8, chain.data());
    // Streaming a QByteArray puts its length in front, so the header and the chain are preceded by
    // 168 and 8.
    s << h << QSize(800, 600) << chain;
    for (double v : {1.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.5, 0.5, 1.0, 0.0})
        s << QVariant(v);
}

QByteArray legacyProperties(double volume)
{
    // The old form is nested: the settings are serialised to bytes, and those bytes are one entry
    // of an outer table.
    QHash<QString, QVariant> ptys{{"GVOL", volume}};
    QHash<QString, QByteArray> legacy{{"PTYS", ProjectProperties::serialize(ptys)}};
    return streamed([&](QDataStream &o) { o << legacy; });
}

QByteArray headerBlock(int nextId, int count, QSize target)
{
    QByteArray h(28, '\0');
    // The same seven fields that the round-trip test checks in a new file: own length, next id,
    // element count, a zero, the flags, then the width at byte 20 and the height at byte 24.
    const qint32 fields[] = {28, nextId, count, 0, 0x80, target.width(), target.height()};
    for (int i = 0; i < 7; ++i)
        qToLittleEndian<qint32>(fields[i], h.data() + 4 * i);
    // writeBytes() adds the big-endian length in front, so the block takes 32 bytes in the file.
    return streamed([&](QDataStream &o) { o.writeBytes(h.constData(), uint(h.size())); });
}

} // namespace

// Files of the versions before this one: untyped old slice records, and
// typed records with the old property table.
TEST_F(ProjectFileTest, OlderVersionsAreRead)
{
    const QPolygonF a({{0.1, 0.9}, {0.4, 0.9}, {0.4, 0.6}, {0.1, 0.6}});
    const QPolygonF b({{0.5, 0.5}, {0.9, 0.5}, {0.9, 0.1}, {0.5, 0.1}});
    Editor writer;
    auto *group = new GroupPrimitives(&writer.wc);
    group->setName("Old group");
    // save() writes the record without its type number, which is why the typed case puts
    // quint16(6) in front of it.
    const QByteArray groupRecord = streamed([&](QDataStream &o) { group->save(o); });
    delete group;

    struct Case
    {
        const char *name;
        // The version tells the reader which form follows: in the 0x20002 body the slice records
        // stand without a type number, in the 0x20200 body a type precedes the record.
        quint32 version;
        // Both bodies give an empty background path and a source count of zero, so the elements
        // follow at once.
        QByteArray body;
        int elements;
    } cases[] = {
        {"untyped slices", 0x20002,
         headerBlock(3, 2, {800, 600}) + streamed([&](QDataStream &o) {
             o << QString() << qint32(0);
             writeOldSlice(o, a);
             writeOldSlice(o, b);
         }) + legacyProperties(0.5),
         2},
        {"typed records, old properties", 0x20200,
         headerBlock(40, 1, {800, 600}) + streamed([&](QDataStream &o) {
             o << QString() << qint32(0) << quint16(6);
         }) + groupRecord + legacyProperties(0.5),
         1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath("old.kva");
        ASSERT_TRUE(writeFile(path, streamed([&](QDataStream &o) { o << Project::magic() << c.version; }) + c.body));
        Editor ed;
        ASSERT_TRUE(ed.project->load(path, false)) << (ed.notices.isEmpty() ? "" : ed.notices[0][1].toStdString());
        Project &p = *ed.project;
        // The project keeps the version of the file it came from, not the one it would write now.
        EXPECT_EQ(p.version(), int(c.version));
        ASSERT_EQ(p.elements().size(), c.elements);
        EXPECT_EQ(p.targetSize(), QSize(800, 600));
        EXPECT_FLOAT_EQ(p.globalVolume(), 0.5f);
        // Neither file has snapshot lists, so loading has to supply "Base" by itself.
        EXPECT_EQ(p.snapshots().size(), 1);
        EXPECT_EQ(p.currentSnapshotName(), "Base");
        if (c.elements == 2) {
            const QList<MapPrimitive *> slices = p.areas(false);
            ASSERT_EQ(slices.size(), 2);
            // Exact comparison is possible because the corners are stored as whole doubles. The
            // two differing polygons also show that the slices keep their order in the file.
            EXPECT_EQ(slices[0]->outputCorners(), a);
            EXPECT_EQ(slices[1]->outputCorners(), b);
        } else {
            EXPECT_TRUE(p.findElementByName("Old group"));
        }
    }
}
