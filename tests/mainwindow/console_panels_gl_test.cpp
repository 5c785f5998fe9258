// The decks console's panels in the real main window: the mixer panel with
// its decks list and crossfader, the deck panel with its header, time
// display and playlist.
#include "consolewindowfixture.h"

#include <QMenu>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QWheelEvent>

#include "console/deckslist.h"
#include "console/mixersourcewidget.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/crossfader.h"
#include "app/style/theme.h"
#include "params/widgets/deckheaderwidget.h"
#include "params/widgets/editors.h"
#include "project/historystack.h"
#include "sources/mixersource.h"

using namespace kovra;
using namespace kovra::test;

namespace {

// Counts log lines that start with a text while it lives.
class LogCounter
{
public:
    explicit LogCounter(const QString &prefix)
    {
        s_prefix = prefix;
        s_count = 0;
        m_previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &ctx, const QString &text) {
            if (text.startsWith(s_prefix))
                ++s_count;
            if (s_previous)
                s_previous(type, ctx, text);
        });
        s_previous = m_previous;
    }
    ~LogCounter() { qInstallMessageHandler(m_previous); }
    int count() const { return s_count; }

private:
    QtMessageHandler m_previous = nullptr;
    static inline QString s_prefix;
    static inline int s_count = 0;
    static inline QtMessageHandler s_previous = nullptr;
};

