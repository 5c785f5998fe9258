// Help -> About on the real main window: the credits, the update check at
// the update host setting, the notice, and a window that is made once.
#include <gtest/gtest.h>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTcpServer>
#include <QDir>
#include <QFile>
#include <QFontMetrics>
#include <QTest>

#include "app/startupvalues.h"
#include "app/updatersupport.h"
#include "mainwindow/aboutwindow.h"
#include "mainwindowfixture.h"
#include "support/openrecorder.h"
#include "support/testutil.h"
#include "support/warninglog.h"
#include "updateserver.h"

namespace kovra::test {
namespace {

// The packed form gives the first two parts four bits each, the third eight and the fourth
// sixteen, so integer comparison orders versions whose parts fit. 2.3.1.2849 splits into 2, 3, 01
// and 0B21, which makes 0x23010B21.
TEST(ParseVersion, PacksFourParts)
{
    // A text with fewer or more than four parts gives 0. An empty part counts as zero, so "2..1.5"
    // is 0x20010005. Parts too large for their field keep the low bits: 17 becomes 1, 20 becomes
    // 4, 300 becomes 44 (0x2C) and 70000 becomes 4464 (0x1170).
    const struct {
        const char *text;
        quint32 packed;
    } cases[] = {
        {"2.3.1.2849", 0x23010B21u}, // 587270945
        {"1.2.3", 0u},
        {"2.3.1.2849.1", 0u},
        {"17.20.300.70000", 0x142C1170u},
        {"2..1.5", 0x20010005u},
        {"", 0u},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parseVersion(QString::fromLatin1(c.text)), c.packed) << c.text;
    // The query carries the packed version in decimal. A change of the editor's version therefore
    // changes this literal and the request strings that later tests expect.
    EXPECT_EQ(editorUpdateQuery(), QStringLiteral("v=587270945&p=KOVRA2Dravo(64bits)"));
}

// Tests that use the main window set UPDATE_HOST first, then call make() and then openAbout(): the
// main window sends a check of its own, so the host has to be in place before it exists.
struct AboutTest : MainWindowTest
{
    // The store is reached through one shared instance, so a host written by a test could
    // otherwise carry over to the next one. It is put back before the base class takes down its
    // part.
    void TearDown() override
    {
        SettingsStore::instance()->setValue(QStringLiteral("UPDATE_HOST"), kLoopbackUpdateHost);
        MainWindowTest::TearDown();
    }
    // Goes through the menu action as a user would, then looks the window up among the main
    // window's children. The checks are EXPECTs because an ASSERT cannot be used in a function
    // that returns a value; callers test the pointer themselves.
    AboutWindow *openAbout()
    {
        QAction *about = action("actionAbout");
        EXPECT_TRUE(window->form()->menuHelp->actions().contains(about));
        EXPECT_TRUE(about->isEnabled());
        about->trigger();
        auto *shown = window->findChild<AboutWindow *>();
        EXPECT_NE(shown, nullptr);
        return shown;
    }
    // Finds a label by its object name, so renaming a widget in the form breaks these tests; an
    // unknown name gives null.
    static QLabel *label(AboutWindow *about, const char *name)
    {
        return about->findChild<QLabel *>(QLatin1String(name));
    }
};

TEST_F(AboutTest, ShowsTheUpdateNoticeAndChecksOnce)
{
    UpdateServer server;
    // The address holds an ampersand on purpose: in the notice it must appear as &amp; inside the
    // href, while the server hands it out plain.
    const QString info = QStringLiteral("http://127.0.0.1/release/2.4?x=1&y=2");
    ASSERT_TRUE(server.start(QStringLiteral("json"), {QStringLiteral("2.4.0.3000"), QStringLiteral("beta"), info}));
    SettingsStore::instance()->setValue(QStringLiteral("UPDATE_HOST"), server.host());
    make();

    // The window is a child of the main window, which is how openAbout() finds it again after it
    // has been hidden.
    AboutWindow *about = openAbout();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(about->parentWidget(), window);
    EXPECT_EQ(label(about, "labelName")->text(), QStringLiteral("KOVRA 2 Dravo (64 bits)"));
    EXPECT_EQ(label(about, "versionLabel_2")->text(), QStringLiteral("Version 2.3.1.2849 "));

    QLabel *notice = label(about, "versionLabelUpdate");
    // The label starts empty and is filled when the reply arrives, so its text is the sign that
    // the check has finished.
    ASSERT_TRUE(waitFor([&] { return !notice->text().isEmpty(); }, 20000));
    EXPECT_EQ(notice->text(), QStringLiteral("Available update: <a href='http://127.0.0.1/release/2.4?x=1&amp;y=2'>"
                                             "2.4.0.3000 beta</a>"));
    // The main window's own check and the About window's.
    const QString query = QStringLiteral("/s/updateinfo.php?v=587270945&p=KOVRA2Dravo(64bits)");
    // The two checks run independently and may arrive in either order. Both send the same query,
    // so the list can be compared without caring which came first.
    ASSERT_TRUE(waitFor([&] { return server.requests().size() == 2; }, 20000));
    EXPECT_EQ(server.requests(), (QStringList{query, query}));

    QTest::keyClick(about, Qt::Key_Escape);
    EXPECT_TRUE(waitFor([&] { return !about->isVisible(); }));

    // Escape only hides the window. Opening it again must give the same pointer, still with one
    // updater inside, and must leave the request count at two.
    EXPECT_EQ(openAbout(), about);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(window->findChildren<AboutWindow *>().size(), 1);
    EXPECT_EQ(about->findChildren<UpdaterSupport *>().size(), 1);
    EXPECT_EQ(server.requests().size(), 2);

    QTest::mouseClick(about->findChild<QPushButton *>(QStringLiteral("pushButton_2")), Qt::LeftButton);
    EXPECT_TRUE(waitFor([&] { return !about->isVisible(); }));
}

// The libraries this build links, in the credits' order, at their run-time
// versions; what it does not link stays out.
TEST_F(AboutTest, CreditsNameTheLinkedLibraries)
{
    // The credits do not depend on a reply, so the checks are pointed at a loopback port and no
    // server is started. The host must be set before make().
    SettingsStore::instance()->setValue(QStringLiteral("UPDATE_HOST"), QStringLiteral("127.0.0.1:1"));
    make();
    AboutWindow *about = openAbout();
    ASSERT_NE(about, nullptr);
    const QString credits = label(about, "label")->text();
    // Starting from -1 makes the first search begin at index 0.
    int last = -1;
    for (const QString &name : {QStringLiteral("Qt SDK"), QString::fromLatin1(qVersion()), QStringLiteral("FFmpeg"),
                                QStringLiteral("avcodec version"), QStringLiteral("Open Asset Import Library"),
                                QStringLiteral("libusb"), QStringLiteral("libftdi1"), QStringLiteral("USB-DMX")}) {
        // Each search begins one character after the start of the previous match, which enforces
        // the order as well as the presence of the names.
        const int at = credits.indexOf(name, last + 1);
        EXPECT_GT(at, last) << name.toStdString();
        // A missing name gives -1. Keeping the larger value means that if the last match was at
        // 40, the next name is still searched from 41, so one missing entry does not hide the
        // result for the others.
        last = std::max(last, at);
    }
    // The comparison is case-sensitive, so "VERSION" does not collide with the "avcodec version"
    // expected above.
    for (const char *absent : {"QtAV", "NDI", "Spout", "SYPHON", "VERSION", "<#link>"})
        EXPECT_FALSE(credits.contains(QLatin1String(absent))) << absent;
    EXPECT_TRUE(credits.contains(QLatin1String("text-decoration: underline; color:#949494;")));
}

// A server that is down, answers 404, sends no JSON, too much or a version
// that is not four numbers, or knows no newer release: the check ends and no
// notice is shown.
TEST_F(AboutTest, NoNoticeWithoutANewerRelease)
{
    // Listening without a port number lets the system pick a free one. Once the socket is closed
    // the number is kept as an address where a connection should be refused.
    QTcpServer closed;
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
    const QString downHost = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    closed.close();

    // The error column separates a failed check (networkError) from a finished one without news
    // (noUpdate). 2.2.9.9999 has larger last parts than the editor's 2.3.1.2849 but is older:
    // packed, 0x2209270F is below 0x23010B21.
    const struct {
        const char *mode;
        QStringList args;
        bool error;
    } cases[] = {
        {"down", {}, true},
        {"404", {}, true},
        {"text", {}, true},
        {"huge", {}, true},
        {"json", {QStringLiteral("3.x.0.1"), QStringLiteral("stable"), QStringLiteral("http://127.0.0.1/a")}, true},
        {"json", {QStringLiteral("2.3.1.2849"), QStringLiteral("stable"), QStringLiteral("http://127.0.0.1/a")}, false},
        {"json", {QStringLiteral("2.2.9.9999"), QStringLiteral("stable"), QStringLiteral("http://127.0.0.1/a")}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        UpdateServer server;
        // In the "down" case the server object exists but is never started, and the closed port is
        // used instead.
        const bool down = qstrcmp(c.mode, "down") == 0;
        if (!down)
            ASSERT_TRUE(server.start(QLatin1String(c.mode), c.args));
        SettingsStore::instance()->setValue(QStringLiteral("UPDATE_HOST"), down ? downHost : server.host());
        // Each case is a window of its own: the check runs once per window.
        AboutWindow about(nullptr);
        auto *updater = about.findChild<UpdaterSupport *>();
        ASSERT_NE(updater, nullptr);
        // The spies are attached after the window is built and before the event loop runs again,
        // so they depend on the result being reported from the loop and not from inside the
        // constructor. The test calls neither show() nor check(): the window starts the check
        // itself.
        QSignalSpy none(updater, &UpdaterSupport::noUpdate);
        QSignalSpy failed(updater, &UpdaterSupport::networkError);
        QSignalSpy found(updater, &UpdaterSupport::existUpdate);
        ASSERT_TRUE(waitFor([&] { return none.size() + failed.size() + found.size() > 0; }, 20000));
        // Exactly one of the two signals is expected, once, whichever way the check ends.
        EXPECT_EQ(failed.size(), c.error ? 1 : 0);
        EXPECT_EQ(none.size(), c.error ? 0 : 1);
        EXPECT_EQ(found.size(), 0);
        EXPECT_TRUE(about.findChild<QLabel *>(QStringLiteral("versionLabelUpdate"))->text().isEmpty());
    }
}

// The server's information address becomes a link only when it is a web
// page; clicking a link opens just that page.
TEST_F(AboutTest, OnlyWebAddressesFromTheServerBecomeLinks)
{
    const struct {
        const char *info;
        bool link;
    } cases[] = {
        {"http://127.0.0.1/release", true},
        {"https://127.0.0.1/release", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"smb://127.0.0.1/share", false},
        {"http:///etc/passwd", false},
        {"", false},
    };
    // The schemes of the rejected rows are listed too. For those rows the test expects an empty
    // record, which says something only if the recorder also covers these schemes.
    OpenRecorder recorder({QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
                           QStringLiteral("javascript"), QStringLiteral("smb")});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.info);
        UpdateServer server;
        ASSERT_TRUE(server.start(QStringLiteral("json"),
                                 {QStringLiteral("2.4.0.3000"), QStringLiteral("beta"), QLatin1String(c.info)}));
        SettingsStore::instance()->setValue(QStringLiteral("UPDATE_HOST"), server.host());
        AboutWindow about(nullptr);
        // The window has to be shown and exposed here, unlike in the previous test, because the
        // clicks below need a label that has been laid out.
        about.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&about));
        QLabel *notice = label(&about, "versionLabelUpdate");
        ASSERT_TRUE(waitFor([&] { return !notice->text().isEmpty(); }, 20000));
        EXPECT_EQ(notice->text().contains(QLatin1String("<a ")), c.link) << notice->text().toStdString();
        // A rejected address costs only the link: the version and its label are still shown as
        // text.
        EXPECT_TRUE(notice->text().contains(QLatin1String("2.4.0.3000 beta"))) << notice->text().toStdString();
        // Clicks along the notice's line: on a link the first one that hits it opens it.
        recorder.opened.clear();
        // The clicks go to x = 2, 5, 8 and so on at half height and stop at the first opened
        // address. For a row without a link the whole width is tried.
        for (int x = 2; x < notice->width() && recorder.opened.isEmpty(); x += 3) {
            QTest::mouseClick(notice, Qt::LeftButton, Qt::NoModifier, QPoint(x, notice->height() / 2));
            QCoreApplication::processEvents();
        }
        // Comparing with a list of one address also fails if a click opens the page twice.
        if (c.link)
            EXPECT_EQ(recorder.opened, QList<QUrl>{QUrl(QLatin1String(c.info))});
        else
            EXPECT_TRUE(recorder.opened.isEmpty()) << recorder.opened.value(0).toString().toStdString();
    }
}

