// The pixel-mapping window's matrix, its stored configuration and presets,
// the recent preset lists and the element form.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QLabel>
#include <QMenu>
#include <QStatusTipEvent>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTemporaryDir>

#include "app/settingsstore.h"
#include "core/datastream.h"
#include "core/storeblock.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/slidebox.h"
#include "pixelmap/pixeldevicesview.h"
#include "pixelmap/pixelmappingconfig.h"
#include "pixelmap/pixelmappingelementform.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmap/pixelmappingview.h"
#include "pixelmap/pixelmappingviewstate.h"
#include "pixelmap/pixelmatrix.h"
#include "pixelmaptestsupport.h"
#include "recordingcontroller.h"
#include "support/testutil.h"

using namespace kovra::test;
using namespace kovra::pixelmap;

namespace {

using Path = QVector<QPoint>;

// Turns pairs of column and row into a path, to keep the expected walks in the table short.
Path points(std::initializer_list<std::pair<int, int>> list)
{
    Path out;
    for (const auto &p : list)
        out << QPoint(p.first, p.second);
    return out;
}

TEST(PixelMatrixTest, PlacementWalks)
{
    // One walk over a grid of its own: where it starts, how it moves and the cells it should
    // cover, in order.
    struct Case
    {
        const char *name;
        int columns, rows;
        QPoint start;
        // Directions count clockwise from the right: 0 right, 1 down, 2 left, 3 up, with rows
        // growing downwards. The first one is the way along a line, the second the way from line
        // to line.
        int count, direction, lineDirection;
        // When false, each new line runs back the other way. When true, every line runs in the
        // same direction.
        bool wrapToStart;
        QVector<QPoint> disabled;
        // An empty path means that the placement must be refused.
        Path want;
    };
    // In the serpentine case the walk goes from (3, 0) down to (3, 1) and back, and with the wrap
    // it goes on at (0, 1). A count of 50 from (2, 1) ends after six cells, where the grid ends. A
    // disabled cell is passed over without using up the count, so five cells are still placed. If
    // the lines would advance along the run's own axis there is no next line, and only the rest of
    // the first is covered.
    const Case cases[] = {
        {"serpentine rows", 4, 3, {0, 0}, 12, 0, 1, false, {},
         points({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {3, 1}, {2, 1}, {1, 1}, {0, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}})},
        {"back to the start", 4, 3, {0, 0}, 12, 0, 1, true, {},
         points({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 2}})},
        {"count beyond the cells", 4, 3, {2, 1}, 50, 0, 1, false, {},
         points({{2, 1}, {3, 1}, {3, 2}, {2, 2}, {1, 2}, {0, 2}})},
        {"disabled cell skipped", 4, 3, {0, 0}, 5, 0, 1, false, {{2, 0}},
         points({{0, 0}, {1, 0}, {3, 0}, {3, 1}, {2, 1}})},
        {"columns upwards", 3, 3, {2, 2}, 4, 3, 2, false, {},
         points({{2, 2}, {2, 1}, {2, 0}, {1, 0}})},
        {"start clamped into the grid", 4, 3, {9, 9}, 2, 2, 3, false, {}, points({{3, 2}, {2, 2}})},
        {"lines on the run's axis walk one line", 4, 3, {1, 1}, 12, 0, 2, false, {},
         points({{1, 1}, {2, 1}, {3, 1}})},
        {"no count", 4, 3, {0, 0}, 0, 0, 1, false, {}, {}},
        {"direction out of range", 4, 3, {0, 0}, 4, 7, 1, false, {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PixelMatrix m(c.columns, c.rows);
        // The wrap and the disabled cells have to be set before the placement, because the walk is
        // worked out in that call.
        m.wrapToStart = c.wrapToStart;
        for (const QPoint &d : c.disabled)
            m.disableCell(d.x(), d.y());
        // The return value is the index of the new path among the placed ones, or -1 when nothing
        // was placed.
        const int index = m.placeElement(c.start, c.count, c.direction, c.lineDirection);
        // A refused placement must not leave an empty path behind either, since that would shift
        // the indexes of later ones.
        if (c.want.isEmpty()) {
            EXPECT_EQ(index, -1);
            EXPECT_TRUE(m.placedPaths().isEmpty());
            continue;
        }
        ASSERT_EQ(index, 0);
        EXPECT_EQ(m.placedPaths().first(), c.want);
        // Only the first cell of the path is looked at here: it carries the mark for the start of
        // an element.
        EXPECT_TRUE(m.cell(c.want[0].x(), c.want[0].y())->elementStart);
        for (const QPoint &d : c.disabled)
            EXPECT_FALSE(m.cell(d.x(), d.y())->occupied);
    }

    // A second fixture over the first marks the shared cells.
    PixelMatrix m(4, 3);
    // Covers columns 0 to 2 of the first row. The next one covers columns 2 and 3, so column 2 is
    // the only shared cell.
    m.placeElement({0, 0}, 3, 0, 1);
    EXPECT_EQ(m.placeElement({2, 0}, 2, 0, 1), 1);
    EXPECT_FALSE(m.cell(1, 0)->overlap);
    EXPECT_TRUE(m.cell(2, 0)->overlap);
    EXPECT_FALSE(m.cell(3, 0)->overlap);
    EXPECT_TRUE(m.cell(3, 0)->occupied);
    // A path is selected first, to show that clearing also resets the selection. An index of 1
    // would point at a path that no longer exists.
    m.setSelectedPath(1);
    m.clearPlacements();
    EXPECT_TRUE(m.placedPaths().isEmpty());
    EXPECT_EQ(m.selectedPath(), -1);
    EXPECT_FALSE(m.cell(2, 0)->occupied || m.cell(2, 0)->overlap || m.cell(0, 0)->elementStart);
}

TEST(PixelMatrixTest, CellSizesAndCellsUnderThePointer)
{
    const struct
    {
        // The sizes fit 1000 / columns held within 7 to 30: 100 columns give 10, 50 give 20, 200
        // would give 5 and get 7, and 20 would give 50 and get 30.
        int columns, cell;
    } cases[] = {{100, 10}, {20, 30}, {200, 7}, {8, 30}, {50, 20}};
    for (const auto &c : cases) {
        PixelMatrix m(c.columns, 2);
        EXPECT_EQ(m.cellSize(), c.cell) << c.columns;
        // The 8 is a margin of 4 on either side. With 100 columns and 2 rows of cells of 10 the
        // widget is 1008 x 28.
        EXPECT_EQ(m.size(), QSize(8 + c.columns * c.cell, 8 + 2 * c.cell)) << c.columns;
    }
    PixelMatrix m(100, 4);
    // Sizes set by hand are held to the same range of 7 to 30, so 3 becomes 7 and 99 becomes 30.
    m.setCellSize(3);
    EXPECT_EQ(m.cellSize(), 7);
    m.setCellSize(99);
    EXPECT_EQ(m.cellSize(), 30);
    // A negative size goes back to the automatic one, which is 10 for these 100 columns.
    m.setCellSize(-1);
    EXPECT_EQ(m.cellSize(), 10);
    // Without columns there is nothing to divide by, so a fixed size applies, and no start can be
    // clamped into the grid.
    PixelMatrix none(0, 0);
    EXPECT_EQ(none.cellSize(), 24);
    EXPECT_EQ(none.placeElement({0, 0}, 3, 0, 1), -1);

    // With cells of 10 and the margin of 4, the point (29, 39) gives 25 / 10 = 2 and 35 / 10 = 3.
    EXPECT_EQ(m.cellAt({4 + 25, 4 + 35}), QPoint(2, 3));
    EXPECT_EQ(m.cellAt({1, 10}), QPoint(-1, -1)) << "the margin has no cell";
    // 100 cells of 10 end at 1000, so this is the first position to the right of the last column.
    EXPECT_EQ(m.cellAt({4 + 1000, 10}), QPoint(-1, -1));
    // Cells are stored row by row, so column 2 of row 3 is 2 + 3 x 100. The state -2 marks a cell
    // without a point, which the pointer cannot hit.
    m.cells()[2 + 3 * 100].state = -2;
    EXPECT_EQ(m.cellAt({4 + 25, 4 + 35}), QPoint(-1, -1));
    m.disableCell(2, 3);
    EXPECT_EQ(m.cell(2, 3)->state, -2) << "a cell without point never changes";
}

// Recent preset lists ------------------------------------------------------------

TEST(PresetListTest, OnePathOnceAndTwentyAtMost)
{
    const QString type = QStringLiteral("mpmp");
    // The settings store is shared by the whole process, so the list is removed first and the
    // counts below start from nothing.
    kovra::SettingsStore::instance()->remove(type + QStringLiteral("_recent_list"));
    EXPECT_TRUE(recentPresets(type).isEmpty());
    // Each use in a millisecond of its own: uses of one millisecond share an entry.
    const auto add = [&](const QString &path) {
        addRecentPreset(type, path);
        // The list is a map from the time of use to the path, in ascending order, so the last key
        // is the newest use.
        const qint64 last = recentPresets(type).lastKey();
        waitFor([&] { return QDateTime::currentMSecsSinceEpoch() > last; }, 1000);
    };
    add(QStringLiteral("/a.mpmp"));
    // Kept to show later that using the same path again moves its entry to a newer time.
    const qint64 first = recentPresets(type).firstKey();
    add(QStringLiteral("/b.mpmp"));
    add(QStringLiteral("/a.mpmp"));
    QMap<qint64, QString> list = recentPresets(type);
    // Three uses but two entries: the second use of /a.mpmp replaces the first.
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list.last(), QStringLiteral("/a.mpmp")) << "the newer use is at the top";
    EXPECT_GT(list.lastKey(), first);
    EXPECT_TRUE(recentPresets(QStringLiteral("apmp")).isEmpty()) << "one list per type";

    for (int i = 0; i < 25; ++i)
        add(QStringLiteral("/p%1.mpmp").arg(i));
    list = recentPresets(type);
    // With /a and /b there were 27 different paths. The seven oldest fall out, /a, /b and /p0 to
    // /p4, so the list starts at /p5.
    ASSERT_EQ(list.size(), 20);
    EXPECT_EQ(list.first(), QStringLiteral("/p5.mpmp"));
    EXPECT_EQ(list.last(), QStringLiteral("/p24.mpmp"));
    // Stored newest first.
    QDataStream in(kovra::SettingsStore::instance()->value(type + QStringLiteral("_recent_list")).toByteArray());
    // Only the head of the stored list is read: the number of entries, then time and path of the
    // first. The map runs from old to new, but the stored form runs the other way.
    qint32 count = 0;
    qint64 time = 0;
    QString path;
    in >> count >> time >> path;
    EXPECT_EQ(count, 20);
    EXPECT_EQ(path, QStringLiteral("/p24.mpmp"));
}

// Configuration ------------------------------------------------------------------

// A DMX kind whose settings are one number.
class StoringController : public RecordingController
{
public:
    // Registered under the DMX kind, so the window makes it when that feature is switched on or
    // when a stored configuration names it.
    explicit StoringController(WorkContext *c) : RecordingController(c, Dmx) {}
    // The marker goes in front of the number, so that restore() can tell whether it started at the
    // right place in the stream.
    void save(QDataStream &s) override { s << qint32(4242) << stored; }
    void restore(QDataStream &s, int version) override
    {
        qint32 marker = 0;
        s >> marker >> stored;
        // Kept so that a test can see which format version the window handed on.
        restoredVersion = version;
        // A wrong marker means the reader is out of step. Setting the status passes that on to the
        // caller, since restore() itself returns nothing.
        if (marker != 4242)
            s.setStatus(QDataStream::ReadCorruptData);
    }
    // Works on a copy of the list and changes only the elements of the old device. Elements of
    // other devices come back unchanged and in their place.
    QList<PixelMappingElement> replaceElementIds(const QList<PixelMappingElement> &list, int oldId,
                                                 int newId) override
    {
        QList<PixelMappingElement> out = list;
        for (PixelMappingElement &e : out)
            if (e.deviceId == oldId)
                e.deviceId = newId;
        return out;
    }
    qint32 stored = 0;
    int restoredVersion = 0;
};

// Fixture for the stored configuration: a project, a directory for files, and a DMX factory for as
// long as the test runs.
struct ConfigTest : ::testing::Test
{
    void SetUp() override
    {
        PixelDevicesView::setControllerFactory(PixelDeviceController::Dmx,
                                               [](WorkContext *c) { return new StoringController(c); });
    }
    // The factory is static, so it is taken out again and later tests do not get this controller.
    void TearDown() override { PixelDevicesView::setControllerFactory(PixelDeviceController::Dmx, {}); }

