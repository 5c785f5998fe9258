// The control mapping dialog on a module of the test's own: the address tree
// and the key assignment editor, driven by key events during a capture.
#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QSpinBox>
#include <QTest>
#include <QTreeWidget>
#include <QLayout>
#include <QLineEdit>
#include <functional>
#include <iostream>
#include <memory>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QSignalSpy>
#include <QToolButton>

#include "control/keyscontrolmanager.h"
#include "control/midicontroller.h"
#include "params/operatemodule.h"
#include "control/operatesystemcontroller.h"
#include "control/ui/operatesystemform.h"
#include "controltestsupport.h"
#include "params/widgets/buttonwidget.h"
#include "support/testutil.h"

using controltest::TestContext;

namespace {

// Exercises the control dialog from outside: tests put assignments into the KeysControlManager and
// MidiController singletons, rebuild the tree, select a row and press the panel's buttons, then
// compare the stored records with what rows and panels show. A key capture starts with a click on
// a key button, takes the keyboard grab and ends on the next key, on a cancel, or when its row
// goes. Changes made directly on the singletons show in the dialog after generateTree() or a new
// selection. The singletons outlive each test, so the fixture empties them.
const QKeySequence kF5(Qt::Key_F5);
const QKeySequence kCtrlS(Qt::CTRL | Qt::Key_S);

// Offers four items for the editors the tests need: two without arguments, one int and one bool.
// The helpers look rows and widgets up by address or caption at the time of the call, because a
// rebuild replaces them.
class ControlFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        keys = KeysControlManager::instance();
        keys->clear();
        module = std::make_unique<OperateModule>(ctx.context());
        // The items do nothing when triggered; the tests look at assignments and not at delivery.
        const auto none = [](const QVariantList &) {};
        module->addOperatedItem(QStringLiteral("/kovra/test/plain"), {}, none, QString());
        module->addOperatedItem(QStringLiteral("/kovra/test/level"), {OperatedArgInt}, none, QString());
        module->addOperatedItem(QStringLiteral("/kovra/test/switch"), {OperatedArgBool}, none, QString());
        module->addOperatedItem(QStringLiteral("/kovra/test/other"), {}, none, QString());
        form = std::make_unique<OperateSystemForm>(ctx.context());
        form->show();
    }
    void TearDown() override
    {
        // The form is destroyed before the module whose items it shows. The rest resets the
        // singletons for the next test, including a capture that a failed assertion may have left
        // on.
        form.reset();
        module.reset();
        keys->clear();
        keys->setCapturing(false);
        MidiController::instance()->clearMap();
    }
    QList<KeyMapRecord> records(const char *address) const
    {
        // An address without assignments gives an empty list, so callers check the size before
        // they take first() or last().
        return keys->recordsByAddress().value(QString::fromLatin1(address));
    }
    void select(const char *address)
    {
        // A failure here returns from the helper alone; the test goes on with whichever row was
        // current.
        QTreeWidgetItem *row = form->rowForAddress(QString::fromLatin1(address));
        ASSERT_NE(row, nullptr) << address;
        form->tree()->setCurrentItem(row);
    }
    // The widgets of the keyboard (or MIDI) panel, in layout order.
    template <class W>
    QList<W *> panelWidgets(const char *layoutName = "verticalLayout_5") const
    {
        // Runs the pending deferred deletes, which would otherwise wait for an event loop.
        // Pointers into an earlier panel can dangle after this call, so tests fetch the widgets
        // anew once they have rebuilt it.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<W *> out;
        std::function<void(QLayout *)> walk = [&](QLayout *layout) {
            for (int i = 0; i < layout->count(); ++i) {
                QLayoutItem *entry = layout->itemAt(i);
                // The depth-first walk keeps the layout order, which is what lets tests take
                // first() for the editor of a stored key and last() for the one on "Add new".
                if (auto *w = qobject_cast<W *>(entry->widget()))
                    out << w;
                else if (entry->layout())
                    walk(entry->layout());
            }
        };
        walk(form->findChild<QLayout *>(QString::fromLatin1(layoutName)));
        return out;
    }
    template <class W>
    QList<W *> midiWidgets() const
    {
        return panelWidgets<W>("verticalLayout_midiMap");
    }
    QCheckBox *midiCheck(const QString &text) const
    {
        for (QCheckBox *c : midiWidgets<QCheckBox>())
            if (c->text() == text)
                return c;
        return nullptr;
    }
    bool midiAddNewShown() const
    {
        // This caption marks the learn button of "Add new"; the button of a stored assignment
        // shows that assignment's label instead.
        for (ButtonWidget *b : midiWidgets<ButtonWidget>())
            if (b->text() == QStringLiteral("Click to midi learn"))
                return true;
        return false;
    }
    QList<ButtonWidget *> keyButtons() const
    {
        // Remove buttons have no caption and are left out. What remains is one button for each
        // stored key, plus "Add new" while the limit is not reached.
        QList<ButtonWidget *> out;
        for (ButtonWidget *b : panelWidgets<ButtonWidget>())
            if (!b->text().isEmpty())
                out << b;
        return out;
    }
    ButtonWidget *keyButton(const QString &caption) const
    {
        for (ButtonWidget *b : keyButtons())
            if (b->text() == caption)
                return b;
        return nullptr;
    }
    void type(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Ctrl goes down first and up last, as on a real keyboard. The order matters: a modifier
        // released before the key would itself end the capture. Its release carries NoModifier,
        // the state once Ctrl is up. Other modifiers are passed as flags, without key events of
        // their own.
        if (modifiers & Qt::ControlModifier)
            QTest::keyPress(form.get(), Qt::Key_Control, Qt::ControlModifier);
        // The events are addressed to the form, whichever widget has the focus.
        QTest::keyPress(form.get(), Qt::Key(key), modifiers);
        QTest::keyRelease(form.get(), Qt::Key(key), modifiers);
        if (modifiers & Qt::ControlModifier)
            QTest::keyRelease(form.get(), Qt::Key_Control, Qt::NoModifier);
    }
    void capture(const QString &caption, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Serves Escape as well as keys that get stored, so it checks the end of the capture and
        // of the keyboard grab, but leaves the stored records to the caller.
        ButtonWidget *button = keyButton(caption);
        ASSERT_NE(button, nullptr) << caption.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
        ASSERT_TRUE(keys->capturing());
        type(key, modifiers);
        EXPECT_FALSE(keys->capturing());
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    }
    QIcon keyIcon(const char *address) const
    {
        QTreeWidgetItem *row = form->rowForAddress(QString::fromLatin1(address));
        // Column 1 holds the keyboard icon. A missing row gives a null icon just like a row
        // without assignments, so a null result alone does not show that the row exists.
        return row ? row->icon(1) : QIcon();
    }
    QIcon midiIcon(const char *address) const
    {
        QTreeWidgetItem *row = form->rowForAddress(QString::fromLatin1(address));
        // Column 2 holds the MIDI icon; a missing row again reads as null.
        return row ? row->icon(2) : QIcon();
    }
    // A MIDI assignment of controller `cc` on channel 1 for `address`.
    static void mapMidi(const char *address, quint8 cc, quint32 flags = 0)
    {
        // Goes straight into the controller's map, past the dialog. The channel is counted from 0
        // here, and the flags passed in overwrite whatever the constructor set.
        MidiMapItem item(QString::fromLatin1(address), 0, cc, 255, false, false);
        item.flags = flags;
        MidiController::instance()->addMapItem(item);
    }
    static int midiCount(const char *address)
    {
        return MidiController::instance()->mapItemsForTarget(QString::fromLatin1(address)).size();
    }
    QAction *formAction(const char *name) const { return form->findChild<QAction *>(QString::fromLatin1(name)); }

    TestContext ctx;
    KeysControlManager *keys = nullptr;
    std::unique_ptr<OperateModule> module;
    std::unique_ptr<OperateSystemForm> form;
};

