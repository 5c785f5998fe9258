/*
 * Handles the main window's outer life: title, colour scheme, stored settings, page switching,
 * help, the network lock and the way out. The context's startup options are shared state:
 * restoreWindowSettings() merges the stored ones in, setStyle() reads and changes them, and
 * saveWindowSettings() writes them back, so restoring must come before setStyle(-1) for a stored
 * scheme to be used. A close runs from closeEvent() through confirmClose(), and only after consent
 * are the settings saved and the outputs and sources shut down.
 */
#include "mainwindow/mainwindow.h"

#include "project/explorer/projectexplorer.h"

#include "console/mediamanagerform.h"
#include "app/kovraapplication.h"
#include "app/settingsstore.h"
#include "app/style/filedialogs.h"
#include "app/weblink.h"
#include "app/style/helplabel.h"
#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "control/osc/oscport.h"
#include "core/msglog.h"
#include "geometry/mapprimitive.h"
#include "mainwindow/mainwindowui.h"
#include "mainwindow/observerlink.h"
#include "network/kovranetworkcontroller.h"
#include "outputs/agentdestination.h"
#include "render/areadestination.h"
#include "params/parameter.h"
#include "params/widgets/buttonwidget.h"
#include "project/historystack.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/sourcesfactory.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDataStream>
#include <QFileInfo>
#include <QTextBrowser>
#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusTipEvent>
#include <QUrl>

using namespace kovra;

namespace {

const QString kProduct = QStringLiteral("KOVRA 2 Dravo (64 bits)");

// A requested restart, shutdown or quit without confirmation each suffices to skip the questions.
// Without an application object the answer is false and the user is asked.
bool closeWithoutQuestion()
{
    return kovraApp && (kovraApp->restartRequested() || kovraApp->shutdownRequested() || kovraApp->noQuitConfirm());
}

} // namespace

// Builds the title with the file name first and the folder after it. With home "/home/bob", the
// path "/home/bob/shows/a.kva" gives "a.kva [ ~/shows ]" after the product name. A path without
// any slash is shown as it is, with no folder part.
QString MainWindow::titleForPath(const QString &path, const QString &homePath)
{
    const QString p = QDir::fromNativeSeparators(path);
    const int i = p.lastIndexOf(QLatin1Char('/'));
    if (i < 0)
        return kProduct + QStringLiteral(" - ") + p;
    QString directory = p.left(i);
    const QString name = p.mid(i + 1);
    QString home = QDir::fromNativeSeparators(homePath);
    // "/home/bob/" has to compare like "/home/bob". A home of just "/" is kept by the size test
    // here and then skipped below, or every path would start with "~".
    while (home.size() > 1 && home.endsWith(QLatin1Char('/')))
        home.chop(1);
    // Only a whole folder name: "/home/bob2" is not inside "/home/bob".
    if (home.size() > 1 && directory.startsWith(home, Qt::CaseSensitive)
        && (directory.size() == home.size() || directory.at(home.size()) == QLatin1Char('/')))
        directory = QStringLiteral("~") + directory.mid(home.size());
    return kProduct + QStringLiteral(" - ") + name + QStringLiteral(" [ ") + directory + QStringLiteral(" ]");
}

void MainWindow::setTitleFromPath(const QString &path)
{
    setWindowTitle(titleForPath(path, QDir::homePath()));
}

// Applies one of the schemes 0 to 4 and remembers it. -1 asks for the stored scheme; whatever is
// outside the range after that becomes 0, so a stored "7" or a -1 with nothing stored both end at
// 0.
void MainWindow::setStyle(int style)
{
    QVariantMap &parameters = m_context->startupOptions();
    if (style == -1 && parameters.contains(QStringLiteral("STYLE")))
        style = parameters.value(QStringLiteral("STYLE")).toString().toInt();
    const int scheme = style < 0 || style > 4 ? 0 : style;
    applyColorTheme(scheme);
    // Sets all five ticks, so exactly one remains whichever way the style was chosen. setChecked()
    // does not emit triggered().
    for (int i = 0; i <= 4; ++i)
        m_ui->action(QStringLiteral("actionStyle%1").arg(i))->setChecked(i == scheme);
    IconStylizer::restyleAll();
    // Must come before saveWindowSettings() below, which writes this map to the store.
    parameters.insert(QStringLiteral("STYLE"), QString::number(scheme));
    setBackgroundRole(QPalette::Window);
    update();
    saveWindowSettings();
}