    // Builds an element of device 7 whose pixels are numbered from 0. For samples 0, 2, 3 it has a
    // pixel count of 3 and the pixels 0, 1, 2, so pixel 1 shows sample 2.
    static PixelMappingElement element(PixelDeviceController *c, int id, QVector<qint32> samples, quint32 placement)
    {
        PixelMappingElement e;
        e.controller = c;
        e.deviceId = 7;
        e.elementId = id;
        e.pixelCount = samples.size();
        e.placement = placement;
        e.sampleIndexes = samples;
        for (int i = 0; i < samples.size(); ++i)
            e.pixelIndexes << i;
        return e;
    }
    static QByteArray conf(Project *p) { return p->properties().current()->datas.value(QStringLiteral("PIXMAP_CONF")); }

    ProjectFixture fx;
    // Refers into fx and has to stay declared after it.
    WorkContext &wc = fx.wc;
    QTemporaryDir dir;
};

TEST_F(ConfigTest, SavedStatesReopenTheSame)
{
    // At "1/3" the limit is 2 and the timer does not run. At "20" the timer runs every 1000 / 20 =
    // 50 ms.
    struct Case
    {
        const char *fps;
        int limit;
        int timerMs; // -1: stopped
    } cases[] = {{"1/3", 2, -1}, {"20", 20, 50}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fps);
        // Each case has a project of its own for writing. The form on it ends with the inner
        // scope, so the second form can know the state only from the file.
        ProjectFixture a;
        auto *matrix = new MatrixSensor(&a.wc);
        auto *automatic = new AutoMapSensor(&a.wc);
        const QVector<SensorNode> found = {{QPointF(0.25, 0.5), false, 11, 0}, {QPointF(0.75, 0.125), false, 11, 1}};
        automatic->appendFoundPoints(found);
        a.project->addPrimitives({matrix, automatic});
        // Named after the limit, so the two cases write different files into the shared directory.
        const QString file = dir.filePath(QStringLiteral("%1.kva").arg(c.limit));
        {
            PixelMappingForm form(&a.wc);
            form.reloadFromProject();
            form.featureButton(PixelDeviceController::Dmx)->click();
            // value(0) gives null for an empty list where first() would fail, so the next check
            // can report it. The cast fits because the fixture's factory makes this type.
            auto *controller = static_cast<StoringController *>(form.devicesView()->controllers().value(0));
            ASSERT_NE(controller, nullptr);
            controller->stored = 99;
            PixelMappingView *view = form.view(matrix->id());
            ASSERT_NE(view, nullptr);
            ASSERT_NE(view->matrix(), nullptr);
            // Selected by its text, so the case does not depend on the order of the entries.
            form.fpsSelector()->setCurrentIndex(form.fpsSelector()->findText(QString::fromLatin1(c.fps)));
            // "Highlighting" is written at once, before any save.
            form.highlightBox()->click();
            // The default passed here is true, so false can come only from a value that was really
            // written.
            EXPECT_FALSE(a.project->properties().boolValue(QStringLiteral("PIXMAP_FPS_HIGHLIGHT"), true));
            view->box()->collapse();
            // Cell (1, 0) is node 1 of the sensor. The element that follows uses the samples 0, 2
            // and 3 and so steps over it.
            view->matrix()->disableCell(1, 0);
            // Placed to run to the right from cell (0, 0), with further lines below.
            const PixelMappingElement e = element(controller, 3, {0, 2, 3}, packPlacement(0, 1, 0, 0));
            form.viewState(matrix->id())->addElement(e);
            form.viewState(automatic->id())->addElement(element(controller, 11, {0, 1}, 0));
            // The form has to be alive here: the mapping lives in the window until the save
            // collects it.
            ASSERT_TRUE(a.project->saveToFile(file, false));
            EXPECT_TRUE(matrix->nodes()[1].disabled) << "the cells reach the sensor's points at the save";
        }

        ProjectFixture b;
        b.project->setBackupRestoreDisabled(true);
        PixelMappingForm form(&b.wc);
        // The form exists before the load, so it sees the project's signals and builds its views
        // from them.
        form.show();
        ASSERT_TRUE(b.project->load(file, false));
        // Both conditions are needed: the views have to be there and no further reload may be
        // waiting.
        ASSERT_TRUE(waitFor([&] { return form.viewIds().size() == 2 && !form.isReloading(); }, 5000));
        const QList<Sensor *> sensors = PixelMappingForm::collectSensors(b.project);
        ASSERT_EQ(sensors.size(), 2);
        EXPECT_EQ(form.fpsSelector()->currentText(), QString::fromLatin1(c.fps));
        EXPECT_EQ(form.fpsLimit(), c.limit);
        // A stopped timer is written as -1 to match the table, because its interval alone would
        // not show that it is stopped.
        EXPECT_EQ(form.fpsTimer()->isActive() ? form.fpsTimer()->interval() : -1, c.timerMs);
        EXPECT_FALSE(form.highlightBox()->isChecked());
        PixelMappingView *view = form.view(sensors[0]->id());
        ASSERT_NE(view, nullptr);
        // Only the matrix view was collapsed before the save, so the flag has to be kept for each
        // view separately.
        EXPECT_FALSE(view->box()->isExpanded());
        EXPECT_TRUE(form.view(sensors[1]->id())->box()->isExpanded());
        // The disabled cell has the state -1 and its untouched neighbour 0.
        EXPECT_EQ(view->matrix()->cell(1, 0)->state, -1);
        EXPECT_EQ(view->matrix()->cell(2, 0)->state, 0);
        ASSERT_EQ(form.devicesView()->controllers().size(), 1);
        auto *controller = static_cast<StoringController *>(form.devicesView()->controllers().first());
        EXPECT_EQ(controller->stored, 99);
        // The window passes on the version of the configuration, which a controller needs to read
        // its older formats.
        EXPECT_EQ(controller->restoredVersion, 0x20301);
        EXPECT_TRUE(form.featureButton(PixelDeviceController::Dmx)->isPushed());
        EXPECT_FALSE(form.devicesView()->isHidden());
        // The element is laid out again over the disabled cell.
        const QList<PixelMappingElement> bound = form.viewState(sensors[0]->id())->elementList();
        ASSERT_EQ(bound.size(), 1);
        // The file cannot hold a pointer, so the element has to be tied to the controller made
        // during this load.
        EXPECT_EQ(bound[0].controller, controller);
        EXPECT_EQ(bound[0].elementId, 3);
        EXPECT_EQ(bound[0].deviceId, 7);
        EXPECT_EQ(bound[0].sampleIndexes, QVector<qint32>({0, 2, 3}));
        EXPECT_EQ(bound[0].placement, packPlacement(0, 1, 0, 0));
        EXPECT_EQ(view->matrix()->placedPaths().size(), 1);
        const QList<PixelMappingElement> automaticBound = form.viewState(sensors[1]->id())->elementList();
        ASSERT_EQ(automaticBound.size(), 1);
        EXPECT_EQ(automaticBound[0].pixelIndexes, QVector<qint32>({0, 1}));
        EXPECT_EQ(automaticBound[0].sampleIndexes, QVector<qint32>({0, 1}));
        // The found points of the automatic sensor travel with the project too, with positions,
        // keys and indexes.
        EXPECT_EQ(static_cast<AutoMapSensor *>(sensors[1])->foundPoints(), found);
    }
}

