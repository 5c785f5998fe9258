/*
 * Checks the outputs without rendering a picture: the byte records of displays, the arrangers that
 * let a user pick screens, and the destinations that keep a wall of screens or pass on frames. The
 * records are tried as plain round trips and with cut or absurd input. The arranger tests feed
 * screens in through a supplier or an encoded answer, then click the tiles with made-up mouse
 * events. They call rebuildScreens before they click a tile and relayout before they read the
 * scale. The destination tests build a fresh context and project and follow a stored wall, or a
 * frame, through them.
 */
#include <gtest/gtest.h>
#include <QComboBox>
#include <QLabel>
#include <QMouseEvent>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>

#include "outputs/displayrecords.h"
#include "outputs/multidisplaydestination.h"
#include "outputs/multidisplaysettings.h"
#include "outputs/pixeldestination.h"
#include "pixelmap/pixelmappingform.h"
#include "outputs/screenarranger.h"
#include "params/widgets/screenwidget.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "support/testutil.h"

using namespace kovra;
using kovra::test::fromHex;
using kovra::test::hex;

namespace {

// Hands back the fallback for every key, so the context starts from its defaults and not from
// settings stored on the machine.
QVariant noSettings(const QString &, const QVariant &fallback) { return fallback; }

TEST(DisplayRecords, PlacementIsSeventeenBigEndianBytes)
{
    const QByteArray bytes = encodeDisplayPlacement({QRect(100, 100, 800, 600), false});
    // Four 32-bit numbers and a flag byte make 17 bytes. The corners are stored, not the size, and
    // QRect's right edge is left + width - 1: 100 + 800 - 1 = 899 = 0x383, and 100 + 600 - 1 = 699
    // = 0x2bb.
    EXPECT_EQ(hex(bytes), QStringLiteral("00000064" "00000064" "00000383" "000002bb" "00"));
    DisplayPlacement back;
    // A screen left of the primary one has a negative x, so the sign has to survive the trip.
    ASSERT_TRUE(decodeDisplayPlacement(encodeDisplayPlacement({QRect(-1920, 0, 1920, 1080), true}), back));
    EXPECT_EQ(back.geometry, QRect(-1920, 0, 1920, 1080));
    EXPECT_TRUE(back.fullScreen);
    // A short record is refused and changes nothing.
    DisplayPlacement untouched{QRect(1, 2, 3, 4), true};
    // Sixteen bytes hold the whole rectangle and lack just the flag; even then nothing may be
    // taken over.
    EXPECT_FALSE(decodeDisplayPlacement(bytes.left(16), untouched));
    EXPECT_EQ(untouched.geometry, QRect(1, 2, 3, 4));
}

TEST(DisplayRecords, ScreenListsRoundTripAndBrokenOnesAreEmpty)
{
    const QList<QRect> wall{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)};
    const QByteArray bytes = encodeScreenRects(wall);
    // The count comes first, then 16 bytes for each rectangle, again as corners: 1919 = 0x77f and
    // 1079 = 0x437.
    EXPECT_EQ(hex(bytes.left(4 + 16)), QStringLiteral("00000002" "00000000" "00000000" "0000077f" "00000437"));
    EXPECT_EQ(decodeScreenRects(bytes), wall);
    struct Case {
        const char *name;
        QByteArray bytes;
    } broken[] = {
        {"empty", QByteArray()},
        {"cut", bytes.left(bytes.size() - 3)},
        {"huge count", fromHex("7fffffff00000000")},
        {"negative count", fromHex("ffffffff")},
    };
    // A broken list is refused whole. The cut one has 4 + 32 - 3 = 33 bytes, so its first
    // rectangle is complete and is still not returned. The huge count announces 2147483647
    // rectangles with four bytes behind it, and ffffffff reads as -1, so the count cannot be
    // trusted before it is compared with the bytes present.
    for (const Case &c : broken) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(decodeScreenRects(c.bytes).isEmpty());
    }
    // An empty list and a broken one give the same result, so a caller cannot tell them apart.
    EXPECT_TRUE(decodeScreenRects(encodeScreenRects({})).isEmpty());
}

TEST(DisplayRecords, DisplaysDataCarriesVersionIdAndScreens)
{
    const QUuid id = QUuid::createUuid();
    const QList<QRect> screens{QRect(0, 0, 1280, 1024), QRect(1280, 0, 1920, 1080)};
    const QByteArray bytes = encodeDisplaysData(id, screens);
    EXPECT_EQ(hex(bytes.left(4)), QStringLiteral("00020301"));
    QUuid readId;
    QList<QRect> readScreens;
    ASSERT_TRUE(decodeDisplaysData(bytes, readId, readScreens));
    EXPECT_EQ(readId, id);
    EXPECT_EQ(readScreens, screens);
    // Unlike decodeDisplayPlacement, a failed call here does not leave its output alone: the
    // screens filled in by the good call above are cleared.
    EXPECT_FALSE(decodeDisplaysData(bytes.left(30), readId, readScreens));
    EXPECT_TRUE(readScreens.isEmpty());
}

