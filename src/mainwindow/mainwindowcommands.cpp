// The main window's project, edit and view commands and the refresh of the
// menu states.
#include "mainwindow/mainwindow.h"

#include "project/explorer/projectexplorer.h"

#include "app/style/filedialogs.h"
#include "core/msglog.h"
#include "geometry/area.h"
#include "geometry/groupprimitives.h"
#include "geometry/mapprimitive.h"
#include "mainwindow/customgridform.h"
#include "mainwindow/mainwindowui.h"
#include "render/areadestination.h"
#include "outputs/displaydestination.h"
#include "outputs/multidisplaydestination.h"
#include "outputs/ndidestination.h"
#include "outputs/pixeldestination.h"
#include "outputs/spoutdestination.h"
#include "params/parameter.h"
#include "project/historystack.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "core/workcontext.h"

#include <QAction>
#include <QEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMutexLocker>
#include <QStackedWidget>

#include <algorithm>

using namespace kovra;

namespace {

// Two name filters joined by ";;", the separator Qt file dialogs expect. The project file entry
// comes first; on_actionLoad_triggered names that same entry as its initial filter, so the two
// texts have to stay alike.
const char kProjectFilters[] = "KOVRA 2 files (*.kva);;All files(*.*)";

// The elements in project order: the selection's own order is a hash's.
QList<Element *> inProjectOrder(const Project *project, const QList<Element *> &elements)
{
    // Walks the project's order and keeps what the list contains, so an element the project does
    // not list drops out. With a project order of A, B, C and a list of C, A the result is A, C.
    QList<Element *> out;
    for (Element *e : project->orderedElements(false))
        if (elements.contains(e))
            out.append(e);
    return out;
}

QList<MapPrimitive *> selectedPrimitives(const Project *project)
{
    // The kind test is what makes the static_cast valid: selected elements of other kinds are
    // skipped, so the result can be empty although something is selected.
    QList<MapPrimitive *> out;
    for (Element *e : inProjectOrder(project, project->selectedElements()))
        if (e->isKind(KindPrimitive))
            out.append(static_cast<MapPrimitive *>(e));
    return out;
}

// A view option kept in the project: the action's check state goes there.
struct ViewOption
{
    const char *action;
    // Getter and setter are held as member pointers so that one loop can serve the whole table:
    // fetchProjectStates reads through get, the handlers in connectViewOptions write through set.
    bool (Project::*get)() const;
    void (Project::*set)(bool);
    // Whether the canvas is redrawn after the user changes the option; false for the input/output
    // edit sync.
    bool repaint;
};

// Both loops over this table use the looked-up action without a null test, so a name here has to
// match an existing action. A new option needs just a row: wiring and check state follow from it.
const ViewOption kViewOptions[] = {
    {"actionShowLabels", &Project::showLabels, &Project::setShowLabels, true},
    {"actionShow_mouse_cursor", &Project::showMouse, &Project::setShowMouse, true},
    {"actionShow_vertices", &Project::showVertices, &Project::setShowVertices, true},
    {"actionShow_grid", &Project::showGrid, &Project::setShowGrid, true},
    {"actionShowInfo", &Project::showInfo, &Project::setShowInfo, true},
    {"actionContrast_edge_mode", &Project::highlightSliceMode, &Project::setHighlightSliceMode, true},
    {"actionShowSliceContent", &Project::showSliceContent, &Project::setShowSliceContent, true},
    {"actionSync_IO_edit", &Project::syncIOEdit, &Project::setSyncIOEdit, false},
};

// Editing switches kept in the project, set when the action toggles.
struct EditSwitch
{
    // Same scheme as ViewOption but without a repaint flag; connectCommands works out the extra
    // steps by comparing the setter pointer.
    const char *action;
    bool (Project::*get)() const;
    void (Project::*set)(bool);
};

const EditSwitch kEditSwitches[] = {
    {"actionAllow_to_drag_outside", &Project::allowOutside, &Project::setAllowOutside},
    {"actionGuide1_2", &Project::part2Rules, &Project::setPart2Rules},
    {"actionGuide1_3", &Project::part3Rules, &Project::setPart3Rules},
    {"actionGuide1_4", &Project::part4Rules, &Project::setPart4Rules},
    {"actionSolo_edit", &Project::soloEdit, &Project::setSoloEdit},
};

// Enabled on the canvas page only.
const char *const kCanvasPageActions[] = {
    "actionAllow_to_drag_outside", "actionCopy", "actionFlip_Horizontal", "actionFlip_Vertical", "actionGuide1_2",
    "actionGuide1_3", "actionGuide1_4", "actionImage_background", "actionImgExport", "actionInputImage",
    "actionInputKinect", "actionInputMovie", "actionInputNone", "actionInto_group", "actionLock",
    "actionLock_aspect_ration", "actionMake_equal_IO", "actionMove_down", "actionMove_up", "actionNormalize_coords",
    "actionOpenQMLsketch", "actionPaste", "actionRedo", "actionRotate_CC", "actionRotate_CCW", "actionSelect_All",
    "actionShowSliceContent", "actionShowLabels", "actionShow_Tools_panel", "actionSolo_edit", "actionSourceColor",
    "actionSync_IO_edit", "actionUndo", "actionVideoSystem", "actionZoomReset", "actionZoom_In", "actionZoom_Out"};

// Qt fires an entry's shortcut even when the menu holding it is disabled;
// here an entry reachable only through disabled menus ignores its key.
class DisabledMenuShortcuts : public QObject
{
public:
    using QObject::QObject;

