/*
 * Checks how the plug-in folder gets into the XML configuration of the Resolume hosts, which comes
 * in two layouts: a list of directories in the video section and a list of parameter strings. Two
 * writer functions with one signature handle them, so the tests can hold either in a table; each
 * takes the host's name, the file, the folder and a question to ask before registering. Small
 * builders make the input, and the results are compared as parsed entries or as raw bytes. The
 * last tests use the real message box and a full "--init" run of the editor.
 */
#include <gtest/gtest.h>

#include "app/ffglhostregistration.h"
#include "childprocess.h"
#include "support/testutil.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

using namespace kovra;

namespace {

// Contains "kovra" like the stale folders in the tests, so a writer must tell the current folder
// from an old one before it drops anything. It is compared as text and not created here.
const QString kFolder = QStringLiteral("/opt/kovra2/ffgl");

// A file that cannot be opened reads as empty, the same as an empty one.
QByteArray read(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Creates the missing parent folders and replaces earlier content. A failed ASSERT leaves only
// this helper, marks the test as failed and lets the caller go on.
void write(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(content);
}

// The audio section carries a list of the same name, which a writer must leave alone.
// `directories` goes into the video section as it stands and may be empty, for a file without a
// list.
QByteArray videoSection(const QByteArray &directories)
{
    return "<?xml version=\"1.0\"?>\n<settings><!-- kept -->\n<audio><pluginDirectories><directory path=\"/a\"/>"
           "</pluginDirectories></audio>\n<video quality=\"2\">" + directories + "<name>x</name></video></settings>\n";
}

QByteArray paramStrings(const QByteArray &values)
{
    return "<Arena><VideoEngine><Params name=\"Params\"><ParamStrings name=\"PluginDirectories\">" + values +
           "</ParamStrings></Params></VideoEngine></Arena>\n";
}

// The "path" or "value" attributes below the element named `list`, in order.
QStringList entries(const QByteArray &xml, const QString &list, const QString &attribute)
{
    // Text that does not parse leaves the document empty, so the result is an empty list.
    QDomDocument doc;
    doc.setContent(xml);
    QStringList out;
    const QDomNodeList lists = doc.elementsByTagName(list);
    for (int i = 0; i < lists.size(); ++i) {
        // Skips the audio section's list, which has the same element name.
        if (list == QLatin1String("pluginDirectories") && lists.at(i).parentNode().nodeName() != QLatin1String("video"))
            continue;
        // An entry is given as tag=attribute, for example "directory=/other", so a wrong element
        // name shows as well as a wrong path.
        for (QDomElement e = lists.at(i).firstChildElement(); !e.isNull(); e = e.nextSiblingElement())
            out << e.tagName() + QLatin1Char('=') + e.attribute(attribute);
    }
    return out;
}

} // namespace

// Runs one writer on one small file per row and checks four things apart: whether it asked, what
// it returned, whether the file changed and what the list holds afterwards.
TEST(FfglHostRegistration, HostFilesAreEditedAsTheirCasesWant)
{
    using Writer = bool (*)(const QString &, const QString &, const QString &, const RegistrationQuestion &);
    // The return value is not the same as "changed": a file that already holds the folder is left
    // alone in both layouts, yet v5 returns false and v6 returns true. An old folder beside the
    // current one is dropped without asking; an old folder alone leads to the question, and Ignore
    // leaves it in place. Paths are matched without regard to case, as "/OPT/KOVRA2/FFGL" shows.
    // For a missing section or text that does not parse, nobody is asked.
    const struct {
        const char *name;
        bool paramFormat;
        QByteArray content;
        bool answer;       // OK or Ignore, when asked
        bool asked;
        bool result;
        bool unchanged;
        // Left empty in the rows where the file stays as it was.
        QStringList after; // entries after the call, when changed
    } cases[] = {
        {"v5 lists the folder in another case", false,
         videoSection("<pluginDirectories><directory path=\"/OPT/KOVRA2/FFGL\"/></pluginDirectories>"), true, false, false,
         true, {}},
        {"v5 lists the folder and an old one", false,
         videoSection("<pluginDirectories><directory path=\"/old/Kovra/ffgl\"/><directory path=\"/opt/kovra2/ffgl\"/>"
                      "<directory path=\"/other\"/></pluginDirectories>"),
         true, false, true, false, {"directory=/opt/kovra2/ffgl", "directory=/other"}},
        {"v5 with only an old folder, OK", false,
         videoSection("<pluginDirectories><directory path=\"/other\"/><directory path=\"/old/KOVRA\"/></pluginDirectories>"),
         true, true, true, false, {"directory=/other", "directory=/opt/kovra2/ffgl"}},
        {"v5 with only an old folder, Ignore", false,
         videoSection("<pluginDirectories><directory path=\"/old/KOVRA\"/></pluginDirectories>"), false, true, false, true, {}},
        {"v5 without a list of folders", false, videoSection(""), true, false, false, true, {}},
        {"v5 that does not parse", false, "<settings><video><pluginDirectories></video>", true, false, false, true, {}},
        {"v6 with an old value, OK", true,
         paramStrings("<Value value=\"/a\"/><Value value=\"/old/kovra64\"/>"), true, true, true, false,
         {"Value=/a", "Value=/opt/kovra2/ffgl"}},
        {"v6 without the folder, OK", true, paramStrings("<Value value=\"/a\"/>"), true, true, true, false,
         {"Value=/a", "Value=/opt/kovra2/ffgl"}},
        {"v6 without the folder, Ignore", true, paramStrings("<Value value=\"/a\"/>"), false, true, false, true, {}},
        {"v6 that holds the folder", true, paramStrings("<Value value=\"/Opt/Kovra2/FFGL\"/>"), true, false, true, true, {}},
        {"v6 without a video engine", true, "<Arena><Other/></Arena>", true, false, false, true, {}},
        {"v6 that does not parse", true, "<Arena><VideoEngine>", true, false, false, true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("config.xml");
        write(path, c.content);
        bool asked = false;
        // Stands in for the message box: it records that it was called and gives the row's answer
        // at once.
        const RegistrationQuestion ask = [&](const QString &host) {
            asked = true;
            EXPECT_EQ(host, "Resolume Arena 5");
            return c.answer;
        };
        const Writer writer = c.paramFormat ? addPluginDirectoryToParamStrings : addPluginDirectoryToVideoSection;
        EXPECT_EQ(writer(QStringLiteral("Resolume Arena 5"), path, kFolder, ask), c.result);
        EXPECT_EQ(asked, c.asked);
        const QByteArray now = read(path);
        // Compared byte for byte, so writing the same document back in another layout would fail
        // too.
        if (c.unchanged) {
            EXPECT_EQ(now, c.content);
            continue;
        }
        EXPECT_EQ(entries(now, c.paramFormat ? "ParamStrings" : "pluginDirectories", c.paramFormat ? "value" : "path"),
                  c.after);
        if (!c.paramFormat) {
            // Everything else of the host's file is kept.
            EXPECT_TRUE(now.contains("<!-- kept -->"));
            EXPECT_TRUE(now.contains("<directory path=\"/a\"/>"));
            EXPECT_TRUE(now.contains("<name>x</name>"));
        }
        // Hidden files are listed as well, so a leftover whose name starts with a dot is found.
        EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden) == QStringList({"config.xml"}))
            << "no temporary file is left";
    }
}

