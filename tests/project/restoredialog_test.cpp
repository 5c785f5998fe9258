/*
 * Drives the autosave restore dialog by clicking its buttons, then compares its result, its rows
 * and the files left on disk. The fixture fills a fresh temporary folder with three backups and
 * two other files, so each test starts from five files and can tell a real deletion from a mere
 * change of the list.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "project/restoredialog.h"

namespace {

struct RestoreForm : ::testing::Test
{
    QTemporaryDir dir;
    QList<QFileInfo> backups;

    RestoreForm()
    {
        // The list keeps this order, so backups[1] is the file expected in row 1.
        for (const char *name : {"2026-01-01-10-00-00.kva.autosave", "2026-01-02-10-00-00.kva.autosave",
                                 "2026-01-03-10-00-00.kva.autosave"})
            backups << QFileInfo(touch(name));
        // Not a backup, but in the same folder.
        touch("notes.txt");
        touch("show.kva");
    }
    QString touch(const QString &name)
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write("x");
        return path;
    }
    QStringList filesLeft() const { return QDir(dir.path()).entryList(QDir::Files, QDir::Name); }
    // Looks the button up by object name and gives null when there is none, which click() does not
    // check.
    static QPushButton *button(QDialog &d, const char *name) { return d.findChild<QPushButton *>(name); }
    static QStringList rows(QDialog &d)
    {
        QStringList out;
        auto *list = d.findChild<QListView *>("listViewFiles");
        for (int i = 0; i < list->model()->rowCount(); ++i)
            out << list->model()->index(i, 0).data().toString();
        return out;
    }
    // The click is delivered before this returns, so a test can check the dialog straight away
    // without running an event loop.
    static void click(QDialog &d, const char *name) { QTest::mouseClick(button(d, name), Qt::LeftButton); }
};

} // namespace

TEST_F(RestoreForm, Form)
{
    ProjectRestoreForm form(backups);
    EXPECT_EQ(form.windowTitle(), QString("Autosave backup restoring"));
    EXPECT_EQ(form.size(), QSize(561, 309));
    EXPECT_EQ(form.findChild<QLabel *>("label_2")->text(), QString("Found backups of unsaved projects:"));
    EXPECT_EQ(form.findChild<QLabel *>("label")->text(), "Autosave folder: " + QFileInfo(dir.path()).absoluteFilePath());
    EXPECT_EQ(form.findChild<QWidget *>("widget")->width(), 200);
    struct Button
    {
        const char *name, *text;
    };
    for (const Button &b : {Button{"restoreBtn", "Restore"}, Button{"deleteBtn", "Delete"},
                            Button{"deleteAllBtn", "Delete all"}, Button{"closeBtn", "Skip"}}) {
        SCOPED_TRACE(b.name);
        ASSERT_NE(button(form, b.name), nullptr);
        EXPECT_EQ(button(form, b.name)->text(), QString(b.text));
        EXPECT_EQ(button(form, b.name)->minimumHeight(), 32);
    }
    EXPECT_TRUE(button(form, "restoreBtn")->isDefault());
    EXPECT_EQ(rows(form), (QStringList{"2026-01-01-10-00-00.kva.autosave", "2026-01-02-10-00-00.kva.autosave",
                                        "2026-01-03-10-00-00.kva.autosave"}));
}

TEST_F(RestoreForm, RestoreTheChosenRow)
{
    ProjectRestoreForm form(backups);
    form.show();
    auto *list = form.findChild<QListView *>("listViewFiles");
    list->setCurrentIndex(list->model()->index(1, 0));
    click(form, "restoreBtn");
    EXPECT_EQ(form.result(), int(QDialog::Accepted));
    EXPECT_EQ(form.selectedFile(), backups[1].absoluteFilePath());
    // All five files are still there: choosing a backup deletes nothing.
    EXPECT_EQ(filesLeft().size(), 5);
}

TEST_F(RestoreForm, DeleteTheOnlyBackupThenSkip)
{
    ProjectRestoreForm form({backups[0]});
    form.show();
    // The test picks no row, so the dialog itself has to have one current for this to delete
    // anything.
    click(form, "deleteBtn");
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(rows(form).isEmpty());
    EXPECT_FALSE(QFile::exists(backups[0].absoluteFilePath()));
    EXPECT_TRUE(form.selectedFile().isEmpty());
    // With nothing left to delete the button does nothing.
    click(form, "deleteBtn");
    // Five files less the one deleted; the second click took nothing more.
    EXPECT_EQ(filesLeft().size(), 4);
    click(form, "closeBtn");
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), int(QDialog::Rejected));
}

// "Delete all" removes every backup it was given, also rows deleted before,
// and nothing else of their folder, even a file it was handed by mistake.
TEST_F(RestoreForm, DeleteAllRemovesOnlyBackups)
{
    // Four entries go in, so one deletion leaves three rows. The last entry exists on disk but is
    // no autosave, and it has to survive.
    ProjectRestoreForm form(backups + QList<QFileInfo>{QFileInfo(dir.filePath("show.kva"))});
    form.show();
    click(form, "deleteBtn");
    EXPECT_EQ(rows(form).size(), 3);
    click(form, "deleteAllBtn");
    EXPECT_EQ(form.result(), int(QDialog::Rejected));
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(filesLeft(), (QStringList{"notes.txt", "show.kva"}));
}

TEST_F(RestoreForm, DialogPromptRunsModally)
{
    const BackupPrompts prompts = backupDialogs(nullptr);
    struct Case
    {
        const char *button;
        QString chosen;
    };
    // Restore is expected to give the first file though no row was picked; Skip gives an empty
    // path.
    for (const Case &c : {Case{"restoreBtn", backups[0].absoluteFilePath()}, Case{"closeBtn", QString()}}) {
        SCOPED_TRACE(c.button);
        // chooseBackup() blocks until the dialog closes, so the click is queued first and runs
        // from the dialog's own event loop. The captures by reference stay valid because that call
        // returns within the same pass of the loop.
        QTimer::singleShot(0, [&] {
            auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            ASSERT_NE(d, nullptr);
            click(*d, c.button);
        });
        EXPECT_EQ(prompts.chooseBackup(backups), c.chosen);
    }
}