// Hand-made streams: an unknown sensor, an old version, forged counts.
TEST_F(ConfigTest, StreamsOfOtherVersionsAndDamagedOnes)
{
    auto *matrix = new MatrixSensor(&wc);
    fx.project->addPrimitive(matrix);
    PixelMappingForm form(&wc);
    form.reloadFromProject();
    // Writes one element the way the configuration stores it: 2 for the DMX kind, the pixel count,
    // device 7, the element's id, a zero, an unplaced word, and then the samples behind their
    // number.
    const auto writeElement = [](QDataStream &s, int id, int pixelCount, QVector<qint32> samples) {
        s << qint32(2) << qint32(pixelCount) << qint64(7) << qint32(id) << qint32(0) << quint32(0)
          << quint32(samples.size());
        for (qint32 v : samples)
            s << v;
    };
    // Puts the bytes where the project keeps the configuration and reloads directly, so no waiting
    // is needed before the checks.
    const auto reload = [&](const QByteArray &bytes) {
        fx.project->properties().current()->datas.insert(QStringLiteral("PIXMAP_CONF"), bytes);
        form.reloadFromProject();
    };
    // Fetches the state anew on every call, because a reload rebuilds the views and their states.
    const auto bound = [&] { return form.viewState(matrix->id())->elementList(); };

    // An unknown sensor's record is skipped; the record and controllers after it load.
    {
        QByteArray bytes;
        QDataStream s(&bytes, QIODevice::WriteOnly);
        // The format version comes first, then the number of sensor records.
        s << qint32(0x20301) << qint32(2);
        // The first id belongs to no sensor of the project. Its record has the same content as the
        // second, so anything loaded from it would show up as extra elements.
        for (int id : {matrix->id() + 1000, matrix->id()}) {
            s << qint32(id);
            {
                // A record sits in a block of its own, which lets a reader jump over one it has no
                // sensor for. The inner scope ends the block before the flag behind it is written.
                kovra::StoreBlock block(&s);
                block << qint32(2);
                writeElement(block, 1, 2, {0, 1});
                writeElement(block, 2, -1, {4}); // negative count: dropped
                writeNodes(block, {});
            }
            // The expanded flag is outside the block, so it has to be read for a skipped record as
            // well, or the next id would be read from the wrong place.
            s << false;
        }
        // One controller of kind 2, followed by what StoringController reads: its marker and the
        // number 5.
        s << qint32(1) << qint32(2) << qint32(4242) << qint32(5);
        reload(bytes);
        // Two elements were written for this sensor. The one with the negative count is gone, and
        // the reader still took its sample and stayed in step.
        ASSERT_EQ(bound().size(), 1);
        EXPECT_EQ(bound()[0].elementId, 1);
        ASSERT_EQ(form.devicesView()->controllers().size(), 1);
        EXPECT_EQ(static_cast<StoringController *>(form.devicesView()->controllers()[0])->stored, 5);
        EXPECT_FALSE(form.view(matrix->id())->box()->isExpanded());
    }
    // Below 0x20205: no blocks, no node lists, a disabled list per record.
    {
        QByteArray bytes;
        QDataStream s(&bytes, QIODevice::WriteOnly);
        // The old form has the version, one record, the sensor's id and one element, one after
        // another without a block around them.
        s << qint32(0x20204) << qint32(1) << qint32(matrix->id()) << qint32(1);
        writeElement(s, 9, 3, {5, 6, 7});
        // Two disabled points, 6 and 63, and then no controllers. In the 8 x 8 matrix point 63 is
        // cell (7, 7), as 7 + 7 x 8 = 63.
        s << quint32(2) << qint32(6) << qint32(63) << qint32(0);
        reload(bytes);
        ASSERT_EQ(bound().size(), 1);
        EXPECT_EQ(bound()[0].elementId, 9);
        EXPECT_EQ(bound()[0].sampleIndexes, QVector<qint32>({5, 6, 7}));
        // Taken after the reload, since the matrix from before belongs to a view that was
        // replaced.
        PixelMatrix *m = form.view(matrix->id())->matrix();
        EXPECT_EQ(m->cell(6, 0)->state, -1);
        EXPECT_EQ(m->cell(7, 7)->state, -1);
        EXPECT_EQ(m->cell(5, 0)->state, 0);
        // The old list has to reach the sensor's points too, not just the cells on screen.
        EXPECT_TRUE(matrix->nodes()[6].disabled);
        EXPECT_TRUE(form.view(matrix->id())->box()->isExpanded()) << "no expanded flag before 0x20205";
    }
    // Forged counts: what was read before stays, nothing is allocated.
    {
        QByteArray bytes;
        QDataStream s(&bytes, QIODevice::WriteOnly);
        s << qint32(0x20301) << qint32(2) << qint32(matrix->id());
        {
            kovra::StoreBlock block(&s);
            block << qint32(1);
            writeElement(block, 4, 1, {0});
            writeNodes(block, {});
        }
        // A second record for the same sensor follows, so the test can tell what was read before
        // the damage from what came after.
        s << true << qint32(matrix->id());
        {
            kovra::StoreBlock block(&s);
            // The block claims 0x7fffffff elements and holds none, so the count must not be used
            // to reserve room.
            block << qint32(0x7fffffff);
        }
        s << true << qint32(0);
        reload(bytes);
        ASSERT_EQ(bound().size(), 1);
        EXPECT_EQ(bound()[0].elementId, 4);
        QByteArray huge;
        QDataStream h(&huge, QIODevice::WriteOnly);
        // Here the number of records is forged, with nothing behind it. The element from the
        // previous stream is gone too.
        h << qint32(0x20301) << qint32(0x10000000);
        reload(huge);
        EXPECT_EQ(bound().size(), 0) << "the views were rebuilt; nothing read";
    }
}

