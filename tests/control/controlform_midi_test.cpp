// MIDI learn in the control mapping dialog, from a python3-rtmidi peer on a
// JACK server of the test's own.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>

#include "control/midicontroller.h"
#include "params/operatemodule.h"
#include "control/operatesystemcontroller.h"
#include "control/ui/operatesystemform.h"
#include "controltestsupport.h"
#include "params/widgets/buttonwidget.h"
#include "support/midipeer.h"

using controltest::TestContext;
using kovra::test::JackServer;
using kovra::test::MidiPeer;
using kovra::test::waitFor;

namespace {

// Drives the MIDI panel of the control dialog end to end: messages go from a peer through JACK to
// the MidiController singleton, which either finishes a pending learn or delivers a value to an
// item of the test's own module. The test presses the dialog's buttons, then compares the
// controller's map, the row icons and the widgets of the panel. The suite shares one server, while
// the controller's settings are emptied before and after each test because the controller outlives
// the fixture. An input has to be switched on before a learn can start.
class ControlFormMidi : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        jack = new JackServer;
        ASSERT_TRUE(jack->start());
    }
    static void TearDownTestSuite()
    {
        // The controller is shut down while the server still exists; the server is deleted after
        // that.
        MidiController::shutdown();
        delete jack;
        jack = nullptr;
    }
    void SetUp() override
    {
        midi = MidiController::instance();
        midi->restoreSettings(MidiSettingsKeeper::emptySettings(), 0);
        module = std::make_unique<OperateModule>(ctx.context());
        // Both pairs come out as pair<const char *, int>, which the braced list needs, since its
        // elements must share one type.
        for (auto [address, kind] : {std::pair{"/kovra/t/level", int(OperatedArgInt)},
                                     std::pair{"/kovra/t/text", int(OperatedArgText)}}) {
            const QString a = QString::fromLatin1(address);
            // The handler records each delivery with its item's address, so a test can tell which
            // item a message reached.
            module->addOperatedItem(a, {kind}, [this, a](const QVariantList &args) {
                delivered.append({a, args.value(0)});
            }, QString());
        }
        form = std::make_unique<OperateSystemForm>(ctx.context());
        form->show();
    }
    void TearDown() override
    {
        // The dialog goes first, so the settings are emptied with no form left to show them.
        form.reset();
        midi->restoreSettings(MidiSettingsKeeper::emptySettings(), 0);
    }
    void select(const char *address)
    {
        // A missing row ends just this helper, since ASSERT_NE returns from the function it stands
        // in; the calling test goes on with the old current row.
        QTreeWidgetItem *row = form->rowForAddress(QString::fromLatin1(address));
        ASSERT_NE(row, nullptr);
        form->tree()->setCurrentItem(row);
    }
    template <class W>
    QList<W *> midiWidgets() const
    {
        // Widgets of a replaced panel wait for deferred deletion, which a test body does not reach
        // by itself. Running those events here destroys them, so pointers kept from an earlier
        // call may dangle once a panel has been rebuilt.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QList<W *> out;
        std::function<void(QLayout *)> walk = [&](QLayout *layout) {
            for (int i = 0; i < layout->count(); ++i) {
                QLayoutItem *entry = layout->itemAt(i);
                // The item of a widget of another type has no layout(), so it is passed over and
                // its children are not searched. Nested layouts are walked in place, which keeps
                // the layout order.
                if (auto *w = qobject_cast<W *>(entry->widget()))
                    out << w;
                else if (entry->layout())
                    walk(entry->layout());
            }
        };
        walk(form->findChild<QLayout *>(QStringLiteral("verticalLayout_midiMap")));
        return out;
    }
    ButtonWidget *button(const QString &caption) const
    {
        for (ButtonWidget *b : midiWidgets<ButtonWidget>())
            if (b->text() == caption)
                return b;
        return nullptr;
    }
    QCheckBox *check(const QString &text) const
    {
        for (QCheckBox *c : midiWidgets<QCheckBox>())
            if (c->text() == text)
                return c;
        return nullptr;
    }
    // Switches the input of this port name on through the Settings page.
    bool tickInput(const QString &name)
    {
        auto *list = form->findChild<QListWidget *>(QStringLiteral("listWidgetMIDIInput"));
        auto *refresh = form->findChild<QPushButton *>(QStringLiteral("pushButtonMidiRefresh"));
        QListWidgetItem *row = nullptr;
        // The peer's port may take a while to be listed, so the refresh button is pressed until it
        // is; the row is looked up anew after every press.
        waitFor([&] {
            refresh->click();
            const auto found = list->findItems(name, Qt::MatchExactly);
            row = found.isEmpty() ? nullptr : found.first();
            return row != nullptr;
        }, 20000);
        if (!row)
            return false;
        row->setCheckState(Qt::Checked);
        // setCheckState() does not emit itemClicked, so the signal that a user's click would give
        // is sent by hand.
        emit list->itemClicked(row);
        return midi->hasOpenInput();
    }
    // Learns from one message sent by the peer; the new item's key.
    bool learn(MidiPeer &peer, const QString &caption, const char *hex, const char *address)
    {
        ButtonWidget *learnButton = button(caption);
        if (!learnButton)
            return false;
        QTest::mouseClick(learnButton, Qt::LeftButton);
        // This has to hold before anything is sent: with no learn pending the target is already
        // empty, and the wait below could take that for success.
        if (midi->learnTarget() != QString::fromLatin1(address))
            return false;
        // An empty target marks the end of the learn. True says no more than that; what was stored
        // is for the caller to check in the map.
        return peer.sendUntil(0, hex, [&] { return midi->learnTarget().isEmpty(); });
    }

    struct Delivery
    {
        QString address;
        QVariant value;
    };
    static JackServer *jack;
    TestContext ctx;
    MidiController *midi = nullptr;
    std::unique_ptr<OperateModule> module;
    std::unique_ptr<OperateSystemForm> form;
    QList<Delivery> delivered;
};