// The rule behind the table: with the network off each snapshot is shown, a master shows the base
// snapshot, and a slave shows the one with its own id. The base snapshot is the null id, so a
// slave refuses it just as it refuses a stranger's.
TEST(DisplayRecords, NetworkGateOfTheOutput)
{
    const QUuid own = QUuid::createUuid(), other = QUuid::createUuid();
    struct Case {
        const char *name;
        OutputNetworkState network;
        QUuid snapshot;
        bool shown;
    } cases[] = {
        {"network off", {false, true, false, own}, other, true},
        {"master, base snapshot", {true, true, false, own}, QUuid(), true},
        {"master, a slave's snapshot", {true, true, false, own}, other, false},
        {"slave, own snapshot", {true, false, true, own}, own, true},
        {"slave, another snapshot", {true, false, true, own}, other, false},
        {"slave, base snapshot", {true, false, true, own}, QUuid(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(outputShownForNode(c.network, c.snapshot), c.shown);
    }
}

// Places screen i at x = i * width, so three of them start at 0, 1920 and 3840 without gaps. The
// first is both the primary screen and the one with the main window, so clicking its tile asks for
// confirmation.
QList<ArrangerScreen> sideBySide(int count, int width = 1920)
{
    QList<ArrangerScreen> screens;
    for (int i = 0; i < count; ++i)
        screens.append({QRect(i * width, 0, width, 1080), i == 0, i == 0});
    return screens;
}

struct ArrangerFixture : ::testing::Test
{
    // Replaces the question with the static flag, which is read each time the question comes up,
    // so a test can change the answer between two clicks.
    void SetUp() override { ScreenWidget::setConfirm([](QWidget *) { return confirm; }); }
    void TearDown() override { ScreenWidget::setConfirm({}); }
    static void press(ScreenWidget *tile)
    {
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        // sendEvent delivers the event before it returns, so the selection can be checked right
        // after press, with no event loop running and no window shown.
        QCoreApplication::sendEvent(tile, &press);
    }
    // Static, so it keeps its value from one test to the next; a test that sets it to false has to
    // set it back.
    static inline bool confirm = true;
};

TEST_F(ArrangerFixture, TwoScreensMakeAWallWithItsNormalisedLayout)
{
    QList<ArrangerScreen> screens = sideBySide(2);
    ScreenAvailableArranger arranger(nullptr, [&] { return screens; });
    arranger.resize(800, 400);
    arranger.rebuildScreens();
    arranger.relayout();
    ASSERT_EQ(arranger.tiles().size(), 2);
    EXPECT_EQ(arranger.tiles()[0]->name, QStringLiteral("Display 1\n[1920x1080]\n(Primary)\nApp UI is here"));
    EXPECT_EQ(arranger.tiles()[1]->name, QStringLiteral("Display 2\n[1920x1080]"));
    int callbacks = 0;
    arranger.setChangeCallback([&] { ++callbacks; });
    for (ScreenWidget *tile : arranger.tiles())
        press(tile);
    EXPECT_EQ(callbacks, 2);
    EXPECT_EQ(arranger.selectionRect(), QRect(0, 0, 3840, 1080));
    EXPECT_EQ(arranger.selectedRects(), (QList<QRect>{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)}));
    const QMap<QString, QRectF> layout = arranger.normalizedLayout();
    ASSERT_EQ(layout.size(), 2);
    // The layout is in fractions of the wall with y upwards: a tile starts at the top edge, 1, and
    // has the height -1. Its width is 1920 / 3840 = 0.5.
    EXPECT_EQ(layout.value(arranger.tiles()[0]->name), QRectF(0, 1, 0.5, -1));
    EXPECT_EQ(layout.value(arranger.tiles()[1]->name), QRectF(0.5, 1, 0.5, -1));
    // Scale: min(800 / (3840 * 1.3), 400 / (1080 * 1.8)); the desktop centred.
    EXPECT_DOUBLE_EQ(arranger.scale(), 800 / (3840 * 1.3));
    const QRect all = arranger.mapToView(arranger.allRect());
    EXPECT_NEAR(all.center().x(), 400, 1);
    EXPECT_NEAR(all.center().y(), 200, 1);
}

TEST_F(ArrangerFixture, WallNeverExceedsTheTextureLimit)
{
    ScreenAvailableArranger arranger(nullptr, [] { return sideBySide(3); });
    arranger.setMaxTextureSize(4096);
    arranger.resize(900, 300);
    arranger.rebuildScreens();
    // Whichever is clicked last, the third in tile order overflows.
    press(arranger.tiles()[2]);
    press(arranger.tiles()[0]);
    press(arranger.tiles()[1]);
    // Two screens span 3840 and fit into 4096, three would span 5760. The third tile loses its
    // place although it was clicked first, because tile order counts and not click order.
    EXPECT_EQ(arranger.selectedRects(), (QList<QRect>{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)}));
    EXPECT_FALSE(arranger.tiles()[2]->selected);
    EXPECT_EQ(arranger.selectionRect().width(), 3840);
}

