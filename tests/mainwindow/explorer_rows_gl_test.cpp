// The explorer's rows in the real main window.
#include "explorertest.h"

#include "app/style/theme.h"
#include "outputs/pixeldestination.h"
#include "pixelmap/customvectorsensor.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmap/sensor.h"
#include "support/keyinput.h"

#include <algorithm>

using namespace kovra;
using namespace kovra::test;

// Ctrl+Q adds a row whose addresses come 200 ms later; Shift, Ctrl and Alt
// clicks select as their keys say; a row dropped on a group's middle third
// goes inside while forged payloads move nothing; an ellipse slice is a
// centred square of a quarter of the output's width; the sensor entries
// add sensors that the pixel-mapping window follows.
TEST_F(ExplorerTest, RowsAddSelectAndDrop)
{
    open();
    Element *a, *g, *b, *c;
    buildTree(&a, &g, &b, &c);

    // The shortcut of the add-slice button.
    window->activateWindow();
    const int before = project()->elements().size();
    typeKey(window, Qt::Key_Q, Qt::ControlModifier);
    ASSERT_EQ(project()->elements().size(), before + 1);
    Element *added = project()->currentElement();
    const QString address = QStringLiteral("/kovra/project/element%1/hide").arg(before + 1);
    EXPECT_EQ(explorer->operatedItem(address), nullptr);
    EXPECT_TRUE(explorer->rebuildTimer()->isActive());
    ASSERT_TRUE(waitFor([&] { return explorer->row(added->id()) != nullptr; }, 5000));
    ASSERT_TRUE(waitFor([&] { return explorer->operatedItem(address) != nullptr; }, 5000));
    project()->removeElements({added->id()});
    // Ctrl+T adds a triangle slice.
    typeKey(window, Qt::Key_T, Qt::ControlModifier);
    ASSERT_EQ(project()->elements().size(), before + 1);
    auto *triangle = qobject_cast<MapPrimitive *>(project()->currentElement());
    ASSERT_NE(triangle, nullptr);
    EXPECT_EQ(triangle->cornerCount(), 3);
    project()->removeElements({triangle->id()});
    ASSERT_TRUE(waitFor([&] { return settled(); }, 10000));

    // Rows show the highest order key first: C, G, B, A from the top.
    const auto rowOf = [&](Element *e) { return explorer->row(e->id()); };
    EXPECT_LT(rowOf(c)->y(), rowOf(g)->y());
    EXPECT_LT(rowOf(g)->y(), rowOf(b)->y());
    EXPECT_LT(rowOf(b)->y(), rowOf(a)->y());
    EXPECT_EQ(rowOf(b)->depth(), 1);
    EXPECT_EQ(rowOf(a)->depth(), 0);

    const auto clickRow = [&](Element *e, Qt::KeyboardModifiers modifiers) {
        QTest::mouseClick(rowOf(e), Qt::LeftButton, modifiers, QPoint(100, 30));
        QCoreApplication::processEvents();
    };
    clickRow(a, Qt::NoModifier);
    EXPECT_EQ(project()->currentElement(), a);
    clickRow(c, Qt::ShiftModifier);
    EXPECT_EQ(project()->currentElement(), a);
    EXPECT_TRUE(a->isSelected() && g->isSelected() && c->isSelected());
    // Shift onto another parent's element shrinks the selection to the current.
    clickRow(b, Qt::ShiftModifier);
    EXPECT_TRUE(a->isSelected());
    EXPECT_FALSE(g->isSelected() || c->isSelected() || b->isSelected());
    clickRow(c, Qt::ControlModifier);
    EXPECT_TRUE(c->isSelected());
    clickRow(c, Qt::ControlModifier);
    EXPECT_FALSE(c->isSelected());
    Canvas *canvas = window->canvas();
    const double scale = canvas->xScale();
    clickRow(g, Qt::AltModifier);
    EXPECT_EQ(canvas->xScale(), scale);
    clickRow(c, Qt::AltModifier);
    EXPECT_NE(canvas->xScale(), scale);
    // Found: the triangle's box is centred in the view.
    const QPointF centre = canvas->mapToView(canvas->primitiveBoundingRect(static_cast<MapPrimitive *>(c)).center());
    const QPointF middle = QRectF(QPointF(0, 0), QSizeF(canvas->glCanvas()->size())).center();
    EXPECT_LT(QLineF(centre, middle).length(), 10.0) << centre.x() << "," << centre.y();
    EXPECT_EQ(project()->currentElement(), a);

    // Drops: the middle third of a group row nests, the edges do not.
    ProjectExplorerItem *groupRow = rowOf(g);
    EXPECT_EQ(groupRow->dropZoneAt(11), -1);
    EXPECT_EQ(groupRow->dropZoneAt(12), 2);
    EXPECT_EQ(groupRow->dropZoneAt(34), 2);
    EXPECT_EQ(groupRow->dropZoneAt(35), 1);
    EXPECT_EQ(rowOf(a)->dropZoneAt(23), -1);
    EXPECT_EQ(rowOf(a)->dropZoneAt(24), 1);
    const auto drop = [&](ProjectExplorerItem *target, const QByteArray &payload, int y) {
        QMimeData mime;
        mime.setData(QString::fromLatin1(kProjectItemMime), payload);
        QDragEnterEvent enter(QPoint(80, y), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        if (!enter.isAccepted())
            return false;
        QDragMoveEvent move(QPoint(80, y), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
        QDropEvent dropEvent(QPointF(80, y), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &dropEvent);
        QCoreApplication::processEvents();
        return true;
    };
    struct Forged
    {
        const char *what;
        QByteArray bytes;
    };
    QByteArray longCount = encodeProjectItemPayload(c->id(), {c->id()});
    longCount[7] = char(0x7f); // count 127 with one id behind it
    const std::vector<Forged> forged = {
        {"short", encodeProjectItemPayload(c->id(), {c->id()}).left(6)},
        {"count past the bytes", longCount},
        {"trailing bytes", encodeProjectItemPayload(c->id(), {c->id()}) + QByteArray("xx")},
        {"unknown element", encodeProjectItemPayload(99999, {99999})},
        {"empty", QByteArray()},
    };
    for (const Forged &f : forged) {
        SCOPED_TRACE(f.what);
        int element = 0;
        QList<int> ids;
        if (f.bytes != encodeProjectItemPayload(99999, {99999}))
            EXPECT_FALSE(decodeProjectItemPayload(f.bytes, &element, &ids));
        drop(groupRow, f.bytes, 23);
        QCoreApplication::processEvents();
        EXPECT_EQ(c->parentId(), -1);
        EXPECT_EQ(g->children(), QList<int>{b->id()});
    }
    // Over the middle third the group row shows the red inside frame; a
    // child row draws its tree connector in the indentation.
    {
        QMimeData mime;
        mime.setData(QString::fromLatin1(kProjectItemMime), encodeProjectItemPayload(c->id(), {c->id()}));
        QDragEnterEvent enter(QPoint(80, 23), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(groupRow, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDragMoveEvent move(QPoint(80, 23), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(groupRow, &move);
        EXPECT_TRUE(groupRow->dropInside());
        const QImage picture = groupRow->grab().toImage();
        EXPECT_EQ(QColor(picture.pixel(1, 24)), QColor(Qt::red));
        EXPECT_EQ(QColor(picture.pixel(168, 24)), QColor(Qt::red));
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(groupRow, &leave);
        EXPECT_FALSE(groupRow->dropInside());
        EXPECT_NE(QColor(groupRow->grab().toImage().pixel(1, 24)), QColor(Qt::red));
        const QImage child = rowOf(b)->grab().toImage();
        EXPECT_EQ(QColor(child.pixel(8, 10)), theme::UIText);
        EXPECT_EQ(QColor(child.pixel(3, 10)), theme::Control.darker(200));
        // A top-level row has no indentation fill.
        EXPECT_NE(QColor(rowOf(a)->grab().toImage().pixel(0, 30)), theme::Control.darker(200));
        EXPECT_EQ(QColor(child.pixel(0, 30)), theme::Control.darker(200));
        EXPECT_NE(QColor(rowOf(a)->grab().toImage().pixel(8, 46)), theme::UIText);
    }
    ASSERT_TRUE(drop(groupRow, encodeProjectItemPayload(c->id(), {c->id()}), 23));
    ASSERT_TRUE(waitFor([&] { return c->parentId() == g->id(); }, 5000));
    EXPECT_TRUE(g->children().contains(c->id()));
    ASSERT_TRUE(waitFor([&] { return settled(); }, 10000));

    // Renaming: blank keeps the old name, a new one is trimmed.
    ProjectExplorerItem *rowA = rowOf(a);
    for (const auto &[typed, expected] : {std::pair<QString, QString>{"   ", "A"}, {"  Left wall ", "Left wall"}}) {
        rowA->startEdit();
        rowA->nameEditor()->setText(typed);
        emit rowA->nameEditor()->editingFinished();
        EXPECT_EQ(a->name(), expected);
        EXPECT_EQ(rowA->nameLabel()->text(), expected);
    }

    // The output toggle leaves a locked element alone; the canvas toggle
    // does not look at the lock.
    a->setLocked(true);
    rowA->hideOutputButton()->click();
    EXPECT_FALSE(a->isHiddenInRender());
    rowA->hideEditButton()->click();
    EXPECT_TRUE(a->isHiddenInEditor());
    a->setLocked(false);
    rowA->refresh();
    EXPECT_FALSE(rowA->hideOutputButton()->isPushed());
    rowA->hideOutputButton()->click();
    EXPECT_TRUE(a->isHiddenInRender());
    EXPECT_TRUE(rowA->hideOutputButton()->isPushed());
    rowA->hideOutputButton()->click();
    rowA->hideEditButton()->click();
    EXPECT_FALSE(a->isHiddenInRender() || a->isHiddenInEditor());

    // A double click on a group row collapses it; its children's rows take
    // no height.
    QTest::mouseDClick(rowOf(g), Qt::LeftButton, Qt::NoModifier, QPoint(100, 30));
    ASSERT_TRUE(waitFor([&] { return g->isCollapsed() && rowOf(b)->height() == 0; }, 5000));
    EXPECT_EQ(rowOf(a)->y(), rowOf(g)->y() + ProjectExplorerItem::kHeight);
    rowOf(g)->collapseButton()->click();
    ASSERT_TRUE(waitFor([&] { return !g->isCollapsed() && rowOf(b)->height() == ProjectExplorerItem::kHeight; }, 5000));

    // The toggle-tree button collapses every group, then expands them.
    explorer->toggleTreeButton()->click();
    ASSERT_TRUE(waitFor([&] { return g->isCollapsed() && rowOf(b) && rowOf(b)->height() == 0; }, 5000));
    explorer->toggleTreeButton()->click();
    ASSERT_TRUE(waitFor([&] { return !g->isCollapsed() && rowOf(b)->height() == ProjectExplorerItem::kHeight; }, 5000));

    // An ellipse slice on a 1920 x 1080 output.
    project()->setTargetSize(QSize(1920, 1080));
    PopupButtonWidget *custom = explorer->customSlicesButton();
    ButtonWidget *ellipse = nullptr;
    for (QWidget *w : custom->popupWidgets)
        if (auto *bw = qobject_cast<ButtonWidget *>(w); bw && bw->text() == QStringLiteral("Ellipse"))
            ellipse = bw;
    ASSERT_NE(ellipse, nullptr);
    ButtonWidget *matrixEntry = nullptr, *autoEntry = nullptr, *vectorEntry = nullptr;
    for (QWidget *w : custom->popupWidgets) {
        auto *bw = static_cast<ButtonWidget *>(w);
        if (bw->text().startsWith(QStringLiteral("Kinect")))
            EXPECT_FALSE(bw->isEnabled()) << bw->text().toStdString();
        if (bw->text() == QStringLiteral("Matrix sensor"))
            matrixEntry = bw;
        if (bw->text() == QStringLiteral("Auto-sensor"))
            autoEntry = bw;
        if (bw->text() == QStringLiteral("Vector sensor"))
            vectorEntry = bw;
    }
    ASSERT_TRUE(matrixEntry && autoEntry && vectorEntry);
    EXPECT_TRUE(matrixEntry->isEnabled() && autoEntry->isEnabled() && vectorEntry->isEnabled());
    pickFromPopup(custom, vectorEntry);
    auto *vector = qobject_cast<CustomVectorSensor *>(project()->currentElement());
    ASSERT_NE(vector, nullptr);
    EXPECT_EQ(vector->objectType(), quint32(ObjectTypeCustomVectorSensor));
    EXPECT_EQ(vector->rowCount(), 0);
    project()->removeElements({vector->id()});
    pickFromPopup(custom, ellipse);
    auto *slice = qobject_cast<Area *>(project()->currentElement());
    ASSERT_NE(slice, nullptr);
    ASSERT_NE(slice, a);
    const QPolygonF out = slice->outputCorners();
    ASSERT_GE(out.size(), 4);
    const double half = 0.125 * 1920 / 1080;
    EXPECT_NEAR(half, 0.2222, 1e-4);
    const QPointF expected[4] = {{0.375, 0.5 + half}, {0.625, 0.5 + half}, {0.625, 0.5 - half}, {0.375, 0.5 - half}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(out.at(i).x(), expected[i].x(), 1e-6) << i;
        EXPECT_NEAR(out.at(i).y(), expected[i].y(), 1e-6) << i;
    }
    ASSERT_EQ(slice->outputVectorMasks().size(), 1);
    VectorMask *mask = slice->outputVectorMasks().first();
    EXPECT_EQ(mask->size(), 60);
    EXPECT_TRUE(mask->isInverted());
    EXPECT_FALSE(slice->perspectiveCorrector()->bypassParameter()->toBool());
    EXPECT_TRUE(slice->sliceParameter(QStringLiteral("Rectangle input"))->toBool());

    // Show mode closes the add and remove buttons until it ends.
    project()->setShowMode(true);
    emit project()->liveModeChanged();
    ASSERT_TRUE(waitFor([&] { return !explorer->addSliceButton()->isEnabled(); }, 5000));
    EXPECT_FALSE(explorer->addTriangleButton()->isEnabled() || explorer->customSlicesButton()->isEnabled() ||
                 explorer->removeButton()->isEnabled());
    EXPECT_TRUE(explorer->toggleTreeButton()->isEnabled());
    project()->setShowMode(false);
    emit project()->liveModeChanged();
    ASSERT_TRUE(waitFor([&] { return explorer->addSliceButton()->isEnabled(); }, 5000));
    EXPECT_TRUE(explorer->removeButton()->isEnabled());

    // The canvas's slice choice goes through the explorer's row.
    emit window->canvas()->areaSelect(b->id());
    QCoreApplication::processEvents();
    EXPECT_EQ(project()->currentElement(), b);
    EXPECT_TRUE(b->isSelected());
    EXPECT_FALSE(slice->isSelected());
    project()->setCurrentElementById(slice->id());

    // Lock mode closes the remove button; an element that may not go keeps it closed.
    explorer->setLockMode(true);
    EXPECT_FALSE(explorer->removeButton()->isEnabled());
    explorer->setLockMode(false);
    EXPECT_TRUE(explorer->removeButton()->isEnabled());
    slice->setRemovable(false);
    explorer->setLockMode(false);
    EXPECT_FALSE(explorer->removeButton()->isEnabled());
    slice->setRemovable(true);
    explorer->setLockMode(false);

    // Remove takes Ctrl+Backspace (the button) and then "OK?".
    const int count = project()->elements().size();
    typeKey(window, Qt::Key_Backspace, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return explorer->confirmRemoveButton()->isVisible(); }, 5000));
    EXPECT_EQ(project()->elements().size(), count);
    QTest::mouseClick(explorer->confirmRemoveButton(), Qt::LeftButton, Qt::NoModifier,
                      explorer->confirmRemoveButton()->rect().center());
    EXPECT_FALSE(explorer->removeButton()->isPopupVisible());
    EXPECT_EQ(project()->elements().size(), count - 1);
    EXPECT_EQ(project()->element(slice->id() ), nullptr);

    // The sensor entries add new sensors, which the pixel-mapping window
    // follows with a view each.
    const int number = Sensor::nextSensorNumber();
    pickFromPopup(custom, matrixEntry);
    auto *matrix = qobject_cast<MatrixSensor *>(project()->currentElement());
    ASSERT_NE(matrix, nullptr);
    EXPECT_EQ(matrix->name(), QStringLiteral("Sensor %1").arg(number));
    EXPECT_EQ(matrix->nodeCount(), 64);
    pickFromPopup(custom, autoEntry);
    auto *automatic = qobject_cast<AutoMapSensor *>(project()->currentElement());
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(automatic->name(), QStringLiteral("Sensor %1").arg(number + 1));
    EXPECT_EQ(project()->elements().size(), count + 1);
    ASSERT_TRUE(waitFor([&] { return rowOf(matrix) && rowOf(automatic); }, 5000));
    PixelMappingForm *form = window->pixelDestination()->form();
    ASSERT_TRUE(waitFor([&] {
        QList<int> ids = form->viewIds();
        std::sort(ids.begin(), ids.end());
        return ids == QList<int>({matrix->id(), automatic->id()});
    }, 5000));
    EXPECT_EQ(form->totalPixelCount(), 64);
}