TEST_F(ConfigTest, PresetsOfTheirTypeOnly)
{
    auto *matrix = new MatrixSensor(&wc);
    auto *automatic = new AutoMapSensor(&wc);
    automatic->appendFoundPoints({{QPointF(0.5, 0.5), false, 3, 0}});
    fx.project->addPrimitives({matrix, automatic});
    PixelMappingForm form(&wc);
    form.reloadFromProject();
    form.featureButton(PixelDeviceController::Dmx)->click();
    PixelDeviceController *c = form.devicesView()->controllers().value(0);
    PixelMappingView *mview = form.view(matrix->id());
    PixelMappingView *aview = form.view(automatic->id());
    EXPECT_EQ(mview->presetType(), QStringLiteral("mpmp"));
    EXPECT_EQ(aview->presetType(), QStringLiteral("apmp"));
    // Samples 8, 9 and 10 are the first three cells of the second row in a matrix 8 wide, which
    // fits the start at cell (0, 1).
    form.viewState(matrix->id())->addElement(element(c, 5, {8, 9, 10}, packPlacement(0, 1, 0, 1)));
    const QString mpmp = dir.filePath(QStringLiteral("one.mpmp"));
    ASSERT_TRUE(form.savePreset(mview, mpmp, QStringLiteral("mpmp")));
    // Empties the view, so the element found after loading can come only from the preset.
    form.viewState(matrix->id())->replaceElements({});

    QStringList log;
    {
        // A lambda with captures cannot become a message handler. It can use a static without
        // capturing it, so the pointer to the local list goes through one.
        static QStringList *sink;
        sink = &log;
        const QtMessageHandler previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &ctx, const QString &text) {
                *sink << QString::fromLatin1(ctx.category) + QLatin1Char(' ') + text;
            });
        // The file holds an mpmp preset and the view wants apmp, so it is refused by type. Both
        // checks are EXPECT, because an ASSERT here would return with the handler still installed.
        EXPECT_FALSE(form.loadPreset(aview, mpmp, QStringLiteral("apmp")));
        EXPECT_FALSE(form.loadPreset(aview, dir.filePath(QStringLiteral("missing.apmp")), QStringLiteral("apmp")));
        qInstallMessageHandler(previous);
    }
    // One line in all: the wrong type logs this message, and the missing file does not. The text
    // has to match letter for letter, the two spaces included.
    EXPECT_TRUE(log.filter(QStringLiteral("MSG Can't load pixel mapping presset. Wrong type: \"mpmp\"  instead: \"apmp\""))
                    .size() == 1)
        << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(form.viewState(automatic->id())->elementCount(), 0);
    EXPECT_EQ(automatic->foundPoints().size(), 1);

    ASSERT_TRUE(form.loadPreset(mview, mpmp, QStringLiteral("mpmp")));
    ASSERT_EQ(form.viewState(matrix->id())->elementCount(), 1);
    EXPECT_EQ(form.viewState(matrix->id())->elementList()[0].sampleIndexes, QVector<qint32>({8, 9, 10}));
    // The view has to lay the loaded element out as well, not only hold it in its state.
    EXPECT_EQ(mview->matrix()->placedPaths().size(), 1);
    // Loading a preset puts it on the recent list of its type, with the newest at the end of the
    // map.
    EXPECT_EQ(recentPresets(QStringLiteral("mpmp")).last(), mpmp);

    // An automatic sensor's preset brings its found points back.
    form.viewState(automatic->id())->addElement(element(c, 3, {0}, 0));
    const QString apmp = dir.filePath(QStringLiteral("two.apmp"));
    ASSERT_TRUE(form.savePreset(aview, apmp, QStringLiteral("apmp")));
    // Without points there is nothing left on the sensor, so the point found after the load has to
    // come from the preset file.
    automatic->clearFoundPoints();
    ASSERT_TRUE(form.loadPreset(aview, apmp, QStringLiteral("apmp")));
    ASSERT_EQ(automatic->foundPoints().size(), 1);
    EXPECT_EQ(automatic->foundPoints()[0].position, QPointF(0.5, 0.5));
    // The header text follows the points that the preset brought back.
    EXPECT_EQ(aview->box()->header->text(), automatic->name() + QStringLiteral(" (1 points)"));

    // A damaged preset changes nothing.
    QFile f(mpmp);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    // Takes three bytes off the end, so the data stops before it is complete.
    f.resize(f.size() - 3);
    f.close();
    EXPECT_FALSE(form.loadPreset(mview, mpmp, QStringLiteral("mpmp")));
    // The element bound before the failed load is still there, so the view is not emptied before
    // the preset has been read.
    EXPECT_EQ(form.viewState(matrix->id())->elementCount(), 1);

    // "Load recent" lists the files newest first.
    emit mview->recentMenu()->aboutToShow();
    // The menu is filled when it is about to show, so the signal is sent by hand and no menu has
    // to open. first() needs at least one entry.
    ASSERT_FALSE(mview->recentMenu()->actions().isEmpty());
    EXPECT_EQ(mview->recentMenu()->actions().first()->text(), mpmp);
}