JackServer *ControlFormMidi::jack = nullptr;

} // namespace

// The steps build on each other, each starting from the map the one before left: refusal without
// an input, first learn, options, delivery, relearn, a text item, removal, and a learn finished
// while another row is current.
TEST_F(ControlFormMidi, LearnOptionsAndRelearn)
{
    MidiPeer peer(KOVRA_MIDI_PEER);
    ASSERT_TRUE(peer.start({"form"}));
    select("/kovra/t/level");

    // Every input off: the information box, no learn.
    QStringList boxes;
    // The information box is modal, so the click below does not return until the box is closed.
    // The timer fires meanwhile, notes title and text and accepts the box; without it the test
    // would wait forever.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
            boxes << box->windowTitle() + ": " + box->text();
            box->accept();
        }
    });
    poll.start(20);
    QTest::mouseClick(button(QStringLiteral("Click to midi learn")), Qt::LeftButton);
    poll.stop();
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes.first(), QStringLiteral("Information: The project does not have any activated MIDI input "
                                            "device. You can enable device on 'Settings' tab."));
    EXPECT_TRUE(midi->learnTarget().isEmpty());

    ASSERT_TRUE(tickInput(peer.portName(0)));

    // A kind-0 item learns with Normalize off; ticking it shows the range.
    ASSERT_TRUE(learn(peer, QStringLiteral("Click to midi learn"), "b10740", "/kovra/t/level"));
    // Learned from b1 07 40, a MIDI control change: b1 for the second channel, 07 for the
    // controller and 40 for the value 64.
    QList<MidiMapItem> items = midi->mapItemsForTarget(QStringLiteral("/kovra/t/level"));
    ASSERT_EQ(items.size(), 1);
    // FlagRaw is the reverse of the Normalize box: set while the box is unticked and no range is
    // shown, cleared once it is ticked.
    EXPECT_TRUE(items.first().flags & MidiMapItem::FlagRaw);
    EXPECT_FALSE(form->rowForAddress(QStringLiteral("/kovra/t/level"))->icon(2).isNull());
    ASSERT_NE(check(QStringLiteral("Normalize")), nullptr);
    EXPECT_FALSE(check(QStringLiteral("Normalize"))->isChecked());
    EXPECT_TRUE(midiWidgets<QDoubleSpinBox>().isEmpty());
    check(QStringLiteral("Normalize"))->click();
    QList<QDoubleSpinBox *> range = midiWidgets<QDoubleSpinBox>();
    ASSERT_EQ(range.size(), 2);
    EXPECT_EQ(range.at(0)->value(), 0.0);
    EXPECT_EQ(range.at(1)->value(), 1.0);
    range.at(1)->setValue(10.0);
    // setValue() does not emit editingFinished, the signal with which an edit by hand ends.
    emit range.at(1)->editingFinished();
    check(QStringLiteral("Invert"))->click();

    // The learned control drives the item.
    ASSERT_TRUE(peer.sendUntil(0, "b1077f", [&] { return !delivered.isEmpty(); }));
    EXPECT_EQ(delivered.first().address, QStringLiteral("/kovra/t/level"));
    delivered.clear();

    // A new message for the assignment takes its flags and range along.
    const QString label = midi->mapItemsForTarget(QStringLiteral("/kovra/t/level")).first().label;
    ASSERT_TRUE(learn(peer, label, "b10840", "/kovra/t/level"));
    items = midi->mapItemsForTarget(QStringLiteral("/kovra/t/level"));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().controller, 8);
    EXPECT_TRUE(items.first().flags & MidiMapItem::FlagInvert);
    EXPECT_FALSE(items.first().flags & MidiMapItem::FlagRaw);
    EXPECT_EQ(items.first().max, 10.0);
    ASSERT_NE(check(QStringLiteral("Invert")), nullptr);
    EXPECT_TRUE(check(QStringLiteral("Invert"))->isChecked());

    // A text item gets the fixed text.
    select("/kovra/t/text");
    ASSERT_TRUE(learn(peer, QStringLiteral("Click to midi learn"), "b10940", "/kovra/t/text"));
    items = midi->mapItemsForTarget(QStringLiteral("/kovra/t/text"));
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().fixedValue, QVariant(QStringLiteral("Text")));
    const QList<QLineEdit *> texts = midiWidgets<QLineEdit>();
    ASSERT_EQ(texts.size(), 1);
    EXPECT_EQ(texts.first()->text(), QStringLiteral("Text"));

    // Removing the last assignment clears the row's icon.
    for (ButtonWidget *b : midiWidgets<ButtonWidget>())
        if (b->text().isEmpty()) {
            // The remove button is the one without a caption. The loop stops after one press, as
            // the click may replace the panel whose buttons the list holds.
            QTest::mouseClick(b, Qt::LeftButton);
            break;
        }
    EXPECT_TRUE(midi->mapItemsForTarget(QStringLiteral("/kovra/t/text")).isEmpty());
    EXPECT_TRUE(form->rowForAddress(QStringLiteral("/kovra/t/text"))->icon(2).isNull());

    // A learn completes for its own item, whatever row is current by then.
    QTest::mouseClick(button(QStringLiteral("Click to midi learn")), Qt::LeftButton);
    ASSERT_EQ(midi->learnTarget(), QStringLiteral("/kovra/t/text"));
    select("/kovra/t/level");
    ASSERT_TRUE(peer.sendUntil(0, "b10a40", [&] { return midi->learnTarget().isEmpty(); }));
    items = midi->mapItemsForTarget(QStringLiteral("/kovra/t/text"));
    ASSERT_EQ(items.size(), 1);
    // Byte 0a is controller 10. The item lands on the text address although the level row was
    // current when the message came.
    EXPECT_EQ(items.first().controller, 10);
    EXPECT_EQ(items.first().fixedValue, QVariant(QStringLiteral("Text")));
    EXPECT_FALSE(form->rowForAddress(QStringLiteral("/kovra/t/text"))->icon(2).isNull());
    // Still the one relearned item: nothing was added to the row that was current.
    EXPECT_EQ(midi->mapItemsForTarget(QStringLiteral("/kovra/t/level")).size(), 1);
}
