// The main window's control items below "/kovra/" and its key handler.
#include "mainwindow/mainwindow.h"

#include "app/kovraapplication.h"
#include "app/logging.h"
#include "control/keyscontrolmanager.h"
#include "core/msglog.h"
#include "geometry/element.h"
#include "mainwindow/mainwindowui.h"
#include "network/kovranetworkcontroller.h"
#include "outputs/pixeldestination.h"
#include "params/widgets/buttonwidget.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "core/workcontext.h"

#include <QAction>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QStackedWidget>
#include <QStatusBar>

using namespace kovra;

namespace {

// Lies outside the values of a modifier mask, so Qt::NoModifier, which is 0, keeps its own meaning
// of "no modifier held".
constexpr int kAnyModifiers = -1;

// A key that activates an action.
struct KeyAction
{
    int key;
    int modifiers; // exactly these, or kAnyModifiers
    // Latin-1 name that activateAction() looks up among the menu actions. A name without an action
    // does nothing, yet the key is still consumed.
    const char *action;
};

// Keys of every scope (after the network gate).
const KeyAction kGlobalKeys[] = {
    {Qt::Key_F2, kAnyModifiers, "actionInputImage"},
    {Qt::Key_F3, Qt::NoModifier, "actionInputMovie"},
    {Qt::Key_F3, Qt::ShiftModifier, "actionVideoSystem"},
    {Qt::Key_F5, Qt::NoModifier, "actionOutputDisplay"},
    {Qt::Key_F5, Qt::ShiftModifier, "actionOutputNone"},
    {Qt::Key_F6, kAnyModifiers, "actionOutputMultiDisplay"},
    {Qt::Key_O, Qt::ControlModifier, "actionOutSettings"},
    {Qt::Key_S, Qt::ControlModifier, "actionSave"},
    {Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, "actionSave_As"},
    {Qt::Key_N, Qt::ControlModifier | Qt::ShiftModifier, "actionWith_one_quad"},
};

// Editing keys: only where the canvas is edited.
const KeyAction kEditKeys[] = {
    {Qt::Key_P, Qt::ControlModifier, "actionShow_Tools_panel"},
    {Qt::Key_N, Qt::ControlModifier, "actionZoomReset"},
    {Qt::Key_C, Qt::ControlModifier, "actionCopy"},
    {Qt::Key_V, Qt::ControlModifier, "actionPaste"},
    {Qt::Key_A, Qt::ControlModifier, "actionSelect_All"},
    {Qt::Key_E, Qt::ControlModifier, "actionSolo_edit"},
    {Qt::Key_G, Qt::ControlModifier, "actionInto_group"},
    {Qt::Key_PageUp, Qt::ControlModifier | Qt::ShiftModifier, "actionMove_up"},
    {Qt::Key_PageDown, Qt::ControlModifier | Qt::ShiftModifier, "actionMove_down"},
    {Qt::Key_Slash, Qt::ControlModifier, "actionMake_equal_IO"},
};

// What the keys do that handleKeys() serves itself. The shortcut help page
// is made from this file's key tables when the editor is built; a key the
// handler tests that no table names stops the build.
struct KeyHelp
{
    int key;
    const char *what;
};
// Nothing in the program reads this table at run time, hence the maybe_unused mark. Editing a row
// changes only the help text; the keys act through the tests written out in handleKeys().
[[maybe_unused]] const KeyHelp kWindowKeys[] = {
    {Qt::Key_F1, "Open the user manual (this page when it is not installed)"},
    {Qt::Key_F4, "Show the canvas, the mapping editor"},
    {Qt::Key_F7, "Pixel-mapping: switch it on, or bring its window to the front"},
    {Qt::Key_F8, "Show the console, the media management"},
    {Qt::Key_F9, "Network settings"},
    {Qt::Key_F10, "Control system: keyboard, OSC and MIDI"},
    {Qt::Key_F12, "Full screen on and off"},
};

// Linear search over a half-open range; the first matching row wins and nullptr means no match.
// Modifiers are compared as a whole, not as a subset: Ctrl+Shift+S passes over the Ctrl+S row and
// finds "actionSave_As". A kAnyModifiers row would hide later rows of the same key.
const KeyAction *findKey(const KeyAction *begin, const KeyAction *end, int key, int modifiers)
{
    for (const KeyAction *k = begin; k != end; ++k)
        if (k->key == key && (k->modifiers == kAnyModifiers || k->modifiers == modifiers))
            return k;
    return nullptr;
}

} // namespace