// A rewrite changes the edited list and nothing else: the processing
// instructions, the DOCTYPE with its entities, CDATA, comments, quoting and
// white space around it come back byte for byte.
TEST(FfglHostRegistration, RewritesKeepEverythingOutsideTheEditedList)
{
    using Writer = bool (*)(const QString &, const QString &, const QString &, const RegistrationQuestion &);
    // Filled with details that a parse and re-save would tend to normalise: a byte order mark,
    // single quotes, extra blanks inside a tag, an entity with a non-ASCII letter, and CDATA.
    const QByteArray v5Head = "\xEF\xBB\xBF<?xml version='1.0' encoding='UTF-8'?>\n"
                              "<?host-settings mode=\"keep\"?>\n"
                              "<!DOCTYPE settings [\n  <!ENTITY who \"Jos\xC3\xA9\">\n]>\n"
                              "<!-- header comment -->\n<settings  version = '5'>\n"
                              "  <owner>&who;</owner>\n  <notes><![CDATA[ <a & b> ]]></notes>\n"
                              "  <video quality='2'>\n    ";
    const QByteArray v5Tail = "\n    <name>x &amp; y</name>\n  </video>\n</settings>\n<!-- trailer -->\n";
    const QByteArray v6Head = "<?xml version=\"1.0\"?>\n<!-- v6 -->\n<Arena version='6'>\n"
                              "  <Other><![CDATA[x]]></Other>\n  <VideoEngine>\n    <Params name=\"Params\">\n      ";
    // Ends without a line break, and none may be added.
    const QByteArray v6Tail = "\n      <ParamString name='x' value='&lt;y&gt;'/>\n    </Params>\n  </VideoEngine>\n</Arena>";
    // A file is head + list + tail, and only the list may turn into `after`. A new entry takes the
    // indentation of its neighbours. "<pluginDirectories />" is opened up and keeps its blank,
    // giving "<pluginDirectories >". In v6 a stale value is replaced where it stands: its quotes
    // become double, while other="1" stays. The last row puts everything up to the end of the file
    // into the list, because the new element goes in before </Params>.
    const struct {
        const char *name;
        Writer writer;
        QByteArray head, list, tail;
        QByteArray after; // the list after the call
    } cases[] = {
        {"v5: the folder is added as the last entry", addPluginDirectoryToVideoSection, v5Head,
         "<pluginDirectories>\n      <directory path='/a'/>\n    </pluginDirectories>", v5Tail,
         "<pluginDirectories>\n      <directory path='/a'/>\n      <directory path=\"/opt/kovra2/ffgl\"/>\n"
         "    </pluginDirectories>"},
        {"v5: a stale entry goes, the folder comes last", addPluginDirectoryToVideoSection, v5Head,
         "<pluginDirectories>\n      <directory path=\"/old/kovra\"/>\n      <directory path='/b'/>\n"
         "    </pluginDirectories>",
         v5Tail,
         "<pluginDirectories>\n      <directory path='/b'/>\n      <directory path=\"/opt/kovra2/ffgl\"/>\n"
         "    </pluginDirectories>"},
        {"v5: an empty list written as one tag", addPluginDirectoryToVideoSection, v5Head, "<pluginDirectories />",
         v5Tail, "<pluginDirectories ><directory path=\"/opt/kovra2/ffgl\"/></pluginDirectories>"},
        {"v6: the folder is added as the last value", addPluginDirectoryToParamStrings, v6Head,
         "<ParamStrings name=\"PluginDirectories\">\n        <Value value=\"/a\"/>\n      </ParamStrings>", v6Tail,
         "<ParamStrings name=\"PluginDirectories\">\n        <Value value=\"/a\"/>\n"
         "        <Value value=\"/opt/kovra2/ffgl\"/>\n      </ParamStrings>"},
        {"v6: a stale value takes the folder in place", addPluginDirectoryToParamStrings, v6Head,
         "<ParamStrings name=\"PluginDirectories\">\n        <Value value='/old/Kovra64' other=\"1\"/>\n"
         "      </ParamStrings>",
         v6Tail,
         "<ParamStrings name=\"PluginDirectories\">\n        <Value value=\"/opt/kovra2/ffgl\" other=\"1\"/>\n"
         "      </ParamStrings>"},
        // The new list is the parameters' last child.
        {"v6: no list of folders yet", addPluginDirectoryToParamStrings, v6Head,
         "<ParamString name='y'/>\n      <ParamString name='z'/>\n    </Params>\n  </VideoEngine>\n</Arena>", "",
         "<ParamString name='y'/>\n      <ParamString name='z'/>\n      <ParamStrings name=\"PluginDirectories\">"
         "<Value value=\"/opt/kovra2/ffgl\"/></ParamStrings>\n    </Params>\n  </VideoEngine>\n</Arena>"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("config.xml");
        write(path, c.head + c.list + c.tail);
        // The answer is yes throughout, and each row is a real change, so true is expected for
        // all.
        EXPECT_TRUE(c.writer(QStringLiteral("Resolume Arena 5"), path, kFolder, [](const QString &) { return true; }));
        const QByteArray now = read(path);
        EXPECT_EQ(now, c.head + c.after + c.tail) << now.toStdString();
    }

    // Text that is not UTF-8 is not rewritten.
    QTemporaryDir dir;
    const QString path = dir.filePath("config.xml");
    // The byte E9 is a letter in ISO-8859-1, but followed by "<" it is no valid UTF-8. The list
    // itself could be edited, so the encoding is the reason for the refusal, even though the file
    // declares it.
    const QByteArray latin = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><settings><owner>Jos\xE9</owner><video>"
                             "<pluginDirectories></pluginDirectories></video></settings>";
    write(path, latin);
    EXPECT_FALSE(addPluginDirectoryToVideoSection(QStringLiteral("Resolume Arena 5"), path, kFolder,
                                                  [](const QString &) { return true; }));
    EXPECT_EQ(read(path), latin);
}

namespace {

// Warnings of the "MSG" category, while it lives.
struct MsgWarnings
{
    // Static because qInstallMessageHandler takes a plain function pointer: the handler below can
    // capture nothing and so cannot reach an object. All instances share this list, which means
    // one should live at a time.
    static QStringList &texts()
    {
        static QStringList t;
        return t;
    }
    QtMessageHandler previous;
    MsgWarnings()
    {
        // Cleared before the handler goes in, so that texts from an earlier row do not count for
        // this one.
        texts().clear();
        // Messages of other kinds are dropped while this handler is installed; they are not passed
        // on to the previous one.
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (type == QtWarningMsg && qstrcmp(context.category, "MSG") == 0)
                texts() << text;
        });
    }
    // Puts the earlier handler back, also when a failed ASSERT leaves the test early.
    ~MsgWarnings() { qInstallMessageHandler(previous); }
};

