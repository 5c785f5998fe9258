// MIDI: the byte parser and message texts, the value rules of mapped items,
// and the controller with a JACK server and a python3-rtmidi peer.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDataStream>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>
#include <memory>

#include "control/midicontroller.h"
#include "control/midimessage.h"
#include "params/operatemodule.h"
#include "control/operatesystemcontroller.h"
#include "controltestsupport.h"
#include "osctestsupport.h"
#include "support/midipeer.h"
#include "support/testutil.h"

using controltest::TestContext;
using osctest::LogCapture;
using kovra::test::JackServer;
using kovra::test::MidiPeer;
using kovra::test::waitFor;

namespace {

QByteArray bytesOf(const MIDIMessage &m)
{
    if (m.status == 0xF0)
        return QByteArray::fromHex("f0");
    int length = MIDIMessage::lengthOf(m.status);
    if (length == 255 || length == 0)
        length = 1;
    QByteArray out;
    out.append(char(m.status));
    if (length > 1)
        out.append(char(m.data1));
    if (length > 2)
        out.append(char(m.data2));
    return out;
}

QList<MIDIMessage> parseAll(const QByteArray &bytes)
{
    MIDIParser parser;
    QList<MIDIMessage> out;
    MIDIMessage m;
    for (char b : bytes)
        if (parser.parse(quint8(b), m))
            out.append(m);
    return out;
}

QString text(const MIDIMessage &m)
{
    char buffer[MIDIMessage::kTextLength + 1];
    return QString::fromLatin1(m.toText(buffer));
}

// mido's view of each stream: one line of message bytes per stream.
QStringList oracle(const QStringList &streams)
{
    QProcess p;
    p.start("/usr/bin/python3", QStringList{KOVRA_MIDI_ORACLE} + streams);
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return {};
    QStringList lines = QString::fromLatin1(p.readAllStandardOutput()).split('\n');
    lines.removeLast();
    return lines;
}

} // namespace

// The parser and the texts; mido agrees on every stream whose messages carry
// their own status (its 1.2 parser has no running status and drops a message
// a real-time byte interrupts, so those rows are checked against the table).
TEST(MidiParse, StreamsGiveTheirMessagesAndTexts)
{
    struct Case
    {
        const char *name;
        const char *stream;
        QStringList messages; // hex bytes of each
        QStringList texts;    // trimmed; empty: not checked
        bool mido;
    };
    const Case cases[] = {
        {"note on", "903c64", {"903c64"}, {"Ch  1  NOTE ON     Note  60  Vel  100"}, true},
        {"running status, velocity 0", "903c643c00", {"903c64", "903c00"},
         {"Ch  1  NOTE ON     Note  60  Vel  100", "Ch  1  NOTE OFF    Note  60"}, false},
        {"note off", "813c40", {"813c40"}, {"Ch  2  NOTE OFF    Note  60  Vel   64"}, true},
        {"clock inside a control change", "b007f840", {"f8", "b00740"},
         {"SYSTEM      CLOCK", "Ch  1  CTRL CHANGE Ctrl   7  Val   64"}, false},
        {"system exclusive", "f0010203f7", {"f0"}, {"SYSTEM      SYSEX"}, true},
        {"lone end of exclusive", "f7", {}, {}, true},
        {"data first", "3c40", {}, {}, true},
        {"data after f4", "f43c40", {}, {}, false},
        {"data after fd", "fd3c40", {}, {}, false},
        {"bender -8192", "e00000", {"e00000"}, {"Ch  1  BENDER      Val -8192"}, true},
        {"bender 0", "e00040", {"e00040"}, {"Ch  1  BENDER      Val     0"}, true},
        {"bender 8191", "e07f7f", {"e07f7f"}, {"Ch  1  BENDER      Val  8191"}, true},
        {"controller 121", "b17900", {"b17900"}, {"Ch  2  CTRL CHANGE Ctrl 121  Val    0"}, true},
        {"controller 122", "b27a7f", {"b27a7f"}, {"Ch  3  All Notes Off  (ctrl=122)"}, true},
        {"all notes off", "b27b00", {"b27b00"}, {"Ch  3  All Notes Off  (ctrl=123)"}, true},
        {"program change", "c505", {"c505"}, {"Ch  6  PG CHANGE   PG     5"}, true},
        {"channel pressure", "d940", {"d940"}, {"Ch 10  CHAN PRES.  Pres  64"}, true},
        {"poly pressure", "af3c10", {"af3c10"}, {"Ch 16  POLY PRES.  Note  60  Pres  16"}, true},
        {"quarter frame", "f123", {"f123"}, {"SYSTEM      MTC         23"}, true},
        {"song position", "f20102", {"f20102"}, {"SYSTEM      SONG POS    01,02"}, true},
        {"song select", "f303", {"f303"}, {"SYSTEM      SONG SELECT 03"}, true},
        {"start, stop", "fafc", {"fa", "fc"}, {"SYSTEM      START", "SYSTEM      STOP"}, true},
    };
    QStringList streams;
    for (const Case &c : cases)
        streams << QString::fromLatin1(c.stream);
    const QStringList mido = oracle(streams);
    ASSERT_EQ(mido.size(), streams.size());
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const Case &c = cases[i];
        const QList<MIDIMessage> got = parseAll(QByteArray::fromHex(c.stream));
        QStringList hex;
        for (const MIDIMessage &m : got)
            hex << QString::fromLatin1(bytesOf(m).toHex());
        EXPECT_EQ(hex, c.messages) << c.name;
        if (c.mido)
            EXPECT_EQ(hex.join(' '), mido[i]) << c.name;
        for (int k = 0; k < got.size() && k < c.texts.size(); ++k) {
            const QString t = text(got[k]);
            EXPECT_EQ(t.size(), MIDIMessage::kTextLength) << c.name;
            EXPECT_EQ(t.trimmed(), c.texts[k]) << c.name;
        }
    }
    EXPECT_TRUE(parseAll(QByteArray::fromHex("903c643c00")).last().isNoteOff());
    EXPECT_EQ(text(MIDIMessage()).size(), MIDIMessage::kTextLength);
}

