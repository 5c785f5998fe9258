// A scene's output item at a device pixel ratio of 2 (QT_SCALE_FACTOR=2):
// the crop is taken from the bottom of the frame buffer, so the source's
// picture is the item's own area.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QWidget>
#include <gtest/gtest.h>

#include "../sources/gltestsupport.h"
#include "qml/qmleditorsource2.h"
#include "qml/qmlinstance.h"
#include "qml/qmlparameters.h"
#include "core/workcontext.h"
#include "support/testutil.h"

using namespace kovra::test;

TEST_F(GLFixture, OutputItemCropLandsBottomUpAtPixelRatioTwo)
{
    ASSERT_EQ(qgetenv("QT_SCALE_FACTOR"), QByteArray("2"));
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("crop.qml"));
    {
        // Red output item in the top-left corner; the rest green.
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("import QtQuick 2.9\nRectangle { width: 200; height: 200; color: \"#00ff00\"\n"
                "  Rectangle { objectName: \"CONTENT_FOR_KOVRA_OUT\"; x: 0; y: 0; width: 100; height: 50;"
                " color: \"#ff0000\" }\n}\n");
    }
    auto *context = new WorkContext([](const QString &, const QVariant &fallback) { return fallback; });
    QWidget mainWindow;
    context->setMainWindow(&mainWindow);
    context->setSharedContext(&this->context);
    context->doResumeGUI();
    auto *source = new QMLEditorSource2(context, file, QString());
    ASSERT_NE(source->instance(), nullptr);
    source->load();
    source->setupGL(&this->context);
    source->resolutionParameter()->ApplyCustom(QSize(200, 200));
    source->start(ActionReason::User);
    // The item's 100 x 50 at ratio 2, inclusive edges scaled: 199 x 99.
    ASSERT_TRUE(waitFor([&] {
        return source->renderedFrames() >= 1 && source->frameSize() == QSize(199, 99);
    }, 30000)) << source->frameSize().width() << "x" << source->frameSize().height();
    EXPECT_EQ(source->instance()->renderSize(), QSize(400, 400));
    EXPECT_EQ(source->instance()->outputRect().topLeft(), QPoint(0, 300));
    this->context.makeCurrent(&surface);
    source->takeNewFrame();
    const uint texture = source->texture();
    ASSERT_NE(texture, 0u);
    for (const QPoint &p : {QPoint(2, 2), QPoint(196, 2), QPoint(2, 96), QPoint(196, 96), QPoint(100, 50)})
        EXPECT_TRUE(colourNear(textureColour(texture, 199, 99, p.x(), p.y()), qRgba(255, 0, 0, 255), 8))
            << p.x() << "," << p.y() << " " << std::hex << textureColour(texture, 199, 99, p.x(), p.y());
    source->stop(ActionReason::User);
}