// The geometry, window state and parameters are read independently: a damaged one is logged and
// skipped, and the others still apply. Missing values leave things as they are.
void MainWindow::restoreWindowSettings()
{
    qDebug() << "Read and restore geometry";
    SettingsStore *store = SettingsStore::instance();
    const QByteArray geometry = store->value(QStringLiteral("geometry")).toByteArray();
    if (!geometry.isEmpty() && !restoreGeometry(geometry))
        kWarn() << "The stored window geometry is damaged; skipped";
    const QByteArray state = store->value(QStringLiteral("windowState")).toByteArray();
    // The 0 is the state version and must equal the one given to saveState() in
    // saveWindowSettings(); with different numbers Qt refuses the state.
    if (!state.isEmpty() && !restoreState(state, 0))
        kWarn() << "The stored window state is damaged; skipped";
    const QByteArray parameters = store->value(QStringLiteral("parameters")).toByteArray();
    if (!parameters.isEmpty()) {
        // Must be the same type that saveWindowSettings() streams out, since QDataStream stores no
        // type information to check against.
        QMap<QString, QString> map;
        QDataStream in(parameters);
        in >> map;
        // Checked before anything is merged, so a half-read map does not reach the options.
        if (in.status() != QDataStream::Ok) {
            kWarn() << "The stored shell parameters are damaged; skipped";
        } else {
            QVariantMap &options = m_context->startupOptions();
            // A stored value replaces an option of the same name that is already there.
            for (auto it = map.cbegin(); it != map.cend(); ++it)
                options.insert(it.key(), it.value());
        }
    }
    // The store keeps "hidden" and the member keeps "visible", hence the negation. Without a
    // stored value the controls are shown.
    m_controlsVisible = !store->value(QStringLiteral("controlPanelHide"), false).toBool();
}

void MainWindow::saveWindowSettings()
{
    SettingsStore *store = SettingsStore::instance();
    store->setValue(QStringLiteral("geometry"), saveGeometry());
    store->setValue(QStringLiteral("windowState"), saveState(0));
    // isHidden() reports an explicit hide. isVisible() would also be false when only the main
    // window itself is not on screen.
    store->setValue(QStringLiteral("controlPanelHide"), m_ui->frameControls->isHidden());
    QMap<QString, QString> map;
    const QVariantMap &options = m_context->startupOptions();
    // Options that cannot become text are left out. The rest come back as strings after a restart,
    // which is why setStyle() reads its number through toString().
    for (auto it = options.cbegin(); it != options.cend(); ++it)
        if (it.value().canConvert<QString>())
            map.insert(it.key(), it.value().toString());
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << map;
    store->setValue(QStringLiteral("parameters"), bytes);
}

bool MainWindow::event(QEvent *event)
{
    // Takes status tips away from the status bar and shows them in the tip label. Without that
    // label the event goes the usual way to QMainWindow.
    if (event->type() == QEvent::StatusTip && m_quickTipLabel) {
        const QString tip = static_cast<QStatusTipEvent *>(event)->tip();
        if (tip.isEmpty()) {
            m_quickTipLabel->setText(QStringLiteral("The quick tip"));
        } else {
            QString text = tip;
            text.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
            // The tip is put in last, so a "%1" inside its text is not taken for a place marker.
            m_quickTipLabel->setText(QStringLiteral("<p style=\"line-height:%1%\">%2<p>").arg(80).arg(text));
        }
        m_quickTipLabel->update();
        event->accept();
        return true;
    }
    return QMainWindow::event(event);
}