// Answers the next "Initialization..." box with `button` and notes what it said.
void answerNextBox(QMessageBox::StandardButton button, QString *said)
{
    // Has to be set up before the call that opens the box, because that call blocks; the timer
    // then fires inside the box's own event loop. If no message box is active yet, the function
    // arms itself again for another 20 ms. `said` must outlive the wait.
    QTimer::singleShot(20, [button, said] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            answerNextBox(button, said);
            return;
        }
        *said = box->windowTitle() + QLatin1Char('|') + box->text() + QLatin1Char('|') +
                QString::number(int(box->standardButtons())) + QLatin1Char('|') +
                QString::number(box->defaultButton() != nullptr);
        // Clicked last, after the texts are noted, since the click closes the box. The note reads
        // title|text|buttons|default, with 1 or 0 for whether a default button is set.
        box->button(button)->click();
    });
}

} // namespace

// A write that fails part-way (here: the file-size limit, as a full disk)
// leaves the host's own file as it was, logs why and leaves no temporary file.
TEST(FfglHostRegistration, AFailedWriteLeavesTheHostsFileWhole)
{
    using Writer = bool (*)(const QString &, const QString &, const QString &, const RegistrationQuestion &);
    const struct {
        const char *name;
        Writer writer;
        QByteArray content;
    } cases[] = {
        {"video section", addPluginDirectoryToVideoSection,
         videoSection("<pluginDirectories><directory path=\"/old/kovra\"/></pluginDirectories>")},
        {"parameter strings", addPluginDirectoryToParamStrings, paramStrings("<Value value=\"/a\"/>")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath("config.xml");
        write(path, c.content);
        // The limit of 64 bytes can only cut the write short if the content is longer than that.
        ASSERT_GT(c.content.size(), 64);
        MsgWarnings warnings;
        bool result = true;
        {
            // Kept in a block of its own so that the limit is gone before the results are read and
            // reported.
            kovra::test::FileSizeLimit limit(64);
            result = c.writer(QStringLiteral("Resolume Arena 5"), path, kFolder, [](const QString &) { return true; });
        }
        EXPECT_FALSE(result);
        EXPECT_EQ(read(path), c.content);
        // The whole message must match, including the path, because contains() on a list compares
        // complete entries.
        EXPECT_TRUE(MsgWarnings::texts().contains("Unable to save the config file: " + path))
            << MsgWarnings::texts().join('\n').toStdString();
        // The half-written temporary file has to be removed even though the write failed.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"config.xml"}));
    }
}

// The real question: "Initialization..." with OK and Ignore and no default;
// Ignore keeps the file, OK registers the folder.
TEST(FfglHostRegistration, TheQuestionsOkRegistersAndIgnoreKeepsTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("config.xml");
    const QByteArray content = videoSection("<pluginDirectories><directory path=\"/other\"/></pluginDirectories>");
    write(path, content);
    // %1 takes the combined value of the two buttons as a number, and the final 0 says that there
    // is no default button. This is the format that answerNextBox writes.
    const QString expected = QStringLiteral("Initialization...|Found Resolume Arena 5. \nDo you want to register KOVRA 2 "
                                            "FFGL plug-in for this application?|%1|0")
                                 .arg(int(QMessageBox::Ok | QMessageBox::Ignore));
    QString said;
    // Armed before the writer runs, as the writer does not return until the box is answered.
    answerNextBox(QMessageBox::Ignore, &said);
    EXPECT_FALSE(addPluginDirectoryToVideoSection(QStringLiteral("Resolume Arena 5"), path, kFolder,
                                                  registrationQuestion(false)));
    EXPECT_EQ(said, expected);
    EXPECT_EQ(read(path), content);
    // Without this the text of the first box would satisfy the second comparison even if no box
    // came up.
    said.clear();
    answerNextBox(QMessageBox::Ok, &said);
    EXPECT_TRUE(addPluginDirectoryToVideoSection(QStringLiteral("Resolume Arena 5"), path, kFolder,
                                                 registrationQuestion(false)));
    EXPECT_EQ(said, expected);
    // The folder goes behind the entry that was there, which is kept.
    EXPECT_EQ(entries(read(path), "pluginDirectories", "path"),
              QStringList({"directory=/other", "directory=" + kFolder}));
}

// Runs the real editor once over three host files, one per layout and one that does not parse, and
// then once more over the result. There is nobody to answer a box in the child process, so a
// question would hold it until the wait below fails.
TEST(FfglHostRegistration, InitRegistersThePluginInEveryHostFileWithoutAsking)
{
    ChildHome home;
    const QString docs = home.dir.filePath("Documents");
    // The settings folder is spelled "preferences" for version 5 and "Preferences" for version 6,
    // which matters on a file system that tells case apart.
    const QString v5 = docs + "/Resolume Arena 5/preferences/config.xml";
    const QString v6 = docs + "/Resolume Avenue 6/Preferences/config.xml";
    const QString v4 = docs + "/Resolume Avenue 4/preferences/config.xml";
    write(v5, videoSection("<pluginDirectories><directory path=\"/old/kovra\"/></pluginDirectories>"));
    write(v6, paramStrings("<Value value=\"/a\"/>"));
    // Its elements are never closed, so it cannot be edited; it must not keep the other two hosts
    // from being registered.
    const QByteArray broken = "<settings><video>";
    write(v4, broken);
    // The machine scope of this run: the hosts' program paths go there.
    const QString machine = home.dir.filePath("etc-xdg");
    QProcessEnvironment env = home.environment();
    // Sends the machine-wide settings to a folder inside the test's home, where they can be read
    // back without touching the real ones.
    env.insert("XDG_CONFIG_DIRS", machine);
    QProcess editor;
    editor.setProcessEnvironment(env);
    editor.setWorkingDirectory(home.dir.path());
    // Started by hand, not through home.start(), because it needs the changed environment.
    editor.start(QStringLiteral(KOVRA_BIN_DIR "/Kovra2Dravo"), {"--init"});
    ASSERT_TRUE(editor.waitForFinished(60000));
    EXPECT_EQ(editor.exitCode(), 0);
    const QString folder = QStringLiteral(KOVRA_BIN_DIR "/ffgl");
    {
        // Read after the editor has ended, so its settings are on disk. Each host gets both
        // folders in one value joined by ";": for /b/ffgl that is "/b/ffgl;/b/ffgl64".
        QSettings paths(machine + "/TALVENIR/Kovra2Dravo.conf", QSettings::IniFormat);
        for (const char *host : {"App Paths/Arena.exe/Path", "App Paths/Avenue.exe/Path"})
            EXPECT_EQ(paths.value(host).toString(), folder + ";" + folder + "64") << host;
    }
    // The stale "/old/kovra" is gone without a question. The v5 layout gets the plain folder,
    // while v6 gets the one ending in 64, behind the "/a" that was there.
    EXPECT_EQ(entries(read(v5), "pluginDirectories", "path"), QStringList({"directory=" + folder}));
    EXPECT_EQ(entries(read(v6), "ParamStrings", "value"), QStringList({"Value=/a", "Value=" + folder + "64"}));
    // Both registered folders hold the plug-in.
    for (const QString &registered : QStringList{folder, folder + "64"})
        EXPECT_TRUE(QFileInfo::exists(registered + "/Kovra2_x64.so")) << registered.toStdString();
    EXPECT_EQ(read(v4), broken) << "an unparsable file stays as it was";
    const QString log = home.editorLog();
    EXPECT_TRUE(log.contains("Kovra FFGL path: " + folder)) << log.toStdString();
    // The log names the host and the exact file, which shows that the file was found through the
    // Documents folder of this home.
    EXPECT_TRUE(log.contains("Found: Resolume Arena 5 [config:" + v5 + "]"));
    EXPECT_TRUE(log.contains("Post-setup initialization is finished."));

    // A second run finds nothing to do and leaves the files alone.
    const QByteArray v5After = read(v5), v6After = read(v6);
    QProcess again;
    home.start(again, QStringLiteral(KOVRA_BIN_DIR "/Kovra2Dravo"), {"--init"});
    ASSERT_TRUE(again.waitForFinished(60000));
    EXPECT_EQ(again.exitCode(), 0);
    // Byte for byte the same, so the second run neither adds a second entry nor rewrites the
    // layout.
    EXPECT_EQ(read(v5), v5After);
    EXPECT_EQ(read(v6), v6After);
}
