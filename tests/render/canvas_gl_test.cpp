/*
 * Drives a real, shown Canvas and checks its frames pixel by pixel and its view transform as
 * numbers. A typical test puts slices into the project, calls settle() so that pending notices
 * arrive, fixes the view and takes a picture with frame(). The pixel positions follow from view =
 * offset + scale * map with a negative vertical scale: at scale 600, -450 and offset (100, 525),
 * map point (0.2, 0.8) is pixel (220, 165). Other tests call the canvas slots by hand to step
 * through animation, masks or agent output. main() has to bring up a display before the
 * application object exists.
 */
#include "canvastest.h"
#include "support/ownxserver.h"

using namespace kovra;

using namespace kovra::canvastest;

namespace {

// Counts the frames it is asked to send.
class CountingDestination : public AreaDestination
{
public:
    // Registers as an agent type, which is what makes the canvas hand its frames over in the agent
    // test.
    explicit CountingDestination(WorkContext *context) : AreaDestination(context, TypeAgent) {}
    void sendFrame() override { ++frames; }
    int frames = 0;
};

} // namespace

TEST_F(CanvasTest, FirstFrameSetsUpGLOnce)
{
    Editor &e = editor();
    frame();
    // A second frame shows that the setup belongs to the first frame only.
    frame();
    EXPECT_EQ(e.glReadyCount, 1);
    EXPECT_FALSE(canvas->isGLPending());
    EXPECT_GE(countLines(QStringLiteral("Canvas::initFBO()")), 1);
    // The framebuffer may have been made more than once by now, so later frames are compared with
    // this count and not with 1.
    const int fboLines = countLines(QStringLiteral("Canvas::initFBO()"));
    frame();
    EXPECT_EQ(countLines(QStringLiteral("Canvas::initFBO()")), fboLines);

    EXPECT_EQ(e.context.sharedContext(), canvas->glCanvas()->context());
    EXPECT_NE(e.context.glFunctions(), nullptr);
    EXPECT_EQ(e.context.canvasGLWidget(), canvas->glCanvas());
    EXPECT_TRUE(MapPrimitive::meshTablesReady());
    ASSERT_NE(canvas->renderer(), nullptr);
    EXPECT_TRUE(canvas->renderer()->isInitialized());
    ASSERT_NE(canvas->blendingFBO(), nullptr);
    EXPECT_TRUE(canvas->blendingFBO()->isValid());
    EXPECT_EQ(canvas->blendingFBO()->size(), QSize(800, 600));
    // 0x8229 is GL_R8: the mask framebuffer stores one red channel and no colour or alpha.
    EXPECT_EQ(canvas->blendingFBO()->format().internalTextureFormat(), GLenum(0x8229));

    // Shown again after the first frame: the view is not fitted anew.
    canvas->setViewTransform(300, -225, QPointF(10, 400));
    // The view set above matches no fit, so fitting again on show would be noticed.
    e.host.hide();
    e.host.show();
    QTest::qWaitForWindowExposed(&e.host);
    settle();
    EXPECT_EQ(canvas->workZoneOffset(), QPointF(10, 400));
    EXPECT_EQ(canvas->xScale(), 300);
}

TEST_F(CanvasTest, InputMapShowsFrameSourceAndLabelOutputMapDoesNot)
{
    Editor &e = editor();
    addCentreSlice(e.image);
    settle();
    // Taken before the switch, so that the same pixels can be checked in both maps.
    const QImage output = frame();
    // Without this the switch would move the slices over several steps and the next frame would
    // show them half way.
    canvas->setAnimationSuppressed(true);
    project->setInputMode(true);
    settle();
    // Comes after the mode switch has settled. The work zone now spans x 100 to 700 and y 75 to
    // 525, the numbers the pixels below rely on.
    canvas->setViewTransform(600, -450, QPointF(100, 525));
    const QImage input = frame();
    ASSERT_FALSE(canvas->isAnimating());

    // 4 px frame left of the zone, the source's picture inside it.
    EXPECT_TRUE(near(at(input, 98, 300), theme::Selected, 8)) << at(input, 98, 300).name().toStdString();
    EXPECT_TRUE(near(at(input, 150, 480), QColor(0, 0, 200), 8)) << at(input, 150, 480).name().toStdString();
    // The label sits on the zone's top-left corner, 26 px high.
    EXPECT_TRUE(near(at(input, 102, 52), theme::Selected, 8)) << at(input, 102, 52).name().toStdString();
    bool text = false;
    // Where the glyphs fall depends on the font, so the row is searched for one bright pixel
    // instead of testing a fixed spot.
    for (int x = 105; x < 150; ++x)
        text = text || brightness(at(input, x, 62)) > 200;
    EXPECT_TRUE(text) << "source name drawn in the label";

    // The same three spots are black in the output map: two lie outside the zone, the third inside
    // it but outside the slice.
    EXPECT_EQ(brightness(at(output, 98, 300)), 0);
    EXPECT_EQ(brightness(at(output, 102, 52)), 0);
    EXPECT_EQ(brightness(at(output, 150, 480)), 0);
    // The output map shows the slice's picture inside its outline only.
    EXPECT_TRUE(near(at(output, 250, 250), QColor(0, 0, 200), 12)) << at(output, 250, 250).name().toStdString();
    // Its label dims the middle.
    EXPECT_LT(at(output, 400, 300).blue(), 160);
}

