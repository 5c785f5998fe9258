// The running editor's OSC input and malformed datagrams: one line a second
// per sender always, and the parser's numbered line in debug mode.
#include <gtest/gtest.h>
#include <QElapsedTimer>
#include <QUdpSocket>

#include "mainwindowtestsupport.h"
#include "support/testutil.h"

using namespace kovra::test;

TEST(EditorOsc, MalformedDatagramsAreLoggedBoundedAndNumberedInDebugMode)
{
    PrivateXServer x;
    ASSERT_TRUE(x.start());
    EditorProcess editor;
    editor.display = x.display();
    editor.start({"--disablerestore"});
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("OSC listining is started"))) << editor.log().toStdString();

    QUdpSocket sender;
    ASSERT_TRUE(sender.bind(QHostAddress(QHostAddress::LocalHost), 0));
    QElapsedTimer clock;
    clock.start();
    // Six bytes: not a multiple of four.
    for (int i = 0; i < 200; ++i)
        sender.writeDatagram(QByteArray("/abcde", 6), QHostAddress::LocalHost, editor.oscPort);
    // Read after the flood, so the flood was read first.
    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/debugmode")));
    ASSERT_TRUE(editor.waitForLog(QStringLiteral("Debug mode logging ON"))) << editor.log().toStdString();
    const qint64 seconds = clock.elapsed() / 1000 + 1;
    const QString refused = QStringLiteral("OSC datagram from 127.0.0.1:%1 refused, OSC error: 9").arg(sender.localPort());
    const QString before = editor.log();
    EXPECT_GE(before.count(refused), 1) << before.toStdString();
    EXPECT_LE(before.count(refused), seconds) << before.toStdString();
    EXPECT_EQ(before.count(QStringLiteral("OSC error: 9")), before.count(refused)) << "no numbered line outside debug mode";

    // In debug mode each one has the parser's numbered line too.
    sender.writeDatagram(QByteArray("/abcde", 6), QHostAddress::LocalHost, editor.oscPort);
    EXPECT_TRUE(waitFor([&] {
        const QString log = editor.log();
        return log.count(QStringLiteral("OSC error: 9")) > log.count(refused);
    })) << editor.log().toStdString();
    ASSERT_TRUE(editor.sendOsc(QStringLiteral("/kovra/system/exit")));
    EXPECT_EQ(editor.waitForExit(), 0) << editor.log().toStdString();
}
