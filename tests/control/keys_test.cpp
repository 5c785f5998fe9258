// The keyboard map: presses on named windows through the application's
// filter, the fall-back to the main window's handler, and the map bytes.
#include <gtest/gtest.h>
#include <QApplication>
#include <QBuffer>
#include <QDataStream>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStatusTipEvent>
#include <QWindow>
#include <memory>

#include "control/keyscontrolmanager.h"
#include "params/operatemodule.h"
#include "control/operatesystemcontroller.h"
#include "controltestsupport.h"
#include "support/testutil.h"

using controltest::TestContext;
using kovra::test::waitFor;

namespace {

struct Delivery
{
    QString address;
    QVariantList args;
};

struct HandOff
{
    int key;
    int scope;
};

class KeysTest : public ::testing::Test
{
protected:
    // The manager is a singleton installed as a filter on the application, so it sees events
    // before the window they are sent to. Each address listed here gets a recorder, which is how a
    // test learns what was delivered.
    void SetUp() override
    {
        keys = KeysControlManager::instance();
        qApp->installEventFilter(keys);
        module = std::make_unique<OperateModule>(ctx.context());
        for (const char *a : {"/kovra/canvas/zoomin", "/kovra/mixer1/autofade", "/kovra/view/showmode",
                              "/kovra/debugmode", "/kovra/view/pattern", "/kovra/test/three", "/kovra/test/none",
                              "/kovra/test/sentinel"}) {
            const QString address = QString::fromLatin1(a);
            module->addOperatedItem(address, {}, [this, address](const QVariantList &args) {
                delivered.append({address, args});
            }, QString());
        }
        mainWindow = makeWindow("MainWindow");
        // The handler only records the press and returns false. The mode callback reads uiMode at
        // call time, so a test switches mode by setting the member.
        keys->setMainWindow(mainWindow.get(), [this](QKeyEvent *e, int scope) {
            handOffs.append({e->key(), scope});
            return false;
        }, [this] { return uiMode; });
        keys->loadMap(keys->factoryMap(), 0x20301);
    }
    // The manager outlives the fixture and holds lambdas that capture this, so they are dropped
    // before the members go.
    void TearDown() override
    {
        keys->setMainWindow(nullptr, {}, {});
        keys->clear();
        qApp->removeEventFilter(keys);
    }
    static std::unique_ptr<QWidget> makeWindow(const char *name)
    {
        auto w = std::make_unique<QWidget>();
        w->setObjectName(QString::fromLatin1(name));
        w->resize(200, 100);
        w->show();
        return w;
    }
    // Every delivery made until now has run once the sentinel has.
    QList<Delivery> settle()
    {
        // The sentinel goes through the controller rather than the key map, so this also works
        // with no main window set or an empty map.
        OperateSystemController::instance()->execute(QStringLiteral("/kovra/test/sentinel"), {});
        EXPECT_TRUE(waitFor([&] { return !delivered.isEmpty() && delivered.last().address.endsWith("sentinel"); }));
        QList<Delivery> out = delivered;
        if (!out.isEmpty())
            out.removeLast();
        delivered.clear();
        return out;
    }

    TestContext ctx;
    KeysControlManager *keys = nullptr;
    std::unique_ptr<OperateModule> module;
    std::unique_ptr<QWidget> mainWindow;
    int uiMode = 1;
    QList<Delivery> delivered;
    QList<HandOff> handOffs;
};

} // namespace

