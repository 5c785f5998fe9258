#pragma once
#include <QHash>
#include <QString>

class QAction;
class QFrame;
class QHBoxLayout;
class QMainWindow;
class QMenu;
class QMenuBar;
class QStackedWidget;
class QStatusBar;
class QWidget;

// The main window's form: menus, actions and the two pages. A plain set of
// pointers; the window owns the widgets through Qt parenthood.
struct MainWindowUi
{
    QWidget *centralWidget = nullptr;
    QHBoxLayout *horizontalLayout_2 = nullptr;
    QStackedWidget *stackedWidget = nullptr;
    QWidget *page_console = nullptr;
    QWidget *page_canvas = nullptr;
    QHBoxLayout *horizontalLayout = nullptr;
    QFrame *frameControls = nullptr;
    QFrame *frameCanvas = nullptr;
    QStatusBar *statusBar = nullptr;
    QMenuBar *menuBar = nullptr;

    QMenu *menuProject = nullptr;
    QMenu *menu_New = nullptr;
    QMenu *menuEdit = nullptr;
    QMenu *menuReorder = nullptr;
    QMenu *menuRotate = nullptr;
    QMenu *menuSources = nullptr;
    QMenu *menuSyphon = nullptr;
    QMenu *menuSpout = nullptr;
    QMenu *menuNDI = nullptr;
    QMenu *menuQMLsketchMenu = nullptr;
    QMenu *menuCaptureDevices = nullptr;
    QMenu *menuAdjustment_patterns = nullptr;
    QMenu *menuDestinations = nullptr;
    QMenu *menuSettings_2 = nullptr;
    QMenu *menuAutostart_options = nullptr;
    QMenu *menuColor_scheme = nullptr;
    QMenu *menuView = nullptr;
    QMenu *menuOutput_overlay = nullptr;
    QMenu *menuGuides = nullptr;
    QMenu *menuHelp = nullptr;

    // Every action of the form by object name ("actionExit", ...).
    QHash<QString, QAction *> actions;
    QAction *action(const QString &name) const { return actions.value(name); }

    void setupUi(QMainWindow *window);
    void retranslateUi(QMainWindow *window);
};
