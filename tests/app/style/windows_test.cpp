/*
 * Drives the app's small window helpers through Qt events: the hint label, the popup window, the
 * delayed callback and the file dialog functions. The popup cases share a fixture that shows a
 * top-level window with two buttons and a popup owned by one of them, then send key, mouse and
 * focus events and look at visibility and the closed signal. Part of that behaviour is queued, so
 * the order of sending, checking and processEvents belongs to what is tested. The dialog cases arm
 * a timer before the blocking call, because the test body stands still while the dialog is open.
 */
#include "app/style/callafterhere.h"
#include "app/style/filedialogs.h"
#include "app/style/helplabel.h"
#include "app/style/popupwindow.h"
#include "app/style/theme.h"
#include "styletest.h"
#include "support/testutil.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <atomic>
#include <memory>

using namespace kovra;
using kovra::test::waitFor;

// Stand-ins with the class names the popup looks for; the real ones live in
// the parameter widgets.
class ButtonWidget : public QPushButton
{
    Q_OBJECT
public:
    using QPushButton::QPushButton;
    // Counts calls of the slot below and is independent of QPushButton's clicked signal, which
    // that slot does not emit.
    int clicks = 0;
public slots:
    // Hides QAbstractButton::click(), which is not virtual: a call through a base pointer would
    // miss the counter, while a call by name through the meta-object finds this slot first.
    void click() { ++clicks; }
};

class PopupButtonWidget : public QWidget
{
    Q_OBJECT
public:
    int hides = 0;
public slots:
    // Just counts, so hides tells how often the owner was notified.
    void hidePopup() { ++hides; }
};

TEST(HelpLabel, ShowsEscapedHintInThemeColoursAndFollowsThemeChanges)
{
    // The theme is application-wide state. The test starts from theme 0, which the first expected
    // colours belong to, and restores it at the end so later tests do not inherit theme 3.
    applyColorTheme(0);
    HelpLabel empty;
    EXPECT_TRUE(empty.text().isEmpty());
    EXPECT_EQ(empty.height(), 12);
    EXPECT_EQ(empty.font().pixelSize(), theme::SmallFont.pixelSize());
    EXPECT_EQ(empty.backgroundRole(), QPalette::Dark);
    EXPECT_TRUE(empty.autoFillBackground());

    HelpLabel label("TOOLS");
    const QString midlight = label.palette().color(QPalette::Midlight).name();
    // The background is a fixed colour of theme 0; the text colour is read from the label's
    // palette.
    EXPECT_EQ(label.text(), "<span style='background-color:#111d2a;color:" + midlight
                                + "'>&nbsp;TOOLS&nbsp;</span>");
    EXPECT_EQ(label.rawText, "TOOLS");

    // Names from files or users must not turn into markup.
    label.setText("<b>clip & \"show\"</b>");
    EXPECT_EQ(label.rawText, "<b>clip & \"show\"</b>");
    // Each special character has to arrive as an entity, while rawText keeps the string exactly as
    // it was given.
    EXPECT_TRUE(label.text().contains("&lt;b&gt;clip &amp; &quot;show&quot;&lt;/b&gt;"));
    EXPECT_FALSE(label.text().contains("<b>"));

    // No setText follows the theme change, so the labels must rebuild their rich text themselves.
    // Even the label without a hint, whose text was empty before, then holds a span with two
    // non-breaking spaces.
    applyColorTheme(3);
    EXPECT_TRUE(label.text().contains("background-color:#1e1e1e"));
    EXPECT_TRUE(label.text().contains(QApplication::palette().color(QPalette::Midlight).name()));
    EXPECT_EQ(empty.text(), "<span style='background-color:#1e1e1e;color:"
                                + empty.palette().color(QPalette::Midlight).name()
                                + "'>&nbsp;&nbsp;</span>");
    applyColorTheme(0);
}