// A server that takes the request and never answers: the check ends at its
// time bound with an error.
TEST(UpdateCheck, EndsWhenTheServerNeverAnswers)
{
    UpdateServer server;
    ASSERT_TRUE(server.start(QStringLiteral("stall")));
    // The updater is used without any window, so the test controls its time limit and the moment
    // the check starts.
    UpdaterSupport updater(QStringLiteral("http://%1/s/updateinfo.php").arg(server.host()), editorUpdateQuery(),
                           QLatin1String(kEditorVersion));
    // The limit is set before check() and lies far below the 20000 given to waitFor, so the
    // updater's own limit is what ends the wait. The 500 appears as 0.5 s in the message.
    updater.setCheckTimeout(500);
    QSignalSpy failed(&updater, &UpdaterSupport::networkError);
    QSignalSpy none(&updater, &UpdaterSupport::noUpdate);
    updater.check();
    ASSERT_TRUE(waitFor([&] { return failed.size() + none.size() > 0; }, 20000));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), QStringLiteral("no update information within 0.5 s"));
    // The extra wait gives a second signal time to appear; the total must stay at one.
    QTest::qWait(100);
    EXPECT_EQ(failed.size() + none.size(), 1);
}

// The href is only "#": the notice starts the installation and does not carry the address sent by
// the server. The leading space joins the one that ends the version text.
const char kNotice[] = " <a href=\"#\" style=\"color:#FF8888\">UPDATE AVAILABLE</a>";