    // Climbs from the entry through the menus that hold it and returns true as soon as one path is
    // enabled all the way up. An entry in a disabled menu that also sits on an enabled toolbar
    // therefore keeps its key.
    static bool reachable(const QAction *action, int depth = 0)
    {
        const QList<QWidget *> widgets = action->associatedWidgets();
        // An action placed on no widget has no menu that could block it, so it counts as
        // reachable. The depth limit ends the recursion should menus hold one another in a loop,
        // and then decides in favour of the key.
        if (widgets.isEmpty() || depth > 16)
            return true;
        for (QWidget *widget : widgets) {
            if (auto *menu = qobject_cast<QMenu *>(widget)) {
                // Both flags are tested because fetchProjectStates disables menus through their
                // menuAction, not through the menu widget. The recursion covers an enabled submenu
                // inside a disabled menu.
                if (menu->isEnabled() && menu->menuAction()->isEnabled() && reachable(menu->menuAction(), depth + 1))
                    return true;
            } else if (widget->isEnabled()) {
                return true;
            }
        }
        return false;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // The filter sits on the actions themselves, so returning true here swallows the shortcut
        // event before the action can emit triggered. Other events pass through untouched.
        if (event->type() == QEvent::Shortcut)
            if (auto *action = qobject_cast<QAction *>(watched))
                return !reachable(action);
        return false;
    }
};

} // namespace

