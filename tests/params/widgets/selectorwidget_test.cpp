/*
 * Covers three kinds of widget: the combo box editor for selector parameters, the tiles that stand
 * for screens, and a progress bar. The selector tests check that choices travel both ways between
 * editor and parameter, also through a proxy, and that filling the list writes nothing back. The
 * screen tests compare tiles with what Qt reports and replace the confirmation question by a hook.
 * The progress bar is checked by reading pixels from a grabbed image and by clicking it.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>

#include "app/style/theme.h"
#include "params/proxyparameter.h"
#include "params/selectorparameter.h"
#include "params/widgets/screenwidget.h"
#include "params/widgets/selectorwidget.h"
#include "params/widgets/simpleprogress.h"

namespace {

// Holds a selector with three cases, starting at index 1, and its editor. `widget` is declared
// after `param`, so the editor is destroyed before the parameter it shows.
struct SelectorFixture : ::testing::Test
{
    // Also called inside a test to start each table case afresh, hence the clearing of old writes.
    // The old editor goes first, before its parameter is replaced.
    void SetUp() override
    {
        writes.clear();
        widget.reset();
        param = std::make_unique<SelectorParameter>(
            QStringLiteral("Mode"), true, 1,
            QStringList{QStringLiteral("Off"), QStringLiteral("Slow"), QStringLiteral("Fast")},
            [this](const QVariant &v) { writes.push_back(v.toInt()); });
        widget = std::make_unique<SelectorWidget>(nullptr, param.get());
    }
    std::vector<int> writes;
    std::unique_ptr<SelectorParameter> param;
    std::unique_ptr<SelectorWidget> widget;
};

} // namespace

TEST_F(SelectorFixture, FilledFromTheCaseList)
{
    ASSERT_EQ(widget->count(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(widget->itemData(i).toInt(), i);
    EXPECT_EQ(widget->itemText(2), QStringLiteral("Fast"));
    EXPECT_EQ(widget->currentIndex(), 1);
    EXPECT_EQ(widget->statusTip(), QStringLiteral("Mode select from [Off; Slow; Fast]"));
    EXPECT_EQ(widget->height(), 32);
    EXPECT_EQ(widget->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(widget->widgetType(), 3);
    // Filling the combo box and selecting index 1 must not look like a user's choice and trigger
    // the callback.
    EXPECT_TRUE(writes.empty());
}

TEST_F(SelectorFixture, ChangesBothWays)
{
    struct Case
    {
        const char *name;
        std::function<void(SelectorFixture &)> act;
        int index;            // the combo box's current index afterwards
        int value;            // the parameter's value afterwards
        std::vector<int> writes; // change callbacks
    } cases[] = {
        {"user picks an item", [](SelectorFixture &f) { f.widget->setCurrentIndex(2); }, 2, 2, {2}},
        {"parameter set from outside", [](SelectorFixture &f) { f.param->setValue(0); }, 0, 0, {0}},
        {"case list grows",
         [](SelectorFixture &f) {
             // Index 1 exists in the longer list too, so the selection stays and nothing is
             // written.
             f.param->setCaseList({QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"),
                                   QStringLiteral("D")});
         },
         1, 1, {}},
        {"index the list lacks",
         [](SelectorFixture &f) {
             // Index 1 is missing from a list of one, so the box shows no selection (-1), while
             // the parameter keeps its 1 and no write occurs.
             f.param->setCaseList({QStringLiteral("Only")});
         },
         -1, 1, {}},
        {"detached editor", [](SelectorFixture &f) {
             // After detaching, neither side follows the other: the box goes to 0 without a write,
             // and the parameter goes to 2 without moving the box. The single write comes from
             // setValue.
             f.widget->detach();
             f.widget->setCurrentIndex(0);
             f.param->setValue(2);
         },
         0, 2, {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.act(*this);
        EXPECT_EQ(widget->currentIndex(), c.index);
        EXPECT_EQ(param->toInt(), c.value);
        EXPECT_EQ(writes, c.writes);
    }
}

TEST_F(SelectorFixture, ReadOnly)
{
    widget->setReadOnly(true);
    EXPECT_FALSE(widget->isEnabled());
    EXPECT_TRUE(widget->isReadOnly());
    widget->setReadOnly(false);
    EXPECT_FALSE(widget->isReadOnly());
    // The editor's own flag was just cleared, so it is the parameter's that locks it now. An
    // editor created later must start out disabled as well.
    param->setReadOnly(true);
    EXPECT_TRUE(widget->isReadOnly());
    SelectorWidget second(nullptr, param.get());
    EXPECT_FALSE(second.isEnabled());
}

// Parameters of selector type that are no SelectorParameter: a proxy shows
// the case list of the selector it presents, a plain parameter has none.
TEST_F(SelectorFixture, ProxyAndPlainSelectorTypedParameters)
{
    {
        ProxyParameter proxy(param.get(), QStringLiteral("Shown"), true, 2, nullptr);
        ASSERT_EQ(proxy.type(), Parameter::TYPE_SELECTOR);
        SelectorWidget editor(nullptr, &proxy);
        ASSERT_EQ(editor.count(), 3);
        EXPECT_EQ(editor.itemText(0), QStringLiteral("Off"));
        EXPECT_EQ(editor.itemData(2).toInt(), 2);
        EXPECT_EQ(editor.currentIndex(), proxy.toInt());
        EXPECT_EQ(editor.statusTip(), QStringLiteral("Shown select from [Off; Slow; Fast]"));
        // The list is changed on the presented selector, not on the proxy, and the proxy's editor
        // must still be refilled.
        param->setCaseList({QStringLiteral("A"), QStringLiteral("B")});
        ASSERT_EQ(editor.count(), 2);
        EXPECT_EQ(editor.itemText(1), QStringLiteral("B"));
        editor.setCurrentIndex(0);
        EXPECT_EQ(proxy.toInt(), 0);
        // The presented selector may go first.
        widget.reset();
        param.reset();
        editor.setCurrentIndex(1);
        EXPECT_EQ(proxy.toInt(), 1);
        EXPECT_EQ(editor.count(), 2);
    }
    int written = 0;
    Parameter plain(QStringLiteral("Plain"), Parameter::TYPE_SELECTOR, true, 1,
                    [&](const QVariant &) { ++written; });
    SelectorWidget editor(nullptr, &plain);
    EXPECT_EQ(editor.count(), 0);
    EXPECT_EQ(editor.currentIndex(), -1);
    EXPECT_EQ(editor.statusTip(), QStringLiteral("Plain select from []"));
    // With no items the box has nothing to select and stays at -1, yet the parameter takes the
    // value and calls back once.
    plain.setValue(0);
    EXPECT_EQ(editor.currentIndex(), -1);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(plain.toInt(), 0);
}

TEST(ScreenWidget, PickerListsTheScreensQtReports)
{
    QWidget parent;
    const QList<QScreen *> screens = QGuiApplication::screens();
    ASSERT_FALSE(screens.isEmpty());
    const QList<ScreenWidget *> tiles = screenTiles(screens, &parent);
    ASSERT_EQ(tiles.size(), screens.size());
    for (int i = 0; i < screens.size(); ++i) {
        EXPECT_EQ(tiles[i]->screenRect, screens[i]->geometry());
        // Only the start is compared, which leaves room for more text after the screen's name.
        EXPECT_TRUE(tiles[i]->name.startsWith(screens[i]->name()));
        // The parent owns the tiles, so they are freed with it and need no cleanup here.
        EXPECT_EQ(tiles[i]->parent(), &parent);
        EXPECT_FALSE(tiles[i]->multiScreen);
    }
}

TEST(ScreenWidget, ClickConfirmsOnlyForTheMainWindowScreen)
{
    // The question is asked only when a tile that hosts the main window is about to be selected. A
    // "no" leaves the tile unselected and sends no click signal; deselecting is never questioned.
    struct Case
    {
        const char *name;
        bool hostsMainWindow, selected, answer;
        int asked;
        bool selectedAfter;
        int clicks;
    } cases[] = {
        {"plain screen selects", false, false, false, 0, true, 1},
        {"plain screen deselects", false, true, false, 0, false, 1},
        {"main screen, yes", true, false, true, 1, true, 1},
        {"main screen, no", true, false, false, 1, false, 0},
        {"selected main screen deselects unasked", true, true, false, 0, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        // The hook answers at once in place of a dialog and counts how often it was asked.
        ScreenWidget::setConfirm([&](QWidget *) {
            ++asked;
            return c.answer;
        });
        // Two halves of 960 side by side fill the 1920 wide screen; having sub-screens is what
        // makes the tile a multi-screen one.
        QMap<QString, QRect> subs{{QStringLiteral("1"), QRect(0, 0, 960, 1080)},
                                  {QStringLiteral("2"), QRect(960, 0, 960, 1080)}};
        ScreenWidget tile(QStringLiteral("Wall"), QRect(0, 0, 1920, 1080), subs);
        EXPECT_TRUE(tile.multiScreen);
        tile.hostsMainWindow = c.hostsMainWindow;
        tile.selected = c.selected;
        tile.resize(192, 108);
        QSignalSpy clicks(&tile, &ScreenWidget::click);
        QTest::mouseClick(&tile, Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(tile.selected, c.selectedAfter);
        EXPECT_EQ(clicks.count(), c.clicks);
        // Grabbing forces a paint, so the drawing code runs for each state.
        EXPECT_FALSE(tile.grab().isNull());
    }
    // The hook is shared by all tiles and refers to locals of the loop, so it is cleared before
    // the test ends.
    ScreenWidget::setConfirm({});
}

TEST(SimpleProgress, FillAndRightClick)
{
    struct Case
    {
        double percent;
        QColor left, right;
    } cases[] = {
        {0, kovra::theme::Control, kovra::theme::Control},
        {100, kovra::theme::Selected, kovra::theme::Selected},
        {50, kovra::theme::Selected, kovra::theme::Control},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.percent);
        SimpleProgress bar;
        bar.resize(200, 20);
        bar.value = c.percent;
        const QImage image = bar.grab().toImage();
        // The samples sit at 10 and 90 percent of the 200 pixel width. At 50 percent the left one
        // is filled and the right one is not.
        EXPECT_EQ(image.pixelColor(20, 10).rgb(), c.left.rgb());
        EXPECT_EQ(image.pixelColor(180, 10).rgb(), c.right.rgb());
    }
    SimpleProgress bar;
    bar.resize(200, 20);
    QSignalSpy right(&bar, &SimpleProgress::rightClicked);
    QSignalSpy left(&bar, &SimpleProgress::clicked);
    QTest::mouseClick(&bar, Qt::RightButton, Qt::NoModifier, QPoint(100, 10));
    QTest::mouseClick(&bar, Qt::LeftButton, Qt::NoModifier, QPoint(20, 10));
    ASSERT_EQ(right.count(), 1);
    // The signal carries the click position in percent: 100 of 200 pixels gives 50.
    EXPECT_FLOAT_EQ(right.at(0).at(0).toFloat(), 50.0f);
    EXPECT_EQ(left.count(), 1);
}
