/*
 * Checks, with a GL canvas, which pictures a serialized scene carries: two slices in highlight
 * mode share one picture array sized to the renderer's target, and show mode leaves the pictures
 * out. The rig supplies project, context and canvas, serializeScene builds the message, and
 * decodeScene turns it into JSON for the checks. The canvas must be current before the renderer is
 * initialized.
 */
#include "agentscenetestsupport.h"
#include "outputtestsupport.h"

#include "geometry/area.h"
#include "outputs/agentscene.h"
#include "project/project.h"
#include "render/masterrender.h"
#include "core/workcontext.h"
#include "sources/defaultsource.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace kovra::test;

// Slices whose pictures have one key share one picture array, read back from
// the renderer at its size.
TEST(AgentSceneGL, SlicesWithOnePictureKeyShareOneArray)
{
    OutputRig rig;
    rig.addImageSlice(QRectF(0, 0, 0.5, 1), Qt::red);
    rig.addImageSlice(QRectF(0.5, 0, 0.5, 1), Qt::blue);
    rig.canvas.makeCurrent(&rig.canvasSurface);
    MasterRender render(rig.project.get());
    render.initializeGL(MasterRenderTarget::forSurface(&rig.canvas, &rig.canvasSurface));
    render.setTargetSize(QSize(320, 180));
    rig.project->setHighlightSliceMode(true); // every slice shows the highlight picture

    AgentDescription agent;
    agent.positionName = "main";
    agent.hardwareWidth = agent.inputWidth = 1920;
    agent.hardwareHeight = agent.inputHeight = 1080;
    AgentSceneInput input;
    input.project = rig.project.get();
    input.context = rig.context.get();
    input.render = &render;
    // The input holds plain pointers, so agent, render and the rig must outlive both
    // serializeScene calls.
    input.reference = &agent;
    QByteArray message;
    serializeScene(input, message);

    QString error;
    const QJsonObject scene = decodeScene(message, &error);
    ASSERT_FALSE(scene.isEmpty()) << error.toStdString();
    EXPECT_EQ(scene["header"].toObject()["render"].toArray(), QJsonArray({320, 180}));
    const QJsonArray records = scene["records"].toArray();
    ASSERT_EQ(records.size(), 2);
    const int first = records[0].toObject()["picture_array"].toInt();
    // Indices 0 to 2 are the scene's empty arrays, so a real picture sits at 3 or later.
    EXPECT_GT(first, 2);
    EXPECT_EQ(records[1].toObject()["picture_array"].toInt(), first);
    const QJsonArray arrays = scene["array_list"].toArray();
    // Three empty arrays, three per slice and one shared picture give 10; a picture for each slice
    // would give 11.
    EXPECT_EQ(arrays.size(), 3 + 2 * 3 + 1) << "one picture for both";
    EXPECT_EQ(arrays[first].toObject()["size"].toInt(), 320 * 180 * 4);

    // Live mode draws no pictures.
    rig.project->setShowMode(true);
    message.clear();
    serializeScene(input, message);
    const QJsonObject live = decodeScene(message, &error);
    ASSERT_FALSE(live.isEmpty()) << error.toStdString();
    EXPECT_EQ(live["records"].toArray()[0].toObject()["picture_array"].toInt(), 0);
    // render was declared after rig and is destroyed before it, so its destructor runs with the
    // context made current here.
    rig.canvas.makeCurrent(&rig.canvasSurface);
}
