// Shift+F3 on the real main window makes a "Video (system)" source for the
// selected slice, and so does a movie dropped on the canvas with Ctrl held.
#include <gtest/gtest.h>
#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QUrl>
#include "../platform/avplayer/media_fixture.h"
#include "geometry/area.h"
#include "mainwindowfixture.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "sources/decksource.h"
#include "sources/moviesourcebase.h"
#include "sources/moviesourcewmf.h"
#include "support/keyinput.h"
#include "support/testutil.h"

namespace kovra::test {
namespace {

struct SystemMovieWindowTest : MainWindowTest
{
    Area *selectedSlice()
    {
        auto *slice = new Area(context.get(), 4);
        project()->addPrimitives({slice});
        project()->setCurrentElementById(slice->id());
        EXPECT_TRUE(context->hasSelectedAreas());
        return slice;
    }
};

// The clip of `type` a slice shows: bound through the deck the console
// keeps for the slice, or straight.
AreaSource *boundClip(Area *slice, int type)
{
    AreaSource *source = slice->source();
    if (auto *deck = qobject_cast<DeckSource *>(source)) {
        for (AreaSource *clip : deck->sources())
            if (clip->sourceType() == type)
                return clip;
        return nullptr;
    }
    return source && source->sourceType() == type ? source : nullptr;
}

// Drags `file` over the middle of the canvas and drops it there, as the
// window system hands a drag on: to the widget under the point, which passes
// what it does not take to its parents. A drop only reaches the widget that
// took the drag's entry.
bool dropOnCanvas(MainWindow *window, const QString &file, Qt::KeyboardModifiers modifiers)
{
    Canvas *canvas = window->canvas();
    const QPoint inWindow = canvas->mapTo(window, canvas->rect().center());
    QWidget *under = window->childAt(inWindow);
    if (!under || (under != canvas && !canvas->isAncestorOf(under)))
        return false;
    const QPoint at = under->mapFrom(window, inWindow);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(file)});
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(under, &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(under, &move);
    QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(under, &drop);
    return drop.isAccepted();
}

// One window per binary: the canvas's GL programs are the process's.
TEST_F(SystemMovieWindowTest, ShiftF3AndCtrlDropMakeSystemMovies)
{
    make();
    ASSERT_TRUE(showReady());
    const QString clip = kovra::av::test::numberedClip();
    {
        SCOPED_TRACE("Shift+F3");
        QAction *entry = action("actionVideoSystem");
        // The entry is never shown; its key alone reaches it.
        EXPECT_FALSE(entry->isVisible());
        EXPECT_EQ(entry->shortcut(), QKeySequence(QStringLiteral("Shift+F3")));

        Area *slice = selectedSlice();
        ModalAnswerer answers;
        answers.answerFile(clip);
        typeKey(window, Qt::Key_F3, Qt::ShiftModifier);
        ASSERT_TRUE(waitFor([&] { return boundClip(slice, MovieSourceWMF::kSourceType) != nullptr; }));
        auto *movie = static_cast<MovieSourceWMF *>(boundClip(slice, MovieSourceWMF::kSourceType));
        EXPECT_EQ(movie->fileName(), clip);
        EXPECT_TRUE(waitFor([&] { return movie->isLoaded(); }, 20000));
    }

    // Dropped with Ctrl held, a movie becomes a "Video (system)" source of
    // the selected slice; without, the FFmpeg movie kind.
    struct Case
    {
        Qt::KeyboardModifiers modifiers;
        int sourceType;
    };
    for (const Case &c : {Case{Qt::ControlModifier, MovieSourceWMF::kSourceType}, Case{Qt::NoModifier, 4}}) {
        SCOPED_TRACE(c.sourceType);
        Area *slice = selectedSlice();
        ASSERT_TRUE(dropOnCanvas(window, clip, c.modifiers));
        ASSERT_TRUE(waitFor([&] { return boundClip(slice, c.sourceType) != nullptr; }));
        auto *movie = dynamic_cast<BaseMovieSource *>(boundClip(slice, c.sourceType));
        ASSERT_NE(movie, nullptr);
        EXPECT_EQ(movie->fileName(), clip);
        EXPECT_TRUE(waitFor([&] { return movie->isLoaded(); }, 20000));
    }
}

} // namespace
} // namespace kovra::test