// The value a mapped message gives, by flags and range.
TEST(MidiValues, TableOfTheMappingRules)
{
    using F = MidiMapItem;
    struct Case
    {
        const char *name;
        quint32 flags;
        double min, max;
        MIDIMessage message;
        QVariant value; // invalid with run true: an empty value
        bool run;
    };
    const MIDIMessage on(0x90, 60, 100), off(0x80, 60, 0), onZero(0x90, 60, 0);
    const Case cases[] = {
        {"note on", 0, 0.2, 0.8, on, 0.8, true},
        {"note on raw", F::FlagRaw, 0.2, 0.8, on, 1.0, true},
        {"note on inverted", F::FlagInvert, 0.2, 0.8, on, 0.2, true},
        {"note on inverted raw", F::FlagInvert | F::FlagRaw, 0.2, 0.8, on, 0.0, true},
        {"note on toggle", F::FlagToggle, 0, 1, on, -1, true},
        {"note on fixed", F::FlagFixedValue, 0, 1, on, QStringLiteral("Text"), true},
        {"note off", 0, 0.2, 0.8, off, 0.2, true},
        {"velocity 0 is a note off", 0, 0.2, 0.8, onZero, 0.2, true},
        {"note off inverted", F::FlagInvert, 0.2, 0.8, off, 0.8, true},
        {"note off toggle skips", F::FlagToggle, 0, 1, off, QVariant(), false},
        {"cc 127", 0, 0, 2, MIDIMessage(0xB0, 7, 127), 2.0, true},
        {"cc 0", 0, 0, 2, MIDIMessage(0xB0, 7, 0), 0.0, true},
        {"cc 127 inverted", F::FlagInvert, 0, 2, MIDIMessage(0xB0, 7, 127), 0.0, true},
        {"cc integer target", F::FlagIntegerTarget, 0, 2, MIDIMessage(0xB0, 7, 100), 100, true},
        {"cc raw inverted", F::FlagRaw | F::FlagInvert, 0, 2, MIDIMessage(0xB0, 7, 100), 27, true},
        {"cc raw toggle", F::FlagRaw | F::FlagToggle, 0, 2, MIDIMessage(0xB0, 7, 100), -1, true},
        {"cc fixed", F::FlagFixedValue, 0, 2, MIDIMessage(0xB0, 7, 100), QStringLiteral("Text"), true},
        {"bend centre", 0, 1, 3, MIDIMessage(0xE0, 0x00, 0x40), 2.0, true},
        {"bend centre raw", F::FlagRaw, 1, 3, MIDIMessage(0xE0, 0x00, 0x40), 0.0, true},
        {"bend low raw inverted", F::FlagRaw | F::FlagInvert, 1, 3, MIDIMessage(0xE0, 0, 0), 2.0, true},
        {"bend low inverted", F::FlagInvert, 1, 3, MIDIMessage(0xE0, 0, 0), 3.0, true},
        {"program 16", 0, 0, 1, MIDIMessage(0xC0, 16), 1.0, true},
        {"program inverted has no effect", F::FlagInvert, 0, 1, MIDIMessage(0xC0, 8), 0.5, true},
        {"program raw inverted", F::FlagRaw | F::FlagInvert, 0, 1, MIDIMessage(0xC0, 5), 11, true},
        {"channel pressure", 0, 0, 1, MIDIMessage(0xD0, 5), QVariant(), true},
    };
    for (const Case &c : cases) {
        MidiMapItem item("/t", 0, 7, 60, false, false);
        item.flags = c.flags;
        item.min = c.min;
        item.max = c.max;
        item.fixedValue = QStringLiteral("Text");
        QVariant value;
        EXPECT_EQ(item.valueFor(c.message, &value), c.run) << c.name;
        if (!c.run)
            continue;
        EXPECT_EQ(value.isValid(), c.value.isValid()) << c.name;
        if (c.value.type() == QVariant::Double) {
            EXPECT_EQ(value.type(), QVariant::Double) << c.name;
            EXPECT_NEAR(value.toDouble(), c.value.toDouble(), 1e-9) << c.name;
        } else {
            EXPECT_EQ(value, c.value) << c.name;
        }
    }
}