// Expects the project, the canvas and the menus to exist already. The connections are plain ones,
// so a second call would make each command run twice per click.
void MainWindow::connectCommands()
{
    const auto action = [this](const char *name) { return m_ui->action(QString::fromLatin1(name)); };

    // Parented to the window, which deletes it. The filter goes to the actions that exist at this
    // moment; an action created later has to be given it separately to follow the same rule.
    auto *guard = new DisabledMenuShortcuts(this);
    for (QAction *entry : findChildren<QAction *>())
        entry->installEventFilter(guard);

    QAction *one = action("actionWith_one_quad");
    one->setStatusTip(tr("Empty project. One slice."));
    connect(one, &QAction::triggered, this, &MainWindow::newEmpty);
    // QT_TR_NOOP marks the tips for translation without translating them; the tr() call in the
    // loop below does that, once, when the commands are connected.
    const struct
    {
        const char *name, *tip;
        void (MainWindow::*slot)();
    } grids[] = {
        {"actionWith_1x2", QT_TR_NOOP("Initialization of 2x1 grid."), &MainWindow::newGrid1x2},
        {"actionWith_1x3", QT_TR_NOOP("Initialization of 3x1 grid."), &MainWindow::newGrid1x3},
        {"actionWith_2x2", QT_TR_NOOP("Initialization of 2x2 grid."), &MainWindow::newGrid2x2},
        {"actionWith_custom_grid", QT_TR_NOOP("Initialization of custom size grid."), &MainWindow::newCustomGrid},
        {"actionWith_radial_grid", QT_TR_NOOP("Initialization of custom size radial grid."),
         &MainWindow::newCustomRadGrid},
    };
    for (const auto &grid : grids) {
        QAction *entry = action(grid.name);
        entry->setStatusTip(tr(grid.tip));
        connect(entry, &QAction::triggered, this, grid.slot);
    }

    connect(action("actionUndo"), &QAction::triggered, this, &MainWindow::undoAction);
    connect(action("actionRedo"), &QAction::triggered, this, &MainWindow::redoAction);
    connect(action("actionCopy"), &QAction::triggered, this, &MainWindow::copyToClipboard);
    connect(action("actionPaste"), &QAction::triggered, this, &MainWindow::pasteFromClipboard);
    connect(action("actionSelect_All"), &QAction::triggered, this, [this] {
        m_canvas->selectAllPoints();
        m_canvas->update();
    });
    connect(action("actionMake_equal_IO"), &QAction::triggered, this, &MainWindow::copyAreaTo);
    connect(action("actionMove_up"), &QAction::triggered, this, &MainWindow::areaMoveUp);
    connect(action("actionMove_down"), &QAction::triggered, this, &MainWindow::areaMoveDown);
    connect(action("actionRotate_CC"), &QAction::triggered, this, &MainWindow::rotateAreaC);
    connect(action("actionRotate_CCW"), &QAction::triggered, this, &MainWindow::rotateAreaCC);
    connect(action("actionLock"), &QAction::triggered, this, &MainWindow::lockChecked);
    for (const EditSwitch &s : kEditSwitches) {
        // The two flags are worked out once per row and captured. Solo edit gets both the tools
        // notice and a repaint, the three guides get the repaint alone, and dragging outside gets
        // neither.
        const bool solo = s.set == &Project::setSoloEdit;
        const bool repaint = s.set != &Project::setAllowOutside;
        // toggled also fires when code changes the check state, so fetchProjectStates runs this
        // handler too. That is harmless to the value: what is written back was just read from the
        // project.
        connect(action(s.action), &QAction::toggled, this, [this, s, solo, repaint](bool on) {
            (m_project->*s.set)(on);
            if (solo)
                m_context->toolsFocusChanged();
            if (repaint)
                m_context->updateCanvas();
        });
    }
    // This switch lives in the canvas, not in the project, which is why it is not a row of
    // kEditSwitches; fetchProjectStates reads it back from the canvas.
    connect(action("actionLock_aspect_ration"), &QAction::toggled, this,
            [this](bool on) { m_canvas->setLockAspectRatio(on); });

    // Stores the absolute path because fetchProjectStates compares the same form to decide the
    // check mark. An untitled project has no file to load at startup, so the option is then left
    // as it was.
    connect(action("actionSetAutoLoading"), &QAction::triggered, this, [this](bool checked) {
        QVariantMap &options = m_context->startupOptions();
        if (!m_project->isUntitled()) {
            if (checked)
                options.insert(QStringLiteral("AUTOLOAD"), QFileInfo(m_project->loadedFileName()).absoluteFilePath());
            else
                options.remove(QStringLiteral("AUTOLOAD"));
        }
        saveWindowSettings();
    });
    // The check mark of actionSetAutoLoading is derived from the AUTOLOAD option, so the states
    // are fetched again after the option is removed.
    connect(action("actionResetAutoLoad"), &QAction::triggered, this, [this] {
        m_context->startupOptions().remove(QStringLiteral("AUTOLOAD"));
        saveWindowSettings();
        fetchProjectStates();
    });
    connect(action("actionStartMedia"), &QAction::triggered, this, [this](bool checked) {
        // Kept as text: fetchProjectStates takes "1" as checked and anything else, a missing key
        // included, as unchecked.
        m_context->startupOptions().insert(QStringLiteral("AUTOSTART"),
                                           checked ? QStringLiteral("1") : QStringLiteral("0"));
        saveWindowSettings();
    });

    // The lock state of a new current element reaches the edit entries.
    connect(m_project, &Project::currentPrimitiveChanged, this, [this] {
        if (Element *current = m_project->currentElement())
            applyLockState(current->isLocked());
    });
    connectViewOptions();
    installKeyControl();
}