class Popup : public ::testing::Test
{
protected:
    void SetUp() override
    {
        window.resize(400, 300);
        auto *layout = new QVBoxLayout(&window);
        owner = new QPushButton("owner", &window);
        elsewhere = new QPushButton("elsewhere", &window);
        layout->addWidget(owner);
        layout->addWidget(elsewhere);
        window.show();
        // A failed ASSERT in SetUp makes gtest skip the test body, so no case runs against a
        // window that never appeared.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        popup = new PopupWindow(owner);
        // The popup is not in the layout and keeps this geometry: x 200 to 349, y 150 to 249.
        // Presses near the left edge of the window's buttons therefore fall outside it.
        popup->setGeometry(200, 150, 150, 100);
        inside = new QPushButton("inside", popup);
        inside->setGeometry(10, 10, 60, 30);
    }
    // A failed ASSERT in here returns from this helper, not from the test that called it.
    void showPopup()
    {
        popup->show();
        QApplication::processEvents();
        ASSERT_TRUE(popup->isVisible());
    }
    // A value member: its destructor deletes the child widgets, so the raw pointers below need no
    // clean-up.
    QWidget window;
    QPushButton *owner = nullptr;
    QPushButton *elsewhere = nullptr;
    QPushButton *inside = nullptr;
    PopupWindow *popup = nullptr;
};

TEST_F(Popup, IsAHiddenChildOfTheOwnersWindow)
{
    EXPECT_EQ(popup->parentWidget(), &window);
    EXPECT_EQ(popup->owner, owner);
    // A plain QPushButton is not taken for an owner button;
    // LosingFocusClosesAndOwnerButtonIsToldOnHide shows the other result with a PopupButtonWidget.
    EXPECT_EQ(popup->ownerButton, nullptr);
    EXPECT_TRUE(popup->keyboardGrab);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(popup->focusPolicy(), Qt::NoFocus);
}

TEST_F(Popup, EscapeClosesWithOrWithoutKeyboardGrab)
{
    for (bool grab : {true, false}) {
        SCOPED_TRACE(grab);
        popup->keyboardGrab = grab;
        showPopup();
        // Created anew in each round, so both rounds expect a count of 1.
        QSignalSpy closed(popup, &PopupWindow::closed);
        QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        // sendEvent delivers directly, so the popup has to be hidden by the time it returns,
        // without processEvents.
        QApplication::sendEvent(popup, &esc);
        EXPECT_TRUE(esc.isAccepted());
        EXPECT_FALSE(popup->isVisible());
        EXPECT_EQ(closed.count(), 1);
    }
}