TEST(MidiValues, KeysAndLabels)
{
    EXPECT_EQ(MidiMapItem("/t", 0, 255, 60, false, false).key(), 0xFF3Cu);
    EXPECT_EQ(MidiMapItem("/t", 1, 7, 255, false, false).key(), 0x107FFu);
    EXPECT_NE(MidiMapItem("/t", 0, 60, 255, false, false).key(), MidiMapItem("/t", 0, 255, 60, false, false).key());
    EXPECT_EQ(MidiMapItem("/t", 1, 7, 255, false, false).label, "Ch:2 CC:7");
    EXPECT_EQ(MidiMapItem("/t", 0, 255, 60, false, false).label, "Ch:1 N:60");
    EXPECT_EQ(MidiMapItem("/t", 3, 255, 255, true, false).label, "Ch:4 PB");
    EXPECT_EQ(MidiMapItem("/t", 3, 255, 255, false, true).label, "Ch:4 PG");
}

namespace {

struct Delivery
{
    QString address;
    QVariantList args;
};

// Signals of the controller's thread, counted there. Static, so that the
// connected functions capture nothing: Qt hands them to that thread in a
// way a thread checker does not see.
struct Signals
{
    static std::atomic<int> messages;
    static std::mutex lock;
    // Plain types: Qt's shared containers count references in code a
    // thread checker does not see.
    static std::vector<std::pair<std::string, quint32>> learnt;

