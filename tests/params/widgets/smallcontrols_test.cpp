#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QListWidget>
#include <QPointer>
#include <QSignalSpy>
#include <QStatusTipEvent>
#include <QTest>

#include "app/style/popupwindow.h"
#include "params/widgets/kovratooltip.h"
#include "params/widgets/multiselectordialog.h"
#include "params/widgets/popupbuttonwidget.h"

namespace {

QString states(const MultiSelectorDialog &d)
{
    QString s;
    for (int i = 0; i < d.listWidget->count(); ++i)
        s += QString::number(int(d.listWidget->item(i)->checkState()));
    return s;
}

TEST(MultiSelector, UncheckedItemsSetAllState)
{
    struct Case
    {
        const char *what;
        QStringList texts;
        QStringList unchecked;
        const char *states; // "All" first; 0 unchecked, 1 partial, 2 checked
        QStringList readBack;
    } cases[] = {
        {"empty list", {}, {}, "0", {}},
        {"none unchecked", {"a", "b", "c"}, {}, "2222", {}},
        {"all unchecked", {"a", "b", "c"}, {"c", "a", "b"}, "0000", {"a", "b", "c"}},
        {"some, unknown ignored", {"a", "b", "c"}, {"b", "zz"}, "1202", {"b"}},
        {"duplicate text: later row tracked", {"a", "a", "b"}, {"a"}, "1202", {"a"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MultiSelectorDialog d(c.texts);
        EXPECT_EQ(d.listWidget->item(0)->text(), QStringLiteral("All"));
        d.setUncheckedItems(c.unchecked);
        EXPECT_EQ(states(d), QString::fromLatin1(c.states));
        QStringList got = d.uncheckedItems();
        got.sort();
        EXPECT_EQ(got, c.readBack);
    }
}

TEST(MultiSelector, ClicksOnRowsAndAll)
{
    MultiSelectorDialog d({"a", "b"});
    EXPECT_EQ(d.objectName(), QStringLiteral("MultiSelectorDialog"));
    d.setUncheckedItems({"a"});
    QListWidget *list = d.listWidget;
    // What the list does to a row's box before the dialog's handler runs.
    auto clickRow = [&](int row, Qt::CheckState after) {
        list->item(row)->setCheckState(after);
        emit list->itemClicked(list->item(row));
    };
    clickRow(1, Qt::Checked);
    EXPECT_EQ(states(d), QStringLiteral("222"));
    clickRow(2, Qt::Unchecked);
    EXPECT_EQ(states(d), QStringLiteral("120"));
    // The text of a partial "All": every row checked.
    emit list->itemClicked(list->item(0));
    EXPECT_EQ(states(d), QStringLiteral("222"));
    clickRow(0, Qt::Unchecked);
    EXPECT_EQ(states(d), QStringLiteral("000"));
    // The box of an unchecked "All" cycles to partial, which means all.
    clickRow(0, Qt::PartiallyChecked);
    EXPECT_EQ(states(d), QStringLiteral("222"));
    EXPECT_TRUE(d.uncheckedItems().isEmpty());
}

class StatusCatcher : public QWidget
{
public:
    QStringList tips;

protected:
    bool event(QEvent *e) override
    {
        if (e->type() == QEvent::StatusTip)
            tips << static_cast<QStatusTipEvent *>(e)->tip();
        return QWidget::event(e);
    }
};

TEST(KovraToolTip, TooltipsBecomeStatusTips)
{
    KovraToolTip filter;
    StatusCatcher window;
    auto *plain = new QWidget(&window);
    auto *tipped = new QWidget(&window);
    tipped->setToolTip(QStringLiteral("Opens the file"));
    QHelpEvent tooltip(QEvent::ToolTip, QPoint(1, 1), QPoint(1, 1));
    EXPECT_TRUE(filter.eventFilter(plain, &tooltip));
    EXPECT_TRUE(window.tips.isEmpty());
    EXPECT_TRUE(filter.eventFilter(tipped, &tooltip));
    EXPECT_EQ(window.tips, QStringList{QStringLiteral("Opens the file")});
    QEvent other(QEvent::Enter);
    EXPECT_FALSE(filter.eventFilter(tipped, &other));
}

// A press and release at the centre, then a turn of the event loop for
// what the press queued.
void clickAndSettle(QWidget *w)
{
    QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
    QCoreApplication::processEvents();
}

struct PopupButtonFixture : ::testing::Test
{
    PopupButtonFixture()
    {
        window.resize(400, 300);
        first = new ButtonWidget(QStringLiteral("One"), nullptr);
        first->resize(80, 30);
        second = new PopupButtonWidget(QStringLiteral("Sub"), QList<QWidget *>{}, 1, nullptr);
        second->resize(60, 40);
        button = new PopupButtonWidget(QStringLiteral("Open"), QList<QWidget *>{first, second}, 1,
                                       &window);
        button->setGeometry(10, 10, 60, 30);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    QWidget window;
    ButtonWidget *first;
    PopupButtonWidget *second;
    PopupButtonWidget *button;
};

TEST_F(PopupButtonFixture, VerticalPanelOpensBelowAndClosesOnAButton)
{
    EXPECT_TRUE(button->menuMark);
    EXPECT_EQ(button->popupAlignment, 65);
    // The widest widget, the heights with 2 between, plus margins of 4.
    EXPECT_EQ(button->popup->size(), QSize(qMax(first->width(), second->width()) + 8,
                                           first->height() + 2 + second->height() + 8));
    EXPECT_TRUE(first->property("HIGH_PRIORITY_KEY").toBool());
    clickAndSettle(button);
    EXPECT_TRUE(button->isPopupVisible());
    EXPECT_EQ(button->popup->pos(), QPoint(6, button->geometry().bottom() + 1));
    // A click on a plain ButtonWidget inside closes the popup ...
    clickAndSettle(first);
    EXPECT_FALSE(button->isPopupVisible());
    clickAndSettle(button);
    ASSERT_TRUE(button->isPopupVisible());
    // ... one on a subclass does not.
    clickAndSettle(second);
    EXPECT_TRUE(button->isPopupVisible());
    // A second click on the button closes it.
    clickAndSettle(button);
    EXPECT_FALSE(button->isPopupVisible());
    EXPECT_FALSE(second->isPopupVisible());
    EXPECT_FALSE(button->isPushed());

    // Rebuilding keeps the listed widgets alive.
    button->rebuildPopup();
    button->rebuildPopup();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(first->text(), QStringLiteral("One"));
    button->setPopupMargins(4, 4, 4, 4);
    const QSize before = button->popup->size();
    button->setPopupMargins(10, 10, 10, 10);
    EXPECT_EQ(button->popup->size(), before + QSize(12, 12));
}

// Return, Enter and Space open the focused button's popup; Escape closes it
// and gives the keys back to the button, so the same key opens it again.
TEST_F(PopupButtonFixture, KeysOpenTheFocusedButton)
{
    clickAndSettle(button);
    ASSERT_TRUE(button->isPopupVisible());
    EXPECT_TRUE(first->hasFocus());
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    EXPECT_FALSE(button->isPopupVisible());
    EXPECT_TRUE(button->hasFocus());
    const Qt::Key keys[] = {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space};
    for (Qt::Key key : keys) {
        SCOPED_TRACE(QKeySequence(key).toString().toStdString());
        for (int round = 0; round < 2; ++round) {
            QTest::keyClick(window.windowHandle(), key);
            QCoreApplication::processEvents();
            EXPECT_TRUE(button->isPopupVisible());
            QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
            EXPECT_FALSE(button->isPopupVisible());
            EXPECT_TRUE(button->hasFocus());
        }
    }
    // Keys are not passed on to the parent once taken.
    QKeyEvent space(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(button, &space);
    EXPECT_TRUE(space.isAccepted());
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    // Ignoring keys, the button leaves them to its parent.
    button->ignoreKeys = true;
    QKeyEvent ignored(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    QCoreApplication::sendEvent(button, &ignored);
    EXPECT_FALSE(ignored.isAccepted());
    EXPECT_FALSE(button->isPopupVisible());
}

// The panel lives in the window: it goes with its button, and a window that
// goes first takes the panel with it.
TEST(PopupButton, PanelGoesWithItsButton)
{
    QWidget window;
    auto *b = new PopupButtonWidget(QStringLiteral("P"), QList<QWidget *>{new ButtonWidget(QStringLiteral("x"), nullptr)},
                                    1, &window);
    QPointer<QWidget> panel = b->popup;
    ASSERT_EQ(panel->parentWidget(), &window);
    delete b;
    EXPECT_TRUE(panel.isNull());
    // Raised, the holder comes after the panel among the window's children,
    // so the window deletes the panel before the button.
    auto *holder = new QWidget(&window);
    new PopupButtonWidget(QStringLiteral("Q"), QList<QWidget *>{}, 1, holder);
    holder->raise();
}

TEST_F(PopupButtonFixture, NearTheBottomItOpensAbove)
{
    button->move(10, 250);
    EXPECT_EQ(button->popupPosition(), QPoint(6, 250 - button->popup->height()));
    auto *side = new PopupButtonWidget(QStringLiteral("Side"), QList<QWidget *>{}, 0, &window);
    side->setGeometry(380, 100, 20, 20);
    side->popup->setFixedSize(50, 20);
    EXPECT_EQ(side->popupPosition(), QPoint(380 - 50 - 2, 98));
    side->popupAlignment = Qt::AlignHCenter | Qt::AlignBottom;
    EXPECT_EQ(side->popupPosition().x(), 380 - 50 - 2); // logged, x from 0, then fitted
}

} // namespace