TEST_F(ConfigTest, ABurstOfChangesGivesOneReload)
{
    auto *matrix = new MatrixSensor(&wc);
    fx.project->addPrimitive(matrix);
    PixelMappingForm form(&wc);
    form.reloadFromProject();
    // Counts how often the timer that starts a reload fires, so the spy has to be in place before
    // the first change.
    QSignalSpy reloads(&form.reloadTimer(), &QTimer::timeout);
    for (int rows = 2; rows <= 6; ++rows)
        matrix->rowsParameter()->setValue(rows);
    ASSERT_TRUE(waitFor([&] { return reloads.count() >= 1; }, 3000));
    // The result is not used on purpose of the check after it: this gives a second reload 800 ms
    // to appear, which is longer than the delay of one.
    waitFor([&] { return reloads.count() > 1; }, 800);
    EXPECT_EQ(reloads.count(), 1);
    // The single reload has to show the last of the five values and not the one that started the
    // timer.
    EXPECT_EQ(form.view(matrix->id())->matrix()->rows(), 6);
    ASSERT_FALSE(matrix->name().isEmpty());
    EXPECT_EQ(form.view(matrix->id())->box()->header->text(), matrix->name() + QStringLiteral(" (matrix 8x6)"));
    matrix->setName(QStringLiteral("Renamed"));
    // Checked right after the rename without waiting, so the header does not depend on a reload.
    EXPECT_EQ(form.view(matrix->id())->box()->header->text(), QStringLiteral("Renamed (matrix 8x6)"));
}