    static void reset()
    {
        messages = 0;
        std::lock_guard<std::mutex> l(lock);
        learnt.clear();
    }
    static void connect(MidiController *midi)
    {
        QObject::connect(midi, &MidiController::haveMessage, midi, [] { ++messages; }, Qt::DirectConnection);
        QObject::connect(midi, &MidiController::learnNewItem, midi, [](const QString &target, quint32 hash) {
            std::lock_guard<std::mutex> l(lock);
            learnt.emplace_back(target.toStdString(), hash);
        }, Qt::DirectConnection);
    }
    static std::vector<std::pair<std::string, quint32>> learnItems()
    {
        std::lock_guard<std::mutex> l(lock);
        return learnt;
    }
};
std::atomic<int> Signals::messages{0};
std::mutex Signals::lock;
std::vector<std::pair<std::string, quint32>> Signals::learnt;

class MidiJack : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        jack = new JackServer;
        ASSERT_TRUE(jack->start());
        Signals::connect(MidiController::instance());
    }
    static void TearDownTestSuite()
    {
        MidiController::shutdown();
        delete jack;
        jack = nullptr;
    }
    void SetUp() override
    {
        module = std::make_unique<OperateModule>(ctx.context());
        for (const char *a : {"/t/note", "/t/toggle", "/t/cc", "/t/bend", "/t/program", "/t/other", "/t/probe"}) {
            const QString address = QString::fromLatin1(a);
            module->addOperatedItem(address, {}, [this, address](const QVariantList &args) {
                delivered.append({address, args});
            }, QString());
        }
        midi = MidiController::instance();
        midi->restoreSettings(MidiSettingsKeeper::emptySettings(), 0);
        Signals::reset();
    }
    void TearDown() override
    {
        // A test that failed while learning would swallow the next test's messages.
        midi->setLearnForTarget(QString());
        midi->restoreSettings(MidiSettingsKeeper::emptySettings(), 0);
    }

    // The alias of the input listed under this port name after a refresh.
    QStringList aliasesOf(const QString &name)
    {
        QStringList keys;
        for (const auto &d : midi->inputDevices())
            if (d.second == name)
                keys << d.first;
        return keys;
    }
    bool refreshUntilListed(const QString &name)
    {
        return waitFor([&] {
            midi->refreshDevices();
            return !aliasesOf(name).isEmpty();
        }, 20000);
    }
    // Starts the peer with one port, lists and opens it, and waits until
    // it delivers; the input, null on failure.
    MidiDevice *openLive(MidiPeer &peer, const QString &port)
    {
        if (!peer.start({port}) || !refreshUntilListed(peer.portName(0)))
            return nullptr;
        const QString key = aliasesOf(peer.portName(0)).first();
        midi->openInput(key);
        return untilLive(peer) ? midi->inputDevice(key) : nullptr;
    }
    // A port just opened may drop what comes before JACK connects it:
    // numbered probes go until the last one sent arrives. A port's messages
    // keep their order, so none is left on its way after that.
    bool untilLive(MidiPeer &peer, int port = 0)
    {
        MidiMapItem probe("/t/probe", 15, 127, 255, false, false);
        probe.flags = MidiMapItem::FlagIntegerTarget;
        midi->addMapItem(probe);
        const auto arrived = [&](int n) {
            for (const Delivery &d : qAsConst(delivered))
                if (d.address == "/t/probe" && d.args.value(0) == QVariant(n))
                    return true;
            return false;
        };
        bool live = false;
        for (int n = 0; n < 16 && !live; ++n) {
            const QByteArray hex = "bf7f" + QByteArray::number(n, 16).rightJustified(2, '0');
            live = peer.send(port, hex.constData()) && waitFor([&] { return arrived(n); }, n < 8 ? 2000 : 5000);
        }
        midi->removeMapItem(probe.key());
        for (int i = delivered.size() - 1; i >= 0; --i)
            if (delivered[i].address == "/t/probe")
                delivered.removeAt(i);
        return live;
    }
    Delivery next()
    {
        EXPECT_TRUE(waitFor([&] { return !delivered.isEmpty(); }, 20000));
        return delivered.isEmpty() ? Delivery{} : delivered.takeFirst();
    }

    static JackServer *jack;
    TestContext ctx;
    std::unique_ptr<OperateModule> module;
    MidiController *midi = nullptr;
    QList<Delivery> delivered;
};

JackServer *MidiJack::jack = nullptr;

} // namespace