// These actions use triggered, which setChecked does not emit. The refresh in fetchProjectStates
// can therefore set the check marks without writing to the project or repainting.
void MainWindow::connectViewOptions()
{
    const auto action = [this](const char *name) { return m_ui->action(QString::fromLatin1(name)); };
    for (const ViewOption &o : kViewOptions) {
        connect(action(o.action), &QAction::triggered, this, [this, o](bool on) {
            (m_project->*o.set)(on);
            if (o.repaint)
                m_context->updateCanvas();
        });
    }
    connect(action("actionLiveMode"), &QAction::triggered, this, [this](bool on) {
        // The change signal goes out on a real change alone; triggering the entry again with the
        // same state just repaints.
        if (m_project->showMode() != on) {
            m_project->setShowMode(on);
            emit m_project->liveModeChanged();
        }
        m_context->updateCanvas();
    });
    // The digit in the action's name is the pattern number stored in the project, 0 to 4. The
    // handler captures i by value, since the loop variable is gone when the action fires.
    for (int i = 0; i <= 4; ++i) {
        connect(m_ui->action(QStringLiteral("actionPattern_%1").arg(i)), &QAction::triggered, this, [this, i] {
            if (m_project->adjustPattern() != i) {
                m_project->setAdjustPattern(i);
                emit m_project->adjPatternChanged();
            }
            m_context->updateCanvas();
        });
    }
}

// Actions listed in m_unbuiltActions stay disabled whatever the caller asks for. A plain
// setEnabled(true) elsewhere would get past that rule. A null action is ignored.
void MainWindow::setBuiltActionEnabled(QAction *action, bool enabled)
{
    if (action)
        action->setEnabled(enabled && !m_unbuiltActions.contains(action));
}

