// Missing media found again: replacement pairs, rules learnt by the
// "File not found" dialog and its searches, on folder trees.
#include <gtest/gtest.h>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "network/kovranetworkcontroller.h"
#include "project/lostmedia.h"
#include "project/project.h"
#include "sources/areasource.h"
#include "sources/sourcesfactory.h"
#include "project/lostmediadialog.h"
#include "projectfiletestsupport.h"

using namespace kovra;

namespace {

// Fills every "File not found" dialog that comes up with the next answer:
// a folder and the box state, or Cancel once the answers run out.
struct DialogDriver
{
    struct Answer
    {
        QString folder;
        bool useAgain;
    };
    QList<Answer> answers;
    QStringList targets;
    QTimer timer;

    explicit DialogDriver(QList<Answer> list) : answers(std::move(list))
    {
        timer.setInterval(20);
        QObject::connect(&timer, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *dialog = qobject_cast<LostMediaResolverDialog *>(w);
                if (!dialog || !dialog->isVisible())
                    continue;
                targets << dialog->lineEditFile->text();
                if (answers.isEmpty()) {
                    dialog->pushButtonCancel->click();
                    return;
                }
                const Answer a = answers.takeFirst();
                dialog->lineEditNewFolder->setText(a.folder);
                dialog->checkBoxUseAgain->setChecked(a.useAgain);
                dialog->pushButtonOk->click();
                return;
            }
        });
        timer.start();
    }
};

// Root reads every folder whatever its mode; without the two overriding
// capabilities (in this thread only, until destroyed) modes hold for it too.
struct WithoutReadOverride
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved[2]{};
    bool dropped = false;
    WithoutReadOverride()
    {
        if (syscall(SYS_capget, &header, saved) != 0)
            return;
        __user_cap_data_struct less[2] = {saved[0], saved[1]};
        less[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        dropped = syscall(SYS_capset, &header, less) == 0;
    }
    ~WithoutReadOverride()
    {
        if (dropped)
            syscall(SYS_capset, &header, saved);
    }
};

struct LostMedia : ::testing::Test
{
    QTemporaryDir dataHome;
    bool dataHomeSet = qputenv("XDG_DATA_HOME", dataHome.path().toLocal8Bit());
    QTemporaryDir root;
    kovra::test::Editor ed;
    Project *p = ed.project;

    void SetUp() override
    {
        replacementRules().clear();
        p->setMediaPrompt(lostMediaPrompt());
    }
    void TearDown() override
    {
        replacementRules().clear();
        qunsetenv("XDG_DATA_HOME");
    }
    QString make(const QString &relative)
    {
        const QString path = root.filePath(relative);
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("media");
        return QFileInfo(path).absoluteFilePath();
    }
    QString missing(const QString &relative) const { return root.filePath(QStringLiteral("gone/") + relative); }
};

} // namespace

TEST_F(LostMedia, TailSearchAndItsRule)
{
    const QString a = make("media/clips/a.mp4");
    const QString b = make("media/clips/b.mp4");
    const QString media = root.filePath("media");
    DialogDriver driver({{media, true}});
    QString path = missing("show/clips/a.mp4");
    ASSERT_TRUE(p->resolveMissingMedia(path, nullptr));
    EXPECT_EQ(path, a);
    EXPECT_EQ(driver.targets, QStringList{missing("show/clips/a.mp4")});
    EXPECT_EQ(replacementRules(), (ReplacePairs{{missing("show"), media}}));

    // The rule finds the next file of that folder without a dialog.
    path = missing("show/clips/b.mp4");
    ASSERT_TRUE(p->resolveMissingMedia(path, nullptr));
    EXPECT_EQ(path, b);
    EXPECT_EQ(driver.targets.size(), 1);
}