TEST_F(ConfigTest, WindowLinesAndViews)
{
    auto *matrix = new MatrixSensor(&wc);
    fx.project->addPrimitive(matrix);
    PixelMappingForm form(&wc);
    form.show();
    form.reloadFromProject();
    PixelMappingView *view = form.view(matrix->id());
    ASSERT_NE(view, nullptr);
    // Status tips show for a while; an empty one changes nothing.
    const QString totals = form.infoLabel()->text();
    // Braces make this an object with an empty tip. With round brackets the line would declare a
    // function.
    QStatusTipEvent empty{QString()};
    // The event counts as handled even though the tip is empty and the totals stay.
    EXPECT_TRUE(QApplication::sendEvent(&form, &empty));
    EXPECT_EQ(form.infoLabel()->text(), totals);
    QStatusTipEvent tip{QStringLiteral("a tip")};
    QApplication::sendEvent(&form, &tip);
    EXPECT_TRUE(form.infoLabel()->text().contains(QStringLiteral("a tip")));
    // A refresh would normally write the totals, but it must not cut off a message that is still
    // showing.
    form.refreshInfoLine();
    EXPECT_TRUE(form.infoLabel()->text().contains(QStringLiteral("a tip"))) << "kept while the message shows";

    // Zooms step by 1 below 10 and by 2 from 10, within 7..30.
    PixelMatrix *m = view->matrix();
    // The pairs around 10 show the change of step: 9 goes up to 10 but 10 goes up to 12, and 10
    // goes down to 8 as 9 does. At 7 and 30 the size stays. "zoom normal" goes back to the
    // automatic size, which is 30 for 8 columns.
    const struct
    {
        int from;
        const char *button;
        int to;
    } zooms[] = {{9, "zoom in", 10}, {10, "zoom in", 12}, {10, "zoom out", 8}, {9, "zoom out", 8},
                 {7, "zoom out", 7}, {30, "zoom in", 30}, {12, "zoom normal", 30}};
    for (const auto &z : zooms) {
        m->setCellSize(z.from);
        view->button(QString::fromLatin1(z.button))->click();
        EXPECT_EQ(m->cellSize(), z.to) << z.from << " " << z.button;
    }
    // Wrap orders set the matrix's line direction and wrap.
    view->button(QStringLiteral("Z 180°"))->click();
    // In these two buttons the angle divided by 90 is the line direction: 180 gives 2 and 90 gives
    // 1. The letter sets the wrap: Z goes back to the start of each line, U turns round.
    EXPECT_EQ(m->lineDirection, 2);
    EXPECT_TRUE(m->wrapToStart);
    view->button(QStringLiteral("U 90°"))->click();
    EXPECT_EQ(m->lineDirection, 1);
    EXPECT_FALSE(m->wrapToStart);
    // The wrap buttons exclude each other, so choosing one lets the other go.
    EXPECT_FALSE(view->button(QStringLiteral("Z 180°"))->isPushed());
    // Mute follows the sensor both ways, without running its handler back.
    QSignalSpy hides(matrix, &Element::hideInRenderChange);
    view->button(QStringLiteral("Mute"))->click();
    EXPECT_TRUE(matrix->isHiddenInRender());
    EXPECT_EQ(hides.count(), 1);
    matrix->setHiddenInRender(false);
    // Setting the flag does not send this signal here, so it is sent by hand to stand for a change
    // made elsewhere.
    emit matrix->hideInRenderChange();
    EXPECT_FALSE(view->button(QStringLiteral("Mute"))->isPushed());
    // One signal from the click and one sent by hand. A third would mean that moving the button
    // had set the sensor once more.
    EXPECT_EQ(hides.count(), 2);
    view->button(QStringLiteral("?"))->click();
    EXPECT_FALSE(view->helpLabel()->isHidden());
    EXPECT_TRUE(view->helpLabel()->text().startsWith(QStringLiteral("1) Enable and select your devices")));
    view->button(QStringLiteral("Live view"))->click();
    EXPECT_TRUE(m->previewMode);

    // PIXMAP_VISIBLE false hides the window after the next load's reload.
    fx.project->properties().current()->values.insert(QStringLiteral("PIXMAP_VISIBLE"), false);
    // Stands for a finished load: the setting is looked at in the reload that this signal starts,
    // so the check has to wait for it.
    emit fx.project->newProjectLoaded();
    ASSERT_TRUE(waitFor([&] { return !form.isReloading(); }, 3000));
    EXPECT_FALSE(form.isVisible());
    form.show();
    // With the value missing the window stays visible, so the default has to be true.
    fx.project->properties().current()->values.remove(QStringLiteral("PIXMAP_VISIBLE"));
    emit fx.project->newProjectLoaded();
    ASSERT_TRUE(waitFor([&] { return !form.isReloading(); }, 3000));
    EXPECT_TRUE(form.isVisible());
}

