/*
 * Asks the user where a missing media file has gone and looks for it in the chosen folder. OK runs
 * search(), which fills m_found and, with the box ticked, appends to the rules that findWithRules
 * tries for later files. lostMediaPrompt wraps one modal run of the dialog in a callable, whose
 * accepted but empty answer means that nothing was found. The last folder and tick live in
 * file-level variables, so a new dialog starts with them. In replace mode no search runs and OK
 * only stores the second text.
 */
#include "project/lostmediadialog.h"

#include <QCheckBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "core/msglog.h"
#include "project/lostmedia.h"

namespace {

// Carried from one dialog to the next.
QString g_lastFolder;
bool g_lastUseAgain = false;

} // namespace

LostMediaResolverDialog::LostMediaResolverDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("LostMediaResolverDialog"));
    resize(532, 255);
    setModal(true);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(tr("File not found"));

    auto *verticalLayout = new QVBoxLayout(this);
    verticalLayout->setObjectName(QStringLiteral("verticalLayout"));
    label = new QLabel(this);
    label->setObjectName(QStringLiteral("label"));
    label->setMaximumHeight(24);
    lineEditFile = new QLineEdit(this);
    lineEditFile->setObjectName(QStringLiteral("lineEditFile"));
    lineEditFile->setMinimumHeight(32);
    label_2 = new QLabel(this);
    label_2->setObjectName(QStringLiteral("label_2"));
    label_2->setMaximumHeight(24);
    auto *horizontalLayout = new QHBoxLayout;
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    lineEditNewFolder = new QLineEdit(this);
    lineEditNewFolder->setObjectName(QStringLiteral("lineEditNewFolder"));
    lineEditNewFolder->setMinimumHeight(32);
    pushButton = new QPushButton(tr("Select folder"), this);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    pushButton->setMinimumHeight(32);
    horizontalLayout->addWidget(lineEditNewFolder);
    horizontalLayout->addWidget(pushButton);
    checkBoxUseAgain = new QCheckBox(tr("Use this folder for the following files are not found."), this);
    checkBoxUseAgain->setObjectName(QStringLiteral("checkBoxUseAgain"));
    auto *horizontalLayout_2 = new QHBoxLayout;
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    pushButtonOk = new QPushButton(tr("OK"), this);
    pushButtonOk->setObjectName(QStringLiteral("pushButtonOk"));
    pushButtonOk->setMinimumSize(120, 46);
    // Enter triggers OK. Cancel gives up autoDefault below, so it does not become the default
    // button by taking the focus.
    pushButtonOk->setDefault(true);
    pushButtonCancel = new QPushButton(tr("Cancel"), this);
    pushButtonCancel->setObjectName(QStringLiteral("pushButtonCancel"));
    pushButtonCancel->setMinimumSize(120, 46);
    pushButtonCancel->setAutoDefault(false);
    horizontalLayout_2->addWidget(pushButtonOk);
    horizontalLayout_2->addWidget(pushButtonCancel);

    verticalLayout->addWidget(label);
    verticalLayout->addWidget(lineEditFile);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayout->addWidget(label_2);
    verticalLayout->addLayout(horizontalLayout);
    verticalLayout->addWidget(checkBoxUseAgain);
    verticalLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    verticalLayout->addLayout(horizontalLayout_2);
    // Matches slots such as on_pushButtonOk_clicked to child widgets by object name. The buttons
    // must exist and be named before this call, and renaming one without its slot breaks the
    // connection.
    QMetaObject::connectSlotsByName(this);

    // Also gives both labels their first text, so it has to run after they are created.
    setReplaceMode(false);
    lineEditNewFolder->setText(g_lastFolder);
    checkBoxUseAgain->setChecked(g_lastUseAgain);
    // The folder is what the user types.
    lineEditNewFolder->setFocus();
}

void LostMediaResolverDialog::setTargetString(const QString &target)
{
    // search() works from this copy, whereas targetString() returns the edit field, which the user
    // can change in replace mode.
    m_targetString = target;
    lineEditFile->setText(target);
}

QString LostMediaResolverDialog::targetString() const { return lineEditFile->text(); }

// The same widgets serve both uses. The folder button and the tick box are hidden in replace mode,
// where the second field holds plain text instead of a folder.
void LostMediaResolverDialog::setReplaceMode(bool on)
{
    m_replaceMode = on;
    pushButton->setVisible(!on);
    checkBoxUseAgain->setVisible(!on);
    lineEditFile->setReadOnly(!on);
    lineEditNewFolder->setReadOnly(!on);
    label->setText(on ? tr("The target string to replace:") : tr("It is not found file:"));
    label_2->setText(on ? tr("Use this string to replace:") : tr("Try to find the file in this folder:"));
}