// Common route of the keys and the control items to a menu command. Because it triggers the
// QAction itself, whatever is connected to the menu entry runs for them as well. An unknown name
// is ignored.
void MainWindow::activateAction(const char *name)
{
    QAction *action = m_ui->action(QString::fromLatin1(name));
    if (!action)
        return;
    // "Video (system)" is never shown, which Qt counts as disabled; its key
    // still works wherever the entry would be enabled.
    const bool hiddenEntry = qstrcmp(name, "actionVideoSystem") == 0 && !isAgentMode() &&
                             !m_unbuiltActions.contains(action) &&
                             m_ui->stackedWidget->currentWidget() == m_ui->page_canvas;
    // A disabled entry cannot be chosen from the menu either.
    if (action->isEnabled() || hiddenEntry)
        action->activate(QAction::Trigger);
}

// Hands the keyboard map two callbacks: handleKeys() for the presses it leaves over, and one that
// tells the current scope. The scope is the project's UI mode, or 1 while there is no project, and
// 1 is a scope in which the editing keys work. Both callbacks capture this window.
void MainWindow::installKeyControl()
{
    // Every key press reaches the keyboard map first; what it leaves comes here.
    KeysControlManager::instance()->setMainWindow(
        this, [this](QKeyEvent *event, int scope) { return handleKeys(event, scope); },
        [this] { return m_project ? m_project->uiMode() : 1; });
    if (kovraApp)
        kovraApp->setKeyFilter(KeysControlManager::instance());
}

// Returns true when the key is used up and false when it is left to others. The order of the tests
// is the rule: F1, F9, F10 and F12 come before the network test and so work on a slave, then
// follow the keys of every scope, and the editing keys come last because they depend on the scope.
bool MainWindow::handleKeys(QKeyEvent *event, int scope)
{
    const int key = event->key();
    // The tables want exact modifiers. Without dropping the keypad flag, Ctrl+Shift+PageUp from
    // the numeric keypad would carry one bit too many and miss its row.
    const int modifiers = int(event->modifiers() & ~Qt::KeypadModifier);
    const auto consumed = [event] {
        event->accept();
        return true;
    };
    // Only the key code is compared here and for F9, F10 and F12, so these work with any modifiers
    // held.
    if (key == Qt::Key_F1) {
        openUserManual();
        return consumed();
    }
    // F9 and F10 act on a network slave too and go on to the rules below
    // unconsumed.
    if (key == Qt::Key_F9)
        m_context->showNetworkSettings();
    if (key == Qt::Key_F10)
        m_context->showOSCHelpDump();
    // Stands above the network test so that a slave can still enter and leave full screen.
    if (key == Qt::Key_F12) {
        // X11 has no border hint for full-screen windows.
        if (isFullScreen())
            showNormal();
        else
            showFullScreen();
        return consumed();
    }
    // An agent keeps out of the network.
    const KovraNetworkController *network =
        isAgentMode() ? KovraNetworkController::existing() : KovraNetworkController::instance();
    // existing() may give a null pointer, hence the first test. On an enabled network that this
    // editor does not lead, both action tables and F4, F7 and F8 are out of reach from here on.
    if (network && network->isEnabled() && !network->isMaster())
        return false;

    // Searched before the editing keys and in any scope. Exact modifiers keep the two tables
    // apart: Ctrl+Shift+N is answered here, while plain Ctrl+N falls through to "actionZoomReset"
    // below.
    if (const KeyAction *k = findKey(std::begin(kGlobalKeys), std::end(kGlobalKeys), key, modifiers)) {
        activateAction(k->action);
        // Consumed even if the action was disabled and nothing ran, so the press does not go on to
        // mean something else.
        return consumed();
    }
    switch (key) {
    case Qt::Key_F4:
        // Clicks the button instead of switching the page directly, so the key and the button
        // cannot drift apart.
        m_canvasButton->click();
        return consumed();
    case Qt::Key_F7:
        if (m_pixel) {
            QAction *pixel = m_ui->action(QStringLiteral("actionDestPixelDevices"));
            // Three cases: unchecked and enabled switches it on, checked brings the window to the
            // front, unchecked and disabled does nothing. The key therefore never switches
            // pixel-mapping off. setChecked() emits toggled() but not triggered().
            if (pixel->isEnabled() && !pixel->isChecked())
                pixel->setChecked(true);
            else if (pixel->isChecked())
                m_pixel->bringToFront();
        }
        return consumed();
    case Qt::Key_F8:
        m_consoleButton->click();
        return consumed();
    default:
        break;
    }
    // Ctrl+Shift+P (the performance charts) is taken by the diagnostics key filter.
    if (scope != 1 && scope != 3)
        return false;
    // Reached in scopes 1 and 3 alone. In scope 0, the mode showConsolePage() stores, Ctrl+C has
    // already returned false and is not taken as a canvas copy.
    if (const KeyAction *k = findKey(std::begin(kEditKeys), std::end(kEditKeys), key, modifiers)) {
        activateAction(k->action);
        return consumed();
    }
    return false;
}

