/*
 * Shows the backups found and turns the user's answer into a file path or a refusal. The list
 * model holds bare file names, and a full path is rebuilt from the common folder when one is
 * needed. The delete buttons act on the disk at once, while Restore and Skip just end the dialog
 * with a result. The two prompts at the end wrap this as callbacks, so that their caller needs to
 * know nothing of widgets.
 */
#include "project/restoredialog.h"

#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QStringListModel>
#include <QVBoxLayout>

#include "core/workcontext.h"

namespace {

// The object name is fixed and untranslated, so lookups by name keep working whatever language the
// visible text is in. The parent owns the button.
QPushButton *formButton(QWidget *parent, const char *name, const QString &text)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setMinimumHeight(32);
    return b;
}

} // namespace

// The window flags are spelled out in full, so the title bar gets just the title, the system menu
// and the close button.
ProjectRestoreForm::ProjectRestoreForm(const QList<QFileInfo> &backups, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_backups(backups)
{
    setObjectName(QStringLiteral("ProjectRestoreForm"));
    setWindowTitle(tr("Autosave backup restoring"));
    resize(561, 309);

    QStringList names;
    for (const QFileInfo &f : backups)
        names << f.fileName();
    // One folder stands for the whole list: selectedFile() joins it to the bare name of a row, so
    // the backups passed in must share the folder of the first. With no backups it stays empty.
    if (!backups.isEmpty())
        m_folder = backups.first().absolutePath();
    m_model = new QStringListModel(names, this);

    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    auto *title = new QLabel(tr("Found backups of unsaved projects:"), this);
    title->setObjectName(QStringLiteral("label_2"));
    outer->addWidget(title);
    auto *row = new QHBoxLayout;
    row->setObjectName(QStringLiteral("horizontalLayout"));
    outer->addLayout(row);

    m_list = new QListView(this);
    m_list->setObjectName(QStringLiteral("listViewFiles"));
    m_list->setFrameShadow(QFrame::Plain);
    m_list->setModel(m_model);
    // Makes the first row current, so Restore and Delete have a target before the user clicks in
    // the list.
    if (!names.isEmpty())
        m_list->setCurrentIndex(m_model->index(0));
    row->addWidget(m_list);

    auto *column = new QWidget(this);
    column->setObjectName(QStringLiteral("widget"));
    column->setFixedWidth(200);
    row->addWidget(column);
    auto *buttons = new QVBoxLayout(column);
    buttons->setObjectName(QStringLiteral("verticalLayout"));
    buttons->setSpacing(8);
    buttons->setContentsMargins(0, 0, 0, 0);

    QPushButton *restore = formButton(column, "restoreBtn", tr("Restore"));
    // As the default button it also answers the Enter key, which then accepts the current row.
    restore->setDefault(true);
    restore->setAutoDefault(true);
    QPushButton *remove = formButton(column, "deleteBtn", tr("Delete"));
    QPushButton *removeAll = formButton(column, "deleteAllBtn", tr("Delete all"));
    auto *where = new QLabel(tr("Autosave folder: ") + m_folder, column);
    where->setObjectName(QStringLiteral("label"));
    where->setMinimumHeight(60);
    where->setStyleSheet(QStringLiteral("color: rgb(140, 140, 140);\nfont-size: 9px;"));
    where->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    where->setWordWrap(true);
    QPushButton *skip = formButton(column, "closeBtn", tr("Skip"));
    buttons->addWidget(restore);
    buttons->addWidget(remove);
    buttons->addWidget(removeAll);
    buttons->addWidget(where);
    // The expanding spacer takes up the spare height and keeps Skip at the bottom, away from the
    // delete buttons.
    buttons->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    buttons->addWidget(skip);

    // Accepting only sets the dialog's result; the path is read through selectedFile() after
    // exec() returns, while the form still exists.
    connect(restore, &QPushButton::clicked, this, &QDialog::accept);
    connect(skip, &QPushButton::clicked, this, &QDialog::reject);
    connect(remove, &QPushButton::clicked, this, &ProjectRestoreForm::deleteCurrent);
    connect(removeAll, &QPushButton::clicked, this, &ProjectRestoreForm::deleteAll);
}

// Joins the folder and the text of the current row: folder "/tmp/a" and row "b" give "/tmp/a/b".
// The row is read at call time, so the answer follows deletions.
QString ProjectRestoreForm::selectedFile() const
{
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid())
        return QString();
    return m_folder + QLatin1Char('/') + m_model->data(current, Qt::DisplayRole).toString();
}

void ProjectRestoreForm::deleteCurrent()
{
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid())
        return;
    const QString file = selectedFile();
    // The name is tested before removal, so a file that is not named like an autosave is never
    // deleted from here.
    if (Project::isAutosaveName(QFileInfo(file).fileName()))
        QFile::remove(file);
    // Only the model loses the row; m_backups keeps its entry. The path had to be taken before
    // this, since the current index changes with the removal.
    m_model->removeRow(current.row());
}

void ProjectRestoreForm::deleteAll()
{
    // Only the backups themselves: whatever else shares their folder stays.
    for (const QFileInfo &f : qAsConst(m_backups))
        if (Project::isAutosaveName(f.fileName()))
            QFile::remove(f.absoluteFilePath());
    // Closes the dialog as if skipped, so chooseBackup hands back an empty path and not one of the
    // files just deleted. Entries already removed one by one are harmless above, as
    // QFile::remove() merely returns false for a missing file.
    reject();
}

// Both callbacks capture the context pointer and ask for its main window when they are called, not
// now. The context must therefore outlive the returned prompts, but its window may be created
// later.
BackupPrompts backupDialogs(WorkContext *context)
{
    BackupPrompts prompts;
    prompts.useBackup = [context](const QString &) {
        QWidget *parent = context ? context->mainWindow() : nullptr;
        // Yes is the default button; closing the box in any other way than Yes counts as a
        // refusal.
        return QMessageBox::question(parent, QObject::tr("KOVRA 2 restore system"),
                                     QObject::tr("The selected file is not saved properly.\nLoad the backup?"),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes;
    };
    prompts.chooseBackup = [context](const QList<QFileInfo> &backups) {
        ProjectRestoreForm form(backups, context ? context->mainWindow() : nullptr);
        // An empty string means no backup was chosen: the dialog was rejected, or it was accepted
        // with no current row, as after the last one was deleted.
        return form.exec() == QDialog::Accepted ? form.selectedFile() : QString();
    };
    return prompts;
}
