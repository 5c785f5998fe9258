// A dead link typed by hand into a deck's "Network URL..." dialog: the
// deck's add-clip menu, the dialog's link box and its "Add" button take real
// clicks and keys; the link gives up after the open timeout with its log
// line, keeps the failed-load picture, and the deck plays on to its next clip.
#include "consolewindowfixture.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "sources/ffmpegdevicesource.h"
#include "sources/mediamaking.h"
#include "sources/moviesourceffmpeg.h"
#include "sources/openlinkform.h"
#include "support/threadlogcapture.h"

using namespace kovra::test;
using namespace kovra::test::mediaends;

namespace {

// The shown menu whose entries include `text`.
QMenu *shownMenuWith(const QString &text)
{
    for (QWidget *w : QApplication::topLevelWidgets()) {
        auto *menu = qobject_cast<QMenu *>(w);
        if (!menu || !menu->isVisible())
            continue;
        for (QAction *a : menu->actions())
            if (a->text() == text)
                return menu;
    }
    return nullptr;
}

// Clicks the entry `text` of the shown menu that has it.
bool clickMenuEntry(const QString &text)
{
    QMenu *menu = nullptr;
    if (!waitFor([&] { return (menu = shownMenuWith(text)) != nullptr; }, 20000))
        return false;
    for (QAction *a : menu->actions()) {
        if (a->text() != text)
            continue;
        const QPoint at = menu->actionGeometry(a).center();
        QTest::mouseMove(menu, at);
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, at);
        if (!a->menu())
            return true;
        // A sub-menu opens on a timer of the menu's own, which a loaded
        // machine may let the press and release outrun; the pointer on the
        // entry and the right arrow key open it at once.
        QMenu *sub = a->menu();
        for (int tries = 0; tries < 10 && !sub->isVisible() && menu->isVisible(); ++tries) {
            QTest::mouseMove(menu, at);
            if (waitFor([&] { return sub->isVisible() || menu->activeAction() == a; }, 2000) && !sub->isVisible())
                QTest::keyClick(menu, Qt::Key_Right);
            waitFor([&] { return sub->isVisible(); }, 2000);
        }
        return sub->isVisible();
    }
    return false;
}

struct MediaLinkTest : ConsoleWindowTest
{
};

} // namespace

TEST_F(MediaLinkTest, DeadLinkTypedIntoTheDeckMenuFailsAndTheDeckGoesOn)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    MediaMaker media{dir.path()};
    QString why;
    const QString lead = media.colourClip(QStringLiteral("lead.mp4"), Qt::red, 25, false, {}, &why);
    const QString next = media.colourClip(QStringLiteral("next.mp4"), Qt::blue, 50, false, {}, &why);
    ASSERT_FALSE(lead.isEmpty() || next.isEmpty()) << why.toStdString();

    window->showConsolePage();
    auto *addDeck = console->findChild<ButtonWidget *>(QStringLiteral("buttonAddDeck"));
    ASSERT_NE(addDeck, nullptr);
    QTest::mouseClick(addDeck, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return deck(0) != nullptr; }));
    DeckSource *d = deck(0);
    DeckSourceWidget *panel = nullptr;
    ASSERT_TRUE(waitFor([&] { return (panel = panelOf(console, d)) != nullptr; }));
    AreaSource *leadClip = factory->createAndLoad(kMovieType, lead, QString());
    d->addSource(leadClip);

    // By hand: the playlist menu's "add", "Capture devices...", "Network
    // URL...", the link typed into the dialog and "Add" pressed.
    ThreadLogCapture log;
    const quint16 port = freeUdpPort();
    const QString link = QStringLiteral("udp://127.0.0.1:%1").arg(port);
    bool typed = false;
    const bool dialog = withModalDialog<OpenLinkForm>(
        [&] {
            // Under load the add-clip menu has been seen to close at the
            // click on its "Capture devices..." entry, whose sub-menu lists
            // the devices as it opens; then the menu is opened again.
            bool reached = false;
            for (int tries = 0; tries < 3 && !reached; ++tries) {
                clickListMenuButton(panel, QStringLiteral("add"));
                reached = clickMenuEntry(QStringLiteral("Capture devices..."));
                if (!reached)
                    for (QWidget *w : QApplication::topLevelWidgets())
                        if (auto *open = qobject_cast<QMenu *>(w); open && open->isVisible())
                            open->close();
            }
            ASSERT_TRUE(reached);
            ASSERT_TRUE(clickMenuEntry(QStringLiteral("Network URL...")));
        },
        [&](OpenLinkForm *form) {
            auto *box = form->findChild<QComboBox *>(QStringLiteral("comboBoxLink"));
            auto *add = form->findChild<QPushButton *>(QStringLiteral("pushButtonSave"));
            ASSERT_TRUE(box && box->lineEdit() && add);
            box->lineEdit()->selectAll();
            QTest::keyClicks(box->lineEdit(), link);
            typed = box->currentText() == link;
            QTest::mouseClick(add, Qt::LeftButton);
        });
    ASSERT_TRUE(dialog);
    ASSERT_TRUE(typed);
    ASSERT_TRUE(waitFor([&] { return d->count() == 2; }, 20000));
    auto *dead = qobject_cast<FFmpegDeviceSource *>(d->sources().at(1));
    ASSERT_NE(dead, nullptr);
    EXPECT_EQ(dead->deviceUrl(), link);
    AreaSource *nextClip = factory->createAndLoad(kMovieType, next, QString());
    nextClip->setBehaviorAtEnd(AreaSource::OnceStop);
    d->addSource(nextClip);
    auto *nextMovie = static_cast<MovieSourceFFmpeg *>(nextClip);
    ASSERT_TRUE(waitFor([&] {
        return static_cast<MovieSourceFFmpeg *>(leadClip)->isFirstFrameReady() && nextMovie->isFirstFrameReady();
    }, 30000));

    // The deck starts from its panel's play button.
    ButtonWidget *play = panel->button(QStringLiteral("play"));
    ASSERT_NE(play, nullptr);
    QElapsedTimer t;
    t.start();
    QTest::mouseClick(play, Qt::LeftButton);
    // Open timeout (10 s), the failed clip's two seconds, and room.
    ASSERT_TRUE(waitFor([&] { return d->currentSource() == nextClip && nextClip->isPlaying(); }, 40000))
        << log.all().toStdString();
    EXPECT_GE(t.elapsed(), 10000);
    EXPECT_TRUE(dead->isLoadFailed());
    EXPECT_EQ(log.count(QStringLiteral("Media %1 failed to load: no answer within 10 s").arg(link)), 1)
        << log.all().toStdString();
    EXPECT_EQ(log.count(QStringLiteral("Movie %1 failed to load: its deck goes on").arg(link)), 1)
        << log.all().toStdString();
    // The failed load's picture stays with the source.
    const QImage failedPicture(QStringLiteral(":/img/images/movieLoadFailed.png"));
    ASSERT_FALSE(failedPicture.isNull());
    const QImage shown = dead->largePreview().toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage want = failedPicture.scaled(QSize(432, 302), Qt::KeepAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_ARGB32);
    EXPECT_EQ(shown.size(), want.size());
    EXPECT_TRUE(shown == want);
    // Once stopped, the deck's next clip stays: nothing goes round.
    const int starts = log.count(QStringLiteral("MovieSourceFFmpeg::start"));
    waitFor([] { return false; }, 3000);
    EXPECT_LE(log.count(QStringLiteral("MovieSourceFFmpeg::start")), starts + 1);
    EXPECT_EQ(d->currentSource(), nextClip);
}
