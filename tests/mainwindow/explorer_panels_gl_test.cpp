// The snapshot selector and the quick positioning panels of the real main window.
#include "explorertest.h"

using namespace kovra;
using namespace kovra::test;

// The plus button suggests "Snapshot 1", Enter makes and selects it, a
// duplicate name makes nothing; quarters pressed top-left and released
// bottom-right fit the current slice to the whole frame; wall zones are at
// most 176 wide. While the network runs the selector lists "Local" and the
// slaves' snapshots only, none removable, and offers no plus button.
TEST_F(ExplorerTest, SnapshotSelectorAndQuickPositioning)
{
    // The network controller of the window, on loopback ports of its own.
    auto settings = std::make_shared<MemoryNetworkSettings>();
    auto interfaces = std::make_shared<platform::FakeNetInterfaceList>();
    interfaces->setEntries({{QStringLiteral("02:00:00:00:00:02"), QHostAddress(QStringLiteral("127.0.0.2"))}});
    // Outlives the window, whose controller uses it until it stops.
    static NetworkCommandRegistry registry;
    NetworkControllerConfig config;
    config.broadcastAddress = QHostAddress(QStringLiteral("127.255.255.255"));
    config.announcePort = freeUdpPort();
    config.editorDataPort = freeUdpPort();
    config.watchdogDataPort = config.editorDataPort;
    config.broadcastDataPort = config.editorDataPort;
    config.wakeOnLanAddress = QHostAddress::LocalHost;
    config.wakeOnLanPort = freeUdpPort();
    config.interfaces = interfaces;
    config.settings = settings;
    config.machineGuid = [] { return QUuid(); };
    config.registry = &registry;
    KovraNetworkController::setProcessConfig(config);

    open();
    SnapshotSelector *selector = window->snapshotSelector();
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->text(), project()->currentSnapshotName());
    ASSERT_EQ(selector->items().size(), 1);
    EXPECT_EQ(selector->items().first()->removeButton, nullptr);

    selector->plusButton()->click();
    EXPECT_TRUE(selector->nameEditor()->isVisible());
    EXPECT_EQ(selector->nameEditor()->text(), QStringLiteral("Snapshot 1"));
    QTest::keyClick(selector->nameEditor(), Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return project()->hasSnapshotNamed(QStringLiteral("Snapshot 1")); }, 5000));
    EXPECT_EQ(project()->currentSnapshotName(), QStringLiteral("Snapshot 1"));
    EXPECT_FALSE(selector->nameEditor()->isVisible());
    ASSERT_EQ(selector->items().size(), 2);
    EXPECT_NE(selector->items().at(1)->removeButton, nullptr);
    EXPECT_EQ(selector->selectedItem(), selector->items().at(1));
    EXPECT_EQ(selector->text(), QStringLiteral("Snapshot 1"));

    selector->plusButton()->click();
    EXPECT_EQ(selector->nameEditor()->text(), QStringLiteral("Snapshot 2"));
    selector->nameEditor()->setText(QStringLiteral("snapshot 1"));
    QTest::keyClick(selector->nameEditor(), Qt::Key_Return);
    EXPECT_FALSE(selector->nameEditor()->isVisible());
    EXPECT_EQ(project()->snapshots().size(), 2);

    // Picking the base from the list, then removing the new one.
    pickFromPopup(selector, selector->items().at(0));
    EXPECT_TRUE(project()->currentSnapshot().isNull());
    pickFromPopup(selector, selector->items().at(1)->removeButton);
    ASSERT_TRUE(waitFor([&] { return selector->items().size() == 1; }, 5000));
    EXPECT_FALSE(project()->hasSnapshotNamed(QStringLiteral("Snapshot 1")));

    // Quarters, pressed top-left and released bottom-right.
    RectQuickSetView *output = window->outputQuickSetView();
    ASSERT_NE(output, nullptr);
    RectQuickSetCtrl *quarters = output->presetGrids().at(1);
    QSignalSpy rects(output, &RectQuickSetView::initRect);
    QTest::mousePress(quarters, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QMouseEvent move(QEvent::MouseMove, QPointF(70, 50), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(quarters, &move);
    QTest::mouseRelease(quarters, Qt::LeftButton, Qt::NoModifier, QPoint(70, 50));
    ASSERT_EQ(rects.count(), 1);
    EXPECT_EQ(rects.at(0).at(0).toRectF(), QRectF(0, 0, 1, 1));
    auto *current = static_cast<MapPrimitive *>(project()->currentElement());
    const QList<Parameter *> &params = current->outputCornerParameters();
    const double fitted[8] = {0, 1, 1, 1, 1, 0, 0, 0};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(params.at(i)->normalizedValue(), fitted[i], 1e-9) << i;

    // One ninth alone; a release off every cell with no earlier cell emits
    // the press cell; a press and release off the cells emit nothing.
    RectQuickSetCtrl *ninths = output->presetGrids().at(2);
    rects.clear();
    QTest::mouseClick(ninths, Qt::LeftButton, Qt::NoModifier, QPoint(43, 32));
    ASSERT_EQ(rects.count(), 1);
    const QRectF middle = rects.at(0).at(0).toRectF();
    EXPECT_NEAR(middle.x(), 1.0 / 3, 1e-9);
    EXPECT_NEAR(middle.width(), 1.0 / 3, 1e-9);
    RectQuickSetCtrl fresh(nullptr, {QRectF(0, 0, 0.5, 1)});
    QSignalSpy freshRects(&fresh, &RectQuickSetCtrl::initRect);
    QTest::mousePress(&fresh, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
    QTest::mouseRelease(&fresh, Qt::LeftButton, Qt::NoModifier, QPoint(80, 10));
    ASSERT_EQ(freshRects.count(), 1);
    EXPECT_EQ(freshRects.at(0).at(0).toRectF(), QRectF(0, 0, 0.5, 1));
    RectQuickSetCtrl none(nullptr, {QRectF(0, 0, 0.5, 1)});
    QSignalSpy noneRects(&none, &RectQuickSetCtrl::initRect);
    QTest::mouseClick(&none, Qt::LeftButton, Qt::NoModifier, QPoint(80, 10));
    ASSERT_EQ(noneRects.count(), 1);
    EXPECT_TRUE(noneRects.at(0).at(0).toRectF().isEmpty());
    RectQuickSetView view(context.get(), nullptr);
    QSignalSpy viewRects(&view, &RectQuickSetView::initRect);
    view.doInitRectFromCtrl(QRectF());
    EXPECT_EQ(viewRects.count(), 0);

    // Zone grid widths, the zero-height output included.
    const QList<QRectF> zones{QRectF(0, 1, 0.5, -1), QRectF(0.5, 1, 0.5, -1)};
    const std::pair<QSize, int> widths[] = {{{3840, 1080}, 176}, {{1920, 1080}, 113}, {{1920, 0}, 176}};
    for (const auto &[size, width] : widths) {
        output->addDisplayZones(zones, size);
        ASSERT_NE(output->zonesGrid(), nullptr);
        EXPECT_EQ(output->zonesGrid()->width(), width) << size.width() << "x" << size.height();
    }
    output->addDisplayZones({}, QSize(1920, 1080));
    EXPECT_EQ(output->zonesGrid(), nullptr);
    // Without an active wall the main window gives no zones.
    window->initOutputQuickPositioning();
    EXPECT_EQ(output->zonesGrid(), nullptr);

    // A triangle disables the orientation buttons.
    window->projectExplorer()->addTriArea();
    QCoreApplication::processEvents();
    EXPECT_FALSE(output->orientationButton(0)->isEnabled());
    project()->setCurrentElementById(current->id());
    EXPECT_TRUE(output->orientationButton(3)->isEnabled());
    // The ninth above fitted the slice to the middle; orientation 1 mirrors
    // it left to right.
    output->orientationButton(1)->click();
    const double t = 1.0 / 3, u = 2.0 / 3;
    const double mirrored[8] = {u, u, t, u, t, t, u, t};
    for (int i = 0; i < 8; ++i)
        EXPECT_NEAR(params.at(i)->normalizedValue(), mirrored[i], 1e-9) << i;

    // A grid from the menu replaces the project in the shown editor: the
    // explorer lists the cells and the canvas draws them.
    window->form()->action(QStringLiteral("actionWith_2x2"))->trigger();
    ASSERT_TRUE(waitFor([&] { return settled() && explorer->rows().size() == 4; }, 10000));
    EXPECT_EQ(project()->currentElement()->name(), QStringLiteral("Cell 1x1"));
    EXPECT_FALSE(window->canvas()->glCanvas()->grabFramebuffer().isNull());

    // The network on and off again.
    project()->createSnapshot(QStringLiteral("A"), QUuid::createUuid(), QUuid());
    project()->createSnapshot(QStringLiteral("Stage left"), QUuid::createUuid(), QUuid::createUuid());
    project()->selectSnapshot(QUuid());
    const auto captions = [&] {
        QStringList out;
        for (SnapshotUIItem *item : selector->items())
            out << item->text();
        return out;
    };
    EXPECT_EQ(captions(), (QStringList{"Base", "A"}));

    KovraNetworkController::instance()->setEnabled(true);
    ASSERT_TRUE(waitFor([&] { return captions() == QStringList({"Local", "Stage left"}); }, 10000)) << captions().join(QStringLiteral(", ")).toStdString();
    for (SnapshotUIItem *item : selector->items())
        EXPECT_EQ(item->removeButton, nullptr);
    // Not the master: the selector and the explorer are closed to this machine.
    ASSERT_FALSE(KovraNetworkController::instance()->isMaster());
    ASSERT_TRUE(waitFor([&] { return !window->projectExplorer()->isEnabled(); }, 5000));
    EXPECT_FALSE(selector->isEnabled());
    EXPECT_FALSE(window->projectExplorer()->addSliceButton()->isEnabled());
    EXPECT_FALSE(selector->plusButton()->isVisible());
    selector->plusButton()->click();
    EXPECT_FALSE(selector->nameEditor()->isVisible());

    // A slave's snapshot picked now is not listed once the network is off:
    // the project goes back to the base, the first entry.
    selector->items().at(1)->click();
    EXPECT_EQ(project()->currentSnapshotName(), QStringLiteral("Stage left"));
    KovraNetworkController::instance()->setEnabled(false);
    ASSERT_TRUE(waitFor([&] { return captions() == QStringList({"Base", "A"}); }, 10000)) << captions().join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(project()->currentSnapshot().isNull());
    EXPECT_EQ(selector->selectedItem(), selector->items().at(0));
    EXPECT_TRUE(selector->isEnabled());
    ASSERT_TRUE(waitFor([&] { return window->projectExplorer()->isEnabled(); }, 5000));
    EXPECT_TRUE(window->projectExplorer()->addSliceButton()->isEnabled());
    delete window;
    window = nullptr;
    KovraNetworkController::setProcessConfig({});
}
