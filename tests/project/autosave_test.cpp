/*
 * Checks how a project names its autosave file, when it deletes it and when it offers it at load.
 * The fixture keeps the show files in a temporary folder and answers the backup question itself,
 * noting each path it was asked about. A saved show has its backup beside it as a hidden file,
 * while an untitled or missing one gets a dated file in the data folder.
 */
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "projectfixture.h"

namespace {

struct Autosave : ProjectFixture
{
    QTemporaryDir shows;
    QStringList asked;

    Autosave()
    {
        project->setBackupPrompts({[this](const QString &backup) {
                                       asked << backup;
                                       return answer;
                                   },
                                   {}});
    }
    // Read when the question is asked, not when the prompts are set, so a test can change it
    // between loads.
    bool answer = true;
    QString touch(const QString &path)
    {
        QFile f(path);
        // The file is closed when `f` goes out of scope, so the byte is written by the time the
        // caller goes on.
        f.open(QIODevice::WriteOnly);
        f.write("x");
        return path;
    }
};

} // namespace

TEST_F(Autosave, Names)
{
    const QString show = touch(shows.filePath("show.kva"));
    EXPECT_EQ(project->autosaveFileName(show, false), shows.path() + "/.show.kva.autosave");

    // Untitled projects and files that are not there go to the data folder,
    // named by the time the name was made.
    const QString folder = Project::autosaveFolder();
    EXPECT_TRUE(folder.startsWith(dataHome.path()));
    EXPECT_TRUE(folder.endsWith("/autosave/"));
    // The folder already ends in a slash and the pattern adds another, so the names match with two
    // slashes before the date.
    const QRegularExpression dated("^" + QRegularExpression::escape(folder) +
                                   "/\\d{4}-\\d\\d-\\d\\d-\\d\\d-\\d\\d-\\d\\d\\.kva\\.autosave$");
    // Three ways into the data folder: the untitled flag wins although the show exists, the file
    // is missing, or the path is a folder.
    for (const QString &name : {project->autosaveFileName(show, true),
                                project->autosaveFileName(shows.filePath("gone.kva"), false),
                                project->autosaveFileName(shows.path() + "/", false)}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_TRUE(dated.match(name).hasMatch());
    }
    EXPECT_TRUE(QDir(folder).exists());

    EXPECT_TRUE(Project::isAutosaveName(".show.kva.autosave"));
    EXPECT_TRUE(Project::isAutosaveName("2026-01-01-10-00-00.kva.autosave"));
    EXPECT_FALSE(Project::isAutosaveName("show.kva"));
    EXPECT_FALSE(Project::isAutosaveName("notes.autosave"));
}

TEST_F(Autosave, RenewDeletesTheOldFile)
{
    project->newProject();
    const QString first = project->autosaveFile();
    EXPECT_TRUE(first.startsWith(Project::autosaveFolder()));
    touch(first);
    const QString show = touch(shows.filePath("show.kva"));
    // The name and the untitled flag are set before the renewal, which works out the new file name
    // from them.
    project->setLoadedFileName(show);
    project->setUntitled(false);
    project->renewAutosaveFile();
    EXPECT_FALSE(QFile::exists(first));
    EXPECT_EQ(project->autosaveFile(), shows.path() + "/.show.kva.autosave");
    // The project's own backup goes with it at a normal exit.
    touch(project->autosaveFile());
    // Copied first, since the project cannot be asked once it is deleted.
    const QString last = project->autosaveFile();
    delete project;
    project = nullptr;
    EXPECT_FALSE(QFile::exists(last));
}

TEST_F(Autosave, BackupQuestionAtLoad)
{
    const QString show = touch(shows.filePath("show.kva"));
    const QString backup = shows.path() + "/.show.kva.autosave";
    struct Case
    {
        const char *name;
        bool backupThere, disabled, answer;
        bool asked;
        QString result;
    };
    const Case cases[] = {
        {"no backup", false, false, true, false, QString()},
        {"yes", true, false, true, true, backup},
        {"no", true, false, false, true, QString()},
        {"restore disabled", true, true, true, false, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An earlier case may have left the backup behind.
        QFile::remove(backup);
        if (c.backupThere)
            touch(backup);
        asked.clear();
        answer = c.answer;
        project->setBackupRestoreDisabled(c.disabled);
        EXPECT_EQ(project->askUseAutosavedBackup(show), c.result);
        // The whole list is compared, so asking twice would fail as well.
        EXPECT_EQ(asked, c.asked ? QStringList{backup} : QStringList{});
    }
    // Without a question box nothing is taken.
    project->setBackupRestoreDisabled(false);
    project->setBackupPrompts({});
    touch(backup);
    EXPECT_TRUE(project->askUseAutosavedBackup(show).isEmpty());
}