// Brings the menus in line with the project, the outputs and the visible page. The order matters
// near the end: page-wide enabling comes first, then the lock of the current element narrows it.
void MainWindow::fetchProjectStates()
{
    if (!m_project || !m_ui)
        return;
    const auto action = [this](const char *name) { return m_ui->action(QString::fromLatin1(name)); };
    // A changed check mark emits toggled and so runs the handler from connectCommands; a mark that
    // already matches emits nothing, so repeated calls settle at once.
    for (const EditSwitch &s : kEditSwitches)
        action(s.action)->setChecked((m_project->*s.get)());
    for (const ViewOption &o : kViewOptions)
        action(o.action)->setChecked((m_project->*o.get)());
    if (m_canvas)
        action("actionLock_aspect_ration")->setChecked(m_canvas->lockAspectRatio());

    const QVariantMap &options = m_context->startupOptions();
    // In agent mode the autostart menu and the two media commands are switched off, and the check
    // marks of the output entries are left as they are.
    if (isAgentMode()) {
        m_ui->menuAutostart_options->menuAction()->setEnabled(false);
        action("actionResume_all_media")->setEnabled(false);
        action("actionPause_all_media")->setEnabled(false);
    } else {
        AreaDestination *current = m_context->currentDestination();
        action("actionOutputNone")->setChecked(current == nullptr);
        // A destination that was not created counts as inactive.
        const auto active = [](AreaDestination *d) { return d && d->isActive(); };
        action("actionOutputDisplay")->setChecked(active(m_display));
        action("actionOutputMultiDisplay")->setChecked(active(m_multiDisplay));
        // The pixel, NDI and Spout entries are checked by membership in the context's
        // destinations, unlike the two display entries above, which ask the destination whether it
        // is active.
        action("actionDestPixelDevices")->setChecked(m_pixel
                                                       && m_context->destinations().contains(m_pixel));
        action("actionNDIDest")->setChecked(m_ndi && m_context->destinations().contains(m_ndi));
        action("actionSpoutDst")->setChecked(m_spout && m_context->destinations().contains(m_spout));
        action("actionStartMedia")->setChecked(options.value(QStringLiteral("AUTOSTART")).toString()
                                               == QLatin1String("1"));
        QAction *autoload = action("actionSetAutoLoading");
        autoload->setEnabled(!m_project->isUntitled());
        const QString file = m_project->loadedFileName();
        // Checked when the stored path is that of the open project. With /shows/a.kva stored and
        // /shows/b.kva open the entry is enabled but unchecked, and checking it replaces the
        // stored path.
        autoload->setChecked(!m_project->isUntitled()
                             && options.value(QStringLiteral("AUTOLOAD")).toString()
                                    == QFileInfo(file).absoluteFilePath());
        setBuiltActionEnabled(action("actionResume_all_media"), !m_project->showMode());
        setBuiltActionEnabled(action("actionPause_all_media"), !m_project->showMode());
    }
    action("actionLiveMode")->setChecked(m_project->showMode());

    const bool canvasPage = m_ui->stackedWidget->currentWidget() == m_ui->page_canvas;
    setBuiltActionEnabled(action("action3dImport"), canvasPage && !m_project->readOnly());
    // This also enables the rotate, flip and equalize entries without regard to locks, so
    // applyLockState has to run after it; in the reverse order a locked element would get those
    // commands back.
    for (const char *name : kCanvasPageActions)
        setBuiltActionEnabled(action(name), canvasPage);
    // Disabling the menuAction also silences the shortcuts of entries reachable through these
    // menus alone, by way of DisabledMenuShortcuts.
    for (QMenu *menu : {m_ui->menuGuides, m_ui->menuCaptureDevices, m_ui->menuNDI, m_ui->menuOutput_overlay,
                        m_ui->menuQMLsketchMenu, m_ui->menuReorder, m_ui->menuSpout, m_ui->menuRotate,
                        m_ui->menuSyphon, m_ui->menuAdjustment_patterns})
        menu->menuAction()->setEnabled(canvasPage);
    for (QMenu *menu : {m_ui->menuView, m_ui->menuEdit, m_ui->menuSources})
        menu->menuAction()->setVisible(canvasPage);
    // The current element's lock decides the corner commands.
    if (Element *current = m_project->currentElement())
        applyLockState(current->isLocked());
}

// Project commands ----------------------------------------------------------

void MainWindow::newEmpty()
{
    m_project->newProject();
}

void MainWindow::newGrid1x2()
{
    // The arguments are columns, rows and quality, as newCustomGrid shows. The slot's name puts
    // rows first: 1x2 is one row of two columns, which the status tip calls 2x1.
    m_project->generateGrid(2, 1, 1);
}

void MainWindow::newGrid1x3()
{
    m_project->generateGrid(3, 1, 1);
    m_canvas->rebuildEditEntries(m_project->inputMode());
    m_canvas->update();
}

void MainWindow::newGrid2x2()
{
    m_project->generateGrid(2, 2, 1);
}