// Takes one row through the ways a capture can end: a key that replaces or adds a record, Escape,
// a second key button, and a modifier on its own.
TEST_F(ControlFormTest, CapturesReplaceCancelAndStoreValues)
{
    const QString level = QStringLiteral("/kovra/test/level");
    // Value and scope are set explicitly, so that the record after the replacement can show that
    // both were carried over.
    keys->addKey({kF5, level, 7, KeyScopeCanvas});
    form->generateTree();
    select("/kovra/test/level");

    // F5 replaced by Ctrl+S keeps value and scope.
    capture(QStringLiteral("F5"), Qt::Key_S, Qt::ControlModifier);
    ASSERT_EQ(records("/kovra/test/level").size(), 1);
    // Compares the whole record. As just one record is left, F5 is known to be gone and not kept
    // beside Ctrl+S.
    EXPECT_EQ(records("/kovra/test/level").first(), (KeyMapRecord{kCtrlS, level, 7, KeyScopeCanvas}));
    EXPECT_FALSE(keyIcon("/kovra/test/level").isNull());

    // Escape stores nothing and the panel is back as it was.
    capture(QStringLiteral("Click to set a key"), Qt::Key_Escape);
    EXPECT_EQ(records("/kovra/test/level").size(), 1);
    EXPECT_NE(keyButton(QStringLiteral("Click to set a key")), nullptr);
    EXPECT_NE(keyButton(QStringLiteral("Ctrl+S")), nullptr);

    // A second key button during a capture cancels it.
    QTest::mouseClick(keyButton(QStringLiteral("Click to set a key")), Qt::LeftButton);
    ASSERT_TRUE(keys->capturing());
    // The second click cancels without starting a capture for its own key, so capturing() has to
    // be false and not merely passed on to the other button.
    QTest::mouseClick(keyButton(QStringLiteral("Ctrl+S")), Qt::LeftButton);
    EXPECT_FALSE(keys->capturing());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_NE(keyButton(QStringLiteral("Click to set a key")), nullptr);

    // A lone modifier release ends the capture completely.
    QTest::mouseClick(keyButton(QStringLiteral("Click to set a key")), Qt::LeftButton);
    // Shift alone gives no key to store, yet its release must also give back the keyboard grab, or
    // the form would go on taking the keys meant for other widgets.
    QTest::keyPress(form.get(), Qt::Key_Shift, Qt::ShiftModifier);
    QTest::keyRelease(form.get(), Qt::Key_Shift, Qt::NoModifier);
    EXPECT_FALSE(keys->capturing());
    EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
    EXPECT_EQ(records("/kovra/test/level").size(), 1);

    // A value set on "Add new" first goes with the captured key.
    const QList<QSpinBox *> boxes = panelWidgets<QSpinBox>();
    // One box belongs to the stored Ctrl+S record, the other to "Add new", which comes last in the
    // layout.
    ASSERT_EQ(boxes.size(), 2);
    QSpinBox *addNewValue = boxes.last();
    addNewValue->setValue(42);
    capture(QStringLiteral("Click to set a key"), Qt::Key_F6);
    ASSERT_EQ(records("/kovra/test/level").size(), 2);
    // The new record follows the old one and takes 42 from the box; scope 0 is what "Add new"
    // stores when its scope is left alone.
    EXPECT_EQ(records("/kovra/test/level").last(), (KeyMapRecord{QKeySequence(Qt::Key_F6), level, 42, 0}));
}