TEST_F(CanvasTest, CornerRingsOfCurrentAndOtherSlices)
{
    Area *other = addSlice(QPolygonF({{0.05, 0.95}, {0.15, 0.95}, {0.15, 0.85}, {0.05, 0.85}}),
                           QPolygonF({{0, 1}, {1, 1}, {1, 0}, {0, 0}}));
    // Added second, so this slice is the current one and the small slice is drawn as another.
    addCentreSlice();
    settle();
    Q_UNUSED(other)
    const QImage img = frame();
    // Ring of radius 15 around corner 1 (580, 165) of the current slice.
    EXPECT_TRUE(near(at(img, 595, 165), theme::Activepoint, 40)) << at(img, 595, 165).name().toStdString();
    EXPECT_TRUE(near(at(img, 580, 150), theme::Activepoint, 40)) << at(img, 580, 150).name().toStdString();
    // Twenty pixels from the corner is beyond the ring.
    EXPECT_EQ(brightness(at(img, 600, 165)), 0);
    // Corner 0 is the current point: a white ring over it.
    EXPECT_TRUE(near(at(img, 205, 165), Qt::white, 40)) << at(img, 205, 165).name().toStdString();
    // The other slice's corner 0 at (130, 97.5): a darker ring.
    const QColor dim = theme::darker(theme::Activepoint, 200);
    // The left edge of the ring, 15 pixels from x = 130.
    const QColor ring = at(img, 115, 97);
    EXPECT_TRUE(near(ring, dim, 25)) << ring.name().toStdString();
    // Checked apart from the colour match, to make sure the ring is weaker than one of the current
    // slice.
    EXPECT_LT(ring.green(), theme::Activepoint.green() - 30);
}

TEST_F(CanvasTest, LabelFromRadiusNine)
{
    struct Case
    {
        // At 27 / 600 the horizontal edge is 27 px and the upright one 45 px, so the horizontal
        // edge decides. At 0.3 the upright edge is the shorter one and still long enough for a
        // label.
        double edge; // map units of the shortest edge at 600 px per unit
        bool label;
    } cases[] = {{27.0 / 600, true}, {26.97 / 600, false}, {0.3, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.edge);
        // Leaves the new slice as the only entry, so first() below is the one under test.
        project->clear();
        settle();
        const QPolygonF tri({{0.5, 0.5}, {0.5 + c.edge, 0.5}, {0.5, 0.4}});
        addSlice(tri, tri);
        settle();
        canvas->setViewTransform(600, -450, QPointF(100, 525));
        project->setShowLabels(true);
        const QImage with = frame();
        ASSERT_FALSE(canvas->entries().isEmpty());
        const CacheItem *entry = canvas->entries().first();
        EXPECT_EQ(entry->cornerCount, 3);
        // Ties the visible label to the computed radius, so a limit that moved in one place only
        // would fail here.
        EXPECT_EQ(entry->centerGripRadius >= 9, c.label) << entry->centerGripRadius;
        project->setShowLabels(false);
        const QImage without = frame();
        // The two frames differ in the label option alone, so any changed pixel is the label.
        EXPECT_EQ(with != without, c.label);
    }
}