void MainWindow::newCustomGrid()
{
    activateWindow();
    int columns = 0, rows = 0;
    // The numbers are used only after the dialog is accepted, so cancelling leaves the project
    // alone. The preset grids pass a quality of 1; here it is computed from the chosen size.
    if (askCustomGrid(this, &columns, &rows))
        m_project->generateGrid(columns, rows, customGridQuality(columns, rows));
}

void MainWindow::newCustomRadGrid()
{
    int sectors = 0, rings = 0;
    // Leaving on cancel comes before any change, so neither the project nor the canvas is touched.
    if (!askRadialGrid(this, &sectors, &rings))
        return;
    m_project->generateRadialGrid(sectors, rings);
    m_canvas->rebuildEditEntries(m_project->inputMode());
    m_canvas->refresh();
    m_context->toolsFocusChanged();
}

void MainWindow::on_actionLoad_triggered()
{
    activateWindow();
    // Passed by address as the dialog's initially selected filter.
    QString filter = tr("KOVRA 2 files (*.kva)");
    const QString path = getOpenFileName(this, tr("Open KOVRA 2 project..."), m_project->loadedFileName(),
                                         tr(kProjectFilters), &filter);
    if (path.isEmpty())
        return;
    // A refused file leaves the open project; the project says why.
    m_project->load(path, true);
    // Runs whatever the outcome of the load, since its result is not looked at here.
    m_canvas->refresh();
    m_context->toolsFocusChanged();
}

void MainWindow::on_actionSave_triggered()
{
    const QString name = m_project->loadedFileName();
    const QFileInfo info(name);
    // Saves in place if the name still points to an existing, writable, regular file. A new
    // project, a file deleted meanwhile or a read-only one goes through Save As instead.
    if (!name.isEmpty() && info.exists() && info.isWritable() && info.isFile())
        saveProjectTo(name);
    else
        on_actionSave_As_triggered();
}

void MainWindow::on_actionSave_As_triggered()
{
    activateWindow();
    QString path = getSaveFileName(this, tr("Save KOVRA 2 project..."), m_project->loadedFileName(),
                                   tr(kProjectFilters));
    if (path.isEmpty())
        return;
    // The comparison ignores case: "show.KVA" is kept, "show" becomes "show.kva" and "show.txt"
    // becomes "show.txt.kva".
    if (!path.endsWith(QStringLiteral(".kva"), Qt::CaseInsensitive))
        path += QStringLiteral(".kva");
    saveProjectTo(path);
}

// The destinations put their settings into the project first, because saveToFile comes last and
// writes the project; a destination storing later would miss the file.
bool MainWindow::saveProjectTo(const QString &path)
{
    AreaDestination *current = m_context->currentDestination();
    // The current destination is stored on its own, so it is covered even if the context's list
    // does not hold it. The loop then skips it to avoid storing it twice.
    if (current)
        current->storeToProject();
    for (AreaDestination *d : qAsConst(m_context->destinations()))
        if (d != current)
            d->storeToProject();
    return m_project->saveToFile(path, true);
}

void MainWindow::undoAction()
{
    // Unlike the editing commands, undo and redo do not ask HistoryStack for a new state; they
    // move within the existing ones.
    m_project->undo();
    m_context->toolsFocusChanged();
    m_canvas->refresh();
    m_context->toolsFocusChanged();
}

void MainWindow::redoAction()
{
    m_project->redo();
    m_context->toolsFocusChanged();
    m_canvas->refresh();
    m_context->toolsFocusChanged();
}