// A capture belongs to its row: a rebuild showing the row again keeps it,
// with the value and scope set on the row first; another address clicked
// (the mouse works under the grab), the item gone or the window hidden end
// it, storing nothing, and the next key is no capture's. A key pressed
// after the item went but before the rebuild is stored for its address.
TEST_F(ControlFormTest, CaptureLivesAsLongAsItsRow)
{
    const auto none = [](const QVariantList &) {};
    const QKeySequence kF6(Qt::Key_F6);
    // Modules of their own, so an item can appear or vanish while the fixture's module stays as it
    // is.
    std::unique_ptr<OperateModule> going, extra;
    const auto awaitRebuild = [](const std::function<void()> &change) {
        // wait() counts signals that arrive while it runs, so this relies on systemChanged being
        // sent from the event loop after change() has returned. A timeout fails the test but ends
        // just this lambda.
        QSignalSpy rebuilt(OperateSystemController::instance(), &OperateSystemController::systemChanged);
        change();
        ASSERT_TRUE(rebuilt.wait(20000));
    };
    struct Case
    {
        const char *name;
        const char *address;
        // Runs between the start of the capture and the next key.
        std::function<void()> meanwhile;
        // Whether the capture is still on after that step, and so whether F6 gets stored.
        bool keeps;
    };
    const Case cases[] = {
        {"tree rebuilt directly", "/kovra/test/level", [&] { form->generateTree(); }, true},
        {"address space changed", "/kovra/test/level",
         [&] {
             // Another module joins the address space while the captured row stays the same; the
             // rebuild that follows must carry the capture across.
             awaitRebuild([&] {
                 extra = std::make_unique<OperateModule>(ctx.context());
                 extra->addOperatedItem(QStringLiteral("/kovra/test/extra"), {OperatedArgInt}, none, QString());
             });
         },
         true},
        {"other address clicked", "/kovra/test/level",
         [&] {
             QTreeWidget *tree = form->tree();
             QTreeWidgetItem *other = form->rowForAddress(QStringLiteral("/kovra/test/other"));
             // visualItemRect() is in viewport coordinates and needs the row in view, hence the
             // scroll first and the click on the viewport.
             tree->scrollToItem(other);
             QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualItemRect(other).center());
             ASSERT_EQ(tree->currentItem(), other);
         },
         false},
        {"window hidden", "/kovra/test/level", [&] { form->hide(); }, false},
        {"item gone, not yet rebuilt", "/kovra/test/going", [&] { going.reset(); }, true},
        {"item gone", "/kovra/test/going", [&] { awaitRebuild([&] { going.reset(); }); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Creates the item for the first case and again once a case has destroyed it: the fifth
        // resets it, so the sixth needs a new one. Waiting for the announcement here keeps it from
        // arriving in the middle of the capture below.
        if (!going)
            awaitRebuild([&] {
                going = std::make_unique<OperateModule>(ctx.context());
                going->addOperatedItem(QStringLiteral("/kovra/test/going"), {OperatedArgInt}, none, QString());
            });
        // With the keys cleared before the rebuild, the panel holds "Add new" alone, which the
        // checks for one value box and one scope box rely on. show() undoes the case that hid the
        // window.
        keys->clear();
        form->show();
        form->generateTree();
        select(c.address);
        const QList<QSpinBox *> boxes = panelWidgets<QSpinBox>();
        const QList<QComboBox *> scopes = panelWidgets<QComboBox>();
        ASSERT_EQ(boxes.size(), 1);
        ASSERT_EQ(scopes.size(), 1);
        boxes.first()->setValue(42);
        // The enum value of the scope serves as its index in the combo box.
        scopes.first()->setCurrentIndex(KeyScopeConsole);
        QTest::mouseClick(keyButton(QStringLiteral("Click to set a key")), Qt::LeftButton);
        ASSERT_TRUE(keys->capturing());

        c.meanwhile();
        EXPECT_EQ(keys->capturing(), c.keeps);
        // The grab has to follow the capture exactly: left behind, it would hold the keyboard on
        // the form; lost too early, the next key could miss the capture.
        EXPECT_EQ(QWidget::keyboardGrabber(), c.keeps ? form.get() : nullptr);
        const QString ready = QStringLiteral("ready to capture...");
        // The waiting button shows this caption. After a rebuild it is a new widget, so finding it
        // shows that the new panel took the capture over.
        EXPECT_EQ(keyButton(ready) != nullptr, c.keeps);
        type(Qt::Key_F6);
        EXPECT_FALSE(keys->capturing());
        EXPECT_EQ(QWidget::keyboardGrabber(), nullptr);
        const QString address = QString::fromLatin1(c.address);
        // Read from the manager by address and not through the tree, because in the case "item
        // gone, not yet rebuilt" the record outlives its item.
        const QList<KeyMapRecord> stored = keys->recordsByAddress().value(address);
        // A kept capture stores one record with 42 and the console scope. An ended one must leave
        // F6 unused at any address, so the whole key index is searched and not just this row.
        if (c.keeps)
            EXPECT_EQ(stored, (QList<KeyMapRecord>{{kF6, address, 42, KeyScopeConsole}}));
        else
            EXPECT_TRUE(keys->keyIndex().values(kF6).isEmpty());
    }
}

// The icon goes with the last key and not with the first one removed, and "Add new" goes once a
// hundred keys are stored.
TEST_F(ControlFormTest, RemovingKeysAndTheLimitOfAHundred)
{
    const QString plain = QStringLiteral("/kovra/test/plain");
    keys->addKey({kF5, plain, QVariant(), 0});
    keys->addKey({kCtrlS, plain, QVariant(), 0});
    form->generateTree();
    select("/kovra/test/plain");
    ASSERT_FALSE(keyIcon("/kovra/test/plain").isNull());

    const auto removeFirst = [&] {
        // Presses one remove button and returns at once, since the click changes the panel whose
        // buttons the list holds.
        for (ButtonWidget *b : panelWidgets<ButtonWidget>())
            if (b->text().isEmpty()) {
                QTest::mouseClick(b, Qt::LeftButton);
                return;
            }
        ADD_FAILURE() << "no remove button";
    };
    removeFirst();
    EXPECT_EQ(records("/kovra/test/plain").size(), 1);
    EXPECT_FALSE(keyIcon("/kovra/test/plain").isNull());
    removeFirst();
    EXPECT_TRUE(records("/kovra/test/plain").isEmpty());
    EXPECT_TRUE(keyIcon("/kovra/test/plain").isNull());

    // Four modifier sets with 26 letters each make 104 different sequences, enough for 99. i = 0
    // is Ctrl+A, i = 26 is Alt+A and i = 98 is Ctrl+Shift+U (98 / 26 = 3, 98 % 26 = 20).
    const int modifiers[] = {Qt::CTRL, Qt::ALT, Qt::CTRL | Qt::ALT, Qt::CTRL | Qt::SHIFT};
    for (int i = 0; i < 99; ++i)
        keys->addKey({QKeySequence(modifiers[i / 26] | (Qt::Key_A + i % 26)), plain, QVariant(), 0});
    form->generateTree();
    EXPECT_NE(keyButton(QStringLiteral("Click to set a key")), nullptr);
    // F9 is not among the sequences above, so it adds the hundredth record and replaces none.
    capture(QStringLiteral("Click to set a key"), Qt::Key_F9);
    EXPECT_EQ(records("/kovra/test/plain").size(), 100);
    EXPECT_EQ(keyButton(QStringLiteral("Click to set a key")), nullptr);
}

TEST_F(ControlFormTest, ToggleChoiceStoresMinusOne)
{
    select("/kovra/test/switch");
    // The value box is picked by its three entries, as the panel also holds a combo box for the
    // scope.
    QComboBox *choice = nullptr;
    for (QComboBox *box : panelWidgets<QComboBox>())
        if (box->count() == 3)
            choice = box;
    ASSERT_NE(choice, nullptr);
    EXPECT_EQ(choice->itemText(0), QStringLiteral("-1:Toggle"));
    EXPECT_EQ(choice->currentText(), QStringLiteral("0:Off/Disable"));
    choice->setCurrentIndex(0);
    capture(QStringLiteral("Click to set a key"), Qt::Key_T);
    ASSERT_EQ(records("/kovra/test/switch").size(), 1);
    // What is stored is the number in front of the colon in "-1:Toggle", as an int, and not the
    // entry's index 0.
    EXPECT_EQ(records("/kovra/test/switch").first().value, QVariant(-1));
}

// Rows by their segment path below "/kovra/", "" when absent.
QTreeWidgetItem *rowAt(QTreeWidget *tree, const QStringList &path)
{
    // Null means the search is still at the top level, where the first segment is looked for; an
    // empty path therefore returns nullptr.
    QTreeWidgetItem *row = nullptr;
    for (const QString &segment : path) {
        QTreeWidgetItem *next = nullptr;
        const int count = row ? row->childCount() : tree->topLevelItemCount();
        for (int i = 0; i < count; ++i) {
            QTreeWidgetItem *c = row ? row->child(i) : tree->topLevelItem(i);
            // The scan goes on after a match, so the last of several rows with equal text wins.
            if (c->text(0) == segment)
                next = c;
        }
        // One missing segment ends the search with nullptr, which the tests use to check that an
        // address has no row.
        if (!next)
            return nullptr;
        row = next;
    }
    return row;
}

// A row's path is normally its address without "/kovra/". The items added here are the special
// ones: a title, a branch, a trailing slash, a prefix outside "/kovra/", a link, and an address
// registered twice.
TEST_F(ControlFormTest, TreeOfAddresses)
{
    const auto none = [](const QVariantList &) {};
    module->addOperatedItem(QStringLiteral("/kovra/named"), {}, none, QString());
    // The title takes the place of the address as the path, so the row is expected at titles/shown
    // and none at named.
    module->setOperatedItemTitle(QStringLiteral("/kovra/named"), QStringLiteral("/kovra/titles/shown"));
    module->addOperatedBranch(QStringLiteral("/kovra/sources/"), [](const QString &, const QVariantList &) {},
                              QString());
    module->addOperatedItem(QStringLiteral("/kovra/folder/"), {}, none, QString());
    module->addOperatedItem(QStringLiteral("/elsewhere/item"), {}, none, QString());
    module->addOperatedItem(QStringLiteral("/kovra"), {}, none, QString());
    module->addOperatedItem(QStringLiteral("/kovra/linked"), {}, none, QString());
    module->setOperatedItemLink(QStringLiteral("/kovra/linked"), QStringLiteral("/kovra/test/plain"));
    // Registers an address that the fixture's module already has, so two equal paths compete for
    // one row.
    OperateModule later(ctx.context());
    later.addOperatedItem(QStringLiteral("/kovra/test/plain"), {OperatedArgInt}, none, QString());
    form->generateTree();
    QTreeWidget *tree = form->tree();

    struct Case
    {
        QStringList path;
        bool present;
        const char *address; // of the item the row shows, or none
    };
    const Case cases[] = {
        {{"titles", "shown"}, true, "/kovra/named"},
        {{"named"}, false, nullptr},
        {{"sources", "..."}, true, "/kovra/sources/"},
        {{"folder"}, true, "/kovra/folder/"},
        {{"elsewhere"}, false, nullptr},
        {{"item"}, false, nullptr},
        {{"linked"}, true, "/kovra/linked"},
    };
    for (const Case &c : cases) {
        QTreeWidgetItem *row = rowAt(tree, c.path);
        EXPECT_EQ(row != nullptr, c.present) << c.path.join('/').toStdString();
        if (!row || !c.address)
            continue;
        // The tree keeps its node pointer in column 1 under DisplayRole; a row that holds none
        // gives nullptr here.
        auto *node = row->data(1, Qt::DisplayRole).value<AddressTreeNode *>();
        ASSERT_TRUE(node && node->operatedItem) << c.path.join('/').toStdString();
        EXPECT_EQ(node->operatedItem->address(), QString::fromLatin1(c.address));
    }
    // The later of two equal paths is shown.
    auto *plain = rowAt(tree, {"test", "plain"})->data(1, Qt::DisplayRole).value<AddressTreeNode *>();
    EXPECT_EQ(plain->module, &later);

    // Branch and link rows have no panels; the link row has its icon.
    tree->setCurrentItem(rowAt(tree, {"sources", "..."}));
    // A branch is shown with "..." after its address, although the address of the item itself ends
    // at the slash.
    EXPECT_EQ(form->findChild<QLineEdit *>(QStringLiteral("lineEditAddress"))->text(),
              QStringLiteral("/kovra/sources/..."));
    EXPECT_TRUE(keyButtons().isEmpty());
    tree->setCurrentItem(rowAt(tree, {"linked"}));
    EXPECT_TRUE(keyButtons().isEmpty());
    EXPECT_FALSE(rowAt(tree, {"linked"})->icon(0).isNull());

    // A rebuild keeps the current and the expanded rows.
    tree->setCurrentItem(rowAt(tree, {"test", "level"}));
    rowAt(tree, {"test"})->setExpanded(true);
    // Selecting a hidden row expanded "sources"; collapsed, it stays so.
    rowAt(tree, {"sources"})->setExpanded(false);
    // The rebuild replaces the rows, so the checks below look them up by path again and do not
    // compare with old pointers.
    form->generateTree();
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->currentItem(), rowAt(tree, {"test", "level"}));
    EXPECT_TRUE(rowAt(tree, {"test"})->isExpanded());
    EXPECT_FALSE(rowAt(tree, {"sources"})->isExpanded());
    EXPECT_NE(keyButton(QStringLiteral("Click to set a key")), nullptr);
}