TEST_F(ArrangerFixture, MainWindowScreenAsksFirstAndStoredRectsMustMatch)
{
    confirm = false;
    ScreenAvailableArranger arranger(nullptr, [] { return sideBySide(2); });
    arranger.resize(400, 200);
    arranger.rebuildScreens();
    QSignalSpy clicks(arranger.tiles()[0], &ScreenWidget::click);
    press(arranger.tiles()[0]);
    // A refused question stops the click before its signal, so listeners never hear of it.
    EXPECT_EQ(clicks.count(), 0);
    EXPECT_FALSE(arranger.tiles()[0]->selected);
    confirm = true;

    // A rectangle from before a resolution change selects no tile.
    arranger.loadSelection({QRect(0, 0, 1280, 1024), QRect(1920, 0, 1920, 1080)});
    EXPECT_FALSE(arranger.tiles()[0]->selected);
    EXPECT_TRUE(arranger.tiles()[1]->selected);
    EXPECT_EQ(arranger.selectionRect(), QRect(1920, 0, 1920, 1080));
}

TEST_F(ArrangerFixture, NoTilesDivideByNothing)
{
    ScreenAvailableArranger arranger(nullptr, [] { return QList<ArrangerScreen>(); });
    arranger.resize(400, 200);
    arranger.rebuildScreens();
    arranger.relayout();
    // With no screens the desktop has no width or height to divide by, so the scale falls back to
    // 1.
    EXPECT_EQ(arranger.scale(), 1.0);
    EXPECT_TRUE(arranger.normalizedLayout().isEmpty());
    EXPECT_EQ(arranger.selectionView(), QRect(0, 0, 0, 0));
    // A single screen of zero size is no better.
    ScreenAvailableArranger zero(nullptr, [] { return QList<ArrangerScreen>{{QRect(0, 0, 0, 0), true, false}}; });
    zero.resize(400, 200);
    zero.rebuildScreens();
    zero.relayout();
    EXPECT_EQ(zero.scale(), 1.0);
}

TEST_F(ArrangerFixture, NetworkArrangerTakesOnlyItsSlavesAnswer)
{
    const QUuid slave = QUuid::createUuid();
    // The two numbers are indices from 0: the primary screen and the one showing the application,
    // as the labels below confirm.
    NetworkScreensArranger arranger(slave, 0, 1);
    arranger.resize(400, 200);
    const QList<QRect> screens{QRect(0, 0, 1280, 720), QRect(1280, 0, 1280, 720)};
    // The sender's id, the first argument, decides whether an answer is taken. The id inside the
    // record is null in both calls and plays no part.
    arranger.onDisplaysData(QUuid::createUuid(), encodeDisplaysData(QUuid(), screens));
    EXPECT_TRUE(arranger.tiles().isEmpty());
    arranger.onDisplaysData(slave, encodeDisplaysData(QUuid(), screens));
    ASSERT_EQ(arranger.tiles().size(), 2);
    EXPECT_EQ(arranger.tiles()[0]->name, QStringLiteral("Display 1\n[1280x720]\n(Primary)"));
    EXPECT_EQ(arranger.tiles()[1]->name, QStringLiteral("Display 2\n[1280x720]\nApp UI is here"));
    // The label names the application's screen, but the flag stays false, as this is a screen of
    // another machine and not under the local main window.
    EXPECT_FALSE(arranger.tiles()[1]->hostsMainWindow);
    // Two bytes are too short even for the version. A broken answer removes the tiles of the good
    // one before it, so no outdated screens stay on offer.
    arranger.onDisplaysData(slave, QByteArray("\0\2", 2));
    EXPECT_TRUE(arranger.tiles().isEmpty());
}