// A device that takes a new id keeps its bindings in every view, unsaved.
TEST_F(ConfigTest, DeviceIdChangesRewriteBindings)
{
    auto *first = new MatrixSensor(&wc);
    auto *second = new MatrixSensor(&wc);
    fx.project->addPrimitives({first, second});
    PixelMappingForm form(&wc);
    form.reloadFromProject();
    form.featureButton(PixelDeviceController::Dmx)->click();
    PixelDeviceController *c = form.devicesView()->controllers().value(0);
    ASSERT_NE(c, nullptr);
    form.viewState(first->id())->addElement(element(c, 1, {0}, 0));
    form.viewState(second->id())->addElement(element(c, 2, {1}, 0));
    PixelMappingElement other = element(c, 3, {2}, 0);
    // The same controller but another device, to show that only bindings of the changed device are
    // rewritten.
    other.deviceId = 9;
    form.viewState(second->id())->addElement(other);
    // Removed first, so the last check can tell whether the change of id wrote a configuration.
    fx.project->properties().current()->datas.remove(QStringLiteral("PIXMAP_CONF"));
    // Sent once by the controller, and it has to reach the states of both matrices.
    emit c->changedIdOfDevice(7, 70);
    EXPECT_EQ(form.viewState(first->id())->elementList().first().deviceId, 70);
    QList<qint64> ids;
    for (const PixelMappingElement &e : form.viewState(second->id())->elementList())
        ids << e.deviceId;
    // The order of the element list is not part of the check, so the ids are sorted before they
    // are compared.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, QList<qint64>({9, 70}));
    EXPECT_FALSE(fx.project->properties().current()->datas.contains(QStringLiteral("PIXMAP_CONF")));
}