TEST_F(LostMedia, RecursiveHitAddsBothRules)
{
    const QString a = make("archive/2019/deep/a.png");
    make("archive/2019/deep/c.png");
    const QString archive = root.filePath("archive");
    DialogDriver driver({{archive, true}});
    QString path = missing("show/a.png");
    ASSERT_TRUE(p->resolveMissingMedia(path, nullptr));
    EXPECT_EQ(path, a);
    EXPECT_EQ(replacementRules(),
              (ReplacePairs{{"*", archive}, {missing("show"), QFileInfo(a).path()}}));
    // Another file of that tree is found by the recursive rule alone.
    path = missing("elsewhere/c.png");
    EXPECT_TRUE(p->resolveMissingMedia(path, nullptr));
    EXPECT_EQ(driver.targets.size(), 1);
}

// With the box not ticked the found file is taken and no rule is kept; a
// wrong folder asks again; Cancel leaves the path.
TEST_F(LostMedia, DialogAnswersWithoutRules)
{
    const QString a = make("media/clips/a.mp4");
    DialogDriver driver({{root.filePath("nowhere"), false}, {root.filePath("media"), false}});
    QString path = missing("show/clips/a.mp4");
    ASSERT_TRUE(p->resolveMissingMedia(path, nullptr));
    EXPECT_EQ(path, a);
    EXPECT_EQ(driver.targets.size(), 2);
    EXPECT_TRUE(replacementRules().isEmpty());

    path = missing("show/clips/a.mp4");
    const QString before = path;
    EXPECT_FALSE(p->resolveMissingMedia(path, nullptr));
    EXPECT_EQ(path, before);
    EXPECT_EQ(driver.targets.size(), 3);

    // An existing file needs nothing.
    path = a;
    EXPECT_TRUE(p->resolveMissingMedia(path, nullptr));
    EXPECT_EQ(driver.targets.size(), 3);
}

// Symbolic links are never followed, neither to folders nor to files.
TEST_F(LostMedia, SearchesIgnoreSymbolicLinks)
{
    const QString real = make("outside/a.png");
    QDir().mkpath(root.filePath("tree/sub"));
    ASSERT_TRUE(QFile::link(QFileInfo(real).path(), root.filePath("tree/linked")));
    ASSERT_TRUE(QFile::link(real, root.filePath("tree/sub/a.png")));
    EXPECT_TRUE(findRecursively(root.filePath("tree"), "a.png").isEmpty());
    EXPECT_TRUE(findWithRules(missing("x/a.png"), {{"*", root.filePath("tree")}}).isEmpty());
    EXPECT_TRUE(findRecursively(root.filePath("no such folder"), "a.png").isEmpty());
    EXPECT_EQ(findRecursively(root.filePath("outside"), "a.png"), real);
}

// A folder that cannot be read is searched as an empty one: the dialog asks
// again, Cancel leaves the path, no rule is kept; a search past it still
// finds the file in a readable folder beside it.
TEST_F(LostMedia, UnreadableFoldersFindNothing)
{
    const QString hidden = make("tree/locked/deep/a.png");
    const QString open = make("tree/open/a.png");
    const QString locked = root.filePath("tree/locked");
    const QByteArray lockedPath = QFile::encodeName(locked);
    ASSERT_EQ(chmod(lockedPath.constData(), 0), 0);
    {
        WithoutReadOverride asAnyone;
        // Qt counts a path it may not look at as existing; stat tells.
        struct stat info;
        if (stat(QFile::encodeName(hidden).constData(), &info) == 0) {
            chmod(lockedPath.constData(), 0700);
            GTEST_SKIP() << "the folder stays readable for this user";
        }
        EXPECT_TRUE(findRecursively(locked, "a.png").isEmpty());
        EXPECT_EQ(findRecursively(root.filePath("tree"), "a.png"), open);
        EXPECT_TRUE(findWithRules(missing("show/deep/a.png"), {{"*", locked}, {missing("show"), locked}}).isEmpty());

        DialogDriver driver({{locked, true}, {locked + "/deep", true}});
        QString path = missing("show/deep/a.png");
        const QString before = path;
        EXPECT_FALSE(p->resolveMissingMedia(path, nullptr));
        EXPECT_EQ(path, before);
        EXPECT_EQ(driver.targets.size(), 3);
        EXPECT_TRUE(replacementRules().isEmpty());
    }
    chmod(lockedPath.constData(), 0700);
}