TEST_F(ControlFormTest, DuplicateKeysRemovedAcrossScopes)
{
    const QString plain = QStringLiteral("/kovra/test/plain");
    const QString other = QStringLiteral("/kovra/test/other");
    keys->addKey({kF5, plain, QVariant(), KeyScopeGlobal});
    keys->addKey({kF5, other, QVariant(), KeyScopeCanvas});
    keys->addKey({kCtrlS, other, QVariant(), KeyScopeGlobal});
    form->generateTree();
    select("/kovra/test/plain");
    // Duplicates are matched by sequence alone: F5 is global on the selected row and canvas on the
    // other, yet the other row loses it. Ctrl+S stays, as the selected row has no such key.
    form->findChild<QAction *>(QStringLiteral("actionUse_assignments_only_here"))->trigger();
    ASSERT_EQ(records("/kovra/test/other").size(), 1);
    EXPECT_EQ(records("/kovra/test/other").first().sequence, kCtrlS);
    EXPECT_EQ(records("/kovra/test/plain").size(), 1);
}

TEST_F(ControlFormTest, ClearingAssignmentsOfARowAndTheWholeMap)
{
    // Puts one key and one MIDI entry on each of two rows, so that clearing one kind or one row
    // can be seen to spare the other. The plain row ends up selected.
    const auto fill = [&] {
        keys->addKey({kF5, QStringLiteral("/kovra/test/plain"), QVariant(), 0});
        keys->addKey({kCtrlS, QStringLiteral("/kovra/test/level"), 3, 0});
        mapMidi("/kovra/test/plain", 7);
        mapMidi("/kovra/test/level", 8);
        form->generateTree();
        select("/kovra/test/plain");
    };
    fill();
    // The last text ends in a space; the comparison is exact in wording and in order.
    const QStringList context{"Expand all", "Collapse all", "Clear Keyboard assignments", "Clear MIDI assignments",
                              "Remove all duplicate Key assignments "};
    QStringList shown;
    for (QAction *a : form->tree()->actions())
        shown << a->text();
    EXPECT_EQ(shown, context);

    // The row's own assignments go, those of other rows stay.
    ASSERT_FALSE(keyIcon("/kovra/test/plain").isNull());
    formAction("actionClear_assignments")->trigger();
    EXPECT_TRUE(records("/kovra/test/plain").isEmpty());
    EXPECT_EQ(records("/kovra/test/level").size(), 1);
    EXPECT_TRUE(keyIcon("/kovra/test/plain").isNull());
    EXPECT_FALSE(keyIcon("/kovra/test/level").isNull());
    // The panel follows the action as well: the F5 button is gone and "Add new" alone is left.
    EXPECT_EQ(keyButtons().size(), 1);
    EXPECT_NE(keyButton(QStringLiteral("Click to set a key")), nullptr);
    EXPECT_EQ(midiCount("/kovra/test/plain"), 1);

    ASSERT_FALSE(midiIcon("/kovra/test/plain").isNull());
    formAction("actionClear_assignments_Midi")->trigger();
    EXPECT_EQ(midiCount("/kovra/test/plain"), 0);
    EXPECT_EQ(midiCount("/kovra/test/level"), 1);
    EXPECT_TRUE(midiIcon("/kovra/test/plain").isNull());
    EXPECT_FALSE(midiIcon("/kovra/test/level").isNull());
    EXPECT_TRUE(midiAddNewShown());

    // On a branch row, or with no row, they do nothing.
    module->addOperatedBranch(QStringLiteral("/kovra/branch/"), [](const QString &, const QVariantList &) {},
                              QString());
    form->generateTree();
    // Without a current row the actions have no address to work on, so the assignments of the
    // level row must survive.
    form->tree()->setCurrentItem(nullptr);
    formAction("actionClear_assignments")->trigger();
    formAction("actionClear_assignments_Midi")->trigger();
    EXPECT_EQ(records("/kovra/test/level").size(), 1);
    EXPECT_EQ(midiCount("/kovra/test/level"), 1);
    // value(0) gives a null pointer if no branch row is found, which the checks after it would
    // then catch.
    form->tree()->setCurrentItem(form->tree()->findItems(QStringLiteral("..."), Qt::MatchExactly | Qt::MatchRecursive).value(0));
    ASSERT_NE(form->currentOperatedItem(), nullptr);
    ASSERT_TRUE(form->currentOperatedItem()->isBranch());
    // Given to the manager directly, since a branch row has no key panel. The record would vanish
    // if the action treated the branch like an ordinary item.
    keys->addKey({kF5, QStringLiteral("/kovra/branch/"), QVariant(), 0});
    formAction("actionClear_assignments")->trigger();
    EXPECT_EQ(records("/kovra/branch/").size(), 1);
    keys->clear();

    // The menu of "Clear map...", in its order, without asking.
    auto *clear = form->findChild<QToolButton *>(QStringLiteral("toolButtonClear"));
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(clear->text(), QStringLiteral("Clear map..."));
    ASSERT_NE(clear->menu(), nullptr);
    const QList<QAction *> menu = clear->menu()->actions();
    ASSERT_EQ(menu.size(), 3);
    EXPECT_EQ(menu[0]->text(), QStringLiteral("Clear MIDI mapping"));
    EXPECT_EQ(menu[1]->text(), QStringLiteral("Clear Keyboard mapping"));
    EXPECT_EQ(menu[2]->text(), QStringLiteral("Clear All"));
    struct Case
    {
        // Index into the menu whose order was checked above.
        int action;
        bool keysLeft;
        bool midiLeft;
    };
    // Entry 0 clears the MIDI map and leaves the keys, entry 1 does the reverse and entry 2 clears
    // both.
    for (const Case &c : {Case{0, true, false}, Case{1, false, true}, Case{2, false, false}}) {
        SCOPED_TRACE(menu[c.action]->text().toStdString());
        fill();
        menu[c.action]->trigger();
        EXPECT_EQ(keys->recordsByAddress().isEmpty(), !c.keysLeft);
        EXPECT_EQ(MidiController::instance()->mapItems().isEmpty(), !c.midiLeft);
        // The tree is rebuilt: the icons follow.
        EXPECT_EQ(keyIcon("/kovra/test/level").isNull(), !c.keysLeft);
        EXPECT_EQ(midiIcon("/kovra/test/level").isNull(), !c.midiLeft);
        // Removes what the case left, so that the next fill() starts from empty maps.
        keys->clear();
        MidiController::instance()->clearMap();
    }
}