TEST_F(KeysTest, PressesReachTheirAddressesByWindowScope)
{
    auto pixel = makeWindow("PixelMappingForm");
    auto qml = makeWindow("QMLEditorWindow");
    auto dialog = makeWindow("SomeDialog");
    // A bare QWindow keeps its own object name, whereas the window behind a widget gets "Window"
    // added to the widget's name, as the assertion on MainWindowWindow shows.
    QWindow screen;
    screen.setObjectName(QStringLiteral("ScreenWindow"));
    keys->addKey({QKeySequence(Qt::Key_F3), QStringLiteral("/kovra/test/three"), QVariant(3), 0});
    keys->addKey({QKeySequence(Qt::Key_F4), QStringLiteral("/kovra/test/none"), QVariant(), 0});
    // One key bound to one address twice, in two scopes that both apply.
    keys->addKey({QKeySequence(Qt::Key_F6), QStringLiteral("/kovra/test/three"), QVariant(6), KeyScopeGlobal});
    keys->addKey({QKeySequence(Qt::Key_F6), QStringLiteral("/kovra/test/three"), QVariant(6), KeyScopeCanvas});
    // An address no module registers.
    keys->addKey({QKeySequence(Qt::Key_F7), QStringLiteral("/kovra/test/unregistered"), QVariant(), 0});
    // Presses go to the window itself, as the platform delivers them, since a press sent straight
    // to a widget matches no record of scope 0..5.
    const auto windowOf = [&](const QString &which) -> QObject * {
        if (which == "main")
            return mainWindow->windowHandle();
        if (which == "screen")
            return &screen;
        if (which == "pixel")
            return pixel->windowHandle();
        if (which == "qml")
            return qml->windowHandle();
        return dialog->windowHandle();
    };
    ASSERT_EQ(mainWindow->windowHandle()->objectName(), "MainWindowWindow");

    // Scope decides where a factory key works. Zoom has scope 1 and needs mode 1, autofade has
    // scope 2 and needs mode 0, showmode has scope 3 and works in both modes but not in the pixel
    // form, and debugmode has scope 0 and works in the windows tried here except the dialog.
    struct Case
    {
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        int uiMode;
        QString window;
        QString address; // empty: nothing delivered
        QVariantList args;
    };
    // A record without a value still delivers one argument, an invalid QVariant, and not an empty
    // list.
    const QVariantList none{QVariant()};
    // The plus record is stored as 0x2B without modifiers, yet has to match a press that carries
    // Shift. Debugmode is stored as 0x6000044, which is Ctrl, Shift and D, so there Shift is part
    // of the record.
    const Case cases[] = {
        {Qt::Key_Plus, Qt::ShiftModifier, "+", 1, "main", "/kovra/canvas/zoomin", none},
        {Qt::Key_Equal, Qt::NoModifier, "=", 1, "main", "/kovra/canvas/zoomin", none},
        {Qt::Key_Plus, Qt::ShiftModifier, "+", 0, "main", "", {}},
        {Qt::Key_Equal, Qt::NoModifier, "=", 0, "main", "", {}},
        {Qt::Key_Equal, Qt::NoModifier, "=", 1, "screen", "/kovra/canvas/zoomin", none},
        {Qt::Key_Space, Qt::NoModifier, " ", 0, "main", "/kovra/mixer1/autofade", none},
        {Qt::Key_Space, Qt::NoModifier, " ", 1, "main", "", {}},
        {Qt::Key_Space, Qt::NoModifier, " ", 0, "screen", "/kovra/mixer1/autofade", none},
        {Qt::Key_B, Qt::ControlModifier, "\x02", 1, "main", "/kovra/view/showmode", none},
        {Qt::Key_B, Qt::ControlModifier, "\x02", 0, "main", "/kovra/view/showmode", none},
        {Qt::Key_B, Qt::ControlModifier, "\x02", 1, "pixel", "", {}},
        {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, "\x04", 1, "main", "/kovra/debugmode", none},
        {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, "\x04", 0, "screen", "/kovra/debugmode", none},
        {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, "\x04", 1, "pixel", "/kovra/debugmode", none},
        {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, "\x04", 1, "qml", "/kovra/debugmode", none},
        {Qt::Key_D, Qt::ControlModifier | Qt::ShiftModifier, "\x04", 1, "dialog", "", {}},
        {Qt::Key_G, Qt::NoModifier, "g", 1, "dialog", "", {}},
        {Qt::Key_Shift, Qt::ShiftModifier, "", 1, "main", "", {}},
        {Qt::Key_Control, Qt::ControlModifier, "", 1, "main", "", {}},
        {Qt::Key_3, Qt::ControlModifier, "3", 1, "main", "/kovra/view/pattern", {QVariant(3)}},
        {Qt::Key_F3, Qt::NoModifier, "", 2, "pixel", "/kovra/test/three", {QVariant(3)}},
        {Qt::Key_F4, Qt::NoModifier, "", 2, "qml", "/kovra/test/none", none},
        {Qt::Key_F6, Qt::NoModifier, "", 1, "main", "/kovra/test/three", {QVariant(6)}},
        {Qt::Key_F7, Qt::NoModifier, "", 1, "main", "", {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("key %1 mods %2 mode %3 in %4")
                         .arg(c.key, 0, 16).arg(int(c.modifiers), 0, 16).arg(c.uiMode).arg(c.window)
                         .toStdString());
        uiMode = c.uiMode;
        handOffs.clear();
        QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.text);
        QCoreApplication::sendEvent(windowOf(c.window), &press);
        const QList<Delivery> got = settle();
        if (c.address.isEmpty()) {
            EXPECT_TRUE(got.isEmpty()) << got.value(0).address.toStdString();
            // What the map leaves goes on to the main window's handler.
            ASSERT_FALSE(handOffs.isEmpty());
            // Only the first hand-off is compared, because the handler returns false and the
            // unclaimed press may travel on and be offered again.
            EXPECT_EQ(handOffs.first().key, c.key);
        } else {
            // Exactly one, so F6 with its two matching records for one address must be delivered
            // once and not once per record.
            ASSERT_EQ(got.size(), 1);
            EXPECT_EQ(got[0].address, c.address);
            ASSERT_EQ(got[0].args.size(), c.args.size());
            for (int i = 0; i < c.args.size(); ++i) {
                // Validity is compared separately so that an argument that should carry no value
                // cannot pass as some default one.
                EXPECT_EQ(got[0].args[i].isValid(), c.args[i].isValid());
                EXPECT_EQ(got[0].args[i], c.args[i]);
            }
            EXPECT_TRUE(press.isAccepted());
            EXPECT_TRUE(handOffs.isEmpty());
        }
    }
}