TEST_F(CanvasTest, GuidesFollowTheOptions)
{
    struct Case
    {
        bool halves, thirds, quarters;
        double at;
        bool drawn;
    } cases[] = {
        {false, true, false, 1.0 / 3, true},  {false, true, false, 2.0 / 3, true},
        {false, true, false, 0.5, false},     {true, false, false, 0.5, true},
        {false, false, true, 0.25, true},     {false, false, false, 1.0 / 3, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.at);
        // All three options are set in each case, so nothing carries over from the one before.
        project->setPart2Rules(c.halves);
        project->setPart3Rules(c.thirds);
        project->setPart4Rules(c.quarters);
        const QImage img = frame();
        // At one third the upright guide is at x = 300 and the level one, further down, at y =
        // 375.
        const int x = int(std::lround(100 + 600 * c.at));
        // A line on the border between two pixels may be drawn in either, so the brighter one
        // counts. Row 120 and column 150 lie at 0.9 and 0.083 of the zone, away from all the guide
        // fractions.
        const int level = std::max(brightness(at(img, x - 1, 120)), brightness(at(img, x, 120)));
        EXPECT_EQ(level > 10, c.drawn) << level;
        // The horizontal guide at the same height.
        const int y = int(std::lround(525 - 450 * c.at));
        const int row = std::max(brightness(at(img, 150, y - 1)), brightness(at(img, 150, y)));
        EXPECT_EQ(row > 10, c.drawn) << row;
    }
}

TEST_F(CanvasTest, ShowModeDrawsOnlyItsText)
{
    addCentreSlice();
    // Guides and a slice are present on purpose, so that show mode has something to hide.
    project->setPart3Rules(true);
    settle();
    project->setShowMode(true);
    const QImage img = frame();
    int lit = 0;
    QRect box;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
            if (brightness(at(img, x, y)) > 30) {
                ++lit;
                // Grows to the bounding box of all lit pixels, which shows in one check that
                // nothing is drawn away from the text.
                box |= QRect(x, y, 1, 1);
            }
    EXPECT_GT(lit, 100);
    EXPECT_TRUE(QRect(200, 230, 400, 140).contains(box)) << box.x() << "," << box.y() << " " << box.width() << "x"
                                                         << box.height();
    EXPECT_LT(std::abs(box.center().x() - 400), 20);
    // The corner ring of the current slice would be lit here.
    EXPECT_EQ(brightness(at(img, 205, 165)), 0);
}

TEST_F(CanvasTest, ManySlicesGetPointMarkers)
{
    QList<MapPrimitive *> slices;
    for (int i = 0; i < 101; ++i) {
        // Ten slices to a row. The integer division puts slice 100 alone in an eleventh row at y =
        // 0.9, where it still fits into the zone.
        const double x = 0.05 + (i % 10) * 0.09, y = 0.05 + (i / 10) * 0.085;
        auto *a = new Area(&editor().context, 4);
        a->setOutputCorners({x, y + 0.05}, {x + 0.05, y + 0.05}, {x + 0.05, y}, {x, y});
        a->applyCornerParameters(false);
        slices << a;
    }
    project->addPrimitives(slices);
    // Makes the last slice current, so that slice 0 is drawn in the weaker colour of the others.
    project->setCurrentElementById(slices.last()->id());
    settle();
    ASSERT_TRUE(project->manyElements());
    canvas->setViewTransform(600, -450, QPointF(100, 525));
    const QImage img = frame();
    // Corner 3 of slice 0 at map (0.05, 0.05): view (130, 502.5).
    const QColor marker = at(img, 130, 502);
    EXPECT_TRUE(near(marker, theme::darker(theme::Activepoint, 200), 6)) << marker.name().toStdString();
    // No painted ring around it.
    EXPECT_EQ(brightness(at(img, 115, 502)), 0);
}

// Also run with QT_SCALE_FACTOR=2 (see CMakeLists.txt).
TEST_F(CanvasTest, PointMarkersFollowThePixelRatio)
{
    // Pictures are in device pixels while the view transform is in view pixels, so each position
    // below is multiplied by this ratio.
    const double r = canvas->glCanvas()->devicePixelRatioF();
    QList<MapPrimitive *> slices;
    for (int i = 0; i < 101; ++i) {
        auto *a = new Area(&editor().context, 4);
        const double x = 0.05 + (i % 10) * 0.09, y = 0.05 + (i / 10) * 0.085;
        a->setOutputCorners({x, y + 0.05}, {x + 0.05, y + 0.05}, {x + 0.05, y}, {x, y});
        a->applyCornerParameters(false);
        slices << a;
    }
    project->addPrimitives(slices);
    settle();
    canvas->setViewTransform(600, -450, QPointF(100, 525));
    const QImage img = frame();
    ASSERT_EQ(img.size(), QSize(int(800 * r), int(600 * r)));
    // Corner 3 of slice 0 at view (130, 502.5); the marker is 5 view pixels wide.
    const int cx = int(130 * r), cy = int(502.5 * r);
    // Half the marker's width, rounded down: 2 at ratio 1 and 5 at ratio 2. The lit checks stay
    // inside it and the dark ones lie two pixels beyond, which leaves room for rounding at its
    // border.
    const int half = int(2.5 * r);
    EXPECT_GT(brightness(at(img, cx - half + 1, cy)), 20);
    EXPECT_GT(brightness(at(img, cx + half - 2, cy)), 20);
    EXPECT_GT(brightness(at(img, cx, cy + half - 1)), 20);
    // Left of and below the corner lies no slice: black beyond the marker.
    EXPECT_EQ(brightness(at(img, cx - half - 2, cy)), 0);
    EXPECT_EQ(brightness(at(img, cx, cy + half + 2)), 0);
}

