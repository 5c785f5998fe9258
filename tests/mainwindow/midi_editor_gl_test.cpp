// The running editor takes MIDI from a peer on a JACK server: the default
// map of its settings opens the peer's port and maps a note to an address.
#include <gtest/gtest.h>
#include <QDataStream>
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

} // namespace

TEST(EditorMidi, DefaultMapOpensThePeerAndDrivesAnAddress)
{
    JackServer jack;
    ASSERT_TRUE(jack.start());
    MidiPeer peer(KOVRA_MIDI_PEER);
    ASSERT_TRUE(peer.start({"editor"}));

    PrivateXServer x;
    ASSERT_TRUE(x.start());
    EditorProcess editor;
    editor.display = x.display();
    {
        QSettings settings(editor.home.settingsFile(), QSettings::IniFormat);
        settings.setValue("VERSION", 0x20301);
        settings.setValue("MIDISETS", noteMap(peer.portName(0), "/kovra/debugmode"));
    }
    editor.start({"--disablerestore"});
    ASSERT_TRUE(editor.waitForLog("Midi port '" + peer.portName(0) + "' is opened.")) << editor.log().toStdString();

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