TEST_F(Popup, PressInsideKeepsItOpenPressOutsideClosesAfterDelivery)
{
    showPopup();
    QSignalSpy closed(popup, &PopupWindow::closed);
    // Shows that the popup, while watching presses, still lets them through to its own children.
    QSignalSpy insidePressed(inside, &QPushButton::pressed);
    QTest::mousePress(inside, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseRelease(inside, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_EQ(insidePressed.count(), 1);
    EXPECT_TRUE(popup->isVisible());
    // A bare spot of the 150 by 100 popup: the button inside ends at x 69, y 39.
    QTest::mousePress(popup, Qt::LeftButton, Qt::NoModifier, QPoint(140, 90));
    QApplication::processEvents();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(closed.count(), 0);

    // Same window, outside the popup: the press reaches its target, then the popup closes.
    QSignalSpy elsewherePressed(elsewhere, &QPushButton::pressed);
    QTest::mousePress(elsewhere, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    EXPECT_EQ(elsewherePressed.count(), 1);
    EXPECT_TRUE(popup->isVisible()) << "closing is queued behind the press";
    QApplication::processEvents();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(closed.count(), 1);
    // Lets go of the button, so that it is not still held down when it is pressed again at the
    // end.
    QTest::mouseRelease(elsewhere, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));

    // Another window.
    showPopup();
    // Has no parent and so is a window of its own: the popup must notice presses across the
    // application, not just in the window it belongs to.
    QWidget other;
    other.resize(100, 100);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QTest::mousePress(&other, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QApplication::processEvents();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(closed.count(), 2);

    // Hidden popups do not watch presses any more.
    QTest::mousePress(elsewhere, Qt::LeftButton, Qt::NoModifier, QPoint(3, 3));
    QApplication::processEvents();
    EXPECT_EQ(closed.count(), 2);
}

// Opens the popup on a press and passes the press on to its parents, as a
// label does.
class PassingOpener : public QWidget
{
public:
    PassingOpener(QWidget *parent, QWidget *popup) : QWidget(parent), m_popup(popup) {}

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        m_popup->show();
        // An ignored press goes on to the parent, so the same press is delivered to window when
        // the popup is already visible. That second delivery must not count as a press outside.
        e->ignore();
    }

private:
    QWidget *m_popup;
};

TEST_F(Popup, ThePressThatOpensItIsNoPressOutside)
{
    auto *opener = new PassingOpener(&window, popup);
    // Takes x 10 to 49 and y 250 to 279, clear of the popup, so by position alone a press here is
    // outside.
    opener->setGeometry(10, 250, 40, 30);
    opener->show();
    QSignalSpy closed(popup, &PopupWindow::closed);
    QTest::mousePress(opener, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QTest::mouseRelease(opener, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_TRUE(popup->isVisible());
    EXPECT_EQ(closed.count(), 0);
    // The next press on it is one outside.
    QTest::mousePress(opener, Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QApplication::processEvents();
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(closed.count(), 1);
}

TEST_F(Popup, LosingFocusClosesAndOwnerButtonIsToldOnHide)
{
    showPopup();
    QSignalSpy closed(popup, &PopupWindow::closed);
    // Made by hand and sent directly, so the check does not depend on the window system moving the
    // focus. The popup must be hidden when sendEvent returns.
    QFocusEvent out(QEvent::FocusOut, Qt::OtherFocusReason);
    QApplication::sendEvent(popup, &out);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(closed.count(), 1);

    auto *button = new PopupButtonWidget;
    button->setParent(&window);
    // On the stack, yet a child of window. It is destroyed when the test body ends, before the
    // fixture's window, and leaves the parent's child list by that, so it is not deleted twice.
    PopupWindow buttonPopup(button);
    EXPECT_EQ(buttonPopup.ownerButton, button);
    buttonPopup.show();
    QApplication::processEvents();
    buttonPopup.closePopup();
    EXPECT_EQ(button->hides, 1);
}

TEST_F(Popup, ArrowKeysWalkSiblingButtonsAndReturnClicks)
{
    // b1 to b3 share one parent and lonely has its own, because the arrow keys walk among the
    // buttons of one parent.
    auto *group = new QWidget(popup);
    auto *b1 = new ButtonWidget("1", group);
    auto *b2 = new ButtonWidget("2", group);
    auto *b3 = new ButtonWidget("3", group);
    auto *alone = new QWidget(popup);
    auto *lonely = new ButtonWidget("lonely", alone);
    for (QWidget *w : {static_cast<QWidget *>(b1), static_cast<QWidget *>(b2), static_cast<QWidget *>(b3),
                       static_cast<QWidget *>(lonely)})
        w->setFocusPolicy(Qt::StrongFocus);
    showPopup();
    window.activateWindow();
    QApplication::processEvents();

    // Sends the key to the popup, not to the focused button, so the popup has to find the current
    // button itself. Returns whether the key was accepted.
    auto press = [&](Qt::Key key) {
        QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(popup, &e);
        return e.isAccepted();
    };
    b1->setFocus();
    ASSERT_EQ(popup->focusWidget(), b1);
    EXPECT_TRUE(press(Qt::Key_Down));
    EXPECT_EQ(popup->focusWidget(), b2);
    press(Qt::Key_Right);
    EXPECT_EQ(popup->focusWidget(), b3);
    press(Qt::Key_Down); // past the last one: on around the chain to the first sibling
    EXPECT_EQ(popup->focusWidget(), b1);
    // Backwards wraps as well: Up leads from b1 to b3, then Left to b2, the button that Return and
    // Enter must click.
    press(Qt::Key_Up);
    EXPECT_EQ(popup->focusWidget(), b3);
    press(Qt::Key_Left);
    EXPECT_EQ(popup->focusWidget(), b2);
    EXPECT_TRUE(press(Qt::Key_Return));
    EXPECT_TRUE(press(Qt::Key_Enter));
    EXPECT_EQ(b2->clicks, 2);

    // Without siblings the walk ends where it began and does not cross into group.
    lonely->setFocus();
    press(Qt::Key_Down);
    EXPECT_EQ(popup->focusWidget(), lonely);

    // Without the grab, arrows and Return leave focus and counters alone; Escape works in both
    // modes, as tested above.
    popup->keyboardGrab = false;
    b1->setFocus();
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    EXPECT_EQ(popup->focusWidget(), b1);
    EXPECT_EQ(b1->clicks, 0);
    EXPECT_TRUE(popup->isVisible());
}

TEST(CallAfterHere, RunsOnceOnTheMainThreadEvenWhenPostedFromAWorker)
{
    // Atomic because the callback's thread may differ from the one reading it. ranOn is plain but
    // is written before the increment, so it can be read once calls is seen as 1.
    std::atomic<int> calls{0};
    QThread *ranOn = nullptr;
    QThread worker;
    worker.start();
    QObject context;
    context.moveToThread(&worker);
    QPointer<CallAfterHere> made;
    // The blocking call returns after the lambda has run on the worker, so made is set before the
    // test goes on.
    QMetaObject::invokeMethod(&context, [&] {
        made = new CallAfterHere(20, [&] {
            ranOn = QThread::currentThread();
            ++calls;
        });
    }, Qt::BlockingQueuedConnection);
    ASSERT_TRUE(waitFor([&] { return calls.load() == 1; }, 5000));
    EXPECT_EQ(ranOn, QApplication::instance()->thread());
    // The QPointer turns null when the object is destroyed, so deletion shows without touching the
    // object.
    EXPECT_TRUE(waitFor([&] { return made.isNull(); }, 2000)) << "deletes itself";
    // Longer than the 20 ms delay, so a timer that repeats would have raised the count by now.
    QTest::qWait(50);
    EXPECT_EQ(calls.load(), 1);
    // A QThread must not be destroyed while it runs. context is declared after worker and so is
    // destroyed before it, with the thread already finished.
    worker.quit();
    worker.wait();
}

TEST(CallAfterHere, ZeroDelayNeverRunsInsideTheConstructor)
{
    int calls = 0;
    // Nobody keeps the pointer, as the object deletes itself. The lambda refers to a local, so the
    // test has to wait for the call before it returns.
    new CallAfterHere(0, [&] { ++calls; });
    EXPECT_EQ(calls, 0);
    ASSERT_TRUE(waitFor([&] { return calls == 1; }));
    new CallAfterHere(0, {}); // an empty function is skipped, the object still goes
    QTest::qWait(20);
}

TEST(FileDialogs, StartFolderIsTheExistingFolderOfThePath)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    // Resolves links in the temporary path, so that one folder does not show up under two names in
    // the comparisons.
    const QString root = QDir(tmp.path()).canonicalPath();
    QDir(root).mkpath("sub");
    QFile file(root + "/sub/show.kva");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString cwd = QDir::currentPath();

    // existing is the folder found for url, or an empty URL; start is where a dialog opens, with
    // the current folder as fallback.
    struct Case
    {
        QUrl url;
        QUrl existing;
        QUrl start;
    };
    const QUrl sub = QUrl::fromLocalFile(root + "/sub");
    const QUrl web("http://127.0.0.1/show.kva");
    // A folder gives itself, also when written with /./, and a file gives its folder whether it
    // exists or not: sub/new.kva gives sub. For missing/new.kva there is no search further up to
    // root; existing is empty and start is the current folder. The http URL comes back unchanged
    // from both functions.
    const Case cases[] = {
        {QUrl::fromLocalFile(root + "/sub"), sub, sub},
        {QUrl::fromLocalFile(root + "/sub/./"), sub, sub},
        {QUrl::fromLocalFile(root + "/sub/show.kva"), sub, sub},
        {QUrl::fromLocalFile(root + "/sub/new.kva"), sub, sub},
        {QUrl::fromLocalFile(root + "/missing/new.kva"), QUrl(), QUrl::fromLocalFile(cwd)},
        {QUrl(), QUrl(), QUrl::fromLocalFile(cwd)},
        {web, web, web},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.toString().toStdString());
        EXPECT_EQ(existingDirectoryOf(c.url), c.existing);
        EXPECT_EQ(dialogStartDirectory(c.url), c.start);
    }
}

namespace {

// Answers the next file dialog that opens, from inside its event loop; answers
// again while it stays open (its folder model fills in the background, and an
// early accept can find no file name yet).
void answerNextDialog(std::function<void(QFileDialog *)> answer)
{
    // Outlives this function, which returns before the dialog opens, and deletes itself when done.
    // The lambda therefore holds copies of answer and the shared counters; what answer refers to
    // must live until the dialog has closed.
    auto *timer = new QTimer;
    timer->setInterval(50);
    auto answered = std::make_shared<int>(0);
    auto ticks = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, answer, answered, ticks] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        // When the active modal widget is no file dialog, a visible top-level one is taken
        // instead.
        if (!dialog) {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *d = qobject_cast<QFileDialog *>(w); d && d->isVisible())
                    dialog = d;
        }
        const bool open = dialog && dialog->isVisible();
        // At 50 ms a tick, 100 answers give a dialog that stays open about 5 s.
        if (open && *answered < 100) {
            ++*answered;
            answer(dialog);
            if (dialog->isVisible())
                return;
        }
        // Ends after an answered dialog has closed, after the 100th answer, or when no dialog has
        // shown up for 200 ticks, about 10 s. Ticks are counted only while nothing has been
        // answered, as the left side decides first.
        if (*answered > 0 || ++*ticks >= 200) {
            timer->stop();
            timer->deleteLater();
        }
    });
    timer->start();
}

} // namespace