struct DestinationFixture : ::testing::Test
{
    void SetUp() override
    {
        context = std::make_unique<WorkContext>(noSettings);
        project = std::make_unique<Project>(context.get(), QString());
        context->setProject(project.get());
    }
    // Declared before the project, so it is destroyed after it: the project was given a pointer to
    // this context.
    std::unique_ptr<WorkContext> context;
    std::unique_ptr<Project> project;
};

TEST_F(DestinationFixture, MultiDisplayKeepsTheWallInTheProject)
{
    MultiDisplayDestination destination(context.get(), nullptr, [] { return nullptr; });
    EXPECT_EQ(destination.type(), 4);
    EXPECT_FALSE(destination.outputSize().isValid());
    destination.initGLContext(nullptr);
    MultiDisplaySettings *settings = destination.settings();
    ASSERT_NE(settings, nullptr);
    // The dialog is not shown, so isVisible would be false anyway; isVisibleTo tells whether the
    // choice would appear once the dialog is.
    EXPECT_FALSE(settings->clientChoice()->isVisibleTo(settings));

    const QList<QRect> wall{QRect(0, 0, 1920, 1080), QRect(1920, 0, 1920, 1080)};
    project->properties().current()->datas.insert(QStringLiteral("MDISP"), encodeScreenRects(wall));
    destination.restoreFromProject();
    EXPECT_EQ(settings->localArranger()->selectedRects(), wall);
    // No such screens here: the stored rectangles select no tile, and a
    // store writes back the list as it was loaded.
    destination.storeToProject();
    EXPECT_EQ(decodeScreenRects(project->properties().value(QStringLiteral("MDISP"))), wall);

    // Closing the dialog makes it inactive without announcing it.
    destination.activate();
    ASSERT_TRUE(destination.isActive());
    // The spy is attached after activation and counts just what closing the dialog sends.
    QSignalSpy deactivated(&destination, &AreaDestination::deactivated);
    emit settings->closed();
    EXPECT_FALSE(destination.isActive());
    EXPECT_EQ(deactivated.count(), 0);
    EXPECT_TRUE(settings->infoLabel()->text().startsWith(QStringLiteral("Total output screen: ")));
    EXPECT_TRUE(settings->infoLabel()->text().endsWith(QStringLiteral("<a href='res'>1024 x 768</a>")));
}

// Stands in for the real form and counts the frames handed to it. It ignores the framebuffer, so
// none has to exist.
struct CountingForm : PixelMappingForm
{
    using PixelMappingForm::PixelMappingForm;
    void processFrame(QOpenGLFramebufferObject *) override { ++frames; }
    int frames = 0;
};

TEST_F(DestinationFixture, PixelDestinationSendsOnlyWhileActiveAndSetUp)
{
    CountingForm *form = nullptr;
    // The factory keeps a pointer to the form it makes, so the test can look at the form the
    // destination uses.
    PixelDestination destination(context.get(), nullptr, [&](WorkContext *c) { return form = new CountingForm(c); });
    EXPECT_TRUE(destination.isPixelOutput());
    EXPECT_EQ(destination.type(), 5);
    context->setOpenGLReady(true);
    // Both conditions are tried one at a time: set up but inactive, then active but not set up.
    // Neither sends, and with both met exactly one frame arrives.
    destination.sendFrame();
    EXPECT_EQ(form->frames, 0);
    destination.activate();
    context->setOpenGLReady(false);
    destination.sendFrame();
    EXPECT_EQ(form->frames, 0);
    context->setOpenGLReady(true);
    destination.sendFrame();
    EXPECT_EQ(form->frames, 1);
    destination.deactivate();
    EXPECT_FALSE(form->isVisible());

    // The same output size again does not wait for the render mutex.
    EXPECT_EQ(destination.size(), QSize(1024, 768));
    QMutex *render = context->renderMutex();
    std::atomic<bool> held{false}, release{false};
    // A second thread holds the render mutex until told to let go. If setting the unchanged size
    // tried to lock it, the call below would never return, since release is set after it.
    QThread *holder = QThread::create([&] {
        render->lock();
        held = true;
        while (!release)
            QThread::msleep(1);
        render->unlock();
    });
    holder->start();
    // Without this wait the size could be set before the mutex is taken, and the test would prove
    // nothing.
    ASSERT_TRUE(kovra::test::waitFor([&] { return held.load(); }));
    project->setTargetSize(QSize(1024, 768));
    EXPECT_EQ(destination.size(), QSize(1024, 768));
    release = true;
    // The thread has to be finished before its object is deleted, and the mutex free before the
    // real size change that follows.
    holder->wait();
    delete holder;
    project->setTargetSize(QSize(800, 600));
    EXPECT_EQ(destination.size(), QSize(800, 600));
}

} // namespace
