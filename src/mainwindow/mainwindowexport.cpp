/*
 * Opens the About window and the Project menu's export and 3D import. connectExportImport()
 * enables the two menu entries and ties them to their functions; the import asks for a file first
 * and then hands it to a wizard. The import dialogs live for one call, while the About window is
 * made on first use and shown again afterwards.
 */
#include "mainwindow/mainwindow.h"

#include "mainwindow/aboutwindow.h"
#include "mainwindow/exportsvgwizard.h"
#include "mainwindow/importfbxwizard.h"
#include "mainwindow/mainwindowui.h"

#include <QAction>
#include <QDebug>
#include <QFileDialog>
#include <QFileIconProvider>

void MainWindow::on_actionAbout_triggered()
{
    if (!m_aboutWindow)
        m_aboutWindow = new AboutWindow(this);
    m_aboutWindow->show();
    m_aboutWindow->raise();
    m_aboutWindow->activateWindow();
}

void MainWindow::importSVGAction()
{
    activateWindow();
    showExportSvgWizard(m_context, this);
}

void MainWindow::import3dAction()
{
    activateWindow();
    QFileDialog dialog(this, tr("Open 3D model..."), QString());
    QFileIconProvider icons;
    dialog.setIconProvider(&icons);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({QStringLiteral("All supported (*.fbx *.dae)"), QStringLiteral("Collada (v1.4, v1.5) (*.dae)"),
                           QStringLiteral("FBX (*.fbx)"), QStringLiteral("Any files (*.*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    ImportFBXWizard wizard(this);
    // Given before loadScene(), so the context is there while the scene is read.
    wizard.setWorkContext(m_context);
    // The wizard is shown only if the scene loads; when loading fails, exec() is not reached.
    if (wizard.loadScene(dialog.selectedFiles().first()) && wizard.exec() == QDialog::Accepted)
        qDebug() << "Import accepted.";
}

// Project -> "Export..." and "3D Import...": built here, so no state
// refresh keeps them off.
void MainWindow::connectExportImport()
{
    QAction *exportAction = m_ui->action(QStringLiteral("actionImgExport"));
    m_unbuiltActions.removeAll(exportAction);
    exportAction->setEnabled(true);
    connect(exportAction, &QAction::triggered, this, &MainWindow::importSVGAction);
    QAction *importAction = m_ui->action(QStringLiteral("action3dImport"));
    m_unbuiltActions.removeAll(importAction);
    importAction->setEnabled(true);
    connect(importAction, &QAction::triggered, this, &MainWindow::import3dAction);
}