TEST_F(KeysTest, RepeatsDeliverEachTimeAndReleasesNothing)
{
    QWindow *main = mainWindow->windowHandle();
    // The second and third press carry the auto-repeat flag and count like the first, so three
    // presses give three deliveries; the release that follows adds none.
    for (int i = 0; i < 3; ++i) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Equal, Qt::NoModifier, "=", i > 0);
        QCoreApplication::sendEvent(main, &press);
    }
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Equal, Qt::NoModifier, "=");
    QCoreApplication::sendEvent(main, &release);
    EXPECT_EQ(settle().size(), 3);
}

TEST_F(KeysTest, FocusedWidgetsThatKeepTheirKeys)
{
    // Straight to a widget: no record of scope 0..5 applies there, so the
    // press goes to the main window's handler unless the widget keeps it.
    QLineEdit edit(mainWindow.get());
    // These widgets are children of the main window but live on the stack: they are destroyed when
    // the test ends, before the window, so the window does not delete them again.
    QLabel label(mainWindow.get());
    QLabel priority(mainWindow.get());
    priority.setProperty("HIGH_PRIORITY_KEY", true);
    // The text field keeps its key because of what it is. The third widget differs from the second
    // only by HIGH_PRIORITY_KEY, so the property alone makes it keep the press.
    struct Case
    {
        QWidget *widget;
        bool handedOff;
    } cases[] = {{&edit, false}, {&label, true}, {&priority, false}};
    for (const Case &c : cases) {
        handOffs.clear();
        // At the widget itself: unaccepted, Qt offers it to the parents next.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
        EXPECT_FALSE(keys->eventFilter(c.widget, &press));
        EXPECT_EQ(!handOffs.isEmpty(), c.handedOff) << c.widget->metaObject()->className();
        if (!handOffs.isEmpty())
            EXPECT_EQ(handOffs[0].scope, 1000);
    }
    // A mapped key beats a menu shortcut at the window, not at a text field.
    QKeyEvent atWindow(QEvent::ShortcutOverride, Qt::Key_G, Qt::NoModifier, "g");
    // Events start out accepted, so the flag is cleared first; otherwise the check below would
    // pass even if the filter did nothing.
    atWindow.ignore();
    QCoreApplication::sendEvent(mainWindow->windowHandle(), &atWindow);
    EXPECT_TRUE(atWindow.isAccepted());
    QKeyEvent atEdit(QEvent::ShortcutOverride, Qt::Key_G, Qt::NoModifier, "g");
    atEdit.ignore();
    // The filter is called directly because a QLineEdit itself accepts ShortcutOverride for a
    // printable key, which would hide what the filter decided.
    keys->eventFilter(&edit, &atEdit);
    EXPECT_FALSE(atEdit.isAccepted());
}