void MainWindow::on_actionInto_group_triggered()
{
    // Project order decides which member counts as first below, and with it where the new group is
    // placed.
    QList<Element *> listed = inProjectOrder(m_project, m_project->selectedElements());
    if (listed.isEmpty())
        return;
    // A member whose group is grouped too stays inside it.
    QList<Element *> members;
    // Only the direct parent is compared. With group 5 and its child 7 both selected, just 5 is
    // moved and 7 travels inside it; without this test 7 would be pulled out of its own group.
    for (Element *e : qAsConst(listed))
        if (std::none_of(listed.cbegin(), listed.cend(), [e](const Element *o) { return o->id() == e->parentId(); }))
            members.append(e);

    auto *group = new GroupPrimitives(m_context);
    m_project->addPrimitive(group);
    {
        // Held while parent ids and child lists are rewired, so a thread taking the same mutex
        // cannot see an element that has left its old parent but not yet joined the group. The
        // block ends before the order update and the signal.
        QMutexLocker lock(m_context->renderMutex());
        // members cannot be empty here: the selection is not, and as long as parents form no loop
        // at least one selected element has an unselected parent.
        Element *first = members.first();
        // The group takes the first member's place in the tree. If that member has a parent, the
        // group becomes a child of it; otherwise the lookup finds nothing and the group gets no
        // parent.
        if (Element *parent = m_project->element(first->parentId())) {
            parent->children().append(group->id());
            group->setParentId(parent->id());
        }
        // One above the first member's key, for example 301 for 300, so the group sorts next to
        // where that member stood.
        group->setOrderKey(first->orderKey() + 1);
        // Runs from the last member to the first, so the child list is the reverse of project
        // order. For A, B, C the children become C, B, A with keys 100, 200, 300, before
        // renumberChildren goes over them.
        for (int i = members.size() - 1; i >= 0; --i) {
            Element *e = members.at(i);
            if (Element *parent = m_project->element(e->parentId())) {
                // The old parent loses the id and closes its numbering before the element joins
                // the group, so no element is listed under two parents. An element without a
                // parent skips this step.
                parent->children().removeAll(e->id());
                e->setParentId(-1);
                parent->renumberChildren();
            }
            group->children().append(e->id());
            e->setParentId(group->id());
            e->setOrderKey(group->children().size() * 100);
            e->invalidateGeometry();
        }
        group->renumberChildren();
        group->invalidateGeometry();
    }
    // The order is rebuilt and the tree complete before the history is asked for a state and
    // listeners are told of the change.
    m_project->updateOrder();
    HistoryStack::demandState();
    // The explorer rebuilds its rows on the change, as after its own drops.
    emit m_project->projectChanged();
}

// Slice commands ------------------------------------------------------------

void MainWindow::copyAreaTo()
{
    // The side being edited is the one overwritten: in input mode the input corners take the
    // output values, in output mode the reverse.
    const bool input = m_project->inputMode();
    for (MapPrimitive *p : selectedPrimitives(m_project)) {
        if (p->isLocked())
            continue;
        const QList<Parameter *> &in = p->inputCornerParameters();
        const QList<Parameter *> &out = p->outputCornerParameters();
        // Each corner has two values, so a triangle has 6 and other shapes are treated as having
        // 8. Taking the smallest of this and both list sizes keeps the index valid in either list;
        // a triangle with lists of 8 still copies 6.
        const int n = std::min({p->cornerCount() == 3 ? 6 : 8, int(in.size()), int(out.size())});
        for (int k = 0; k < n; ++k) {
            if (input)
                in[k]->setValue(out[k]->value());
            else
                out[k]->setValue(in[k]->value());
        }
    }
    HistoryStack::demandState();
    m_canvas->refresh();
    m_context->toolsFocusChanged();
}

void MainWindow::areaMoveUp()
{
    // Moves the current element, not the selection, and does nothing when there is none.
    if (Element *current = m_project->currentElement()) {
        m_project->moveAreaUp(current->id());
        m_canvas->refresh();
        m_context->toolsFocusChanged();
    }
}

void MainWindow::areaMoveDown()
{
    if (Element *current = m_project->currentElement()) {
        m_project->moveAreaDown(current->id());
        m_canvas->refresh();
        m_context->toolsFocusChanged();
    }
}

