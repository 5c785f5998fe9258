/*
 * Builds the main window's pages, menus and actions, with the menus and actions driven by two
 * constant tables. setupUi creates the widgets, then walks kTopMenus and kEntries, storing each
 * menu through a member pointer and each action in the `actions` hash under its object name.
 * retranslateUi walks the same tables a second time, finds the objects already made and gives them
 * their translated titles, texts, tooltips and shortcuts. It therefore needs the creation loops to
 * have run first, and setupUi calls it near its end. A row added to a table is picked up by both
 * functions, with the object name as the link between them.
 */
#include "mainwindow/mainwindowui.h"

#include <QAction>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStackedWidget>
#include <QStatusBar>

namespace {

// Bits for Entry::flags, combined with |. Separator and SubMenu choose the kind of row, and a row
// with neither becomes an action; the other bits take effect on actions only. For example
// Checkable | Hidden is 0x1 | 0x4 = 0x5: an action that can be ticked but starts out invisible.
enum EntryFlag {
    Checkable = 0x1,
    // Gives the shortcut Qt's application context, so it fires whichever window of the program is
    // active. An action without this bit keeps Qt's default, the window context.
    AppWide = 0x2,
    Hidden = 0x4,
    // Initial tick. It has to be paired with Checkable, because an action that is not checkable
    // cannot be shown as checked.
    Checked = 0x8,
    QuitRole = 0x10,
    AboutRole = 0x20,
    Separator = 0x40,
    SubMenu = 0x80,
};

// One line of a menu: an action, a separator or a submenu (named by its
// QMenu member).
struct Entry
{
    // A pointer to member rather than to a menu: the table is constant and holds no widgets, and
    // `this->*e.menu` picks the menu of the form being built.
    QMenu *MainWindowUi::*menu;
    // For an action this is also the key in `actions`, so it has to be unique. With a duplicate,
    // the later row would replace the earlier one in the hash and the earlier action would never
    // get its text.
    const char *name; // object name; for a submenu the member's name
    const char *text;
    // An empty string, not null, means no shortcut, since retranslateUi reads the first character
    // without a null check.
    const char *shortcut;
    int flags;
    // Where setupUi stores the menu it creates for a SubMenu row. Other rows hold kNone here, and
    // neither function reads it for them.
    QMenu *MainWindowUi::*subMenu;
    // May be null; Qt then derives the tooltip from the action's text.
    const char *toolTip;
};

using U = MainWindowUi;
// The constexpr makes the member pointer itself constant, not the QMenu it could refer to, so the
// type matches Entry::subMenu.
constexpr QMenu *U::*kNone = nullptr;

// Row order matters in two ways. Within one menu it is the order on screen, and a SubMenu row has
// to come before the rows that use that submenu as their parent, because setupUi creates the
// submenu on reaching its row and the member is still null until then. As an example, the
// "actionLock" row adds an action to the Edit menu, gives it the application context, files it
// under "actionLock" and later sets the text "Lock/Unlock" and the key L.
const Entry kEntries[] = {
    {&U::menuProject, "menu_New", "&New", "", SubMenu, &U::menu_New, nullptr},
    {&U::menuProject, "actionLoad", "&Load...", "", AppWide, kNone, nullptr},
    {&U::menuProject, "actionSave", "Save", "Ctrl+S", AppWide, kNone, nullptr},
    {&U::menuProject, "actionSave_As", "Save As...", "Ctrl+Shift+S", AppWide, kNone, nullptr},
    {&U::menuProject, "", "", "", Separator, kNone, nullptr},
    {&U::menuProject, "action3dImport", "3D Import...", "", 0, kNone, nullptr},
    {&U::menuProject, "actionImgExport", "Export...", "", 0, kNone, nullptr},
    {&U::menuProject, "", "", "", Separator, kNone, nullptr},
    {&U::menuProject, "actionExit", "Exit", "", QuitRole, kNone, nullptr},
    {&U::menu_New, "actionWith_one_quad", "With one quad", "Ctrl+Shift+N", 0, kNone, nullptr},
    {&U::menu_New, "actionWith_1x2", "With 1x2", "", 0, kNone, nullptr},
    {&U::menu_New, "actionWith_1x3", "With 1x3", "", 0, kNone, nullptr},
    {&U::menu_New, "actionWith_2x2", "With 2x2", "", 0, kNone, nullptr},
    {&U::menu_New, "actionWith_custom_grid", "With custom grid...", "", 0, kNone, nullptr},
    {&U::menu_New, "actionWith_radial_grid", "With radial grid...", "", 0, kNone, nullptr},
    {&U::menuEdit, "actionUndo", "Undo", "Ctrl+Z", AppWide, kNone, nullptr},
    {&U::menuEdit, "actionRedo", "Redo", "Ctrl+Shift+Z", AppWide, kNone, nullptr},
    {&U::menuEdit, "", "", "", Separator, kNone, nullptr},
    {&U::menuEdit, "actionCopy", "Copy", "Ctrl+C", AppWide, kNone, nullptr},
    {&U::menuEdit, "actionPaste", "Paste", "Ctrl+V", AppWide, kNone, nullptr},
    {&U::menuEdit, "actionSelect_All", "Select All", "Ctrl+A", AppWide, kNone, nullptr},
    {&U::menuEdit, "", "", "", Separator, kNone, nullptr},
    {&U::menuEdit, "actionSolo_edit", "Only the current", "Ctrl+E", Checkable, kNone, nullptr},
    {&U::menuEdit, "actionSync_IO_edit", "Sync IO edit ", "", Checkable, kNone, nullptr},
    {&U::menuEdit, "actionAllow_to_drag_outside", "Allow to drag outside", "", Checkable, kNone, nullptr},
    {&U::menuEdit, "", "", "", Separator, kNone, nullptr},
    {&U::menuEdit, "actionLock", "Lock/Unlock", "L", AppWide, kNone, nullptr},
    {&U::menuEdit, "actionInto_group", "Group", "Ctrl+G", 0, kNone, nullptr},
    {&U::menuEdit, "menuReorder", "Reorder", "", SubMenu, &U::menuReorder, nullptr},
    {&U::menuEdit, "menuRotate", "Rotate the Input", "", SubMenu, &U::menuRotate, nullptr},
    {&U::menuEdit, "actionMake_equal_IO", "Make equal IO", "Ctrl+/", 0, kNone, nullptr},
    {&U::menuReorder, "actionMove_up", "Move up", "Ctrl+Shift+PgUp", 0, kNone, nullptr},
    {&U::menuReorder, "actionMove_down", "Move down", "Ctrl+Shift+PgDown", 0, kNone, nullptr},
    {&U::menuRotate, "actionRotate_CC", "Rotate CW", "Ctrl+[", 0, kNone, nullptr},
    {&U::menuRotate, "actionRotate_CCW", "Rotate CCW", "Ctrl+]", 0, kNone, nullptr},
    {&U::menuRotate, "", "", "", Separator, kNone, nullptr},
    {&U::menuRotate, "actionFlip_Horizontal", "Flip Horizontal", "Ctrl+Shift+H", 0, kNone, nullptr},
    {&U::menuRotate, "actionFlip_Vertical", "Flip Vertical", "Ctrl+Shift+V", 0, kNone, nullptr},
    {&U::menuSources, "actionInputNone", "None", "Ctrl+N", 0, kNone, nullptr},
    {&U::menuSources, "actionInputFFGL", "External", "", 0, kNone, nullptr},
    {&U::menuSources, "actionInputImage", "Image", "F2", 0, kNone, nullptr},
    {&U::menuSources, "actionInputMovie", "Video", "F3", 0, kNone, nullptr},
    {&U::menuSources, "actionVideoSystem", "Video (system)", "Shift+F3", Hidden, kNone, nullptr},
    {&U::menuSources, "actionSourceColor", "Color", "", 0, kNone, nullptr},
    {&U::menuSources, "actionInputKinect", "Kinect", "", 0, kNone, nullptr},
    {&U::menuSources, "menuSyphon", "Syphon", "", SubMenu, &U::menuSyphon, nullptr},
    {&U::menuSources, "menuSpout", "Spout2 (BETA)", "", SubMenu, &U::menuSpout, nullptr},
    {&U::menuSources, "menuNDI", "NDI", "", SubMenu, &U::menuNDI, nullptr},
    {&U::menuSources, "menuQMLsketchMenu", "QML", "", SubMenu, &U::menuQMLsketchMenu, nullptr},
    {&U::menuSources, "menuCaptureDevices", "Capture devices", "", SubMenu, &U::menuCaptureDevices, nullptr},
    {&U::menuSources, "menuAdjustment_patterns", "Adjustment patterns", "", SubMenu, &U::menuAdjustment_patterns,
     nullptr},
    {&U::menuSources, "", "", "", Separator, kNone, nullptr},
    {&U::menuSources, "actionResume_all_media", "Play all media", "", 0, kNone, nullptr},
    {&U::menuSources, "actionPause_all_media", "Pause all media", "", 0, kNone, nullptr},
    {&U::menuSyphon, "", "", "", Separator, kNone, nullptr},
    {&U::menuQMLsketchMenu, "actionOpenQMLsketch", "Open file...", "", 0, kNone, nullptr},
    {&U::menuQMLsketchMenu, "", "", "", Separator, kNone, nullptr},
    {&U::menuCaptureDevices, "", "", "", Separator, kNone, nullptr},
    {&U::menuAdjustment_patterns, "actionPattern_0", "Disable pattern", "Ctrl+0", 0, kNone, nullptr},
    {&U::menuAdjustment_patterns, "actionPattern_1", "Pattern 1", "Ctrl+1", 0, kNone, nullptr},
    {&U::menuAdjustment_patterns, "actionPattern_2", "Pattern 2", "Ctrl+2", 0, kNone, nullptr},
    {&U::menuAdjustment_patterns, "actionPattern_3", "Pattern 3", "Ctrl+3", 0, kNone, nullptr},
    {&U::menuAdjustment_patterns, "actionPattern_4", "Pattern 4", "Ctrl+4", 0, kNone, nullptr},
    {&U::menuDestinations, "actionOutputFFGL", "External", "", 0, kNone, nullptr},
    {&U::menuDestinations, "actionOutputNone", "None", "Shift+F5", 0, kNone, nullptr},
    {&U::menuDestinations, "actionOutputDisplay", "Display", "F5", 0, kNone, nullptr},
    {&U::menuDestinations, "actionOutputMultiDisplay", "Multi-Display...", "F6", 0, kNone, nullptr},
    {&U::menuDestinations, "", "", "", Separator, kNone, nullptr},
    {&U::menuDestinations, "actionNDIDest", "NDI", "", Checkable, kNone, nullptr},
    {&U::menuDestinations, "actionOutputSyphon", "Syphon", "", 0, kNone, nullptr},
    {&U::menuDestinations, "actionSpoutDst", "Spout2 (BETA)", "", 0, kNone, nullptr},
    {&U::menuDestinations, "actionDestPixelDevices", "Pixel-mapping...", "F7", Checkable, kNone, nullptr},
    {&U::menuDestinations, "", "", "", Separator, kNone, nullptr},
    {&U::menuDestinations, "actionOutSettings", "Output settings...", "Ctrl+O", 0, kNone, "Output settings"},
    {&U::menuSettings_2, "actionNormalize_coords", "Normalize coords", "", Checkable | Hidden, kNone, nullptr},
    {&U::menuSettings_2, "actionLiveMode", "Show mode", "Ctrl+B", Checkable | AppWide, kNone, nullptr},
    {&U::menuSettings_2, "menuAutostart_options", "Auto-start options", "", SubMenu, &U::menuAutostart_options,
     nullptr},
    {&U::menuSettings_2, "menuColor_scheme", "Color scheme", "", SubMenu, &U::menuColor_scheme, nullptr},
    {&U::menuSettings_2, "actionPerformance", "Performance...", "", 0, kNone, nullptr},
    {&U::menuAutostart_options, "actionSetAutoLoading", "Auto load current project", "", Checkable, kNone, nullptr},
    {&U::menuAutostart_options, "actionResetAutoLoad", "Reset auto-load project", "", 0, kNone, nullptr},
    {&U::menuAutostart_options, "actionStartMedia", "Start all media after loading", "", Checkable, kNone,
     "Start all media after loading"},
    {&U::menuAutostart_options, "actionLaunchObserver", "Launch observer", "", 0, kNone, nullptr},
    {&U::menuColor_scheme, "actionStyle0", "Original", "", Checkable, kNone, nullptr},
    {&U::menuColor_scheme, "actionStyle1", "Low saturated", "", Checkable, kNone, nullptr},
    {&U::menuColor_scheme, "actionStyle2", "Dark", "", Checkable, kNone, nullptr},
    {&U::menuColor_scheme, "actionStyle3", "B/W", "", Checkable, kNone, nullptr},
    {&U::menuColor_scheme, "actionStyle4", "Brown", "", Checkable, kNone, nullptr},
    {&U::menuView, "actionZoom_In", "Zoom In", "+", 0, kNone, nullptr},
    {&U::menuView, "actionZoom_Out", "Zoom Out", "-", 0, kNone, nullptr},
    {&U::menuView, "actionZoomReset", "Zoom Reset", "N", 0, kNone, nullptr},
    {&U::menuView, "", "", "", Separator, kNone, nullptr},
    {&U::menuView, "menuOutput_overlay", "Output overlay", "", SubMenu, &U::menuOutput_overlay, nullptr},
    {&U::menuView, "actionShowLabels", "Show labels", "W", Checkable, kNone, nullptr},
    {&U::menuView, "actionShowSliceContent", "Show content of slice", "F", Checkable | Checked, kNone, nullptr},
    {&U::menuView, "menuGuides", "Show guide lines", "", SubMenu, &U::menuGuides, nullptr},
    {&U::menuView, "actionShow_Tools_panel", "Show Tools panel", "Ctrl+P", Checkable, kNone, nullptr},
    {&U::menuView, "", "", "", Separator, kNone, nullptr},
    {&U::menuView, "actionImage_background", "Background image...", "", Checkable, kNone, nullptr},
    {&U::menuView, "actionLock_aspect_ration", "Lock aspect ratio", "", Checkable | Hidden, kNone, nullptr},
    {&U::menuGuides, "actionGuide1_2", "1/2", "", Checkable, kNone, nullptr},
    {&U::menuGuides, "actionGuide1_3", "1/3", "", Checkable, kNone, nullptr},
    {&U::menuGuides, "actionGuide1_4", "1/4", "", Checkable, kNone, nullptr},
    {&U::menuOutput_overlay, "actionContrast_edge_mode", "Highlight slice mode", "K", Checkable | AppWide, kNone,
     nullptr},
    {&U::menuOutput_overlay, "actionShow_mouse_cursor", "Show mouse", "C", Checkable, kNone, nullptr},
    {&U::menuOutput_overlay, "actionShow_vertices", "Show vertices", "V", Checkable, kNone,
     "Show vertices of slices"},
    {&U::menuOutput_overlay, "actionShow_grid", "Show grid", "G", Checkable, kNone, nullptr},
    {&U::menuOutput_overlay, "actionShowInfo", "Show info", "H", Checkable, kNone, nullptr},
    {&U::menuHelp, "actionHelp", "Open user manual", "", 0, kNone, "Shortcut keys"},
    {&U::menuHelp, "actionSite", "Web site", "", 0, kNone, nullptr},
    {&U::menuHelp, "actionOpenYouTube", "Open YouTube channel...", "", 0, kNone, nullptr},
    {&U::menuHelp, "actionSend_report", "Feedback...", "", 0, kNone, nullptr},
    {&U::menuHelp, "", "", "", Separator, kNone, nullptr},
    {&U::menuHelp, "actionAbout", "About KOVRA 2", "", AppWide | AboutRole, kNone, "About"},
};

// A menu that sits directly on the menu bar. These are kept apart from Entry because they have no
// parent row and must all exist before the first entry is added.
struct TopMenu
{
    QMenu *MainWindowUi::*menu;
    const char *name;
    const char *title;
};

// The order here is the order on the menu bar, from left to right. A menu used as a parent in
// kEntries has to be either listed here or created by an earlier SubMenu row.
const TopMenu kTopMenus[] = {
    {&U::menuProject, "menuProject", "Project"},
    {&U::menuEdit, "menuEdit", "Edit"},
    {&U::menuSources, "menuSources", "Source"},
    {&U::menuDestinations, "menuDestinations", "Destination"},
    {&U::menuSettings_2, "menuSettings_2", "Settings"},
    {&U::menuView, "menuView", "View"},
    {&U::menuHelp, "menuHelp", "Help"},
};

// Looks the text up under the fixed context "MainWindow", whatever object name the window carries.
// Qt returns the source text itself when no translation is installed, so the English strings in
// the tables double as lookup keys and as the fallback; changing one detaches it from its existing
// translations.
QString tr(const char *text)
{
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace

// Creates everything in dependency order: pages, status bar, menu bar, top menus, entries, texts
// and finally the automatic connections. It fills the pointers of this struct but owns nothing;
// each object ends up below `window` in Qt's parent tree and is deleted with it.
void MainWindowUi::setupUi(QMainWindow *window)
{
    // A name chosen by the caller is kept.
    if (window->objectName().isEmpty())
        window->setObjectName(QStringLiteral("MainWindow"));
    window->resize(800, 600);
    window->setToolButtonStyle(Qt::ToolButtonTextOnly);
    window->setUnifiedTitleAndToolBarOnMac(false);

    centralWidget = new QWidget(window);
    centralWidget->setObjectName(QStringLiteral("centralWidget"));
    horizontalLayout_2 = new QHBoxLayout(centralWidget);
    horizontalLayout_2->setObjectName(QStringLiteral("horizontalLayout_2"));
    horizontalLayout_2->setSpacing(0);
    // The 2 is the top margin, a thin gap above the pages; the other sides are flush.
    horizontalLayout_2->setContentsMargins(0, 2, 0, 0);
    stackedWidget = new QStackedWidget(centralWidget);
    stackedWidget->setObjectName(QStringLiteral("stackedWidget"));
    // Created without a parent on purpose: addWidget on the stack takes ownership. The order of
    // the two addWidget calls fixes the page indexes, 0 for page_console and 1 for page_canvas,
    // which setCurrentIndex relies on below.
    page_console = new QWidget();
    page_console->setObjectName(QStringLiteral("page_console"));
    stackedWidget->addWidget(page_console);
    page_canvas = new QWidget();
    page_canvas->setObjectName(QStringLiteral("page_canvas"));
    horizontalLayout = new QHBoxLayout(page_canvas);
    horizontalLayout->setObjectName(QStringLiteral("horizontalLayout"));
    horizontalLayout->setSpacing(0);
    horizontalLayout->setContentsMargins(0, 0, 0, 0);
    frameControls = new QFrame(page_canvas);
    frameControls->setObjectName(QStringLiteral("frameControls"));
    // Equal minimum and maximum widths pin this frame at 242 pixels, while 16777215 is Qt's own
    // upper limit for a widget and leaves the height free. With no margins or spacing, frameCanvas
    // takes the rest: a page 800 pixels wide leaves it 800 - 242 = 558.
    frameControls->setMinimumSize(242, 0);
    frameControls->setMaximumSize(242, 16777215);
    frameControls->setFrameShape(QFrame::NoFrame);
    frameControls->setFrameShadow(QFrame::Plain);
    frameControls->setLineWidth(1);
    frameControls->setStatusTip(QString());
    horizontalLayout->addWidget(frameControls);
    frameCanvas = new QFrame(page_canvas);
    frameCanvas->setObjectName(QStringLiteral("frameCanvas"));
    // With NoContextMenu the widget does not handle a context menu request itself but defers it to
    // its parent.
    frameCanvas->setContextMenuPolicy(Qt::NoContextMenu);
    frameCanvas->setFrameShadow(QFrame::Plain);
    horizontalLayout->addWidget(frameCanvas);
    stackedWidget->addWidget(page_canvas);
    horizontalLayout_2->addWidget(stackedWidget);
    window->setCentralWidget(centralWidget);

    statusBar = new QStatusBar(window);
    statusBar->setObjectName(QStringLiteral("statusBar"));
    statusBar->setContextMenuPolicy(Qt::NoContextMenu);
    window->setStatusBar(statusBar);

    menuBar = new QMenuBar(window);
    menuBar->setObjectName(QStringLiteral("menuBar"));
    menuBar->setGeometry(QRect(0, 0, 800, 17));
    menuBar->setDefaultUp(false);
    // Keeps the bar inside the window even on platforms that offer a global menu bar, such as
    // macOS.
    menuBar->setNativeMenuBar(false);
    // First pass: the top menus have to exist before the entry loop, which dereferences them as
    // parents. They have no titles yet.
    for (const TopMenu &top : kTopMenus) {
        QMenu *menu = new QMenu(menuBar);
        menu->setObjectName(QString::fromLatin1(top.name));
        this->*top.menu = menu;
    }
    // Second pass, one row at a time in table order. Separator is tested before SubMenu, the same
    // order retranslateUi uses, so both functions classify a row alike.
    for (const Entry &e : kEntries) {
        QMenu *menu = this->*e.menu;
        if (e.flags & Separator) {
            menu->addSeparator();
        } else if (e.flags & SubMenu) {
            // Submenus are reachable through their struct member only. They are not put in
            // `actions`, so action("menuSyphon") returns null.
            QMenu *sub = new QMenu(menu);
            sub->setObjectName(QString::fromLatin1(e.name));
            this->*e.subMenu = sub;
            // A submenu appears in its parent through its menuAction, and setTitle on the submenu
            // later changes the text of that same entry.
            menu->addAction(sub->menuAction());
        } else {
            // The parent is the window, not the menu, because QMenu::addAction does not take
            // ownership. The action therefore outlives a menu that is cleared or deleted.
            auto *action = new QAction(window);
            action->setObjectName(QString::fromLatin1(e.name));
            // Has to come before setChecked, which needs a checkable action to have an effect.
            action->setCheckable(e.flags & Checkable);
            action->setChecked(e.flags & Checked);
            // Hidden actions are still created, named and stored in the hash, so other code can
            // look them up and show them.
            action->setVisible(!(e.flags & Hidden));
            if (e.flags & AppWide)
                action->setShortcutContext(Qt::ApplicationShortcut);
            // Menu roles tell Qt which entries belong in the application menu on macOS; elsewhere
            // they change nothing.
            if (e.flags & QuitRole)
                action->setMenuRole(QAction::QuitRole);
            if (e.flags & AboutRole)
                action->setMenuRole(QAction::AboutRole);
            // Separators never get here, so their empty names do not become a key.
            actions.insert(action->objectName(), action);
            menu->addAction(action);
        }
    }
    for (const TopMenu &top : kTopMenus)
        menuBar->addAction((this->*top.menu)->menuAction());
    window->setMenuBar(menuBar);
    // Set here once and skipped by retranslateUi, so this title stays "Source" in every language.
    menuSources->setTitle(QStringLiteral("Source"));

    // Needs the filled hash and all menu members, so it can only follow the loops above.
    retranslateUi(window);
    // Starts on page_canvas, the second page added.
    stackedWidget->setCurrentIndex(1);
    // Comes last because it searches the window's descendants by object name and connects slots of
    // the form on_<name>_<signal>. Renaming a table row or a widget would silently drop such a
    // connection, as the match is made at run time.
    QMetaObject::connectSlotsByName(window);
}

// Safe to repeat after a language change: it creates nothing and only rewrites texts on existing
// objects. Before setupUi the menu members are null and the hash is empty, so it must not be
// called earlier.
void MainWindowUi::retranslateUi(QMainWindow *window)
{
    // Clears the title, so one set by other code has to be set again after each call.
    window->setWindowTitle(QString());
    for (const TopMenu &top : kTopMenus)
        if (top.menu != &U::menuSources)
            (this->*top.menu)->setTitle(tr(top.title));
    // The table is the only source of texts, so a text, tooltip or shortcut changed at run time is
    // overwritten here when its row supplies one.
    for (const Entry &e : kEntries) {
        if (e.flags & Separator)
            continue;
        if (e.flags & SubMenu) {
            (this->*e.subMenu)->setTitle(tr(e.text));
            continue;
        }
        // Yields null for a name missing from the hash, and the next line dereferences it. Name
        // and hash agree because setupUi inserted each action from the same row.
        QAction *action = actions.value(QString::fromLatin1(e.name));
        action->setText(tr(e.text));
        if (e.toolTip)
            action->setToolTip(tr(e.toolTip));
        // Shortcuts go through translation too, so a catalogue can assign other keys. For an empty
        // one the call is skipped, and a shortcut the action already has is left alone.
        if (*e.shortcut)
            action->setShortcut(QKeySequence(tr(e.shortcut)));
    }
}