TEST_F(LostMedia, ReplacePairs)
{
    const QString stage = make("Stage/a.mp4");
    const QString take = make("take/take.mp4");
    const QString show = root.filePath("Show/a.mp4");
    struct Case
    {
        const char *name;
        QString path;
        ReplacePairs pairs;
        QString result;
    };
    const Case cases[] = {
        {"replaced", show, {{"/Show/", "/Stage/"}}, stage},
        {"presence is case-sensitive", show, {{"/show/", "/Stage/"}}, QString()},
        {"replacement is not", root.filePath("clip/CLIP.mp4"), {{"clip", "take"}}, take},
        {"first pair that makes a file", show, {{"/Show/", "/None/"}, {"Show", "Stage"}}, stage},
        {"pairs are not chained", show, {{"/Show/", "/Mid/"}, {"/Mid/", "/Stage/"}}, QString()},
        {"cancel", show, {{show, "_CANCEL_"}}, "_CANCEL_"},
        {"cancel only for the whole path", show, {{"Show", "_CANCEL_"}}, QString()},
        {"empty target", show, {{QString(), "x"}}, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(applyReplacePairs(c.path, c.pairs), c.result) << c.name;
}

// A network slave asks nobody: the master's pairs and the node
// placeholders, else the file waits in the lost-files table.
TEST_F(LostMedia, SlaveTriesPairsAndPlaceholdersOnly)
{
    const QString a = make("media/clips/a.mp4");
    const QString staged = make("media/Stage2/intro.mp4");
    const QString ip = KovraNetworkController::instance()->hostAddress().toString();
    const int dot = ip.lastIndexOf('.');
    const QString byIp = make("media/host" + ip + "/b.mp4");
    const QString byNode = make("media/node" + (dot < 0 ? QString() : ip.mid(dot)) + "/c.mp4");
    // The project's settings alone: the controller stays off, nothing is sent.
    p->properties().group(QUuid()).values.insert(QStringLiteral("NETWORK_ENABLE"), true);
    p->properties().current()->values.insert(QStringLiteral("NETWORK_MASTER"), false);
    PropertyGroup *group = p->properties().current();
    group->datas.insert("NETWORK_NAME", ProjectProperties::serialize(QStringLiteral("Stage2")));
    const QString cancelled = missing("show/cancelled.mp4");
    DialogDriver driver({{root.filePath("media"), true}});
    AreaSource *source = ed.factory->createSource(3, missing("show/lost.png"), QStringLiteral("lostid"));
    ASSERT_NE(source, nullptr);

    struct Case
    {
        const char *name;
        QByteArray replace;
        QString path;
        QString result; // empty: unresolved, path unchanged
        bool lost;
    };
    const ReplacePairs master{{missing("show"), root.filePath("media")}, {cancelled, "_CANCEL_"}};
    const Case cases[] = {
        {"master's pair", writeReplacePairs(master), missing("show/clips/a.mp4"), a, false},
        {"node name", {}, root.filePath("media/@node@/intro.mp4"), staged, false},
        {"address", {}, root.filePath("media/host@ip4@/b.mp4"), byIp, false},
        {"address from its last dot", {}, root.filePath("media/node@ipNode@/c.mp4"), byNode, false},
        {"master declined", writeReplacePairs(master), cancelled, QString(), false},
        {"nothing helps", writeReplacePairs(master), missing("elsewhere/lost.png"), QString(), true},
        {"forged count", QByteArray::fromHex("7fffffff"), missing("show/clips/a.mp4"), QString(), true},
        {"second pair cut short", writeReplacePairs(master).chopped(4),
         missing("show/clips/a.mp4"), QString(), true},
    };
    for (const Case &c : cases) {
        group->datas.insert("MEDIASREPLACE", c.replace);
        const int lostBefore = ed.factory->lostFiles().size();
        QString path = c.path;
        EXPECT_EQ(p->resolveMissingMedia(path, source), !c.result.isEmpty()) << c.name;
        EXPECT_EQ(path, c.result.isEmpty() ? c.path : c.result) << c.name;
        const auto lost = ed.factory->lostFiles();
        if (c.lost) {
            ASSERT_FALSE(lost.isEmpty()) << c.name;
            EXPECT_EQ(lost.last().first, source) << c.name;
            EXPECT_EQ(lost.last().second, c.path) << c.name;
        } else {
            EXPECT_EQ(lost.size(), lostBefore) << c.name;
        }
    }
    // Asked again, a lost file is recorded once; without a source, never.
    QString again = missing("elsewhere/lost.png");
    group->datas.remove("MEDIASREPLACE");
    EXPECT_FALSE(p->resolveMissingMedia(again, source));
    QString loose = missing("elsewhere/loose.png");
    EXPECT_FALSE(p->resolveMissingMedia(loose, nullptr));
    EXPECT_EQ(ed.factory->lostFiles().size(), 2);
    EXPECT_TRUE(driver.targets.isEmpty());
    EXPECT_TRUE(replacementRules().isEmpty());

    // A destroyed source leaves the table.
    ed.factory->removeSource(source);
    delete source;
    EXPECT_TRUE(ed.factory->lostFiles().isEmpty());
}

// A source whose file is found under another path takes that path as its
// name, and the references saved under its old name still find it.
TEST_F(LostMedia, FoundSourceIsRenamedAndKeepsItsOldReferences)
{
    const QString a = make("media/clips/a.png");
    DialogDriver driver({{root.filePath("media"), false}});
    const QString gone = missing("show/clips/a.png");
    AreaSource *source = ed.factory->createSource(3, gone, QStringLiteral("imageid"));
    ASSERT_NE(source, nullptr);
    const int keyRef = ed.factory->sourceKeyHash(source);
    const int nameRef = SourcesFactory::sourceNameHash(source);
    QString path = gone;
    ASSERT_TRUE(p->resolveMissingMedia(path, source));
    EXPECT_EQ(path, a);
    EXPECT_EQ(source->name(), a);
    EXPECT_EQ(source->previousKeyRef(), keyRef);
    EXPECT_EQ(source->previousNameRef(), nameRef);
    EXPECT_NE(ed.factory->sourceKeyHash(source), keyRef);
    EXPECT_EQ(ed.factory->findSourceByRef(keyRef), source);
    EXPECT_EQ(ed.factory->findSourceByNameRef(nameRef), source);
}

// Replace mode asks for a text instead of a folder: both fields editable,
// no folder button, and OK hands back the typed replacement.
TEST_F(LostMedia, ReplaceModeForm)
{
    LostMediaResolverDialog dialog;
    EXPECT_EQ(dialog.objectName(), QStringLiteral("LostMediaResolverDialog"));
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("File not found"));
    dialog.setTargetString("/show/a.mp4");
    for (bool on : {true, false}) {
        SCOPED_TRACE(on ? "replace mode" : "folder mode");
        dialog.setReplaceMode(on);
        EXPECT_EQ(dialog.pushButton->isHidden(), on);
        EXPECT_EQ(dialog.checkBoxUseAgain->isHidden(), on);
        EXPECT_EQ(dialog.lineEditFile->isReadOnly(), !on);
        EXPECT_EQ(dialog.lineEditNewFolder->isReadOnly(), !on);
        EXPECT_EQ(dialog.label->text(), on ? "The target string to replace:" : "It is not found file:");
        EXPECT_EQ(dialog.label_2->text(), on ? "Use this string to replace:" : "Try to find the file in this folder:");
    }
    dialog.setReplaceMode(true);
    dialog.lineEditFile->setText("/show/");
    dialog.lineEditNewFolder->setText("/stage/");
    dialog.pushButtonOk->click();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(dialog.targetString(), QStringLiteral("/show/"));
    EXPECT_EQ(dialog.folder(), QStringLiteral("/stage/"));
    // The next dialog shows the text last entered.
    LostMediaResolverDialog next;
    EXPECT_EQ(next.lineEditNewFolder->text(), QStringLiteral("/stage/"));
}