TEST_F(ControlFormTest, MidiPanelToggleModeAndTheLimitOfAHundred)
{
    mapMidi("/kovra/test/switch", 1);
    mapMidi("/kovra/test/level", 2);
    form->generateTree();

    // "Toggle mode" is for on/off items only; ticked, "Invert" has no say.
    select("/kovra/test/level");
    EXPECT_EQ(midiCheck(QStringLiteral("Toggle mode")), nullptr);
    select("/kovra/test/switch");
    QCheckBox *toggle = midiCheck(QStringLiteral("Toggle mode"));
    QCheckBox *invert = midiCheck(QStringLiteral("Invert"));
    ASSERT_NE(toggle, nullptr);
    ASSERT_NE(invert, nullptr);
    EXPECT_TRUE(invert->isEnabled());
    // The same Invert widget is looked at before and after the click, so it has to change in
    // place.
    toggle->click();
    EXPECT_FALSE(invert->isEnabled());
    // An item built with the same arguments as in mapMidi() yields the same key, which is how the
    // stored entry is found.
    const quint32 key = MidiMapItem(QStringLiteral("/kovra/test/switch"), 0, 1, 255, false, false).key();
    MidiMapItem stored;
    ASSERT_TRUE(MidiController::instance()->mapItem(key, &stored));
    EXPECT_TRUE(stored.flags & MidiMapItem::FlagToggle);
    // Built again, the panel shows the same.
    select("/kovra/test/level");
    // Going to another row and back builds new widgets, so the pointers taken above are not used
    // again from here on.
    select("/kovra/test/switch");
    ASSERT_NE(midiCheck(QStringLiteral("Invert")), nullptr);
    EXPECT_FALSE(midiCheck(QStringLiteral("Invert"))->isEnabled());
    midiCheck(QStringLiteral("Toggle mode"))->click();
    EXPECT_TRUE(midiCheck(QStringLiteral("Invert"))->isEnabled());
    ASSERT_TRUE(MidiController::instance()->mapItem(key, &stored));
    EXPECT_FALSE(stored.flags & MidiMapItem::FlagToggle);

    // 99 assignments leave "Add new", the hundredth takes it away.
    for (quint8 cc = 10; cc < 108; ++cc)
        mapMidi("/kovra/test/switch", cc);
    form->generateTree();
    // Controllers 10 to 107 are 98 entries; with controller 1 from the start that makes 99, and
    // 108 below is the hundredth.
    ASSERT_EQ(midiCount("/kovra/test/switch"), 99);
    EXPECT_TRUE(midiAddNewShown());
    mapMidi("/kovra/test/switch", 108);
    form->generateTree();
    EXPECT_FALSE(midiAddNewShown());
}