void MainWindow::showConsolePage()
{
    // Without a media console the page would be empty; the project keeps its stored page.
    if (!m_project->agentKey().isEmpty() || !m_context->mediaConsole())
        return;
    m_ui->stackedWidget->setCurrentIndex(0);
    // Read back from the widget, so the project stores the page that is really shown. This mode is
    // also the scope for the keys: 0 here turns the editing keys off, and 1 in showCanvasPage()
    // turns them on.
    m_project->setUiMode(m_ui->stackedWidget->currentIndex());
    fetchProjectStates();
    m_context->updateCanvas();
}

void MainWindow::showCanvasPage()
{
    m_ui->stackedWidget->setCurrentIndex(1);
    m_project->setUiMode(m_ui->stackedWidget->currentIndex());
    fetchProjectStates();
    m_context->updateCanvas();
}

void MainWindow::flipInputsHorizontal() { flipInputs(true); }
void MainWindow::flipInputsVertical() { flipInputs(false); }

// Flips what the selected primitives take from their input by exchanging corners; locked ones and
// elements of other kinds are passed over. Four corners are only reordered, so the covered area
// stays the same.
void MainWindow::flipInputs(bool horizontal)
{
    for (Element *element : m_project->selectedElements()) {
        auto *primitive = dynamic_cast<MapPrimitive *>(element);
        if (!primitive || primitive->isLocked())
            continue;
        const QList<Parameter *> &p = primitive->inputCornerParameters();
        QPointF c[4];
        // The parameters alternate x and y, so corner 2 is read from p[4] and p[5]. Corners
        // without parameters stay at (0, 0), as the fourth one does when there are only six
        // values.
        for (int k = 0; k < 4 && 2 * k + 1 < p.size(); ++k)
            c[k] = QPointF(p[2 * k]->value().toDouble(), p[2 * k + 1]->value().toDouble());
        if (primitive->cornerCount() == 4) {
            // Horizontally, corner 0 trades with 1 and 2 with 3; vertically, 0 trades with 3 and 1
            // with 2.
            if (horizontal)
                primitive->setInputCorners(c[1], c[0], c[3], c[2]);
            else
                primitive->setInputCorners(c[3], c[2], c[1], c[0]);
        } else if (horizontal) {
            // Corners 0 and 1 change places and corner 2 stays. The empty fourth point merely
            // fills the argument.
            primitive->setInputCorners(c[1], c[0], c[2], QPointF());
        } else {
            // Mirrors about the middle of the whole input, not of the shape: a triangle between y
            // 0.1 and 0.3 ends up between 0.9 and 0.7.
            const auto mirrored = [](QPointF q) { return QPointF(q.x(), 1.0 - q.y()); };
            primitive->setInputCorners(mirrored(c[0]), mirrored(c[1]), mirrored(c[2]), QPointF());
        }
    }
    // Asked for once after the loop, so flipping several elements counts as one change.
    HistoryStack::demandState();
}

void MainWindow::openUserManual()
{
    const QString manual =
        QCoreApplication::applicationDirPath() + QStringLiteral("/Documentation/Kovra manual (English).pdf");
    if (QFileInfo::exists(manual)) {
        openOwnUrl(QUrl::fromLocalFile(manual));
        return;
    }
    // Without the manual the keys are the help there is.
    showShortcutHelp();
}

namespace {

// A setting of the installation may name anything: only a web page opens.
void openConfiguredPage(const char *key, const char *fallback)
{
    const QString address =
        SettingsStore::instance()->value(QLatin1String(key), QLatin1String(fallback)).toString().trimmed();
    openWebLink(QUrl(address), QStringLiteral("the Help menu"));
}

} // namespace

void MainWindow::openMakerSite() { openConfiguredPage("SITE_ADDRESS", "https://www.talvenir.example/"); }

void MainWindow::openVideoChannel()
{
    openConfiguredPage("VIDEO_CHANNEL_ADDRESS", "https://video.talvenir.example/kovra");
}

