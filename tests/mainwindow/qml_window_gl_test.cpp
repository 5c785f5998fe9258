// A scene's render thread in the real main window: its first frames, a
// refused root, a syntax error, reload and unload.

#include "mainwindowfixture.h"
#include "mainwindowtestsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QErrorMessage>
#include <QImage>
#include <QSignalSpy>
#include <QTextEdit>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QTextStream>
#include <gtest/gtest.h>
#include <unistd.h>

#include "geometry/area.h"
#include "project/project.h"
#include "mainwindow/mainwindow.h"
#include "params/parameter.h"
#include "mainwindow/mainwindowui.h"
#include "qml/qmleditorsource2.h"
#include "qml/qmlinstance.h"
#include "qml/qmlparameters.h"
#include "qml/qmlrenderthread.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/sourcesfactory.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

QMLEditorSource2 *bindSketch(WorkContext *context, Project *project, const QString &path)
{
    project->elements().begin().value()->setSelected(true);
    AreaSource *s = context->sourcesFactory()->createAndLoad(QMLEditorSource2::kSourceType, path, QString());
    context->assignSourceToSelectedAreas(s);
    return static_cast<QMLEditorSource2 *>(s);
}

QString writeSketch(const QString &path, const QByteArray &text)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return QString();
    f.write(text);
    return path;
}

} // namespace

// The render thread's life of a scene in the real main window: four frames
// and a pause unless started before; a window root is refused with its
// message; unloading is final, also when the GUI resumes later.
TEST_F(MainWindowTest, SceneFirstFramesPauseAndUnload)
{
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    const QString file = dir.filePath(QStringLiteral("one.kva"));
    ASSERT_TRUE(writeImageProject(file, dir.path(), {{QRectF(0, 0, 1, 1), QColor(Qt::black)}}));
    make();
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && context->isOpenGLReady(); }, 30000));
    ASSERT_TRUE(project()->load(file, false));
    ASSERT_TRUE(waitFor([&] { return project()->elements().size() == 1 && !project()->isLoading(); }, 30000));
    // A scene that changes on every frame, so that only the pause stops it.
    const QByteArray spinning = "import QtQuick 2.9\nRectangle { width: 64; height: 64; color: \"red\"\n"
                                "  NumberAnimation on rotation { from: 0; to: 360; loops: Animation.Infinite; duration: 500 }\n}\n";

    QMLEditorSource2 *idle = bindSketch(context.get(), project(), writeSketch(dir.filePath(QStringLiteral("idle.qml")), spinning));
    ASSERT_TRUE(waitFor([&] { return idle->renderedFrames() >= 4 && idle->instance()->isSuspended(); }, 30000));
    EXPECT_EQ(idle->renderedFrames(), 4);
    EXPECT_FALSE(idle->isPlaying());
    idle->start(ActionReason::User);
    EXPECT_FALSE(idle->instance()->isSuspended());
    EXPECT_TRUE(waitFor([&] { return idle->isPlaying(); }, 10000));

    QMLEditorSource2 *early = bindSketch(context.get(), project(), writeSketch(dir.filePath(QStringLiteral("early.qml")), spinning));
    early->start(ActionReason::User);
    ASSERT_TRUE(waitFor([&] { return early->renderedFrames() >= 4; }, 30000));
    QCoreApplication::processEvents();
    EXPECT_FALSE(early->instance()->isSuspended());
    EXPECT_FALSE(early->pausesAfterFirstFrames());

    // A window root: the message, and the scene never loads.
    QMLEditorSource2 *windowed = bindSketch(
        context.get(), project(),
        writeSketch(dir.filePath(QStringLiteral("window.qml")),
                    "import QtQuick 2.9\nimport QtQuick.Window 2.2\nWindow { width: 64; height: 64 }\n"));
    QErrorMessage *errors = QMLRenderThread::instance()->errorDialog();
    ASSERT_TRUE(waitFor([&] { return errors->isVisible(); }, 30000));
    EXPECT_EQ(errors->windowTitle(), QStringLiteral("QML errors"));
    auto *text = errors->findChild<QTextEdit *>();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("ApplicationWindow/Window element is not supported")))
        << text->toPlainText().toStdString();
    EXPECT_FALSE(windowed->instance()->isLoaded());
    EXPECT_EQ(windowed->renderedFrames(), 0);
    errors->hide();

    // A scene with an error: its line, position and file in the same window.
    QMLEditorSource2 *broken = bindSketch(
        context.get(), project(),
        writeSketch(dir.filePath(QStringLiteral("broken.qml")), "import QtQuick 2.9\nItem {\n  width: (\n}\n"));
    ASSERT_TRUE(waitFor([&] { return errors->isVisible(); }, 30000));
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("Error line:"))) << text->toPlainText().toStdString();
    EXPECT_TRUE(text->toPlainText().contains(QStringLiteral("broken.qml"))) << text->toPlainText().toStdString();
    EXPECT_FALSE(broken->instance()->isLoaded());
    errors->hide();

    // "Reload" loads the scene again and keeps every value, the scene's too.
    QMLEditorSource2 *valued = bindSketch(
        context.get(), project(),
        writeSketch(dir.filePath(QStringLiteral("valued.qml")),
                    "import QtQuick 2.9\nimport kovra.support 1.0\nItem { width: 64; height: 64\n"
                    "  SourceProperty { name: \"Speed\"; value: 0.25 }\n}\n"));
    ASSERT_TRUE(waitFor([&] { return valued->sceneParameters().size() == 1; }, 30000));
    valued->sceneParameters().first()->setValue(0.7);
    valued->parameterByName(QStringLiteral("Transparent BG"))->setValue(true);
    QSignalSpy reloaded(valued, &QMLEditorSource2::qmlLoaded);
    valued->reload();
    ASSERT_TRUE(waitFor([&] { return reloaded.count() == 1; }, 30000));
    ASSERT_EQ(valued->sceneParameters().size(), 1);
    EXPECT_EQ(valued->sceneParameters().first()->toDouble(), 0.7);
    EXPECT_TRUE(valued->transparentBackground());

    // Unloading is final: a later resume of the GUI finds no instance.
    idle->unload();
    EXPECT_EQ(idle->instance(), nullptr);
    emit context->resumeGUI();
    idle->updateQml();
    idle->start(ActionReason::User);
    EXPECT_FALSE(idle->isPlaying());
}