// Widgets of a cleared panel may still signal before they go, and a MIDI
// entry may be gone meanwhile: nothing is stored, nothing comes back.
TEST_F(ControlFormTest, StaleWidgetsAndEntriesGoneMeanwhile)
{
    const QString level = QStringLiteral("/kovra/test/level");
    keys->addKey({kF5, level, 7, 0});
    form->generateTree();
    select("/kovra/test/level");
    const QList<QSpinBox *> boxes = panelWidgets<QSpinBox>();
    ASSERT_EQ(boxes.size(), 2);
    // A QPointer goes null when its object is destroyed. No helper that runs the deferred deletes
    // may be called before the signals below, or there would be no stale box left to test.
    QPointer<QSpinBox> stale = boxes.first();
    select("/kovra/test/plain");
    ASSERT_FALSE(stale.isNull());
    // The box belonged to the F5 record, so a handler still at work would turn 7 into 99.
    // setValue() does not emit editingFinished, which is why that signal is sent by hand.
    stale->setValue(99);
    emit stale->editingFinished();
    ASSERT_EQ(records("/kovra/test/level").size(), 1);
    EXPECT_EQ(records("/kovra/test/level").first().value, QVariant(7));

    mapMidi("/kovra/test/switch", 1);
    select("/kovra/test/switch");
    QCheckBox *invert = midiCheck(QStringLiteral("Invert"));
    ASSERT_NE(invert, nullptr);
    const quint32 key = MidiMapItem(QStringLiteral("/kovra/test/switch"), 0, 1, 255, false, false).key();
    // Taken out of the map behind the panel's back: the Invert box now stands for a key that no
    // longer exists.
    MidiController::instance()->removeMapItem(key);
    // The click must not bring the entry back in order to store the flag; the lookup by key and
    // the count by address both check this.
    invert->click();
    MidiMapItem item;
    EXPECT_FALSE(MidiController::instance()->mapItem(key, &item));
    EXPECT_EQ(midiCount("/kovra/test/switch"), 0);
}