// Has to stay outside the unnamed namespaces, because Q_INIT_RESOURCE cannot be used within a
// namespace.
static void initHelpResources()
{
    // The page lives in this library; a static library's resources are
    // registered by hand.
    Q_INIT_RESOURCE(help);
}

void MainWindow::showShortcutHelp()
{
    if (!m_shortcutHelp) {
        // Must run before setSource(), or the qrc address would find nothing.
        initHelpResources();
        auto *page = new QTextBrowser(this);
        // Makes the page a window of its own; as a plain child it would be drawn inside the main
        // window. The parent still owns it.
        page->setWindowFlag(Qt::Window);
        page->setObjectName(QStringLiteral("shortcutHelp"));
        page->setWindowTitle(tr("Shortcut keys"));
        page->setSource(QUrl(QStringLiteral("qrc:/help/shortkeys.html")));
        page->resize(640, 720);
        m_shortcutHelp = page;
    }
    m_shortcutHelp->show();
    m_shortcutHelp->raise();
    m_shortcutHelp->activateWindow();
}

void MainWindow::on_actionHelp_triggered() { openUserManual(); }

// Brings the button, menus, project and panels in line with the network state. Off gives the
// caption "Network" and no lock, master gives "Master" and no lock, and slave gives "Slave" and
// the lock.
void MainWindow::networkStateChanged()
{
    KovraNetworkController *network = KovraNetworkController::instance();
    const bool on = network->isEnabled();
    const bool master = network->isMaster();
    if (m_networkButton) {
        m_networkButton->setText(on ? (master ? QStringLiteral("Master") : QStringLiteral("Slave"))
                                    : QStringLiteral("Network"));
        m_networkButton->setBackgroundRole(on ? QPalette::Link : QPalette::Button);
        m_networkButton->update();
    }
    const bool lockDown = on && !master;
    // Disabling a menu's own action bars the whole menu in the menu bar, without touching the
    // enabled state of its entries.
    for (QMenu *menu : {m_ui->menuEdit, m_ui->menuDestinations, m_ui->menuSources, m_ui->menuView,
                        m_ui->menuAutostart_options, m_ui->menu_New})
        menu->menuAction()->setEnabled(!lockDown);
    m_project->setReadOnly(lockDown);
    if (m_console)
        m_console->setConsoleDisabled(lockDown);
    if (m_projectExplorer)
        m_projectExplorer->setControlsDisabled(lockDown);
    // This button is only switched off here; the end of the lock does not switch it on again at
    // this point.
    if (m_outputSettingsButton && lockDown)
        m_outputSettingsButton->setEnabled(false);
    m_context->toolsFocusChanged();
}

void MainWindow::updateSideTitle()
{
    if (m_snapshotsCaption)
        m_snapshotsCaption->setText(KovraNetworkController::instance()->isEnabled() ? QStringLiteral("NET CLIENTS")
                                                                                    : QStringLiteral("SNAPSHOTS"));
}

void MainWindow::oscPortChanged()
{
    KovraNetworkController::instance()->setOscPort(m_oscPort->port());
}

// Returns false only when writing fails. Leaving an existing file alone before the first project
// is in, or while one is loading, counts as success, so it does not hold up a close.
bool MainWindow::saveAgentProject()
{
    // Before the first project is in, the one in memory is not the file's:
    // a file there stays as it is.
    if ((!m_initCompleted && QFileInfo::exists(m_projectFileToOpen)) || m_project->isLoading())
        return true;
    if (m_project->saveToFile(m_projectFileToOpen, false)) {
        kMsg().noquote() << "Agent project saved:" << m_projectFileToOpen;
        return true;
    }
    kWarn().noquote() << "Agent project not saved:" << m_projectFileToOpen;
    return false;
}

