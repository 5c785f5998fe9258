#pragma once
#include <QDialog>
#include <QFileInfo>
#include <QList>

#include "project/project.h"

class QLabel;
class QListView;
class QPushButton;
class QStringListModel;
class WorkContext;

// Lists the autosaved backups of unsaved projects found at start-up and lets
// the user restore one, delete one or all of them, or skip. It only chooses
// and deletes files; the caller loads the chosen one.
class ProjectRestoreForm : public QDialog
{
    Q_OBJECT
public:
    explicit ProjectRestoreForm(const QList<QFileInfo> &backups, QWidget *parent = nullptr);

    // The backup of the current row; empty when no row is current.
    QString selectedFile() const;
    QString folder() const { return m_folder; }

private:
    void deleteCurrent();
    void deleteAll();

    QStringListModel *m_model = nullptr;
    QString m_folder;
    QList<QFileInfo> m_backups;
    QListView *m_list = nullptr;
};

// The question box and the restore dialog, parented to the main window of
// the context when there is one.
BackupPrompts backupDialogs(WorkContext *context);