struct ConsolePanelsTest : ConsoleWindowTest
{
    void clickButton(const char *name)
    {
        auto *b = console->findChild<ButtonWidget *>(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr) << name;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    MixerSourceWidget *mixerPanel() const { return console->findChild<MixerSourceWidget *>(); }
    // A move with the left button held, as the window delivers it.
    void dragTo(QWidget *w, const QPoint &pos)
    {
        QMouseEvent e(QEvent::MouseMove, pos, w->mapToGlobal(pos), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(w, &e);
    }
    void wheel(QWidget *w, int delta, Qt::KeyboardModifiers modifiers)
    {
        const QPoint pos = w->rect().center();
        QWheelEvent e(pos, w->mapToGlobal(pos), QPoint(), QPoint(0, delta), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
        QApplication::sendEvent(w, &e);
    }
};

QStringList itemStates(DecksList *list)
{
    QStringList out;
    for (const auto &entry : list->entries())
        out << entry.second->name + (entry.second->isLive ? ":live" : entry.second->isNext ? ":next" : "")
                   + ":" + entry.second->fillColor().name();
    return out;
}

} // namespace

TEST_F(ConsolePanelsTest, ConsoleButtonsMakeAMixerWhoseListPicksTheNextDeck)
{
    window->showConsolePage();
    for (int i = 0; i < 3; ++i)
        clickButton("buttonAddDeck");
    ASSERT_EQ(console->deckKeys().size(), 3);
    clickButton("buttonAddMixer");
    ASSERT_EQ(console->mixerKeys().size(), 1);
    MixerSourceWidget *panel = mixerPanel();
    ASSERT_NE(panel, nullptr);
    auto *mixer = static_cast<MixerSource *>(factory->source(console->mixerKeys().first()));
    // The new mixer took deck 1 live and deck 2 next as soon as its panel existed.
    EXPECT_EQ(mixer->deckA(), deck(0));
    EXPECT_EQ(mixer->deckB(), deck(1));
    const QString control = theme::Control.name();
    const QStringList names{deck(0)->displayName(), deck(1)->displayName(), deck(2)->displayName()};
    EXPECT_EQ(itemStates(panel->decksList()),
              QStringList({names[0] + ":live:#64140a", names[1] + ":next:#0a6414", names[2] + ":" + control}));
    EXPECT_EQ(panel->decksList()->inner()->height(), 3 * 33);

    // Clicks on the red and green entries do nothing; deck 3 becomes next.
    DecksListItem *third = panel->decksList()->entries().at(2).second;
    QTest::mouseClick(panel->decksList()->entries().at(0).second, Qt::LeftButton);
    QTest::mouseClick(panel->decksList()->entries().at(1).second, Qt::LeftButton);
    EXPECT_EQ(mixer->deckB(), deck(1));
    QTest::mouseClick(third, Qt::LeftButton);
    EXPECT_EQ(mixer->deckB(), deck(2));
    EXPECT_EQ(itemStates(panel->decksList()),
              QStringList({names[0] + ":live:#64140a", names[1] + ":" + control, names[2] + ":next:#0a6414"}));

    // Slices: none, then one attached through the mixer menu.
    EXPECT_EQ(panel->header()->subtitle(), QStringLiteral("[not used]"));
    MapPrimitive *slice = project()->createArea();
    project()->addPrimitive(slice);
    QAction *attach = panel->menu()->actions().at(0);
    ASSERT_EQ(attach->text(), QStringLiteral("Attach to slices"));
    attach->trigger();
    ASSERT_TRUE(waitFor([&] { return panel->header()->subtitle() == QStringLiteral("[1 slices]"); }, 20000))
        << panel->header()->subtitle().toStdString();
    EXPECT_TRUE(panel->header()->statusTip().endsWith(QStringLiteral("([1 slices])")));
    EXPECT_EQ(panel->numberButton()->text(), QStringLiteral("1"));

    // Renaming in the header renames the mixer.
    panel->header()->startEdit();
    panel->header()->nameEditor()->setText(QStringLiteral("Main mix"));
    QTest::keyClick(panel->header()->nameEditor(), Qt::Key_Return);
    EXPECT_EQ(mixer->displayName(), QStringLiteral("Main mix"));

    // A switch follows its parameter both ways.
    mixer->autoStartParameter()->setValue(true);
    EXPECT_TRUE(panel->autoStartSwitch()->isPushed());
    QTest::mouseClick(panel->autoStartSwitch(), Qt::LeftButton);
    EXPECT_FALSE(mixer->autoStartParameter()->toBool());
}

TEST_F(ConsolePanelsTest, CrossfaderDragWheelAndReadOnly)
{
    window->showConsolePage();
    clickButton("buttonAddDeck");
    clickButton("buttonAddDeck");
    clickButton("buttonAddMixer");
    MixerSourceWidget *panel = mixerPanel();
    ASSERT_NE(panel, nullptr);
    auto *mixer = static_cast<MixerSource *>(factory->source(console->mixerKeys().first()));
    DeckSource *live = deck(0);
    DeckSource *next = deck(1);
    ASSERT_EQ(mixer->deckA(), live);
    Crossfader *fader = panel->crossfader();
    ASSERT_TRUE(waitFor([&] { return fader->isVisible() && fader->width() > 100; }, 20000));
    EXPECT_EQ(fader->height(), 46);
    EXPECT_DOUBLE_EQ(fader->wheelStep, 0.001);

    // A release short of the end emits nothing and switches nothing.
    {
        QSignalSpy released(fader, &Crossfader::releasedRight);
        const QPoint grip = fader->grip.center();
        QTest::mousePress(fader, Qt::LeftButton, Qt::NoModifier, grip);
        EXPECT_TRUE(HistoryStack::instance()->isSuspended());
        dragTo(fader, grip + QPoint(fader->width() / 3, 0));
        QTest::mouseRelease(fader, Qt::LeftButton, Qt::NoModifier, grip + QPoint(fader->width() / 3, 0));
        EXPECT_EQ(released.count(), 0);
        EXPECT_FALSE(HistoryStack::instance()->isSuspended());
        EXPECT_GT(mixer->crossfader(), 0.2);
        EXPECT_LT(mixer->crossfader(), 0.5);
        EXPECT_EQ(mixer->deckA(), live);
    }
    // Pressing outside the grip starts no drag.
    QTest::mousePress(fader, Qt::LeftButton, Qt::NoModifier, QPoint(fader->width() - 2, 5));
    EXPECT_FALSE(fader->isDragging());
    QTest::mouseRelease(fader, Qt::LeftButton, Qt::NoModifier, QPoint(fader->width() - 2, 5));

    // Dragging the grip to the right end swaps the decks once.
    {
        LogCounter switches(QStringLiteral("Switch live:"));
        const QPoint grip = fader->grip.center();
        QTest::mousePress(fader, Qt::LeftButton, Qt::NoModifier, grip);
        ASSERT_TRUE(fader->isDragging());
        dragTo(fader, QPoint(fader->width() + 200, grip.y()));
        QTest::mouseRelease(fader, Qt::LeftButton, Qt::NoModifier, QPoint(fader->width() + 200, grip.y()));
        ASSERT_TRUE(waitFor([&] { return mixer->deckA() == next; }, 20000));
        settle();
        EXPECT_EQ(switches.count(), 1);
        EXPECT_EQ(mixer->deckB(), live);
        EXPECT_FALSE(HistoryStack::instance()->isSuspended());
        EXPECT_DOUBLE_EQ(mixer->crossfader(), 0.0);
        EXPECT_DOUBLE_EQ(fader->currentValue(), 0.0);
    }

    // Wheel: a notch at 0.95 gives 1.0 (then the mixer switches back to 0); with Ctrl 0.01.
    mixer->crossfaderParameter()->setValue(0.5);
    wheel(fader, 120, Qt::ControlModifier);
    EXPECT_NEAR(mixer->crossfader(), 0.51, 1e-6);
    wheel(fader, -120, Qt::NoModifier);
    EXPECT_NEAR(mixer->crossfader(), 0.41, 1e-6);
    {
        LogCounter switches(QStringLiteral("Switch live:"));
        mixer->crossfaderParameter()->setValue(0.95);
        QSignalSpy values(mixer->crossfaderParameter(), &Parameter::valueChange);
        wheel(fader, 120, Qt::NoModifier);
        ASSERT_GE(values.count(), 1);
        EXPECT_TRUE(waitFor([&] { return switches.count() == 1 && mixer->crossfader() == 0.0; }, 20000));
        EXPECT_EQ(mixer->deckA(), live);
    }
    // The wheel's value was 1.0, not 1.05: the parameter saw exactly its maximum.
    {
        QSignalSpy released(fader, &Crossfader::releasedRight);
        mixer->crossfaderParameter()->setValue(0.95);
        double seen = -1;
        auto c = QObject::connect(mixer->crossfaderParameter(), &Parameter::valueChange,
                                  [&] { seen = std::max(seen, mixer->crossfaderParameter()->toDouble()); });
        wheel(fader, 120, Qt::NoModifier);
        QObject::disconnect(c);
        EXPECT_DOUBLE_EQ(seen, 1.0);
        EXPECT_EQ(released.count(), 0);
    }

    // A read-only parameter gives a disabled crossfader.
    mixer->crossfaderParameter()->setReadOnly(true);
    Crossfader readOnly(panel, mixer->crossfaderParameter());
    EXPECT_FALSE(readOnly.isEnabled());
    mixer->crossfaderParameter()->setReadOnly(false);
}