// The main window's own check, through the status bar's version label.
struct StatusBarUpdateTest : MainWindowTest
{
    // The directory is swapped before a test calls make(), so a click on the notice starts the
    // script below in place of a real watchdog.
    void SetUp() override
    {
        MainWindowTest::SetUp();
        savedDirectory = applicationDirectory;
        // A watchdog of the test's own, which writes down how it was started.
        applicationDirectory = QDir::toNativeSeparators(watchdogDir.path());
        QFile program(watchdogDir.filePath(QStringLiteral("KovraObserver")));
        ASSERT_TRUE(program.open(QIODevice::WriteOnly));
        // The script appends its argument count and first argument, then copies the file to
        // "launches", which therefore appears only after a whole line has been written. The
        // relative names work because the program is expected to run in its own directory.
        program.write("#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> launches.tmp && cp launches.tmp launches\n");
        // Closing flushes the script to disk before it is made executable; without the execute bit
        // it could not be started as a program.
        program.close();
        program.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Both settings live outside the fixture object, so they are restored here for the tests that
    // follow.
    void TearDown() override
    {
        applicationDirectory = savedDirectory;
        SettingsStore::instance()->setValue(QStringLiteral("UPDATE_HOST"), kLoopbackUpdateHost);
        MainWindowTest::TearDown();
    }
    QLabel *versionLabel() const { return window->findChild<QLabel *>(QStringLiteral("versionLabel")); }
    // A file that does not exist reads as an empty string, so empty means that the watchdog was
    // not started.
    QString launches() const
    {
        QFile f(watchdogDir.filePath(QStringLiteral("launches")));
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }

    // Removed together with the fixture object, which is after TearDown() has pointed the
    // application directory elsewhere.
    QTemporaryDir watchdogDir;
    QString savedDirectory;
};

TEST_F(StatusBarUpdateTest, NewerReleaseLinkStartsTheWatchdogInstall)
{
    UpdateServer server;
    ASSERT_TRUE(server.start(QStringLiteral("json"), {QStringLiteral("2.4.0.3000"), QStringLiteral("beta"),
                                                      QStringLiteral("http://127.0.0.1/release")}));
    SettingsStore::instance()->setValue(QStringLiteral("UPDATE_HOST"), server.host());
    make();
    ASSERT_TRUE(showReady());
    QLabel *label = versionLabel();
    ASSERT_NE(label, nullptr);
    ASSERT_TRUE(waitFor([&] { return label->text().contains(QLatin1String("UPDATE AVAILABLE")); }, 30000));
    EXPECT_EQ(label->text(), QStringLiteral("v.2.3.1.2849 ") + QLatin1String(kNotice));
    // The About window is not opened here, so only the main window's check reaches the server.
    EXPECT_EQ(server.requests(), QStringList{QStringLiteral("/s/updateinfo.php?v=587270945&p=KOVRA2Dravo(64bits)")});
    // Showing the notice must not start the installation; that takes the click.
    EXPECT_TRUE(launches().isEmpty());

    // The link follows the version text; its middle, as the label lays it out.
    const QFontMetrics metrics(label->font());
    // The label's text has two spaces before the link, but rich text collapses them into one, so a
    // single trailing space is measured.
    const int start = label->contentsRect().left() + metrics.horizontalAdvance(QStringLiteral("v.2.3.1.2849 "));
    const QPoint onLink(start + metrics.horizontalAdvance(QStringLiteral("UPDATE AVAILABLE")) / 2,
                        label->contentsRect().center().y());
    // The status bar widens the label for the longer text on a later pass.
    ASSERT_TRUE(waitFor([&] { return onLink.x() < label->width(); }, 10000)) << onLink.x() << " " << label->width();
    QTest::mouseClick(label, Qt::LeftButton, Qt::NoModifier, onLink);
    ASSERT_TRUE(waitFor([&] { return !launches().isEmpty(); }, 30000));
    // One argument, "installupdate", and one line: the click started the watchdog once.
    EXPECT_EQ(launches(), QStringLiteral("1|installupdate\n"));
    // One check per start: the window asked once.
    EXPECT_EQ(server.requests().size(), 1);
}

// One row of the parameterised test below.
struct MalformedReply
{
    // Becomes the suffix of the test's name, so it must be unique and consist of letters and
    // digits.
    const char *name;
    const char *mode;
    // Null for the modes that take no arguments.
    const char *version;
    // A part of the logged message, searched for as a substring.
    const char *reason;
};
// GoogleTest finds this through the type's namespace. Without it a failing parameter would be
// printed as the raw bytes of its pointers.
void PrintTo(const MalformedReply &reply, std::ostream *os)
{
    *os << reply.name;
}

// The fixture already derives from the GoogleTest base class, so only the parameter interface is
// added; TestWithParam would bring in that base a second time.
class StatusBarMalformedReplyTest : public StatusBarUpdateTest, public ::testing::WithParamInterface<MalformedReply>
{
};

// Each reply would otherwise be taken for a newer release.
TEST_P(StatusBarMalformedReplyTest, ShowsNoNoticeAndLogsOnce)
{
    const MalformedReply c = GetParam();
    UpdateServer server;
    QStringList args;
    if (c.version)
        args = QStringList{QLatin1String(c.version), QStringLiteral("beta"), QStringLiteral("http://127.0.0.1/a")};
    ASSERT_TRUE(server.start(QLatin1String(c.mode), args));
    SettingsStore::instance()->setValue(QStringLiteral("UPDATE_HOST"), server.host());
    // The log has to exist before make(), because the check starts with the window.
    WarningLog log;
    make();
    ASSERT_TRUE(showReady());
    ASSERT_TRUE(waitFor([&] { return log.count(QStringLiteral("Updater network error:")) > 0; }, 30000));
    EXPECT_EQ(server.requests().size(), 1);
    // Leaves time for a repeated message or request handling before the lines are counted.
    QTest::qWait(200);
    const QStringList lines = log.lines().filter(QStringLiteral("Updater network error:"));
    ASSERT_EQ(lines.size(), 1) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.first().contains(QLatin1String(c.reason))) << lines.first().toStdString();
    EXPECT_EQ(versionLabel()->text(), QStringLiteral("v.2.3.1.2849 "));
    // Nothing to click: a press on the label starts no watchdog.
    QTest::mouseClick(versionLabel(), Qt::LeftButton, Qt::NoModifier, versionLabel()->rect().center());
    QTest::qWait(200);
    EXPECT_TRUE(launches().isEmpty());
}

// The last two versions begin with numbers above the editor's: 3 against 2, and 2.4 against 2.3.
// Reading only the leading digits would announce them as updates.
INSTANTIATE_TEST_SUITE_P(
    Replies, StatusBarMalformedReplyTest,
    ::testing::Values(MalformedReply{"Huge", "huge", nullptr, "larger than 65536 bytes"},
                      MalformedReply{"NotJson", "text", nullptr, "not a JSON object"},
                      MalformedReply{"LetterInAPart", "json", "3.x.0.1", "malformed version: \"3.x.0.1\""},
                      MalformedReply{"LettersAfter", "json", "2.4.0.3000beta", "malformed version: \"2.4.0.3000beta\""}),
    [](const ::testing::TestParamInfo<MalformedReply> &info) { return std::string(info.param.name); });

} // namespace
} // namespace kovra::test