void LostMediaResolverDialog::on_pushButton_clicked()
{
    // The picker opens at the folder shown in the field, and a symbolic link is returned as
    // picked, not as its target.
    m_folder = QFileDialog::getExistingDirectory(this, tr("Target Directory"), lineEditNewFolder->text(),
                                                 QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    lineEditNewFolder->setText(m_folder);
}

void LostMediaResolverDialog::on_pushButtonOk_clicked()
{
    if (!m_replaceMode)
        search();
    g_lastFolder = lineEditNewFolder->text();
    // Outside replace mode m_folder keeps what the folder picker last returned.
    if (m_replaceMode)
        m_folder = g_lastFolder;
    // Accepts whether or not search() found a file. An empty foundFile() tells the caller, and
    // Project::resolveMissingMedia then asks again.
    accept();
}

void LostMediaResolverDialog::on_pushButtonCancel_clicked() { reject(); }

// Tries the bare file name in the chosen folder, then puts the parts of the old folder back in
// front one by one. For "/old/clips/a/x.mov" and "/new" it tries "/new/x.mov", "/new/a/x.mov",
// "/new/clips/a/x.mov" and so on. If none is a file, the chosen folder is walked recursively for
// the bare name.
void LostMediaResolverDialog::search()
{
    kMsg() << "Searching for:" << m_targetString;
    // Cleared first, so a failed search does not hand out the file of an earlier one.
    m_found.clear();
    QString chosen = lineEditNewFolder->text().trimmed();
    const QFileInfo missing(m_targetString);
    const QString separator = QDir::separator();
    QString rest = QDir::toNativeSeparators(missing.path());
    QString name = missing.fileName();
    const bool useAgain = checkBoxUseAgain->isChecked();
    QFileInfo tried(QDir(chosen), name);
    while (!chosen.isEmpty() && !tried.isFile() && rest.contains(separator)) {
        const int cut = rest.lastIndexOf(separator);
        // What moves into name leaves rest, so rest is always the part of the old folder that
        // chosen stands for. After a hit on "/new/a/x.mov", rest is "/old/clips".
        name = rest.mid(cut + 1) + separator + name;
        rest.truncate(cut);
        // A doubled separator would otherwise give an empty folder part in the next round.
        while (rest.endsWith(separator))
            rest.chop(1);
        tried = QFileInfo(QDir(chosen), name);
        kMsg() << "fileName:" << name << "fileDir:" << rest << "fileTry:" << tried.filePath();
    }
    if (!chosen.isEmpty() && tried.isFile()) {
        m_found = tried.absoluteFilePath();
    } else if (!chosen.isEmpty()) {
        m_found = kovra::findRecursively(chosen, missing.fileName());
        if (!m_found.isEmpty()) {
            // The loop has shortened rest, so the full old folder is restored. Paired with the
            // folder of the hit, it makes a rule for the file's neighbours.
            rest = QDir::toNativeSeparators(missing.path());
            // This wider rule also serves later files that come from other old folders.
            if (useAgain)
                kovra::replacementRules().append({QStringLiteral("*"), chosen});
            chosen = QFileInfo(m_found).path();
        }
    }
    if (!m_found.isEmpty()) {
        kMsg() << "Found:" << m_found;
        kMsg() << "Add replace dir [" << rest << "] on [" << chosen << "]";
        // With rest "/old/clips" and chosen "/new", a later "/old/clips/b/y.mov" is tried as
        // "/new/b/y.mov".
        if (useAgain)
            kovra::replacementRules().append({rest, chosen});
    }
    // Remembered even when nothing was found.
    g_lastUseAgain = useAgain;
}

namespace kovra {

std::function<QString(const QString &missing, bool *accepted)> lostMediaPrompt()
{
    // Every call builds a new dialog and blocks in exec() until it is closed. The accepted pointer
    // is written unconditionally, so it must not be null.
    return [](const QString &missing, bool *accepted) {
        LostMediaResolverDialog dialog;
        dialog.setTargetString(missing);
        *accepted = dialog.exec() == QDialog::Accepted;
        return *accepted ? dialog.foundFile() : QString();
    };
}

} // namespace kovra