// The peer's port is listed and opened; its notes, controls, bends and
// programs reach the items; clock bytes only set the device's flag.
TEST_F(MidiJack, PeerPortDrivesItems)
{
    MidiPeer peer(KOVRA_MIDI_PEER);
    ASSERT_TRUE(peer.start({"drive"}));
    const QString name = peer.portName(0);
    ASSERT_TRUE(refreshUntilListed(name));
    EXPECT_EQ(MidiController::interfaceName(), peer.interfaceName());
    const QString key = aliasesOf(name).first();
    midi->openInput(key);
    ASSERT_TRUE(midi->inputDevice(key)->isOpen());
    ASSERT_TRUE(untilLive(peer));
    EXPECT_EQ(midi->defaultInput(), key);

    MidiMapItem note("/t/note", 0, 255, 60, false, false);
    note.min = 0.25;
    MidiMapItem toggle("/t/toggle", 0, 255, 62, false, false);
    toggle.flags = MidiMapItem::FlagToggle;
    MidiMapItem cc("/t/cc", 1, 7, 255, false, false);
    cc.max = 2;
    MidiMapItem bend("/t/bend", 0, 255, 255, true, false);
    MidiMapItem program("/t/program", 0, 255, 255, false, true);
    program.flags = MidiMapItem::FlagRaw;
    // 122 and above print as "All Notes Off" but are control changes still.
    MidiMapItem mode("/t/other", 0, 122, 255, false, false);
    MidiMapItem inverted("/t/note", 0, 255, 64, false, false);
    inverted.flags = MidiMapItem::FlagInvert;
    inverted.min = 0.25;
    MidiMapItem integer("/t/cc", 0, 8, 255, false, false);
    integer.flags = MidiMapItem::FlagIntegerTarget;
    MidiMapItem fixed("/t/other", 0, 9, 255, false, false);
    fixed.flags = MidiMapItem::FlagFixedValue;
    fixed.fixedValue = QStringLiteral("Text");
    for (const MidiMapItem &i : {note, toggle, cc, bend, program, mode, inverted, integer, fixed})
        midi->addMapItem(i);

    const struct
    {
        const char *bytes;
        const char *address;
        QVariant value;
    } sends[] = {
        {"903c64", "/t/note", 1.0},       {"803c00", "/t/note", 0.25},   {"903e7f", "/t/toggle", -1},
        {"b1077f", "/t/cc", 2.0},         {"e00040", "/t/bend", 0.5},    {"c00b", "/t/program", 11},
        {"b07a7f", "/t/other", 1.0},      {"904064", "/t/note", 0.25},   {"b00864", "/t/cc", 100},
        {"b00940", "/t/other", QStringLiteral("Text")},
    };
    for (const auto &s : sends) {
        ASSERT_TRUE(peer.sendUntil(0, s.bytes, [&] { return !delivered.isEmpty(); })) << s.bytes;
        const Delivery d = next();
        EXPECT_EQ(d.address, QString::fromLatin1(s.address)) << s.bytes;
        ASSERT_EQ(d.args.size(), 1) << s.bytes;
        EXPECT_EQ(d.args.first(), s.value) << s.bytes;
    }
    // A toggle's note off is not executed; clock bytes reach no item and
    // no handler, and set the device's flag.
    const int before = Signals::messages;
    ASSERT_TRUE(peer.sendUntil(0, "803e00", [&] { return Signals::messages > before; }));
    QCoreApplication::processEvents();
    EXPECT_TRUE(delivered.isEmpty());
    EXPECT_FALSE(midi->inputDevice(key)->clock());
    ASSERT_TRUE(peer.sendUntil(0, "f8", [&] { return midi->inputDevice(key)->clock(); }));
    const int afterClock = Signals::messages;
    ASSERT_TRUE(peer.sendUntil(0, "903c64", [&] { return !delivered.isEmpty(); }));
    EXPECT_EQ(next().address, "/t/note");
    EXPECT_TRUE(delivered.isEmpty());
    // The note gives one message; the clock byte before it gave none.
    EXPECT_EQ(Signals::messages, afterClock + 1);

    // The peer going away while its port is open crashes nothing.
    peer.quit();
    midi->refreshDevices();
    EXPECT_TRUE(aliasesOf(name).isEmpty());
}