// An address space of thousands of items: the tree holds them all, and
// rebuilding it keeps the current and the expanded rows.
TEST_F(ControlFormTest, ThousandsOfAddresses)
{
    constexpr int kGroups = 50, kItems = 100;
    const auto none = [](const QVariantList &) {};
    for (int g = 0; g < kGroups; ++g)
        for (int i = 0; i < kItems; ++i)
            module->addOperatedItem(QStringLiteral("/kovra/many/g%1/i%2").arg(g).arg(i), {OperatedArgInt}, none,
                                    QString());
    keys->addKey({kF5, QStringLiteral("/kovra/many/g49/i99"), 1, 0});
    // The times are printed and not compared with a limit, so a slow machine does not fail the
    // test.
    QElapsedTimer timer;
    timer.start();
    form->generateTree();
    const qint64 built = timer.elapsed();
    // The expected total is 1 + 50 + 50 * 100 + 5 = 5056.
    int rows = 0;
    // The iterator also visits rows below collapsed parents, so expansion has no part in the
    // count.
    for (QTreeWidgetItemIterator it(form->tree()); *it; ++it)
        ++rows;
    // "many", its groups and their items, besides the four test rows and "test".
    EXPECT_EQ(rows, 1 + kGroups + kGroups * kItems + 5);
    QTreeWidgetItem *last = form->rowForAddress(QStringLiteral("/kovra/many/g49/i99"));
    ASSERT_NE(last, nullptr);
    EXPECT_FALSE(last->icon(1).isNull());
    form->tree()->setCurrentItem(last);
    EXPECT_NE(keyButton(QStringLiteral("F5")), nullptr);
    // With the group open, the rebuild has to restore an expanded parent as well as the current
    // row.
    last->parent()->setExpanded(true);
    timer.restart();
    form->generateTree();
    const qint64 rebuilt = timer.elapsed();
    ASSERT_NE(form->tree()->currentItem(), nullptr);
    // The pointer taken before the rebuild is not used any more; the row is looked up again by its
    // address.
    EXPECT_EQ(form->tree()->currentItem(), form->rowForAddress(QStringLiteral("/kovra/many/g49/i99")));
    EXPECT_TRUE(form->tree()->currentItem()->parent()->isExpanded());
    EXPECT_NE(keyButton(QStringLiteral("F5")), nullptr);
    std::cout << "tree of " << rows << " rows built in " << built << " ms, rebuilt in " << rebuilt << " ms\n";
}

} // namespace