TEST(FileDialogs, CancelGivesNothingAndKeepsTheFilterAcceptGivesTheChoice)
{
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString root = QDir(tmp.path()).canonicalPath();
    QFile file(root + "/show.kva");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString filters = "Projects (*.kva);;All files (*)";

    QString filter = "All files (*)";
    QString seenDir;
    QFileDialog::Options seenOptions;
    // Has to be armed before the call below, which blocks in the dialog's event loop until this
    // answer closes it.
    answerNextDialog([&](QFileDialog *d) {
        seenDir = QDir(d->directory()).canonicalPath();
        seenOptions = d->options();
        EXPECT_EQ(d->windowModality(), Qt::WindowModal);
        EXPECT_EQ(d->fileMode(), QFileDialog::ExistingFile);
        EXPECT_EQ(d->selectedNameFilter(), "All files (*)");
        d->reject();
    });
    // The start path names a file, and the dialog must open in its folder. The non-native dialog
    // is needed because the answers work on the QFileDialog widget and its children.
    EXPECT_TRUE(getOpenFileName(nullptr, "Open", root + "/show.kva", filters, &filter,
                                QFileDialog::DontUseNativeDialog)
                    .isEmpty());
    EXPECT_EQ(filter, "All files (*)");
    EXPECT_EQ(seenDir, root);
    EXPECT_TRUE(seenOptions & QFileDialog::DontUseNativeDialog);

    answerNextDialog([&](QFileDialog *d) {
        EXPECT_EQ(d->acceptMode(), QFileDialog::AcceptSave);
        EXPECT_EQ(d->fileMode(), QFileDialog::AnyFile);
        // filter still holds "All files (*)" from the first dialog, so the last check can pass
        // only if accepting writes the new choice back.
        d->selectNameFilter("Projects (*.kva)");
        // selectFile leaves a focused name field alone; type the name instead.
        auto *name = d->findChild<QLineEdit *>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText("next.kva");
        QMetaObject::invokeMethod(d, "accept"); // protected in QFileDialog
    });
    const QString saved = getSaveFileName(nullptr, "Save", root, filters, &filter,
                                          QFileDialog::DontUseNativeDialog);
    // The name was typed without a folder and is joined to the start folder.
    EXPECT_EQ(saved, root + "/next.kva");
    EXPECT_EQ(filter, "Projects (*.kva)");
}

#include "windows_test.moc"