TEST_F(KeysTest, NothingPassesWithoutMainWindowOrWhileCapturing)
{
    QWindow *main = mainWindow->windowHandle();
    const auto press = [&] {
        QKeyEvent e(QEvent::KeyPress, Qt::Key_Equal, Qt::NoModifier, "=");
        return keys->eventFilter(main, &e);
    };
    // In mode 1 this key would deliver zoomin, so the empty settle() at the end shows that neither
    // press was mapped. Capturing is switched off before the second press to leave the missing
    // main window as its only cause.
    keys->setCapturing(true);
    EXPECT_FALSE(press());
    keys->setCapturing(false);
    keys->setMainWindow(nullptr, {}, {});
    EXPECT_FALSE(press());
    EXPECT_TRUE(settle().isEmpty());
}

TEST_F(KeysTest, StatusTipsGoToTheMainWindowExceptThePixelForms)
{
    struct TipWindow : QWidget
    {
        QStringList tips;
        bool event(QEvent *e) override
        {
            if (e->type() == QEvent::StatusTip)
                tips << static_cast<QStatusTipEvent *>(e)->tip();
            return QWidget::event(e);
        }
    };
    auto *tipMain = new TipWindow;
    tipMain->setObjectName("MainWindow");
    std::unique_ptr<QWidget> owner(tipMain);
    keys->setMainWindow(tipMain, {}, {});
    auto dialog = makeWindow("SomeDialog");
    QLabel inDialog(dialog.get());
    auto pixel = std::make_unique<TipWindow>();
    pixel->setObjectName("PixelMappingForm");
    QLabel inPixel(pixel.get());

    // Both tips start at a child label. The dialog's must be redirected to the main window, while
    // the pixel form's stays on Qt's usual way up to its own window; the exact lists also rule out
    // a second copy.
    QStatusTipEvent fromDialog(QStringLiteral("dialog tip"));
    QCoreApplication::sendEvent(&inDialog, &fromDialog);
    QStatusTipEvent fromPixel(QStringLiteral("pixel tip"));
    QCoreApplication::sendEvent(&inPixel, &fromPixel);
    EXPECT_EQ(tipMain->tips, QStringList{"dialog tip"});
    EXPECT_EQ(pixel->tips, QStringList{"pixel tip"});
}

// --- map bytes -------------------------------------------------------------

