// The blend tool in the real main window: a handle dragged on the canvas,
// the panel's edge parameter, the saved widths and the edge pattern the
// master renderer draws.
#include "toolswindowtest.h"

#include "geometry/area.h"
#include "geometry/blendprocessor.h"
#include "mainwindowtestsupport.h"
#include "render/masterrender.h"
#include "tools/blendtool.h"

#include <QMutexLocker>

using namespace kovra;
using namespace kovra::test;

// The blend tool's button, a drag of the slice's right handle 25 px inwards
// (a quarter of the slice: width 0.25, saved), the "Left" parameter, and
// "Adjusting pattern" drawn by the master renderer as the slice's edge
// pattern, read back from its picture.
TEST_F(ToolsWindowTest, BlendButtonDragsEdgesAndDrawsThePattern)
{
    open();
    BaseTool *blendTool = tools->tool(QStringLiteral("BLEND"));
    ASSERT_NE(blendTool, nullptr);
    ButtonWidget *button = tools->button(blendTool);
    ASSERT_TRUE(button->isVisible());
    QTest::mouseClick(button, Qt::LeftButton);
    ASSERT_EQ(tools->currentTool(), blendTool);
    auto *tool = static_cast<BlendTool *>(blendTool);
    auto *area = static_cast<Area *>(slice);

    // The right handle sits at view (456, 460).
    viewDrag({456, 460}, {431, 460});
    BlendProcessor *blend = tool->blendProcessor(area);
    ASSERT_NE(blend, nullptr);
    EXPECT_NEAR(blend->width(BlendProcessor::Right)->toDouble(), 0.25, 1e-6);
    EXPECT_FALSE(blend->autoOverlap(BlendProcessor::Right)->toBool());
    EXPECT_EQ(tool->edges[BlendProcessor::Right]->toInt(), 25);
    tool->edges[BlendProcessor::Left]->setValue(30);
    EXPECT_NEAR(blend->width(BlendProcessor::Left)->toDouble(), 0.3, 1e-9);
    const QString file = dir.filePath(QStringLiteral("blend.kva"));
    ASSERT_TRUE(project()->saveToFile(file, false));
    ASSERT_TRUE(readProject(file, [&](Project *saved) {
        auto *read = qobject_cast<Area *>(saved->primitives(false).value(0));
        ASSERT_NE(read, nullptr);
        auto *chain = dynamic_cast<Computer *>(read->chain());
        ASSERT_NE(chain, nullptr);
        auto *kept = static_cast<BlendProcessor *>(chain->processor(BlendProcessor::kTypeId));
        ASSERT_NE(kept, nullptr);
        EXPECT_NEAR(kept->width(BlendProcessor::Right)->toDouble(), 0.25, 1e-6);
        EXPECT_NEAR(kept->width(BlendProcessor::Left)->toDouble(), 0.3, 1e-6);
    }));

    MasterRender *render = context->masterRender();
    ASSERT_NE(render, nullptr);
    auto patternPixels = [&](quint32 *signature) {
        // The clock thread renders the same slice.
        QMutexLocker lock(context->renderMutex());
        area->invalidateGeometry();
        area->updateGeometry();
        canvas->glCanvas()->makeCurrent();
        *signature = render->renderEdgePatternTexture(area, QSizeF(1, 1));
        const QByteArray bytes = render->readPixels();
        canvas->glCanvas()->doneCurrent();
        int opaque = 0;
        for (int i = 3; i < bytes.size(); i += 4)
            opaque += uchar(bytes[i]) == 255;
        return opaque;
    };
    quint32 signature = 0;
    EXPECT_EQ(patternPixels(&signature), 0);
    EXPECT_EQ(signature, 0u);
    tool->pattern->setValue(true);
    EXPECT_EQ(area->renderRecord().adjustingPattern, 1);
    // The two strips, 25 and 30 % of the 100 px slice of the 1280 x 720 output.
    const int opaque = patternPixels(&signature);
    EXPECT_NE(signature, 0u);
    EXPECT_GT(opaque, 1000);
    tool->pattern->setValue(false);
}