TEST_F(CanvasTest, ZoomAndFitTable)
{
    const QRectF unit(0, 0, 1, 1);
    // In the table 800 / 3 is an integer division, so the lower limit is exactly 266 and the
    // matching vertical scale 199.5. The free mode stops instead at 400 and 300, half the 800 x
    // 600 view.
    struct Case
    {
        const char *name;
        bool lock;
        std::function<void(Canvas *)> run;
        double xScale, yScale;
        QPointF offset; // NaN: not checked
    };
    const double nan = std::nan("");
    // The default margin of 22 px leaves 756 x 556. A margin of 25 takes 150 px from each side and
    // leaves 500 x 300; the 4:3 zone is then limited by the height and becomes 400 x 300, centred
    // at x offset 200. Free mode fills the area without keeping the aspect.
    const Case cases[] = {
        {"lock zoom out stops at a third", true, [](Canvas *c) { for (int i = 0; i < 40; ++i) c->zoom(-1); },
         800 / 3, -(800 / 3) / (4.0 / 3), {nan, nan}},
        {"lock zoom in stops at 64 widths", true, [](Canvas *c) { for (int i = 0; i < 40; ++i) c->zoom(1); },
         800 * 64, -(800 * 64) / (4.0 / 3), {nan, nan}},
        {"free zoom out stops at half", false, [](Canvas *c) { for (int i = 0; i < 40; ++i) c->zoom(-1); },
         400, -300, {nan, nan}},
        {"free zoom in has no bound", false, [](Canvas *c) { for (int i = 0; i < 30; ++i) c->zoom(1); },
         600 * std::pow(1.3, 30), -450 * std::pow(1.3, 30), {nan, nan}},
        {"free fit ignores the rectangle", false, [&](Canvas *c) { c->zoomToRect(QRectF(0.1, 0.2, 0.3, 0.1)); },
         756, -556, {22, 578}},
        {"margin 25 is 150 px", true, [&](Canvas *c) { c->zoomToRect(unit, 25); }, 400, -300, {200, 450}},
        {"default margin", true, [&](Canvas *c) { c->fitAll(); }, 556 * 4.0 / 3, -556,
         {22 + (756 - 556 * 4.0 / 3) / 2, 578}},
        {"an empty rectangle changes nothing", true, [&](Canvas *c) { c->zoomToRect(QRectF(0.2, 0.2, 0, 0)); },
         600, -450, {100, 525}},
        {"fit a part", true, [&](Canvas *c) { c->zoomToRect(QRectF(0.5, 0, 0.5, 0.5), 25); }, 800, -600,
         {200 - 400, 750}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        canvas->setLockAspectRatio(c.lock);
        // Each case starts from the same view, so the empty rectangle can be recognised by its
        // unchanged numbers.
        canvas->setViewTransform(600, -450, QPointF(100, 525));
        // The last case shows that a rectangle's y runs down from the top of the zone: with offset
        // 750 and scale -600, y from 0 to 0.5 covers map heights 1 down to 0.5, which are shown at
        // view y 150 to 450.
        c.run(canvas);
        // The tolerance is relative because the expected scales run from 266 to more than a
        // million.
        EXPECT_NEAR(canvas->xScale(), c.xScale, 1e-6 * std::abs(c.xScale));
        EXPECT_NEAR(canvas->yScale(), c.yScale, 1e-6 * std::abs(c.yScale));
        if (!std::isnan(c.offset.x())) {
            EXPECT_NEAR(canvas->workZoneOffset().x(), c.offset.x(), 1e-6);
            EXPECT_NEAR(canvas->workZoneOffset().y(), c.offset.y(), 1e-6);
        }
    }
}

TEST_F(CanvasTest, ZoomKeepsItsAnchor)
{
    for (bool lock : {true, false}) {
        SCOPED_TRACE(lock);
        canvas->setLockAspectRatio(lock);
        canvas->setViewTransform(600, -450, QPointF(100, 525));
        const QPointF pointer(0.3, 0.7);
        // The pointer is given in map units. At this view it is at pixel (280, 210), which must
        // stay put while the scale changes.
        canvas->setPointerPosition(pointer);
        const QPointF before = canvas->mapToView(pointer);
        canvas->zoom(2, true, false);
        EXPECT_NEAR(canvas->mapToView(pointer).x(), before.x(), 1e-9);
        EXPECT_NEAR(canvas->mapToView(pointer).y(), before.y(), 1e-9);
        canvas->zoom(0.5, true, true);
        EXPECT_NEAR(canvas->mapToView(pointer).x(), before.x(), 1e-9);

        // Without the pointer flag the middle of the 800 x 600 view is the fixed point.
        const QPointF centre = canvas->mapFromView(QPointF(400, 300));
        canvas->zoom(-1);
        EXPECT_NEAR(canvas->mapFromView(QPointF(400, 300)).x(), centre.x(), 1e-9);
        EXPECT_NEAR(canvas->mapFromView(QPointF(400, 300)).y(), centre.y(), 1e-9);
    }
}

TEST_F(CanvasTest, TinyOffsetChangesEmitNothing)
{
    QSignalSpy moved(canvas, &Canvas::movedWorkZone);
    // The first fit moves the view and is announced once; fitting again finds the same view and
    // stays silent.
    canvas->fitAll();
    const int first = moved.count();
    EXPECT_EQ(first, 1);
    canvas->fitAll();
    EXPECT_EQ(moved.count(), first);
    const QPointF o = canvas->workZoneOffset();
    // The limit for a change lies between this step and the 1e-9 used below. Rounding noise must
    // not emit the signal, but a real move, however small, must.
    canvas->setViewTransform(canvas->xScale(), canvas->yScale(), o + QPointF(1e-13, -1e-13));
    EXPECT_EQ(moved.count(), first);
    canvas->setViewTransform(canvas->xScale(), canvas->yScale(), o + QPointF(1e-9, 0));
    EXPECT_EQ(moved.count(), first + 1);
}

TEST_F(CanvasTest, WorkZoneAspectFollowsTheCurrentSource)
{
    Editor &e = editor();
    // Twice as wide as high, unlike the 4:3 output, so it is clear which of the two set the
    // aspect.
    QImage wide(200, 100, QImage::Format_ARGB32);
    wide.fill(Qt::red);
    AreaSource *wideSource = e.addImage(QStringLiteral("wide"), wide);
    ASSERT_TRUE(wideSource->isLoaded());
    // Not loaded: no frame size yet.
    auto *missing = new ImageSource(&e.context, e.dir.filePath(QStringLiteral("none.png")), QStringLiteral("none"));
    missing->load();
    e.factory->addSource(missing);

    // The source's aspect counts only in input mode and only when it is loaded. Otherwise the
    // output size decides, so the missing picture gets 1000 / 500 = 2.
    struct Case
    {
        AreaSource *source; // null: the default source
        bool input;
        QSize output;
        double aspect;
    } cases[] = {
        {wideSource, true, {800, 600}, 2.0},   {wideSource, false, {800, 600}, 4.0 / 3},
        {nullptr, true, {800, 600}, 4.0 / 3},  {missing, true, {1000, 500}, 2.0},
        {nullptr, true, {1000, 500}, 2.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.aspect);
        // Removes the slice of the case before, so that the one added below is current.
        project->clear();
        project->setTargetSize(c.output);
        project->setInputMode(c.input);
        addCentreSlice(c.source);
        settle();
        // Dividing an empty frame size would give NaN or infinity, so this is checked before the
        // value.
        EXPECT_TRUE(std::isfinite(canvas->workZoneAspect()));
        EXPECT_NEAR(canvas->workZoneAspect(), c.aspect, 1e-12);
    }
    project->setInputMode(false);
    project->setTargetSize(QSize(800, 600));
    settle();
}

TEST_F(CanvasTest, FrameCorrectsTheVerticalScale)
{
    QSignalSpy moved(canvas, &Canvas::movedWorkZone);
    // A 4:3 zone needs 450 for a width of 600, so this vertical scale is wrong on purpose.
    canvas->setViewTransform(600, -100, QPointF(100, 525));
    // The view height of the zone's middle, 475. The correction keeps it in place: with scale -450
    // the offset becomes 700.
    const double middle = 525 - 100 * 0.5;
    // Drops the signal sent by setting the view, so that only the frame's own correction is
    // counted.
    moved.clear();
    frame();
    EXPECT_DOUBLE_EQ(canvas->yScale(), -450);
    EXPECT_DOUBLE_EQ(canvas->workZoneOffset().y() + canvas->yScale() * 0.5, middle);
    // One signal for the correction and none for the next frame, which finds the scale already
    // right.
    EXPECT_EQ(moved.count(), 1);
    frame();
    EXPECT_EQ(moved.count(), 1);
}

TEST_F(CanvasTest, NewOutputSizeRemakesTheMaskFramebuffer)
{
    const int before = countLines(QStringLiteral("Canvas::initFBO()"));
    QOpenGLFramebufferObject *old = canvas->blendingFBO();
    Q_UNUSED(old)
    canvas->setViewTransform(50, -37.5, QPointF(3, 4));
    // No frame is drawn after this: the new framebuffer must come from the size change itself.
    project->setTargetSize(QSize(640, 360));
    settle();
    ASSERT_NE(canvas->blendingFBO(), nullptr);
    EXPECT_EQ(canvas->blendingFBO()->size(), QSize(640, 360));
    EXPECT_TRUE(canvas->blendingFBO()->isValid());
    // Exactly one rebuild for one size change.
    EXPECT_EQ(countLines(QStringLiteral("Canvas::initFBO()")), before + 1);
    // Refitted to the unit rectangle with the new aspect.
    // 16:9 is wider than the 756 x 556 area: full width, centred vertically.
    EXPECT_NEAR(canvas->xScale(), 756, 1e-9);
    EXPECT_NEAR(canvas->yScale(), -756 * 9.0 / 16, 1e-9);
    // The zone is 425.25 px high in an area of 556, which leaves 65.375 above and below, so the
    // offset is 578 - 65.375 = 512.625.
    EXPECT_NEAR(canvas->workZoneOffset().y(), 578 - (556 - 756 * 9.0 / 16) / 2, 1e-9);
}

TEST_F(CanvasTest, SliceWithoutMasksGetsNoMaskTexture)
{
    Area *a = addCentreSlice();
    settle();
    frame();
    // The mask call is made outside a paint event, where no GL context can be taken to be current.
    canvas->glCanvas()->makeCurrent();
    AreaRenderTextures textures;
    // A value left from earlier, to show that the call clears the field and does not merely leave
    // it alone.
    textures.inputMask = 77;
    canvas->renderInputMasks(a, textures);
    EXPECT_EQ(textures.inputMask, 0u);
    canvas->glCanvas()->doneCurrent();
}

TEST_F(CanvasTest, RampsAreMultipliedIntoTheMaskFramebuffer)
{
    // A slice whose record carries a left ramp over the first fifth of its picture.
    class RampSlice : public Area
    {
    public:
        using Area::Area;
        // The caller gets a pointer, so the changed record has to live in the slice and not on the
        // stack. It is refreshed from the real record on each call, and the member is mutable
        // because this method is const.
        const void *renderState() const override
        {
            m_copy = renderRecord();
            const double strip[4][2] = {{0, 0}, {0, 1}, {0.2, 1}, {0.2, 0}};
            // Copies four points of two doubles over the fourth quad. The element type and layout
            // of the record must stay the same for this to hold.
            std::memcpy(m_copy.quads[3], strip, sizeof strip);
            return &m_copy;
        }

    private:
        mutable AreaRenderState m_copy;
    };
    auto *a = new RampSlice(&editor().context, 4);
    a->setOutputCorners({0.2, 0.8}, {0.8, 0.8}, {0.8, 0.2}, {0.2, 0.2});
    a->applyCornerParameters(false);
    project->addPrimitive(a);
    settle();
    frame();
    canvas->glCanvas()->makeCurrent();
    AreaRenderTextures textures;
    canvas->renderInputMasks(a, textures);
    ASSERT_NE(canvas->blendingFBO(), nullptr);
    EXPECT_EQ(textures.inputMask, canvas->blendingFBO()->texture());
    // Reads the texture back through GL, so the context has to be still current here.
    const QImage coverage = canvas->blendingFBO()->toImage();
    ASSERT_EQ(coverage.size(), QSize(800, 600));
    const int y = 300;
    EXPECT_LT(qRed(coverage.pixel(8, y)), 60);   // x = 0.01: nearly covered away
    EXPECT_GT(qRed(coverage.pixel(400, y)), 250); // outside the ramp: full coverage
    // Columns 40 and 120 are at 0.05 and 0.15 of the width, both inside the ramp, which must rise
    // from left to right.
    EXPECT_LT(qRed(coverage.pixel(40, y)), qRed(coverage.pixel(120, y)));
    canvas->glCanvas()->doneCurrent();
    // The frame with it draws on.
    frame();
}

TEST_F(CanvasTest, MapSwitchRunsTenStepsAndSurvivesAProjectChange)
{
    const QPolygonF output({{0.2, 0.8}, {0.8, 0.8}, {0.8, 0.2}, {0.2, 0.2}});
    const QPolygonF input({{0, 1}, {1, 1}, {1, 0}, {0, 0}});
    addSlice(QPolygonF({{0.0, 0.1}, {0.1, 0.1}, {0.1, 0.0}, {0.0, 0.0}}), input);
    // Added second, so it is entry 1, the one followed below.
    addSlice(output, input);
    settle();
    frame();
    ASSERT_EQ(canvas->entries().size(), 2);
    {
        // The notice is delivered by hand so that the test drives the ticks.
        QSignalBlocker block(project);
        // The project changes its mode silently here. If the notice went out as well, the switch
        // would be started twice.
        project->setInputMode(true);
    }
    canvas->inputModeChanged(true);
    ASSERT_TRUE(canvas->isAnimating());
    int ticks = 0;
    // The limit of 20 ends the loop if the animation never finishes.
    while (canvas->isAnimating() && ticks < 20) {
        canvas->animationTimerTick();
        ++ticks;
        if (ticks <= 10) {
            // The first tick still shows the starting position and the tenth is at 0.9. At tick 6
            // corner 0 is half way from (0.2, 0.8) to (0, 1), at (0.1, 0.9).
            const double t = (ticks - 1) / 10.0;
            const QPointF want = output[0] + (input[0] - output[0]) * t;
            const QPointF got = canvas->entries()[1]->points[0].position;
            EXPECT_NEAR(got.x(), want.x(), 1e-9) << ticks;
            EXPECT_NEAR(got.y(), want.y(), 1e-9) << ticks;
        }
        if (ticks == 5) {
            {
                QSignalBlocker block(project);
                // A slice added in mid-animation rebuilds the entries. The ticks that follow must
                // go on from the right place for the old slices.
                addCentreSlice();
            }
            canvas->areasCountChanged();
            frame();
        }
    }
    // Ten steps of movement and one tick that ends the animation.
    EXPECT_EQ(ticks, 11);
    EXPECT_FALSE(canvas->isAnimating());
    ASSERT_EQ(canvas->entries().size(), 3);
    // Compared exactly: the last position is the target itself, free of interpolation error.
    EXPECT_EQ(canvas->entries()[1]->points[0].position, input[0]);
    frame();
}

TEST_F(CanvasTest, ZoomBarButtons)
{
    const QList<ButtonWidget *> buttons = canvas->zoomBar()->findChildren<ButtonWidget *>();
    ASSERT_EQ(buttons.size(), 3);
    canvas->setViewTransform(600, -450, QPointF(100, 525));
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    QTest::mouseRelease(buttons[0], Qt::LeftButton);
    settle();
    // One click is one zoom step, a factor of 1.3.
    EXPECT_NEAR(canvas->xScale(), 600 * 1.3, 1e-9);
}

TEST_F(CanvasTest, AgentFramesGoToTheCurrentDestination)
{
    Editor &e = editor();
    CountingDestination agent(&e.context);
    // The destination lives on this test's stack, so it has to be taken out of the context again
    // before the test ends.
    e.context.setCurrentDestination(&agent);
    addCentreSlice();
    settle();
    const int before = agent.frames;
    frame();
    EXPECT_EQ(agent.frames, before + 1);
    // Show mode draws only its text but still counts as a frame for the agent.
    project->setShowMode(true);
    frame();
    EXPECT_EQ(agent.frames, before + 2);
    project->setShowMode(false);

    // With the window hidden an update still feeds the agent.
    e.host.hide();
    // Feeds the agent directly: the count has gone up before any event is processed.
    canvas->update();
    EXPECT_EQ(agent.frames, before + 3);
    // The work context's queued request reaches the same slot.
    e.context.updateCanvas();
    settle();
    EXPECT_EQ(agent.frames, before + 4);
    // While the window is closing, neither an update nor a direct hidden render may send a frame.
    e.context.setMainWindowClosing(true);
    canvas->update();
    canvas->hiddenRender();
    EXPECT_EQ(agent.frames, before + 4);
    e.context.setMainWindowClosing(false);
    e.host.show();
    QTest::qWaitForWindowExposed(&e.host);
    settle();
    e.context.setCurrentDestination(nullptr);
}

TEST_F(CanvasTest, HatchOutsideTheEditedGroup)
{
    Editor &e = editor();
    auto *group = new GroupPrimitives(&e.context);
    group->setOutputCornerParameters({{0.3, 0.7}, {0.7, 0.7}, {0.7, 0.3}, {0.3, 0.3}});
    group->applyCornerParameters(false);
    auto *child = new Area(&e.context, 4);
    // Larger than the group on all sides, so the child's outline lies outside the group's.
    child->setOutputCornerParameters({{0.25, 0.75}, {0.75, 0.75}, {0.75, 0.25}, {0.25, 0.25}});
    child->applyCornerParameters(false);
    // The link is kept on both sides: the child names its parent and the group lists the child.
    child->setParentId(group->id());
    group->children().append(child->id());
    project->addPrimitives({group, child});
    // Selecting the child is what makes its group the edited one.
    project->setCurrentElementById(child->id());
    settle();
    ASSERT_EQ(canvas->editedGroup(), group->id());
    canvas->setViewTransform(600, -450, QPointF(100, 525));
    const QImage img = frame();
    // Counts lit pixels in a patch instead of testing one, because the hatch has gaps between its
    // lines.
    const auto lit = [&](QRect r) {
        int n = 0;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                n += brightness(at(img, x, y)) > 20;
        return n;
    };
    // Map (0.05..0.15, 0.45..0.55) lies outside the group: hatched.
    EXPECT_GT(lit(QRect(130, 280, 60, 40)), 50);
    // Inside the group, away from handles and outlines: no hatch.
    EXPECT_EQ(lit(QRect(285, 300, 30, 30)), 0);
    // Outside the work zone: no hatch either.
    EXPECT_EQ(lit(QRect(20, 280, 40, 40)), 0);
}

TEST(CenterGripLabel, WrapsLongNamesAndSpellsItsKey)
{
    // Empty text still counts as one line. The expected longest value of 11 for the wrapped name
    // is one more than the ten characters of its middle line.
    struct Case
    {
        const char *text;
        const char *wrapped;
        int lines, longest;
    } cases[] = {
        {"Slice 1", "Slice 1", 1, 7},
        {"A rather long slice name", "A rather\nlong slice\nname", 3, 11},
        {"", "", 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        CenterGrip grip(20, QColor(33, 33, 33, 99), Qt::white, QString::fromUtf8(c.text));
        EXPECT_EQ(grip.wrappedText(), QString::fromUtf8(c.wrapped));
        EXPECT_EQ(grip.lineCount(), c.lines);
        EXPECT_EQ(grip.longestLine(), c.longest);
        EXPECT_LE(grip.fontPixelSize(), 60);
        EXPECT_EQ(grip.size(), QSize(40, 40));
    }
    const CenterGrip a(20, QColor(33, 33, 33, 99), Qt::white, QStringLiteral("Slice 1"));
    // Radii 20 and 31 share a key but 32 does not, so labels of nearly the same size can share one
    // cache entry. Text and colour are part of the key too.
    const CenterGrip sameBand(31, QColor(33, 33, 33, 99), Qt::white, QStringLiteral("Slice 1"));
    const CenterGrip otherText(20, QColor(33, 33, 33, 99), Qt::white, QStringLiteral("Slice 2"));
    const CenterGrip otherColour(20, QColor(33, 33, 33, 99), Qt::red, QStringLiteral("Slice 1"));
    const CenterGrip otherBand(32, QColor(33, 33, 33, 99), Qt::white, QStringLiteral("Slice 1"));
    EXPECT_EQ(a.key(), sameBand.key());
    EXPECT_NE(a.key(), otherText.key());
    EXPECT_NE(a.key(), otherColour.key());
    EXPECT_NE(a.key(), otherBand.key());
    EXPECT_TRUE(a.key().contains("Slice 1"));
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Makes Mesa's software rasteriser work in the calling thread. It has to be set before a GL
    // context exists, and a value from outside is kept.
    if (!qEnvironmentVariableIsSet("LP_NUM_THREADS"))
        qputenv("LP_NUM_THREADS", "0");
    // Redirects Qt's standard locations, so the tests do not touch the user's own settings and
    // data.
    QStandardPaths::setTestModeEnabled(true);
    prepareProcessEnvironment();
    // Must start before the application object, which connects to the display when it is built.
    // Declared earlier, it is also destroyed later and outlives the application.
    kovra::test::OwnXServer server;
    // Without a display no test can run. The exit code 2 differs from the 1 of failed tests.
    if (!server.ok())
        return 2;
    QApplication app(argc, argv);
    // Qt's font database needs an application object, so this cannot move up.
    loadStyleFonts();
    installProjectSliceHooks();
    return RUN_ALL_TESTS();
}