TEST(KeyMapBytes, FactoryMapHoldsTheTableInOrder)
{
    const QByteArray bytes = KeysControlManager::instance()->factoryMap();
    ASSERT_GE(bytes.size(), 4);
    // The map begins with its record count as four big-endian bytes, and 0x34 is the 52 that
    // readMap returns.
    EXPECT_EQ(bytes.left(4), QByteArray::fromHex("00000034"));
    QList<KeyMapRecord> records;
    ASSERT_TRUE(KeysControlManager::readMap(bytes, &records));
    ASSERT_EQ(records.size(), 52);
    QSet<QString> addresses;
    for (const KeyMapRecord &r : records)
        addresses.insert(r.address);
    EXPECT_EQ(addresses.size(), 44);
    // Codes are a Qt key joined with its modifier bits: 0x4000042 is Ctrl, 0x4000000, plus B,
    // 0x42. A value of -1 stands for none since 0 is a real value, as row 34 shows.
    struct Row
    {
        int index;
        int code;
        const char *address;
        int scope;
        int value; // -1: invalid
    } rows[] = {
        {0, 0x20, "/kovra/mixer1/autofade", 2, -1},
        {7, 0x1000005, "/kovra/mixer1/nextdeck/toggle", 2, -1},
        {8, 0x1000004, "/kovra/mixer1/nextdeck/toggle", 2, -1},
        {19, 0x30, "/kovra/project/element10/select", 1, -1},
        {21, 0x27, "/kovra/project/elementcurrent/hide", 1, -1},
        {25, 0x2B, "/kovra/canvas/zoomin", 1, -1},
        {26, 0x3D, "/kovra/canvas/zoomin", 1, -1},
        {33, 0x4000042, "/kovra/view/showmode", 3, -1},
        {34, 0x4000030, "/kovra/view/pattern", 1, 0},
        {38, 0x4000034, "/kovra/view/pattern", 1, 4},
        {40, 0x3000002, "/kovra/project/selectprevious", 1, -1},
        {42, 0x600005A, "/kovra/project/redo", 1, -1},
        {47, 0x6000044, "/kovra/debugmode", 0, -1},
        {48, 0x9000004, "/kovra/media/startall", 3, -1},
        {51, 0x5000005, "/kovra/media/stopall", 3, -1},
    };
    for (const Row &row : rows) {
        const KeyMapRecord &r = records[row.index];
        SCOPED_TRACE(row.index);
        EXPECT_EQ(r.sequence.count(), 1);
        EXPECT_EQ(r.sequence[0], row.code);
        EXPECT_EQ(r.address, row.address);
        EXPECT_EQ(r.scope, row.scope);
        EXPECT_EQ(r.value, row.value < 0 ? QVariant() : QVariant(row.value));
    }
    int withValue = 0;
    for (const KeyMapRecord &r : records)
        withValue += r.value.isValid();
    EXPECT_EQ(withValue, 5);

    // An independent reader of Qt's stream forms sees the same records.
    QProcess python;
    python.start(QStringLiteral("python3"), {QStringLiteral(KOVRA_KEYMAP_READER)});
    ASSERT_TRUE(python.waitForStarted());
    python.write(bytes);
    // Closing the input gives the script its end of file; without it a reader that waits for one
    // would run until waitForFinished times out.
    python.closeWriteChannel();
    ASSERT_TRUE(python.waitForFinished());
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QStringList lines = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 52);
    for (int i = 0; i < 52; ++i) {
        const KeyMapRecord &r = records[i];
        const QString value = r.value.isValid() ? QString::number(r.value.toInt()) : QStringLiteral("none");
        // The code is printed in hex without a prefix, so record 33 reads "4000042
        // /kovra/view/showmode 3 none".
        EXPECT_EQ(lines[i], QStringLiteral("%1 %2 %3 %4").arg(r.sequence[0], 0, 16).arg(r.address).arg(r.scope).arg(value));
    }
}