// Slot of actionRotate_CC, with a step of 1. Despite the similar names, rotateAreaCC belongs to
// actionRotate_CCW and uses the opposite step of -1.
void MainWindow::rotateAreaC()
{
    const QList<MapPrimitive *> primitives = selectedPrimitives(m_project);
    if (primitives.isEmpty())
        return;
    for (MapPrimitive *p : primitives)
        if (!p->isLocked())
            p->rotateCorners(1);
    // Asked for once after the loop, not once per primitive, so the rotation of a whole selection
    // is requested as one state.
    HistoryStack::demandState();
    m_canvas->refresh();
    m_context->toolsFocusChanged();
}

void MainWindow::rotateAreaCC()
{
    const QList<MapPrimitive *> primitives = selectedPrimitives(m_project);
    if (primitives.isEmpty())
        return;
    for (MapPrimitive *p : primitives)
        if (!p->isLocked())
            p->rotateCorners(-1);
    HistoryStack::demandState();
    m_canvas->refresh();
    m_context->toolsFocusChanged();
}

// The action's own check state is ignored; the new state is the opposite of what the elements hold
// now.
void MainWindow::lockChecked(bool)
{
    const QList<Element *> selected = inProjectOrder(m_project, m_project->selectedElements());
    if (selected.isEmpty()) {
        Element *current = m_project->currentElement();
        if (!current)
            return;
        current->setLockedRecursive(!current->isLocked());
        applyLockState(current->isLocked());
    } else {
        // The first element in project order decides for all. With the first unlocked and the
        // second locked, both end up locked; a second call then unlocks both, so a mixed selection
        // becomes uniform.
        const bool locked = !selected.first()->isLocked();
        for (Element *e : selected)
            e->setLockedRecursive(locked);
        applyLockState(locked);
    }
    // The explorer may not exist yet, hence the test; it is rebuilt after the flags are set so
    // that it reads the new ones.
    if (m_projectExplorer)
        m_projectExplorer->doReinit();
    m_context->toolsFocusChanged();
    m_context->updateCanvas();
}

void MainWindow::hideChecked()
{
    const QList<Element *> selected = inProjectOrder(m_project, m_project->selectedElements());
    if (selected.isEmpty()) {
        Element *current = m_project->currentElement();
        if (!current)
            return;
        current->setHiddenInRender(!current->isHiddenInRender());
        emit current->hideInRenderChange();
    } else {
        // Same rule as in lockChecked: the first element in project order sets the target for the
        // whole selection. The flag is set on the selected elements themselves, with no recursive
        // setter as for locks.
        const bool hidden = !selected.first()->isHiddenInRender();
        for (Element *e : selected) {
            // Elements already in the target state are passed over, so hideInRenderChange is
            // emitted just for those that really change.
            if (e->isHiddenInRender() == hidden)
                continue;
            e->setHiddenInRender(hidden);
            emit e->hideInRenderChange();
        }
    }
    if (m_projectExplorer)
        m_projectExplorer->doReinit();
    m_context->updateCanvas();
}

void MainWindow::applyLockState(bool locked)
{
    // Told even when there is no current element; the menu entries below are left alone in that
    // case.
    if (m_projectExplorer)
        m_projectExplorer->setLockMode(locked);
    if (!m_project->currentElement())
        return;
    // The page is tested again because this also runs on its own, when the current element or its
    // lock changes. Without it, unlocking while another page is shown would enable commands meant
    // for the canvas.
    const bool canvasPage = m_ui->stackedWidget->currentWidget() == m_ui->page_canvas;
    for (const char *name : {"actionRotate_CC", "actionRotate_CCW", "actionMake_equal_IO", "actionFlip_Horizontal",
                             "actionFlip_Vertical"})
        setBuiltActionEnabled(m_ui->action(QString::fromLatin1(name)), !locked && canvasPage);
}