// Each item joins an address to a function; some also get a value getter and a signal tied to
// OperatedItem::changing, so that a new value is announced. The menu actions and m_project must
// exist before this runs, since the connections are made to them on the spot.
void MainWindow::registerControlItems()
{
    setModuleHelp(QStringLiteral("<h2>System control</h2><b>/kovra/system/restartserver</b>"));
    // Restart and shutdown run after the event loop, in main().
    addOperatedItem(QStringLiteral("/kovra/system/restartserver"), {},
                    [this](const QVariantList &) {
                        if (kovraApp)
                            kovraApp->setRestartRequested(true);
                        // The request has to be set before the close: closeEvent() reads it
                        // through closeWithoutQuestion() and then asks nothing. Without kovraApp
                        // the window still closes, but as an ordinary close with its questions.
                        QMetaObject::invokeMethod(this, "close");
                    },
                    QStringLiteral("Close KOVRA immediately and restart computer. Unsaved data will be lost."));
    addOperatedItem(QStringLiteral("/kovra/system/shutdownserver"), {},
                    [this](const QVariantList &) {
                        if (kovraApp)
                            kovraApp->setShutdownRequested(true);
                        // Same order as for the restart: first the request, then the close that
                        // looks at it.
                        QMetaObject::invokeMethod(this, "close");
                    },
                    QStringLiteral("Close KOVRA immediately and shoutdown computer. Unsaved data will be lost."));
    addOperatedItem(QStringLiteral("/kovra/system/exit"), {},
                    [](const QVariantList &) {
                        // Here the application object does the closing, so without it the item has
                        // no effect.
                        if (kovraApp)
                            kovraApp->quitWithoutConfirm();
                    },
                    QStringLiteral("Close KOVRA immediately. Unsaved data will be lost."));

    // Items that run a menu command, with the entry's check state as value
    // where it has one.
    const struct
    {
        const char *address;
        const char *action;
        // True gives the item a readable value, the check state of the action; false leaves it a
        // plain command.
        bool checkValue;
    } actionItems[] = {
        {"/kovra/canvas/showlabel", "actionShowLabels", false},
        {"/kovra/canvas/showslicecontent", "actionShowSliceContent", false},
        {"/kovra/canvas/resetzoom", "actionZoomReset", false},
        {"/kovra/canvas/zoomin", "actionZoom_In", false},
        {"/kovra/canvas/zoomout", "actionZoom_Out", false},
        {"/kovra/view/highlight", "actionContrast_edge_mode", true},
        {"/kovra/view/showmouse", "actionShow_mouse_cursor", true},
        {"/kovra/view/showvertices", "actionShow_vertices", true},
        {"/kovra/view/showgrid", "actionShow_grid", true},
        {"/kovra/view/showinfo", "actionShowInfo", true},
        {"/kovra/project/elementcurrent/lock", "actionLock", false},
    };
    for (const auto &a : actionItems) {
        // The lambda outlives this table, so it must not hold a reference to the row. The copied
        // pointer stays valid because it points to a string literal.
        const char *name = a.action;
        OperatedItem *item = addOperatedItem(QString::fromLatin1(a.address), {},
                                             [this, name](const QVariantList &) { activateAction(name); }, QString());
        if (a.checkValue) {
            QAction *action = m_ui->action(QString::fromLatin1(name));
            // The state is read from the action on each query, so no second copy can go stale. The
            // change signal hangs on triggered(), which fires on activation but not on a
            // setChecked() from code.
            item->setValueGetter([action] { return QVariant(action->isChecked()); });
            connect(action, &QAction::triggered, item, &OperatedItem::changing);
        }
    }
    addOperatedItem(QStringLiteral("/kovra/project/elementcurrent/hide"), {},
                    [this](const QVariantList &) { hideChecked(); }, QString());

    QAction *live = m_ui->action(QStringLiteral("actionLiveMode"));
    OperatedItem *showMode = addOperatedItem(
        QStringLiteral("/kovra/view/showmode"), {},
        [this, live](const QVariantList &) {
            // Read before the action runs, while it still holds the old state, hence the inverted
            // text: a checked entry is reported as going OFF.
            kMsg().noquote() << QStringLiteral("Show mode: ") + (live->isChecked() ? QStringLiteral("OFF")
                                                                                   : QStringLiteral("ON"));
            activateAction("actionLiveMode");
        },
        QString());
    showMode->setValueGetter([live] { return QVariant(live->isChecked()); });
    connect(live, &QAction::triggered, showMode, &OperatedItem::changing);

    OperatedItem *pattern = addOperatedItem(
        QStringLiteral("/kovra/view/pattern"), {OperatedArgInt},
        [this](const QVariantList &args) {
            bool ok = false;
            // A missing argument leaves ok false, and so does text that is no number. With 3 the
            // action "actionPattern_3" runs; 5 or -1 is dropped without a message.
            const int n = args.isEmpty() ? -1 : args.first().toInt(&ok);
            if (ok && n >= 0 && n <= 4)
                activateAction(QStringLiteral("actionPattern_%1").arg(n).toLatin1().constData());
        },
        QString());
    // The value comes from the project and not from the five actions, and it is announced by the
    // project's own signal, so a change made elsewhere is reported too.
    pattern->setValueGetter([this] { return QVariant(m_project->adjustPattern()); });
    connect(m_project, &Project::adjPatternChanged, pattern, &OperatedItem::changing);

    OperatedItem *select = addOperatedItem(
        QStringLiteral("/kovra/project/select"), {OperatedArgInt},
        [this](const QVariantList &args) {
            bool ok = false;
            // Without an argument ok stays false and nothing is selected; the 0 is just a filler
            // and does not mean the first element.
            const int index = args.isEmpty() ? 0 : args.first().toInt(&ok);
            if (ok)
                m_project->selectElementAt(index);
        },
        QString());
    select->setValueGetter([this] {
        // The value is the zero-based place in the ordered elements, so the third one reads 2.
        // With no current element, or one not in that list, it is 4294967295, which is -1 as a
        // 32-bit unsigned number.
        const int index = m_project->orderedElements(false).indexOf(m_project->currentElement());
        return QVariant(index < 0 || !m_project->currentElement() ? 4294967295u : uint(index));
    });
    connect(m_project, &Project::currentPrimitiveChanged, select, &OperatedItem::changing);

    addOperatedItem(QStringLiteral("/kovra/project/selectnext"), {},
                    [this](const QVariantList &) {
                        kMsg() << "selectnext";
                        m_project->selectNextElement();
                        // Dropped after the step, so that points picked on the previous element do
                        // not stay selected.
                        m_canvas->clearPointSelection();
                    },
                    QString());
    addOperatedItem(QStringLiteral("/kovra/project/selectprevious"), {},
                    [this](const QVariantList &) {
                        kMsg() << "selectprevious";
                        m_project->selectPreviousElement();
                        m_canvas->clearPointSelection();
                    },
                    QString());
    addOperatedItem(QStringLiteral("/kovra/project/undo"), {},
                    [this](const QVariantList &) {
                        // In show mode the request is ignored, so a remote command cannot change
                        // the project during a show.
                        if (!m_project->showMode())
                            activateAction("actionUndo");
                    },
                    QString());
    addOperatedItem(QStringLiteral("/kovra/project/redo"), {},
                    [this](const QVariantList &) {
                        if (!m_project->showMode())
                            activateAction("actionRedo");
                    },
                    QString());
    addOperatedItem(QStringLiteral("/kovra/debugmode"), {},
                    [this](const QVariantList &) {
                        setLoggingDebugMode();
                        // Changes the environment of this process and of children it starts later,
                        // nothing beyond. None of the items registered here turns debug logging
                        // off again.
                        qputenv("QTAV_LOG_LEVEL", "5");
                        kMsg() << "Debug mode logging ON";
                        statusBar()->showMessage(QStringLiteral("Debug mode loggins is ON"), 3000);
                    },
                    QString());
}
