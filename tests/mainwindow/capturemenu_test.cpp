// The Source menu on the real main window, in a binary of its own: the
// renderer keeps process-wide GL state for one window's context.
#include <gtest/gtest.h>
#include <QAction>
#include <QGuiApplication>
#include <QMenu>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLWidget>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

#include "app/kovraapplication.h"
#include "app/settingsstore.h"
#include "geometry/area.h"
#include "mainwindow/inputmenus.h"
#include "mainwindow/mainwindow.h"
#include "mainwindow/mainwindowui.h"
#include "outputs/displaydestination.h"
#include "params/parameter.h"
#include "platform/avplayer/capturedevices.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/cameracapture2source.h"
#include "sources/colorgensource.h"
#include "sources/decksource.h"
#include "sources/ffmpegdevicesource.h"
#include "sources/openlinkform.h"
#include "sources/sourcesfactory.h"
#include "mainwindowfixture.h"
#include "mainwindowtestsupport.h"
#include "support/testutil.h"

using namespace kovra;
using namespace kovra::test;

namespace {

using CaptureMenuTest = MainWindowTest;

} // namespace

// The Source menu's capture devices: the listing, a network link to an
// ffmpeg stream bound to the selected slice, and a second pick of the same
// link taking the same source.
TEST_F(CaptureMenuTest, ListsDevicesAndLinksReuseTheirSource)
{
    auto layer = std::make_shared<kovra::av::FakeCaptureDeviceLayer>();
    layer->devices = {{"/dev/video9", "Bench grabber", 1280, 720, 30.0}};
    kovra::av::setCaptureDeviceLayer(layer);
    CameraCapture2Source::setCameraLister([] { return QList<QPair<QByteArray, QString>>(); });
    const quint16 port = freeUdpPort();
    const QString link = QStringLiteral("udp://127.0.0.1:%1").arg(port);
    setLinkDialogRunner([&](WorkContext *, QWidget *, CapDeviceInfo *device, QHash<QString, QVariant> *options) {
        device->kind = CapDeviceInfo::NetworkStream;
        device->name = link;
        device->cacheMs = 1000;
        *options = OpenLinkForm::networkLinkOptions();
        return true;
    });

    const QString file = dir.filePath(QStringLiteral("one.kva"));
    ASSERT_TRUE(writeImageProject(file, dir.path(), {{QRectF(0, 0, 1, 1), QColor(Qt::black)}}));
    make();
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && context->isOpenGLReady(); }, 30000));
    ASSERT_TRUE(project()->load(file, false));
    ASSERT_TRUE(waitFor([&] { return project()->elements().size() == 1 && !project()->isLoading(); }, 30000));
    QMenu *menu = window->form()->menuCaptureDevices;
    emit menu->aboutToShow();
    QStringList texts;
    for (QAction *a : menu->actions())
        if (!a->isSeparator())
            texts << a->text();
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    const QString display = QStringLiteral("Display 1 [%1x%2]").arg(screen.width()).arg(screen.height());
    EXPECT_EQ(texts, (QStringList{"Based on FFmpeg", "Bench grabber [V4L2]", display, "Network URL..."}));
    EXPECT_FALSE(menu->actions().first()->isEnabled());
    EXPECT_FALSE(texts.contains("Quick DirectShow"));
    EXPECT_EQ(window->form()->action("actionInputNone")->text(), QStringLiteral("Detach"));

    QProcess sender;
    sender.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                            "testsrc2=s=320x240:r=25", "-t", "60", "-c:v", "mpeg2video", "-q:v", "2", "-g", "5",
                            "-f", "mpegts", link + "?pkt_size=1316"});
    ASSERT_TRUE(sender.waitForStarted());
    Element *slice = project()->elements().begin().value();
    slice->setSelected(true);
    auto pick = [&] {
        emit menu->aboutToShow();
        for (QAction *a : menu->actions())
            if (a->text() == QLatin1String("Network URL..."))
                a->trigger();
    };
    // The display output keeps the render loop taking frames.
    window->form()->action("actionOutputDisplay")->trigger();
    EXPECT_EQ(context->currentDestination(), static_cast<AreaDestination *>(window->displayDestination()));
    // The picture the renderer takes for the slice, read in the canvas's
    // context: the bars give many saturated colours.
    int kinds = 0;
    auto showsBars = [&](AreaSource *s) {
        const QSize size = s->frameSize();
        const uint texture = s->texture();
        if (!texture || size.isEmpty())
            return false;
        context->canvasGLWidget()->makeCurrent();
        QOpenGLFunctions *gl = QOpenGLContext::currentContext()->functions();
        GLuint fbo = 0;
        gl->glGenFramebuffers(1, &fbo);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        QImage picture(size, QImage::Format_RGBA8888);
        picture.fill(Qt::black);
        if (gl->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE)
            gl->glReadPixels(0, 0, size.width(), size.height(), GL_RGBA, GL_UNSIGNED_BYTE, picture.bits());
        gl->glBindFramebuffer(GL_FRAMEBUFFER, context->canvasGLWidget()->defaultFramebufferObject());
        gl->glDeleteFramebuffers(1, &fbo);
        context->canvasGLWidget()->doneCurrent();
        QSet<QRgb> seen;
        for (int y = 0; y < picture.height(); y += 2)
            for (int x = 0; x < picture.width(); x += 2) {
                const QRgb c = picture.pixel(x, y);
                if (qMax(qMax(qRed(c), qGreen(c)), qBlue(c)) - qMin(qMin(qRed(c), qGreen(c)), qBlue(c)) > 80)
                    seen.insert(c & 0xE0E0E0);
            }
        kinds = seen.size();
        return kinds >= 8;
    };
    pick();
    auto *area = qobject_cast<Area *>(slice);
    ASSERT_TRUE(area);
    // It joins the deck that the console made for the slice's picture.
    auto *deck = qobject_cast<DeckSource *>(area->source());
    ASSERT_TRUE(deck);
    ASSERT_EQ(deck->count(), 2);
    auto *source = qobject_cast<FFmpegDeviceSource *>(deck->sources().last());
    ASSERT_TRUE(source);
    EXPECT_EQ(source->name(), link);
    ASSERT_TRUE(waitFor([&] { return source->isLoaded(); }, 20000)) << "failed: " << source->isLoadFailed();
    EXPECT_EQ(source->cacheValueParameter()->toInt(), 2000);
    EXPECT_TRUE(source->isBufferTimerActive());
    EXPECT_TRUE(waitFor([&] { return source->frameSize() == QSize(320, 240) && source->isPlaying(); }, 10000));
    EXPECT_TRUE(waitFor([&] { return showsBars(source); }, 15000)) << kinds << " colours";

    const int sources = context->sourcesFactory()->sourcesOfType(FFmpegDeviceSource::kSourceType).size();
    pick();
    EXPECT_EQ(area->source(), deck);
    EXPECT_EQ(deck->count(), 2);
    EXPECT_EQ(deck->sources().last(), source);
    EXPECT_EQ(context->sourcesFactory()->sourcesOfType(FFmpegDeviceSource::kSourceType).size(), sources);

    // "Color" makes a new colour source, which joins the slice's deck; its
    // gradient follows the project's output size.
    window->form()->action("actionSourceColor")->trigger();
    ASSERT_EQ(deck->count(), 3);
    auto *colour = dynamic_cast<ColorGenSource *>(deck->sources().last());
    ASSERT_TRUE(colour);
    EXPECT_EQ(colour->name(), QStringLiteral("COLORGEN"));
    // Drawn once it is the deck's current clip.
    deck->cueSource(colour, ActionReason::User);
    ASSERT_TRUE(waitFor([&] { return colour->isGLReady(); }, 10000));
    EXPECT_EQ(colour->pictureSize(), QSize(16, 16));
    for (Parameter *p : colour->parameters())
        if (p->oscName() == QLatin1String("gradient"))
            p->setValue(true);
    EXPECT_EQ(colour->pictureSize(), project()->targetSize());
    project()->setTargetSize(QSize(800, 600));
    EXPECT_EQ(colour->frameSize(), QSize(800, 600));
    EXPECT_EQ(colour->pictureSize(), QSize(800, 600));
    // "Detach" gives the slice the default picture again.
    window->form()->action("actionInputNone")->trigger();
    EXPECT_EQ(area->source(), context->sourcesFactory()->existingDefaultSource());

    sender.kill();
    sender.waitForFinished();
    setLinkDialogRunner({});
    CameraCapture2Source::setCameraLister({});
    kovra::av::setCaptureDeviceLayer(nullptr);
}