// True lets the window close. An agent is asked nothing, and its failed save refuses the close
// unless closeEvent() skips this function.
bool MainWindow::confirmClose()
{
    if (isAgentMode())
        return saveAgentProject();

    const bool slaveProject = m_project->isNetworkEnabled() && !m_project->isNetworkMaster();
    // Each path through this block returns, so unsaved changes bring up just this question and not
    // the on-air one below. A slave is not asked to save and goes on to the on-air check.
    if (!m_project->isSaved() && !slaveProject) {
        activateWindow();
        QMessageBox box(QMessageBox::Warning, tr("Warning"), tr("Do you want to save the project?"),
                        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, this,
                        Qt::Dialog | Qt::WindowStaysOnTopHint);
        box.setDefaultButton(QMessageBox::Cancel);
        // Escape or closing the box counts as Cancel, so an accidental key leaves the editor
        // running.
        box.setEscapeButton(QMessageBox::Cancel);
        const int answer = box.exec();
        if (answer == QMessageBox::Discard)
            return true;
        if (answer != QMessageBox::Save)
            return false;
        QString file = getSaveFileName(this, tr("Save KOVRA 2 project"), m_project->loadedFileName(),
                                       tr("KOVRA 2 files (*.kva);;All files(*.*)"));
        if (file.isEmpty())
            return false;
        // "show" becomes "show.kva", while "show.KVA" is kept because case is ignored.
        if (!file.endsWith(QStringLiteral(".kva"), Qt::CaseInsensitive))
            file += QStringLiteral(".kva");
        // The result of the save decides: false keeps the window open.
        return saveProjectTo(file);
    }

    AreaDestination *current = m_context->currentDestination();
    KovraNetworkController *network = KovraNetworkController::instance();
    // One of these is enough: an active current destination, an entry in the destinations list,
    // show mode, or being master of an enabled network.
    const bool onAir = (current && current->isActive()) || !m_context->destinations().isEmpty()
                       || m_project->showMode() || (network->isEnabled() && network->isMaster());
    if (!onAir)
        return true;
    QMessageBox box(QMessageBox::Warning, tr("Warning"), tr("Seems that you on the air. Do you really want to exit?"),
                    QMessageBox::Yes | QMessageBox::Cancel, this, Qt::Dialog | Qt::WindowStaysOnTopHint);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Yes;
}

// A shorter way out than closeEvent(): it asks nothing, saves the settings and stops only the
// helpers listed here.
void MainWindow::endWithoutDisplay()
{
    // The outputs, the canvas and the sources are left alone: their threads
    // may be stuck in calls on the dead display, and the process ends anyway.
    qDebug() << "MainWindow ending without its display...";
    saveWindowSettings();
    m_context->setMainWindowClosing(true);
    m_observer->stopActivityTimer();
    m_oscPort->stop();
    if (m_agent)
        m_agent->stopAgentsController();
    // The watchdog sees the block go with the editor.
    delete m_observer;
    m_observer = nullptr;
    // Stopped, not deleted: the outputs' clock still reads its state.
    KovraNetworkController::stopNetworkThread();
    qDebug() << "Main form ended without its display";
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    qDebug() << "KOVRA 2 close is requested";
    if (closeWithoutQuestion()) {
        // An agent editor has no one to ask: its edits are kept whoever ends it.
        if (isAgentMode())
            saveAgentProject();
    } else if (!confirmClose()) {
        // Nothing has been stopped up to here, so a refused close leaves the editor fully working.
        event->ignore();
        return;
    }
    // Saved first, while the window and its panels are still as the user left them.
    saveWindowSettings();
    m_context->setMainWindowClosing(true);
    m_observer->stopActivityTimer();
    m_context->doSuspendGUI();
    m_oscPort->stop();
    if (AreaDestination *current = m_context->currentDestination())
        current->deactivate();
    for (AreaDestination *d : qAsConst(m_context->destinations()))
        d->deactivate();
    // Follows the deactivation of the outputs, so the sources are not unloaded under an active
    // one.
    m_sourcesFactory->unloadAll();
    QMainWindow::closeEvent(event);
    // Ends the event loop explicitly, whatever other windows are open; a requested restart or
    // shutdown is carried out after the loop.
    QCoreApplication::quit();
}