// Learn makes one item per control and never executes; settings keep ports
// by name across a refresh that moved their indexes; the empty settings
// close every port and empty the map.
TEST_F(MidiJack, LearnAndSettings)
{
    auto first = std::make_unique<MidiPeer>(KOVRA_MIDI_PEER);
    ASSERT_TRUE(first->start({"learn"}));
    const QString name = first->portName(0);
    ASSERT_TRUE(refreshUntilListed(name));
    midi->openInput(aliasesOf(name).first());
    ASSERT_TRUE(midi->hasOpenInput());
    ASSERT_TRUE(untilLive(*first));

    midi->setLearnForTarget("/t/cc");
    ASSERT_TRUE(midi->isLearning());
    // The same control again is ignored, so sending again is safe.
    ASSERT_TRUE(first->sendUntil(0, "b10740", [&] { return Signals::learnItems().size() == 1; }));
    EXPECT_EQ(Signals::learnItems().front().first, "/t/cc");
    EXPECT_EQ(Signals::learnItems().front().second, 0x107FFu);
    QList<MidiMapItem> items = midi->mapItemsForTarget("/t/cc");
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first().label, "Ch:2 CC:7");
    // The same control again is ignored; learning stays on. A port keeps
    // its messages' order, so the note's arrival says the control came.
    ASSERT_TRUE(first->send(0, "b10741"));
    ASSERT_TRUE(first->sendUntil(0, "903c64", [&] { return Signals::learnItems().size() == 2; }));
    EXPECT_EQ(Signals::learnItems().at(1).first, "/t/cc");
    EXPECT_EQ(midi->mapItemsForTarget("/t/cc").size(), 2);
    // Learnt for another address, the control moves there.
    midi->setLearnForTarget("/t/other");
    ASSERT_TRUE(first->sendUntil(0, "b10742", [&] { return Signals::learnItems().size() == 3; }));
    midi->setLearnForTarget(QString());
    EXPECT_FALSE(midi->isLearning());
    EXPECT_EQ(midi->mapItemsForTarget("/t/cc").size(), 1);
    EXPECT_EQ(midi->mapItemsForTarget("/t/other").size(), 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(delivered.isEmpty());

    const QByteArray saved = midi->saveSettings();
    const QList<MidiMapItem> savedItems = midi->mapItems();
    // Another peer first, then this one again: its index changes.
    first->quit();
    MidiPeer other(KOVRA_MIDI_PEER);
    ASSERT_TRUE(other.start({"aaa"}));
    MidiPeer again(KOVRA_MIDI_PEER);
    ASSERT_TRUE(again.start({"learn"}));
    ASSERT_EQ(again.portName(0), name);
    ASSERT_TRUE(waitFor([&] {
        midi->refreshDevices();
        return !aliasesOf(name).isEmpty() && !aliasesOf(other.portName(0)).isEmpty();
    }, 20000));
    midi->restoreSettings(MidiSettingsKeeper::emptySettings(), 0);
    EXPECT_FALSE(midi->hasOpenInput());
    EXPECT_TRUE(midi->mapItems().isEmpty());
    midi->restoreSettings(saved, 0);
    QStringList open;
    for (const auto &d : midi->inputDevices())
        if (midi->inputDevice(d.first)->isOpen())
            open << d.second;
    EXPECT_EQ(open, QStringList{name}) << "the port is found again by name, whatever its index";
    QList<MidiMapItem> restored = midi->mapItems();
    const auto byKey = [](const MidiMapItem &a, const MidiMapItem &b) { return a.key() < b.key(); };
    std::sort(restored.begin(), restored.end(), byKey);
    QList<MidiMapItem> expected = savedItems;
    std::sort(expected.begin(), expected.end(), byKey);
    ASSERT_EQ(restored.size(), expected.size());
    for (int i = 0; i < restored.size(); ++i) {
        EXPECT_EQ(restored[i].key(), expected[i].key());
        EXPECT_EQ(restored[i].target, expected[i].target);
        EXPECT_EQ(restored[i].label, expected[i].label);
    }
    // Damaged blocks change neither ports nor map.
    for (const QByteArray &bad : {saved.left(saved.size() - 3), QByteArray::fromHex("7fffffff"),
                                  QByteArray::fromHex("00000000000000007fffffff")}) {
        midi->restoreSettings(bad, 0);
        EXPECT_TRUE(midi->hasOpenInput());
        EXPECT_EQ(midi->mapItems().size(), expected.size());
    }
}

