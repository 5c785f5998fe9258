#pragma once
// The one editor canvas of the canvas test binary and the fixture over it.
#include "app/startupenvironment.h"
#include "app/style/appstyle.h"
#include "app/style/theme.h"
#include "geometry/area.h"
#include "geometry/groupprimitives.h"
#include "render/areadestination.h"
#include "params/widgets/buttonwidget.h"
#include "project/project.h"
#include "project/projectslices.h"
#include "render/baserender.h"
#include "render/canvas/canvas.h"
#include "render/canvas/centergrip.h"
#include "render/canvas/glcanvas.h"
#include "core/workcontext.h"
#include "canvashost.h"
#include "support/pixels.h"
#include "sources/imagesource.h"
#include "sources/sourcesfactory.h"

#include <QApplication>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QSignalBlocker>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>

namespace kovra::canvastest {

inline QStringList &debugLines()
{
    static QStringList lines;
    return lines;
}

inline QtMessageHandler previousHandler = nullptr;

inline void captureMessages(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    debugLines().append(text);
    if (previousHandler)
        previousHandler(type, context, text);
}

inline int countLines(const QString &text)
{
    return int(std::count(debugLines().begin(), debugLines().end(), text));
}

// One editor canvas for the binary: the renderer's programs are made once
// for the process in the canvas's context. An agent's editor, so that frames
// go to the current destination.
struct Editor : CanvasHost
{
    ImageSource *image = nullptr;

    Editor() : CanvasHost(QStringLiteral("K1"), QSize(800, 600))
    {
        show();
        QImage picture(80, 60, QImage::Format_ARGB32);
        picture.fill(QColor(0, 0, 200));
        image = addImage(QStringLiteral("blue"), picture);
    }
};

inline Editor &editor()
{
    static Editor *e = [] {
        previousHandler = qInstallMessageHandler(captureMessages);
        return new Editor;
    }();
    return *e;
}

inline QColor at(const QImage &frame, int x, int y)
{
    return frame.pixelColor(x, y);
}

using kovra::test::brightness;
using kovra::test::near;

class CanvasTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Editor &e = editor();
        project = e.project;
        canvas = e.canvas;
        ASSERT_EQ(canvas->glCanvas()->size(), QSize(800, 600));
        // Each case starts from an empty output-map project with a first frame drawn.
        project->clear();
        project->setTargetSize(QSize(800, 600));
        project->setInputMode(false);
        project->setEditMode(0);
        project->setShowMode(false);
        project->setShowLabels(true);
        project->setShowSliceContent(true);
        project->setPart2Rules(false);
        project->setPart3Rules(false);
        project->setPart4Rules(false);
        canvas->setLockAspectRatio(true);
        canvas->setAnimationSuppressed(false);
        settle();
        frame();
        // x 100..700, y 525..75 for the unit zone; consistent with the 4:3 output.
        canvas->setViewTransform(600, -450, QPointF(100, 525));
    }

    // Delivers the queued project notices.
    void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    QImage frame() { return canvas->glCanvas()->grabFramebuffer(); }

    Area *addSlice(const QPolygonF &output, const QPolygonF &input, AreaSource *source = nullptr)
    {
        auto *a = new Area(&editor().context, output.size());
        a->setOutputCornerParameters(QVector<QPointF>(output.begin(), output.end()));
        a->setInputCornerParameters(QVector<QPointF>(input.begin(), input.end()));
        a->applyCornerParameters(false);
        a->applyCornerParameters(true);
        a->setSource(source);
        project->addPrimitive(a);
        return a;
    }

    // Map (0.2..0.8)^2 in both maps: view x 220..580, y 165..435.
    Area *addCentreSlice(AreaSource *source = nullptr)
    {
        const QPolygonF square({{0.2, 0.8}, {0.8, 0.8}, {0.8, 0.2}, {0.2, 0.2}});
        return addSlice(square, square, source);
    }

    Project *project = nullptr;
    Canvas *canvas = nullptr;
};

} // namespace kovra::canvastest