// Element form -------------------------------------------------------------------

TEST_F(ConfigTest, ElementFormEditsACopy)
{
    RecordingController dmx(&wc, PixelDeviceController::Dmx);
    RecordingController serial(&wc, PixelDeviceController::Serial);
    PixelMappingElement e;
    // The serial controller is the second in the list given to the form, so its tab, number 1, has
    // to be open at the start.
    e.controller = &serial;
    e.pixelCount = 4;
    e.sampleIndexes = {1, 2};
    e.pixelIndexes = {0, 1};
    e.placement = 0x123;
    {
        PixelMappingElementForm form(nullptr, e, {&dmx, &serial});
        EXPECT_EQ(form.windowTitle(), QStringLiteral("Change a device of destination"));
        ASSERT_EQ(form.tabs()->count(), 2);
        EXPECT_EQ(form.tabs()->tabText(0), QStringLiteral("DMX"));
        EXPECT_EQ(form.tabs()->currentIndex(), 1);
        // Works without running the dialog: the click sets the result, which is read directly.
        form.cancelButton()->click();
        EXPECT_EQ(form.result(), QDialog::Rejected);
    }
    PixelMappingElement unknown = e;
    // Without a controller no tab matches, and the form falls back to the first one.
    unknown.controller = nullptr;
    PixelMappingElementForm first(nullptr, unknown, {&dmx, &serial});
    EXPECT_EQ(first.tabs()->currentIndex(), 0);
    // With no controllers there are no tabs, and OK still has to work without a current page.
    PixelMappingElementForm none(nullptr, e, {});
    EXPECT_EQ(none.tabs()->count(), 0);
    none.okButton()->click();
    EXPECT_EQ(none.result(), QDialog::Accepted);
    // The form takes the element as a value, so neither Cancel nor OK may alter the caller's. The
    // caller has to fetch the edited one from the form.
    EXPECT_EQ(e.sampleIndexes, QVector<qint32>({1, 2}));
    EXPECT_EQ(e.placement, 0x123u);
    EXPECT_EQ(e.controller, &serial);
}

} // namespace
