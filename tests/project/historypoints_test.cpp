/*
 * Edits made to a real project are followed through the history into the autosave file, and back
 * again through undo, redo, loading and the offers to restore a backup. An edit demands a state,
 * the history stores it as a point after a delay, and storing the point writes the autosave, so
 * the tests wait with settled() before they look at either. After a load or an undo they first
 * wait until the history is no longer suspended. Clearing a project's autosave path detaches it
 * from its backup, which lets a test leave a file behind as a crash would.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QListView>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include "geometry/area.h"
#include "project/historystack.h"
#include "project/projectslices.h"
#include "project/restoredialog.h"
#include "projectfiletestsupport.h"
#include "realslicesfixture.h"
#include "support/testutil.h"

using kovra::test::Editor;
using kovra::test::fileBytes;
using kovra::test::waitFor;

// Readable lists in failure messages.
static void PrintTo(const QStringList &l, std::ostream *os) { *os << l.join(", ").toStdString(); }

namespace {

// A Qt message handler is a plain function and can carry no state, so collect() gathers its text
// here. Tests clear the list before they install the handler.
QStringList g_log;

void collect(QtMsgType, const QMessageLogContext &, const QString &text) { g_log << text; }

// Editors with real slices and a folder for their project files.
struct History : RealSlicesTest
{
    QTemporaryDir shows;

    // The history holds `points` points, the newest of them the present
    // contents.
    static bool settled(Project *project, int points)
    {
        // The count alone is not enough: a further state may still be pending, or the current
        // point may be older than the present contents. All three conditions must hold together
        // within five seconds.
        HistoryStack *h = project->history();
        return waitFor(
            [&] {
                return h->count() == points && !h->hasPendingState() &&
                       h->stateAt(h->currentIndex()) == project->historyState();
            },
            5000);
    }
    bool settled(int points) { return settled(p, points); }
    static Area *addSlice(Editor &e, const QString &name)
    {
        // The name is set before the slice joins the project, so the project first sees it under
        // its final name.
        auto *a = new Area(&e.wc, 4);
        a->setName(name);
        e.project->addPrimitive(a);
        return a;
    }
    Area *addSlice(const QString &name) { return addSlice(ed, name); }
    static QStringList names(Project *project)
    {
        QStringList out;
        for (Element *e : project->orderedElements(false))
            out << e->name();
        return out;
    }
    QStringList names() { return names(p); }
    // The names a file holds, read by an editor of its own that keeps no
    // autosave of its own.
    static QStringList namesIn(const QString &path)
    {
        // The backup prompt is disabled so that path itself is read, even when a backup lies
        // beside it. The autosave path is cleared before the load and again after it, in case
        // loading sets one.
        Editor reader;
        reader.project->setBackupRestoreDisabled(true);
        reader.project->setAutosaveFile(QString());
        // A list with one telling entry makes the caller's comparison fail readably, where an
        // empty list could pass for a project without slices.
        if (!reader.project->load(path, false))
            return {"unreadable"};
        reader.project->setAutosaveFile(QString());
        return names(reader.project);
    }
    // A readable project file that holds an element of that name. Read in
    // place: a second project would take over the history's demands.
    static bool holds(const QString &path, const QString &name)
    {
        // The name is searched for in the form QDataStream writes: a four-byte length, then
        // big-endian UTF-16. mid(4) drops the length, so "one" is looked for as 00 6F 00 6E 00 65.
        // A longer name containing the text matches too, so names in these tests must not contain
        // one another.
        const QByteArray bytes = fileBytes(path);
        QByteArray utf16;
        QDataStream out(&utf16, QIODevice::WriteOnly);
        out << name;
        QString why;
        return Project::checkFile(bytes, &why) && bytes.contains(utf16.mid(4));
    }
};

} // namespace

TEST_F(History, EachStoredPointRewritesTheAutosave)
{
    const QString autosave = p->autosaveFile();
    ASSERT_TRUE(autosave.startsWith(Project::autosaveFolder()));
    ASSERT_TRUE(settled(1));
    EXPECT_FALSE(QFile::exists(autosave)); // a new project is no edit

    addSlice("one");
    ASSERT_TRUE(settled(2));
    EXPECT_FALSE(p->isSaved());
    EXPECT_TRUE(holds(autosave, "one"));
    // Finding "two" absent now is what makes its presence after the next edit proof that the file
    // was rewritten.
    EXPECT_FALSE(holds(autosave, "two"));

    addSlice("two");
    ASSERT_TRUE(settled(3));
    EXPECT_TRUE(holds(autosave, "two"));

    // The same state again stores nothing and writes nothing.
    QFile::remove(autosave);
    // The file was removed first, so any write would show up as a new file. The wait gives an
    // unwanted point time to appear.
    HistoryStack::demandState();
    QTest::qWait(1000);
    EXPECT_EQ(p->history()->count(), 3);
    EXPECT_FALSE(QFile::exists(autosave));
}

TEST_F(History, FailedAutosaveIsReported)
{
    ASSERT_TRUE(settled(1));
    const QString folderInTheWay = shows.filePath("in-the-way.kva.autosave");
    ASSERT_TRUE(QDir().mkpath(folderInTheWay));
    // Two ways for a write to fail: the folder of the file does not exist, or a folder already has
    // the name of the file.
    for (const QString &target : {shows.filePath("missing/folder/x.kva.autosave"), folderInTheWay}) {
        SCOPED_TRACE(target.toStdString());
        p->setAutosaveFile(target);
        g_log.clear();
        QtMessageHandler old = qInstallMessageHandler(collect);
        const int before = p->history()->count();
        // Naming the slice after the target gives each pass a state of its own, so a new point is
        // due both times.
        addSlice(target);
        const bool stored = settled(before + 1);
        // The old handler goes back before the assertion, since a failing ASSERT leaves the
        // function at once and would keep collect() installed.
        qInstallMessageHandler(old);
        ASSERT_TRUE(stored);
        EXPECT_FALSE(p->isSaved());
        // The point is stored although its backup failed, and the failure is logged exactly once,
        // not once per retry.
        EXPECT_TRUE(g_log.filter("Autosave failed:").size() == 1) << g_log.join('\n').toStdString();
        EXPECT_TRUE(QFileInfo(folderInTheWay).isDir());
    }
    p->setAutosaveFile(QString());
}

// A write cut short (the file-size limit, as a full disk) keeps the last
// backup whole and leaves no temporary file beside it.
TEST_F(History, AShortAutosaveWriteKeepsTheLastBackup)
{
    const QString autosave = p->autosaveFile();
    ASSERT_TRUE(settled(1));
    addSlice("one");
    ASSERT_TRUE(settled(2));
    ASSERT_TRUE(holds(autosave, "one"));
    const QByteArray last = fileBytes(autosave);
    // Hidden files are listed too, so a temporary file with a leading dot would not escape the
    // comparison below.
    const QStringList files = QDir(Project::autosaveFolder()).entryList(QDir::Files | QDir::Hidden);

    g_log.clear();
    QtMessageHandler old = qInstallMessageHandler(collect);
    bool stored = false;
    {
        // The limit equals the size of the last backup. One more slice makes the project larger,
        // so writing it must run into the limit. The wait stays inside the block because the
        // autosave is written during it.
        kovra::test::FileSizeLimit limit(rlim_t(last.size()));
        addSlice("two");
        stored = settled(3);
    }
    qInstallMessageHandler(old);
    ASSERT_TRUE(stored);
    EXPECT_EQ(g_log.filter("Autosave failed:").size(), 1) << g_log.join('\n').toStdString();
    EXPECT_EQ(fileBytes(autosave), last);
    EXPECT_EQ(QDir(Project::autosaveFolder()).entryList(QDir::Files | QDir::Hidden), files);

    // With room again the next edit's backup is written.
    addSlice("three");
    ASSERT_TRUE(settled(4));
    EXPECT_TRUE(holds(autosave, "three"));
}

TEST_F(History, NetworkSlavesNeverAutosave)
{
    struct Case
    {
        const char *name;
        bool networkOn, master, written;
    };
    // Only a project with the network on and not acting as master goes without a backup. With the
    // network off, the master setting does not matter.
    const Case cases[] = {
        {"network off", false, false, true},
        {"master", true, true, true},
        {"slave", true, false, false},
    };
    ASSERT_TRUE(settled(1));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        p->properties().group(QUuid()).values.insert("NETWORK_ENABLE", c.networkOn);
        p->properties().current()->values.insert("NETWORK_MASTER", c.master);
        // An earlier case may have left its file behind, which would look like a write by this
        // one.
        QFile::remove(p->autosaveFile());
        const int before = p->history()->count();
        addSlice(c.name);
        // A slave still records its history; only the file is held back.
        ASSERT_TRUE(settled(before + 1));
        EXPECT_EQ(QFile::exists(p->autosaveFile()), c.written);
    }
}

TEST_F(History, UndoAndRedo)
{
    QSignalSpy restored(p, &Project::historyRestored);
    Area *one = addSlice("one");
    ASSERT_TRUE(settled(2));
    // Only the id is kept, because undo takes this element out of the project and the test looks
    // it up again after the redo.
    const int twoId = addSlice("two")->id();
    ASSERT_TRUE(settled(3));
    p->setCurrentElementById(one->id());

    struct Step
    {
        const char *name;
        std::function<void()> action;
        QStringList names;
        const char *current;
        // How often historyRestored is expected. Undo at the first point restores that point again
        // and signals once, while redo at the newest point does nothing and stays silent.
        int restores;
    };
    // The steps build on each other, so their order matters. "one" stays current as long as it
    // exists; once undo removes it, "Slice 1" takes over, and redo does not hand the role back.
    const Step steps[] = {
        {"undo", [&] { p->undo(); }, {"Slice 1", "one"}, "one", 1},
        {"undo", [&] { p->undo(); }, {"Slice 1"}, "Slice 1", 1},
        {"undo at the first point", [&] { p->undo(); }, {"Slice 1"}, "Slice 1", 1},
        {"refused while editing", [&] { p->setEditInProgress(true); p->redo(); p->setEditInProgress(false); },
         {"Slice 1"}, "Slice 1", 0},
        {"redo", [&] { p->redo(); }, {"Slice 1", "one"}, "Slice 1", 1},
        {"redo", [&] { p->redo(); }, {"Slice 1", "one", "two"}, "Slice 1", 1},
        {"redo at the newest point", [&] { p->redo(); }, {"Slice 1", "one", "two"}, "Slice 1", 0},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        restored.clear();
        s.action();
        EXPECT_EQ(names(), s.names);
        ASSERT_NE(p->currentElement(), nullptr);
        EXPECT_EQ(p->currentElement()->name(), QString(s.current));
        EXPECT_TRUE(p->currentElement()->isSelected());
        EXPECT_EQ(restored.count(), s.restores);
    }
    // Restored elements keep their ids; no restore recorded a point.
    EXPECT_EQ(p->element(twoId)->name(), QString("two"));
    EXPECT_EQ(p->history()->count(), 3);
    EXPECT_FALSE(p->isLoading());

    // A new edit after an undo drops the points ahead of it.
    p->undo();
    // Undo suspends the history for a while, so the test waits for that to end before making an
    // edit that must be recorded.
    ASSERT_TRUE(waitFor([&] { return !p->history()->isSuspended(); }, 5000));
    addSlice("three");
    // The count is 3 before and after: the point with "two" is dropped and the one with "three"
    // takes its place. It is the comparison of states in settled() that tells the two apart.
    ASSERT_TRUE(settled(3));
    p->redo();
    EXPECT_EQ(names(), (QStringList{"Slice 1", "one", "three"}));
}

TEST_F(History, FirstEditAfterALoadCanBeUndone)
{
    addSlice("on disk");
    const QString path = shows.filePath("show.kva");
    ASSERT_TRUE(p->saveToFile(path, false));

    Editor again;
    ASSERT_TRUE(again.project->load(path, false));
    const QStringList loaded = names(again.project);
    ASSERT_EQ(loaded, (QStringList{"Slice 1", "on disk"}));
    EXPECT_TRUE(again.project->isSaved());
    ASSERT_TRUE(waitFor([&] { return !again.project->history()->isSuspended(); }, 5000));
    addSlice(again, "after the load");
    // Two points: the contents as loaded, and the edit. Without the first one, undo would have no
    // state to return to.
    ASSERT_TRUE(settled(again.project, 2));
    EXPECT_FALSE(again.project->isSaved());
    again.project->undo();
    EXPECT_EQ(names(again.project), loaded);
    again.project->redo();
    EXPECT_EQ(names(again.project), (QStringList{"Slice 1", "on disk", "after the load"}));
}

TEST_F(History, DemandWhileLoadingMakesNoPoint)
{
    ASSERT_TRUE(settled(1));
    addSlice("edit");
    // The demand comes from the edit above, before loading starts, and its delay runs out while
    // loading is on. It is dropped rather than put off: nothing is pending once loading ends.
    p->setLoading(true);
    QTest::qWait(1000);
    p->setLoading(false);
    EXPECT_EQ(p->history()->count(), 1);
    EXPECT_FALSE(p->history()->hasPendingState());
}

// Demands made during an interactive edit, however long it lasts, give one
// point of the finished edit; an edit that ends where it began gives none.
TEST_F(History, DemandsDuringAnEditMakeOnePointWhenItEnds)
{
    ASSERT_TRUE(settled(1));
    p->setEditInProgress(true);
    Area *half = addSlice("half-made");
    // The wait is longer than the burst time and the timer together, with 200 ms to spare, so
    // without the edit in progress a point would have been stored by now.
    QTest::qWait(HistoryStack::kBurstMs + HistoryStack::kTimerMs + 200);
    EXPECT_EQ(p->history()->count(), 1);
    EXPECT_FALSE(p->history()->hasPendingState());
    half->setName("finished");
    p->setEditInProgress(false);
    ASSERT_TRUE(settled(2));
    EXPECT_EQ(names(), (QStringList{"Slice 1", "finished"}));

    p->setEditInProgress(true);
    // A passing state is demanded in the middle of the edit and then taken back. The finished
    // contents equal the last point, so nothing new may be stored.
    half->setName("moved");
    HistoryStack::demandState();
    QTest::qWait(HistoryStack::kBurstMs + HistoryStack::kTimerMs + 200);
    half->setName("finished");
    p->setEditInProgress(false);
    // settled(2) is already true at this moment, so it would pass at once. The fixed wait gives a
    // wrong third point time to show up.
    QTest::qWait(HistoryStack::kBurstMs + HistoryStack::kTimerMs + 200);
    EXPECT_TRUE(settled(2));
}

// A backup beside a project file is offered when the file is opened; taking
// it keeps the project's own path for the next save.
TEST_F(History, BackupBesideTheProjectFile)
{
    const QString path = shows.filePath("show.kva");
    addSlice("saved");
    ASSERT_TRUE(p->saveToFile(path, false));
    // The backup of a saved project lies in the same folder, under the file's name with a leading
    // dot and ".autosave" at the end.
    const QString backup = shows.filePath(".show.kva.autosave");
    EXPECT_EQ(p->autosaveFile(), backup);
    ASSERT_TRUE(waitFor([&] { return !p->history()->isSuspended(); }, 5000));
    const int before = p->history()->count();
    addSlice("unsaved");
    ASSERT_TRUE(settled(before + 1));
    ASSERT_EQ(namesIn(backup), (QStringList{"Slice 1", "saved", "unsaved"}));
    // The bytes are kept because each pass below puts the backup back as the crash left it.
    const QByteArray backupBytes = fileBytes(backup);
    // The editor crashed here: its backup stays.
    p->setAutosaveFile(QString());

    // The order matters, as each pass saves to the same path. Declining first writes the same two
    // slices back; taking the backup first would put "unsaved" into the file and spoil the other
    // pass.
    for (bool take : {false, true}) {
        SCOPED_TRACE(take ? "take the backup" : "open the file itself");
        ASSERT_TRUE(kovra::test::writeFile(backup, backupBytes));
        Editor again;
        QStringList asked;
        // The first callback is asked about a backup beside the opened file. The second, for the
        // list offered at start-up, is not needed here and stays empty.
        again.project->setBackupPrompts({[&](const QString &b) {
                                             asked << b;
                                             return take;
                                         },
                                         {}});
        ASSERT_TRUE(again.project->load(path, false));
        EXPECT_EQ(asked, QStringList{backup});
        EXPECT_EQ(names(again.project), take ? (QStringList{"Slice 1", "saved", "unsaved"})
                                             : (QStringList{"Slice 1", "saved"}));
        EXPECT_EQ(again.project->loadedFileName(), path);
        EXPECT_EQ(again.project->caption(), QString("show"));
        EXPECT_FALSE(again.project->isUntitled());
        ASSERT_TRUE(again.project->saveToFile(again.project->loadedFileName(), false));
        again.project->setAutosaveFile(QString());
        EXPECT_EQ(namesIn(path), names(again.project));
        // The save must go to show.kva, not to the backup's name with its suffix cut off.
        EXPECT_FALSE(QFile::exists(shows.filePath(".show.kva")));
    }
}

TEST_F(History, StartUpOfferTable)
{
    struct Case
    {
        const char *name;
        bool disabled;
        QStringList files;
        QString answer; // file name chosen, empty to skip
        bool offered, restored;
    };
    // The disabled case still has an answer ready, so if the prompt were shown by mistake, the
    // restore would go through and the case would fail.
    const Case cases[] = {
        {"empty folder", false, {}, QString(), false, false},
        {"only other files", false, {"notes.txt", "show.kva"}, QString(), false, false},
        {"skipped", false, {"2026-01-01-10-00-00.kva.autosave"}, QString(), true, false},
        {"disabled", true, {"2026-01-01-10-00-00.kva.autosave"}, "2026-01-01-10-00-00.kva.autosave", false, false},
        {"restored", false, {"2026-01-01-10-00-00.kva.autosave", "notes.txt"}, "2026-01-01-10-00-00.kva.autosave",
         true, true},
    };
    addSlice("backed up");
    ASSERT_TRUE(p->saveToFile(shows.filePath("source.kva"), false));
    // All files in the table get these same bytes. Even notes.txt is then a readable project, so
    // it can only be its name that keeps it out of the offer.
    const QByteArray project = fileBytes(shows.filePath("source.kva"));
    // This project must not write a backup into the folder that the loop empties and fills.
    p->setAutosaveFile(QString());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(Project::autosaveFolder()).removeRecursively();
        QDir().mkpath(Project::autosaveFolder());
        for (const QString &f : c.files)
            kovra::test::writeFile(Project::autosaveFolder() + f, project);
        Editor again;
        // Detached before the offer, so the new editor adds no backup of its own to the folder
        // being tested.
        again.project->setAutosaveFile(QString());
        again.project->setBackupRestoreDisabled(c.disabled);
        QStringList offered;
        again.project->setBackupPrompts({{}, [&](const QList<QFileInfo> &list) {
                                             for (const QFileInfo &f : list)
                                                 offered << f.fileName();
                                             // An empty path tells the project that the user
                                             // skipped the offer.
                                             return c.answer.isEmpty() ? QString()
                                                                       : Project::autosaveFolder() + c.answer;
                                         }});
        EXPECT_EQ(again.project->restoreAutosavedBackups(), c.restored);
        QStringList expectOffered;
        for (const QString &f : c.files)
            if (Project::isAutosaveName(f))
                expectOffered << f;
        EXPECT_EQ(offered, c.offered ? expectOffered : QStringList{});
        EXPECT_EQ(names(again.project).contains("backed up"), c.restored);
        // A backup restored at start-up counts as a new project: it has no file name, only the
        // project folder, its caption is "new", the backup it came from is removed, and later
        // autosaves go to the autosave folder again.
        if (c.restored) {
            EXPECT_TRUE(again.project->isUntitled());
            EXPECT_EQ(again.project->caption(), QString("new"));
            EXPECT_EQ(again.project->loadedFileName(), again.project->projectFolder() + "/");
            EXPECT_FALSE(QFile::exists(Project::autosaveFolder() + c.answer));
            EXPECT_TRUE(again.project->autosaveFile().startsWith(Project::autosaveFolder()));
        }
        // Other files of the folder are never touched.
        for (const QString &f : c.files) {
            if (!Project::isAutosaveName(f))
                EXPECT_TRUE(QFile::exists(Project::autosaveFolder() + f));
        }
    }
}

// The editor a crash test kills: it makes one edit, reports its autosave
// and waits to be killed. Run only by the test below.
TEST_F(History, DISABLED_EditorToKill)
{
    // The data folder is switched after the fixture has already made its project, so the autosave
    // path has to be renewed afterwards to land in the folder the parent test looks at.
    qputenv("XDG_DATA_HOME", qgetenv("KOVRA_KILLED_DATA_HOME"));
    p->renewAutosaveFile();
    addSlice("survivor");
    ASSERT_TRUE(settled(2));
    ASSERT_TRUE(QFile::exists(p->autosaveFile()));
    std::printf("ready %s\n", qPrintable(p->autosaveFile()));
    // Output to a pipe is buffered, and a killed process does not flush it. Without this the
    // parent would never see the line.
    std::fflush(stdout);
    // Longer than the 60 seconds the parent waits for the report, yet limited, so the process ends
    // by itself if nobody kills it.
    QThread::sleep(120);
}

// Edit, kill the editor, start again: the backup is offered in the restore
// dialog and restored.
TEST_F(History, BackupOfAKilledEditorIsRestored)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KOVRA_KILLED_DATA_HOME", dataHome.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    child.setProcessEnvironment(env);
    // Errors go straight to the parent's own output, which keeps the captured text to standard
    // output alone.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The test program starts itself again with a filter for the one disabled test, which runs
    // only when the first option is given as well.
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", "--gtest_filter=History.DISABLED_EditorToKill"});
    QByteArray out;
    ASSERT_TRUE(waitFor(
        [&] {
            out += child.readAllStandardOutput();
            // The test framework prints lines of its own, so a newline alone proves nothing. Both
            // conditions together make sure that the path has arrived whole.
            return out.contains("ready ") && out.endsWith('\n');
        },
        60000))
        << out.constData();
    // Skips the six characters of "ready " and trims the newline, leaving the path.
    const QString backup = QString::fromLocal8Bit(out.mid(out.indexOf("ready ") + 6).trimmed());
    // The process gets no chance to clean up, so its backup stays on disk as after a crash.
    child.kill();
    ASSERT_TRUE(child.waitForFinished(10000));
    ASSERT_TRUE(QFile::exists(backup));

    Editor again;
    again.project->setBackupPrompts(backupDialogs(&again.wc));
    QStringList listed;
    // The restore call below blocks in the dialog's own event loop. The timer has to be set
    // beforehand, so that it fires inside that loop and can work the dialog.
    QTimer::singleShot(0, [&] {
        auto *form = qobject_cast<ProjectRestoreForm *>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        auto *list = form->findChild<QListView *>("listViewFiles");
        for (int i = 0; i < list->model()->rowCount(); ++i)
            listed << list->model()->index(i, 0).data().toString();
        // No row is selected by the test, so the dialog must already have a backup chosen when it
        // opens.
        QTest::mouseClick(form->findChild<QPushButton *>("restoreBtn"), Qt::LeftButton);
    });
    ASSERT_TRUE(again.project->restoreAutosavedBackups());
    EXPECT_TRUE(listed.contains(QFileInfo(backup).fileName()));
    EXPECT_EQ(names(again.project), (QStringList{"Slice 1", "survivor"}));
    EXPECT_TRUE(again.project->isUntitled());
    EXPECT_EQ(again.project->caption(), QString("new"));
    EXPECT_FALSE(QFile::exists(backup));
}