TEST(KeyMapBytes, SaveThenLoadKeepsEachAddressInOrder)
{
    KeysControlManager *keys = KeysControlManager::instance();
    keys->loadMap(keys->factoryMap(), 0x20301);
    // Both new records share a key and an address and differ only in value and scope, so neither
    // may replace the other and their order must survive: 5 from the factory plus 2 gives 7.
    keys->addKey({QKeySequence(Qt::Key_F9), QStringLiteral("/kovra/view/pattern"), QVariant(QStringLiteral("x")), 5});
    keys->addKey({QKeySequence(Qt::Key_F9), QStringLiteral("/kovra/view/pattern"), QVariant(), 4});
    const auto before = keys->recordsByAddress();
    keys->loadMap(keys->saveMap(), 0x20301);
    EXPECT_EQ(keys->recordsByAddress(), before);
    EXPECT_EQ(keys->recordsByAddress().value("/kovra/view/pattern").size(), 7);
    keys->clear();
}

TEST(KeyMapBytes, DamagedBytesGiveAnEmptyMap)
{
    KeysControlManager *keys = KeysControlManager::instance();
    const QByteArray factory = keys->factoryMap();
    QByteArray huge = factory;
    // Claims 0x80000000 records over an intact body, a count with its top bit set that is negative
    // as a signed int.
    huge.replace(0, 4, QByteArray::fromHex("80000000"));
    for (const QByteArray &bytes : {factory.left(factory.size() - 3), factory.left(2), huge, QByteArray()}) {
        // A good map is loaded before each damaged one, so the emptiness that follows shows that
        // the failed load dropped the old records and the key index rather than keeping them.
        keys->loadMap(factory, 0x20301);
        ASSERT_FALSE(keys->recordsByAddress().isEmpty());
        keys->loadMap(bytes, 0x20301);
        EXPECT_TRUE(keys->recordsByAddress().isEmpty()) << bytes.size();
        EXPECT_TRUE(keys->keyIndex().isEmpty());
    }
}

// Each edit has to keep two views in step: the records listed by address and the addresses looked
// up by key.
TEST(KeyMapEdits, RemoveReplaceAndClearAddress)
{
    KeysControlManager *keys = KeysControlManager::instance();
    keys->clear();
    const KeyMapRecord a{QKeySequence(Qt::Key_A), "/kovra/x", QVariant(), 1};
    const KeyMapRecord b{QKeySequence(Qt::Key_B), "/kovra/x", QVariant(1), 2};
    const KeyMapRecord c{QKeySequence(Qt::Key_C), "/kovra/y", QVariant(), 0};
    keys->addKey(a);
    keys->addKey(b);
    keys->addKey(c);
    // Matches a in key, address and value but has scope 2 instead of 1, so it is a different
    // record and nothing is removed.
    keys->removeKey({QKeySequence(Qt::Key_A), "/kovra/x", QVariant(), 2}); // not in the list
    EXPECT_EQ(keys->recordsByAddress().value("/kovra/x").size(), 2);
    const KeyMapRecord a2{QKeySequence(Qt::Key_D), "/kovra/x", QVariant(7), 3};
    // The replacement takes the old record's place, so the list reads a2, b and not b, a2, and key
    // A leaves the index.
    keys->replaceKey(a, a2);
    EXPECT_EQ(keys->recordsByAddress().value("/kovra/x"), (QList<KeyMapRecord>{a2, b}));
    EXPECT_FALSE(keys->keyIndex().contains(QKeySequence(Qt::Key_A)));
    EXPECT_EQ(keys->keyIndex().values(QKeySequence(Qt::Key_D)), QStringList{"/kovra/x"});
    keys->removeKey(a2);
    keys->removeKey(b);
    // An address leaves the map with its last record, rather than staying with an empty list.
    EXPECT_FALSE(keys->recordsByAddress().contains("/kovra/x"));
    EXPECT_FALSE(keys->keyIndex().contains(QKeySequence(Qt::Key_B)));
    keys->clearAddress("/kovra/y");
    EXPECT_TRUE(keys->recordsByAddress().isEmpty());
    EXPECT_TRUE(keys->keyIndex().isEmpty());
}