// Two ports listed under one name both open when a restore names it, and
// both drive the map. ALSA and JACK name every port apart, so the second
// takes the first's name through the device's own setter.
TEST_F(MidiJack, TwoPortsOfOneNameBothOpen)
{
    MidiPeer peer(KOVRA_MIDI_PEER);
    ASSERT_TRUE(peer.start({"twin", "twin2"}));
    const QString name = peer.portName(0);
    ASSERT_TRUE(waitFor([&] {
        midi->refreshDevices();
        return !aliasesOf(name).isEmpty() && !aliasesOf(peer.portName(1)).isEmpty();
    }, 20000));
    const QString firstKey = aliasesOf(name).first();
    const QString secondKey = aliasesOf(peer.portName(1)).first();
    midi->inputDevice(secondKey)->setName(name);
    QStringList both{firstKey, secondKey};
    both.sort();
    ASSERT_EQ(aliasesOf(name), both) << "both are listed, apart by alias";

    midi->openInput(firstKey);
    midi->addMapItem(MidiMapItem("/t/note", 0, 255, 60, false, false));
    const QByteArray saved = midi->saveSettings();
    midi->restoreSettings(MidiSettingsKeeper::emptySettings(), 0);
    EXPECT_FALSE(midi->hasOpenInput());
    midi->restoreSettings(saved, 0);
    EXPECT_TRUE(midi->inputDevice(firstKey)->isOpen());
    EXPECT_TRUE(midi->inputDevice(secondKey)->isOpen());
    for (int port : {0, 1}) {
        ASSERT_TRUE(untilLive(peer, port));
        ASSERT_TRUE(peer.sendUntil(port, "903c64", [&] { return !delivered.isEmpty(); }));
        EXPECT_EQ(next().address, "/t/note") << "port " << port;
    }
    EXPECT_TRUE(delivered.isEmpty());
}

// Messages keep arriving while the main thread edits the map, reads it and
// lists the ports again; run under ThreadSanitizer too.
TEST_F(MidiJack, MainThreadEditsWhileMessagesArrive)
{
    MidiPeer peer(KOVRA_MIDI_PEER);
    ASSERT_TRUE(peer.start({"busy"}));
    const QString name = peer.portName(0);
    ASSERT_TRUE(refreshUntilListed(name));
    midi->openInput(aliasesOf(name).first());
    for (int round = 0; round < 40; ++round) {
        ASSERT_TRUE(peer.burst(0, 20, "b00740"));
        MidiMapItem cc("/t/cc", 0, 7, 255, false, false);
        cc.max = round;
        midi->addMapItem(cc);
        midi->addMapItem(MidiMapItem("/t/note", 0, 255, quint8(round), false, false));
        midi->mapItemsForTarget("/t/note");
        midi->removeMapItem(MidiMapItem("/t/note", 0, 255, quint8(round), false, false).key());
        midi->saveSettings();
        if (round % 10 == 0)
            midi->refreshDevices();
        QCoreApplication::processEvents();
    }
    midi->removeTargetItems("/t/cc");
    EXPECT_TRUE(midi->mapItemsForTarget("/t/cc").isEmpty());
    // Still open after the refreshes, by name: a probe sent now arrives (the
    // bursts' messages before the last refresh do not count).
    EXPECT_TRUE(untilLive(peer));
}

