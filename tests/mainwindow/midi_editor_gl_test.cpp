// The running editor takes MIDI from a peer on a JACK server: the default
// map of its settings opens the peer's port and maps a note to an address.
#include <gtest/gtest.h>
#include <QDataStream>
#include <QElapsedTimer>
#include <QSettings>
#include <QVariant>

#include "mainwindowtestsupport.h"
#include "support/midipeer.h"
#include "support/testutil.h"

using namespace kovra::test;

namespace {

// The MIDI settings block: the input port opened by name and note 60 of the
// first channel driving `target`.
QByteArray noteMap(const QString &port, const QString &target)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(1) << port << qint32(0) << qint32(1);
    out << quint32(0xFF3C) << qint32(0) << quint8(0) << quint8(255) << quint8(60) << false << false << 0.0 << 1.0
        << target << qint32(0) << qint32(0) << QVariant();
    return bytes;
}

// A JACK server, a peer with one port, and the editor on its own X server
// with a default map that opens the port and drives "/kovra/debugmode"
// from note 60.
struct EditorAndPeer
{
    bool start(const QString &port)
    {
        if (!jack.start() || !peer.start({port}) || !x.start())
            return false;
        editor.display = x.display();
        {
            QSettings settings(editor.home.settingsFile(), QSettings::IniFormat);
            settings.setValue("VERSION", 0x20301);
            settings.setValue("MIDISETS", noteMap(peer.portName(0), "/kovra/debugmode"));
        }
        editor.start({"--disablerestore"});
        return editor.waitForLog("Midi port '" + peer.portName(0) + "' is opened.");
    }

    JackServer jack;
    MidiPeer peer{KOVRA_MIDI_PEER};
    PrivateXServer x;
    EditorProcess editor;
};

} // namespace

TEST(EditorMidi, DefaultMapOpensThePeerAndDrivesAnAddress)
{
    EditorAndPeer rig;
    ASSERT_TRUE(rig.start("editor")) << rig.editor.log().toStdString();
    MidiPeer &peer = rig.peer;
    EditorProcess &editor = rig.editor;

    const auto debugLines = [&] { return editor.log().count("Debug mode logging ON"); };
    // A port just opened may drop what comes before JACK connects it.
    ASSERT_TRUE(waitFor([&] {
        return peer.send(0, "903c64") && waitFor([&] { return debugLines() >= 1; }, 3000);
    }, 30000)) << editor.log().toStdString();
    const int first = debugLines();
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(peer.sendUntil(0, "903c64", [&] { return debugLines() >= first + i; }))
            << editor.log().toStdString();
    }
    EXPECT_TRUE(editor.log().contains("Midi message:")) << editor.log().toStdString();

    // The peer going away leaves the editor running; SIGTERM ends it with
    // the MIDI thread stopped.
    peer.quit();
    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/debugmode")));
    EXPECT_TRUE(waitFor([&] { return debugLines() >= first + 4; }, 20000));
    EXPECT_EQ(editor.terminate(), 0);
    EXPECT_TRUE(editor.log().contains("KOVRA 2 exit.")) << editor.log().toStdString();
}

// A flood of control changes leaves a line and a summary a second in the
// log, not a line per message; a system-exclusive message the sender never
// ends silences nothing: the note after it still drives its address.
TEST(EditorMidi, FloodAndUnendedSystemExclusiveKeepTheInputAndTheLogBounded)
{
    EditorAndPeer rig;
    ASSERT_TRUE(rig.start("noisy")) << rig.editor.log().toStdString();
    MidiPeer &peer = rig.peer;
    EditorProcess &editor = rig.editor;
    const auto messageLines = [&] {
        // Debug mode, which the note turns on, logs every message.
        const QString log = editor.log();
        const int on = log.indexOf("Debug mode logging ON");
        return (on < 0 ? log : log.left(on)).count("Midi message");
    };
    // A port just opened may drop what comes before JACK connects it.
    ASSERT_TRUE(waitFor([&] { return peer.send(0, "b00740") && waitFor([&] { return messageLines() > 0; }, 3000); },
                        30000))
        << editor.log().toStdString();

    QElapsedTimer clock;
    clock.start();
    // Paced, so that the peer's own JACK buffer does not overflow.
    std::vector<qint64> sent;
    ASSERT_TRUE(peer.timedSend(0, 3000, 100, "b00741", &sent));
    ASSERT_TRUE(waitFor([&] { return editor.log().contains("more in the last second"); }, 20000))
        << editor.log().toStdString();
    const qint64 seconds = clock.elapsed() / 1000 + 1;
    EXPECT_LE(messageLines(), 2 * seconds + 3) << editor.log().toStdString();

    // JACK may drop a cycle's events on a loaded machine: the pair goes
    // again until the cut and the note both show.
    const auto cut = [&] { return editor.log().contains("a system exclusive message ended without 0xF7"); };
    const auto noteArrived = [&] { return editor.log().contains("Debug mode logging ON"); };
    bool both = false;
    for (int attempt = 0; attempt < 4 && !both; ++attempt) {
        ASSERT_TRUE(peer.send(0, "f00102"));
        ASSERT_TRUE(peer.send(0, "903c64"));
        both = waitFor([&] { return cut() && noteArrived(); }, 10000);
    }
    EXPECT_TRUE(both) << editor.log().toStdString();
    EXPECT_EQ(editor.terminate(), 0);
}
