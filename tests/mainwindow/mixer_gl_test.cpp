// Mixers in the running editor: a project with a mixer's slice loads, and
// the slice shows the mix of its two decks.
#include "mainwindowfixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QUuid>
#include <algorithm>
#include <cmath>

#include "geometry/area.h"
#include "outputs/displaydestination.h"
#include "params/parameter.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "render/canvas/glcanvas.h"
#include "render/clockcontroller.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/parameteranimate.h"
#include "sources/sourcesfactory.h"
#include "support/pixels.h"
#include "support/testutil.h"

using namespace kovra;
using namespace kovra::test;

namespace {

const QString kMixerId = QStringLiteral("{2b4d6f80-1a3c-4e5f-8091-a2b3c4d5e6f7}");

// A red picture slice on the left half, a slice of a new mixer on the right.
bool writeMixerProject(const QString &path, const QString &folder)
{
    MixerSource::registerKinds();
    return writeImageProject(path, folder, {{QRectF(0.05, 0.1, 0.4, 0.8), Qt::red}}, [](Project *p) {
        SourcesFactory *factory = p->workContext()->sourcesFactory();
        AreaSource *mixer = factory->createSource(AreaSource::TypeMixer, QStringLiteral("MIXER"), kMixerId);
        MapPrimitive *slice = p->createArea();
        slice->setOutputCorners({0.55, 0.1}, {0.95, 0.1}, {0.95, 0.9}, {0.55, 0.9});
        static_cast<Area *>(slice)->setSource(mixer);
        p->addPrimitives({slice});
    });
}

bool close(const QColor &c, int r, int g, int b, int tolerance = 24)
{
    return std::abs(c.red() - r) <= tolerance && std::abs(c.green() - g) <= tolerance &&
           std::abs(c.blue() - b) <= tolerance;
}

} // namespace

// The editor started on the project opens it: its output shows the red
// slice that sits beside the mixer's.
TEST(MixerEditor, ProjectWithAMixerOpens)
{
    PrivateXServer server;
    ASSERT_TRUE(server.start());
    EditorProcess editor;
    editor.display = server.display();
    const QString project = editor.home.dir.filePath(QStringLiteral("mixer.kva"));
    ASSERT_TRUE(writeMixerProject(project, editor.home.dir.path()));
    editor.start({"--debug", "--disablerestore", "--opendisplay", "--displaynumber", "1", project});
    ASSERT_TRUE(editor.waitForLog("OSC listining is started")) << editor.log().toStdString();
    QImage screen;
    const bool red = waitFor([&] {
        screen = xwdScreen(server.display());
        if (screen.isNull())
            return false;
        const QColor c = screen.pixelColor(int(screen.width() * 0.25), screen.height() / 2);
        return close(c, 255, 0, 0, 40);
    }, 20000);
    EXPECT_TRUE(red) << editor.log().toStdString();
    EXPECT_FALSE(editor.log().contains(QStringLiteral("Unknow source type"))) << editor.log().toStdString();
    ASSERT_TRUE(editor.sendOsc("/kovra/system/exit"));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
}

// In this process: the loaded mixer gets two decks of stills and the canvas
// shows the live clip, the half-way mix and, after the switch, the next.
TEST_F(MainWindowTest, MixerSliceShowsItsDecks)
{
    const QString file = dir.filePath(QStringLiteral("mixer.kva"));
    ASSERT_TRUE(writeMixerProject(file, dir.path()));
    make(QString(), file);
    window->resize(1600, 1000);
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->isInitCompleted() && project()->loadedFileName() == file; }, 30000));
    ASSERT_NE(VSyncBasedClockController::existing(), nullptr);
    // The output on the air: the render loop draws frames for it.
    window->setCurrentDestination(window->displayDestination(), false);
    SourcesFactory *factory = context->sourcesFactory();
    auto *mixer = static_cast<MixerSource *>(factory->source(kMixerId));
    ASSERT_NE(mixer, nullptr);
    ASSERT_EQ(mixer->sourceType(), AreaSource::TypeMixer);
    Area *slice = nullptr;
    for (MapPrimitive *p : project()->areas(false))
        if (auto *a = dynamic_cast<Area *>(p); a && a->source() == mixer)
            slice = a;
    ASSERT_NE(slice, nullptr);

    // Decks as the console makes them, each with one still.
    const auto stillDeck = [&](const QColor &colour, const QString &name) {
        QImage picture(32, 32, QImage::Format_RGB32);
        picture.fill(colour);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(picture.save(path));
        auto *deck = static_cast<DeckSource *>(factory->createSource(AreaSource::TypeDeck, QString(), QString()));
        deck->addSource(factory->createAndLoad(AreaSource::TypeImage, path, QString()));
        return deck;
    };
    DeckSource *live = stillDeck(QColor(255, 0, 0), QStringLiteral("live.png"));
    DeckSource *next = stillDeck(QColor(0, 0, 255), QStringLiteral("next.png"));
    mixer->setSourceNext(live);
    mixer->switchLR();
    mixer->setSourceNext(next);
    ASSERT_EQ(mixer->deckA(), live);
    ASSERT_EQ(mixer->deckB(), next);
    slice->invalidateMesh();

    Canvas *canvas = window->canvas();
    canvas->setAnimationSuppressed(true);
    const auto sliceColour = [&] {
        QImage image;
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            image = canvas->glCanvas()->grabFramebuffer();
        }
        // Off the slice's label in its middle.
        const QPointF p = canvas->mapToView(QPointF(0.65, 0.25));
        return image.pixelColor(int(std::lround(p.x())), int(std::lround(p.y())));
    };
    QColor c;
    EXPECT_TRUE(waitFor([&] { return close(c = sliceColour(), 255, 0, 0); }, 10000)) << c.name().toStdString();

    mixer->crossfaderParameter()->setValue(0.5);
    EXPECT_TRUE(waitFor([&] { return close(c = sliceColour(), 128, 0, 128); }, 10000)) << c.name().toStdString();

    mixer->crossfaderParameter()->setValue(1.0);
    ASSERT_TRUE(waitFor([&] { return mixer->deckA() == next; }, 10000));
    EXPECT_EQ(mixer->crossfader(), 0.0);
    EXPECT_TRUE(waitFor([&] { return close(c = sliceColour(), 0, 0, 255); }, 10000)) << c.name().toStdString();

    // The automatic crossfade steps on the render loop's ticks and swaps back.
    mixer->crossfadeTimeParameter()->setValue(0.5);
    mixer->toNext();
    EXPECT_FALSE(Animator::instance()->hasOwnTimer());
    EXPECT_EQ(Animator::instance()->ticksPerSecond(), VSyncBasedClockController::existing()->refreshRate());
    double seen = 0;
    ASSERT_TRUE(waitFor([&] {
        seen = std::max(seen, mixer->crossfader());
        return mixer->deckA() == live;
    }, 10000)) << mixer->crossfader();
    EXPECT_GT(seen, 0.0);
    EXPECT_TRUE(waitFor([&] { return close(c = sliceColour(), 255, 0, 0); }, 10000)) << c.name().toStdString();
}