// A system-exclusive message without its 0xF7 ends at the next status byte
// but a real-time one; what follows it arrives, and the device counts the
// messages cut short.
TEST_F(MidiJack, UnendedSystemExclusiveSilencesNothing)
{
    LogCapture log;
    MidiPeer peer(KOVRA_MIDI_PEER);
    MidiDevice *device = openLive(peer, "sysex");
    ASSERT_NE(device, nullptr);
    MidiMapItem cc("/t/cc", 0, 7, 255, false, false);
    cc.flags = MidiMapItem::FlagIntegerTarget;
    midi->addMapItem(MidiMapItem("/t/note", 0, 255, 60, false, false));
    midi->addMapItem(cc);

    const struct
    {
        const char *name;
        std::vector<const char *> before; // one JACK event each
        const char *then;
        const char *address;
        quint64 cut;
    } cases[] = {
        {"unended, then a note", {"f00102"}, "903c64", "/t/note", 1},
        {"unended, then a control change", {"f00102"}, "b00740", "/t/cc", 1},
        {"a clock inside does not end it", {"f00102", "f8"}, "903c64", "/t/note", 1},
        {"a second start ends the first", {"f00102", "f00304"}, "903c64", "/t/note", 2},
        {"ended in the next event", {"f00102", "0304f7"}, "903c64", "/t/note", 0},
        {"ended in its own", {"f0010203f7"}, "b00740", "/t/cc", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const quint64 cutBefore = device->cutSysEx();
        for (const char *event : c.before)
            ASSERT_TRUE(peer.send(0, event));
        ASSERT_TRUE(peer.sendUntil(0, c.then, [&] { return !delivered.isEmpty(); }));
        EXPECT_EQ(next().address, QString::fromLatin1(c.address));
        EXPECT_TRUE(waitFor([&] { return device->cutSysEx() >= cutBefore + c.cut; }));
        EXPECT_EQ(device->cutSysEx(), cutBefore + c.cut);
        delivered.clear();
    }
    // One line per second at most for them all.
    EXPECT_GE(log.count("a system exclusive message ended without 0xF7"), 1);
}

// While the controller's thread is held up, what the input hands it is
// bounded: the rest is dropped with a log line, and the input goes on once
// the controller is back.
TEST_F(MidiJack, MessagesForABusyControllerAreBounded)
{
    LogCapture log;
    MidiPeer peer(KOVRA_MIDI_PEER);
    MidiDevice *device = openLive(peer, "busy");
    ASSERT_NE(device, nullptr);
    // Static, so that the function queued to the controller's thread
    // captures nothing (as Signals).
    static std::atomic<bool> release, held;
    release = false;
    held = false;
    QMetaObject::invokeMethod(midi, [] {
        held = true;
        while (!release)
            QThread::msleep(1);
    }, Qt::QueuedConnection);
    ASSERT_TRUE(waitFor([&] { return held.load(); }));
    const int before = Signals::messages;
    std::vector<qint64> sent;
    ASSERT_TRUE(peer.timedSend(0, 3000, 100, "b00740", &sent));
    const bool dropped = waitFor([&] { return device->dropped() >= 1000; });
    release = true;
    ASSERT_TRUE(dropped) << device->dropped();
    ASSERT_TRUE(untilLive(peer));
    // The probes of untilLive came after the bound was lifted.
    EXPECT_LE(Signals::messages - before, MidiDevice::kMaxQueued + 16);
    EXPECT_GE(log.count("messages come faster than they are handled"), 1);
}

// A port that went away between the listing and the opening stays closed
// with a log line; the program goes on, and a port that is there opens.
TEST_F(MidiJack, APortGoneBeforeOpeningStaysClosed)
{
    LogCapture log;
    auto gone = std::make_unique<MidiPeer>(KOVRA_MIDI_PEER);
    ASSERT_TRUE(gone->start({"gone"}));
    const QString name = gone->portName(0);
    ASSERT_TRUE(refreshUntilListed(name));
    const QString key = aliasesOf(name).first();
    gone->quit();
    midi->openInput(key);
    EXPECT_FALSE(midi->inputDevice(key)->isOpen());
    EXPECT_FALSE(midi->hasOpenInput());
    EXPECT_EQ(log.count("Midi port '" + name + "' cannot be opened"), 1);

    MidiPeer there(KOVRA_MIDI_PEER);
    EXPECT_NE(openLive(there, "there"), nullptr);
}

// A flood of control changes logs a line and a summary per second, not one
// line per message; every message still reaches the controller.
TEST_F(MidiJack, AFloodLogsASummaryPerSecond)
{
    MidiPeer peer(KOVRA_MIDI_PEER);
    ASSERT_NE(openLive(peer, "flood"), nullptr);
    LogCapture log;
    QElapsedTimer clock;
    clock.start();
    const int before = Signals::messages;
    // Paced, so that the peer's own JACK buffer does not overflow (a burst
    // of thousands at once silences the peer's port, whatever receives it).
    std::vector<qint64> sent;
    ASSERT_TRUE(peer.timedSend(0, 3000, 100, "b00740", &sent));
    // The probe comes after the flood on the same port.
    ASSERT_TRUE(untilLive(peer));
    const int arrived = Signals::messages - before;
    EXPECT_GT(arrived, 100);
    ASSERT_TRUE(waitFor([&] { return log.count("more in the last second") > 0; }));
    const qint64 seconds = clock.elapsed() / 1000 + 1;
    EXPECT_LE(log.count("Midi message"), 2 * seconds + 2) << "for " << arrived << " messages";
}
