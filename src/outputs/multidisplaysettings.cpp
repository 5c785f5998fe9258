/*
 * Lets the user pick the screens of a wall and turns the pick into a full-screen output window and
 * a project record. Local edits run from the arranger's callback through applyLocalLayout to the
 * window, and reach the project in storeSelection. On a master, the client box brings in a second
 * arranger for a slave; applyClientLayout writes its edits to that slave's property group at once
 * and sends them after a short delay. m_clientId, null for this machine, decides whose render size
 * the label shows. A slave answers displaysDataRequest with its own screens.
 */
#include "outputs/multidisplaysettings.h"

#include "core/msglog.h"
#include "core/networkcommand.h"
#include "core/networknode.h"
#include "outputs/displayrecords.h"
#include "outputs/outputsettingsform.h"
#include "outputs/screenarranger.h"
#include "outputs/screenwindow2.h"
#include "project/project.h"
#include "core/workcontext.h"

#include <QComboBox>
#include <QDataStream>
#include <QDesktopWidget>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QWindow>

namespace {

QString key(const char *k) { return QString::fromLatin1(k); }

// The project must not be null. A slave without a stored size gives an invalid QSize, the same
// result as a record too short to decode.
QSize slaveResolution(Project *project, const QUuid &client)
{
    const PropertyGroup &group = project->properties().group(client);
    if (!group.datas.contains(key(kovra::kSlaveResolutionKey)))
        return QSize();
    return kovra::decodeSlaveResolution(group.datas.value(key(kovra::kSlaveResolutionKey)));
}

// Gives the index in QGuiApplication::screens(), or -1 for a null widget or one whose window has
// no native handle yet, as before it is first shown.
int screenNumberOf(QWidget *widget)
{
    if (!widget || !widget->window()->windowHandle())
        return -1;
    return QGuiApplication::screens().indexOf(widget->window()->windowHandle()->screen());
}

} // namespace

MultiDisplaySettings::MultiDisplaySettings(WorkContext *context, Project *project,
                                           kovra::NetworkNode *network, QWidget *mainWindow)
    : QDialog(nullptr, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_workContext(context), m_project(project), m_network(network)
{
    setObjectName(QStringLiteral("MultiDisplaySettings"));
    setWindowTitle(QStringLiteral("Multi-display output settings"));
    resize(1114, 491);
    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_2"));
    outer->setSpacing(0);
    outer->setContentsMargins(8, 8, 8, 8);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("tabWidget"));
    auto *tab = new QWidget;
    tab->setObjectName(QStringLiteral("tab"));
    auto *tabLayout = new QVBoxLayout(tab);
    tabLayout->setObjectName(QStringLiteral("verticalLayout"));
    tabLayout->setContentsMargins(0, 0, 0, 0);
    auto *screens = new QFrame(tab);
    screens->setObjectName(QStringLiteral("screensAvailable"));
    screens->setFrameShape(QFrame::NoFrame);
    tabLayout->addWidget(screens);
    auto *tab2 = new QWidget;
    tab2->setObjectName(QStringLiteral("tab_2"));
    m_tabs->addTab(tab, QStringLiteral("Displays"));
    m_tabs->addTab(tab2, QStringLiteral("Quadro features"));
    // With the tab bar hidden the user stays on the first page; the second one is empty.
    m_tabs->tabBar()->hide();
    m_tabs->setCurrentIndex(0);
    outer->addWidget(m_tabs);

    auto *bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("widget"));
    bar->setMinimumHeight(60);
    auto *barLayout = new QHBoxLayout(bar);
    barLayout->setObjectName(QStringLiteral("horizontalLayout"));
    barLayout->setSpacing(8);
    barLayout->setContentsMargins(0, 0, 0, 0);
    m_labelInfo = new QLabel(QStringLiteral("TextLabel"), bar);
    m_labelInfo->setObjectName(QStringLiteral("labelInfo"));
    m_labelInfo->setTextFormat(Qt::RichText);
    // Setting these flags replaces the label's defaults, so link access must be named too, or the
    // resolution link in the text could not be clicked.
    m_labelInfo->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    QFont font(QStringLiteral("Segoe UI"));
    font.setBold(true);
    font.setPixelSize(14);
    m_labelInfo->setFont(font);
    barLayout->addWidget(m_labelInfo, 1);
    m_clients = new QComboBox(bar);
    m_clients->setObjectName(QStringLiteral("comboBoxNetworkClients"));
    m_refresh = new QPushButton(QStringLiteral("Refresh"), bar);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_close = new QPushButton(QStringLiteral("Close"), bar);
    m_close->setObjectName(QStringLiteral("pushButtonClose"));
    for (QWidget *w : {static_cast<QWidget *>(m_clients), static_cast<QWidget *>(m_refresh),
                       static_cast<QWidget *>(m_close)}) {
        w->setMinimumSize(100, 32);
        w->setMaximumWidth(170);
        barLayout->addWidget(w);
    }
    outer->addWidget(bar);

    // Queued, so the client box is rebuilt from the event loop and not inside the code that emits
    // the signal.
    if (m_network)
        connect(m_network, &kovra::NetworkNode::networkChanged, this,
                &MultiDisplaySettings::networkChanged, Qt::QueuedConnection);
    // This first run comes before m_pages and the arrangers exist. That works because
    // networkChanged touches only the client box and connects its index signal last.
    networkChanged();

    m_pages = new QStackedWidget(screens);
    auto *pagesLayout = new QVBoxLayout(screens);
    pagesLayout->setContentsMargins(0, 0, 0, 0);
    pagesLayout->addWidget(m_pages);
    m_localArranger = new ScreenAvailableArranger(mainWindow);
    m_localArranger->rebuildScreens();
    m_localArranger->relayout();
    // Set after the first rebuild and relayout, because applyLocalLayout may open or close the
    // output window and should not run while the dialog is being built.
    m_localArranger->setChangeCallback([this] { applyLocalLayout(); });
    m_pages->addWidget(m_localArranger);

    // The button keeps the wall in the project and hides only the dialog; the output window is
    // left as it is.
    connect(m_close, &QPushButton::clicked, this, [this] {
        storeSelection();
        hide();
    });
    // Each start() while the timer is running begins the 100 ms again, so edits at 0, 40 and 80 ms
    // lead to one send at about 180 ms.
    m_clientSend.setSingleShot(true);
    m_clientSend.setInterval(100);
    connect(&m_clientSend, &QTimer::timeout, this, [this] {
        if (m_workContext && !m_clientToSend.isNull())
            m_workContext->updateProjectForClient(m_clientToSend);
    });
    auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    if (app) {
        connect(app, &QGuiApplication::screenAdded, this, [this] {
            kInfo() << "The screen is added";
            refresh();
        });
        connect(app, &QGuiApplication::screenRemoved, this, [this] {
            kInfo() << "The system's screens count is changed";
            refresh();
        });
        for (QScreen *s : QGuiApplication::screens())
            connect(s, &QScreen::geometryChanged, this, [this] {
                kInfo() << "The system's desktop resized";
                refresh();
            });
    }
    connect(m_refresh, &QPushButton::clicked, this, &MultiDisplaySettings::refresh);
    // The label's only link opens the resolution form instead of a browser.
    connect(m_labelInfo, &QLabel::linkActivated, this, &MultiDisplaySettings::openResolutionSettings);
    if (m_project)
        connect(m_project, &Project::targetSizeChanged, this, &MultiDisplaySettings::initLabelText);
    initLabelText();
}

// The callbacks capture this, and the arrangers are child widgets that are deleted only after this
// body and the members are gone. Clearing them keeps a late layout change from calling into a
// half-destroyed dialog.
MultiDisplaySettings::~MultiDisplaySettings()
{
    if (m_localArranger)
        m_localArranger->setChangeCallback({});
    if (m_networkArranger)
        m_networkArranger->setChangeCallback({});
}

NetworkScreensArranger *MultiDisplaySettings::networkArranger() const { return m_networkArranger; }

// Windows are kept as plain pointers and are not owned. Null is ignored and leaves windowAdded()
// false, so the caller can offer a window again later.
void MultiDisplaySettings::addOutputWindow(ScreenWindow2 *window)
{
    if (!window)
        return;
    m_windows.append(window);
    m_windowAdded = true;
}

// Without a project, a current group or a stored wall the selection stays as it is. A stored but
// empty list is still loaded.
void MultiDisplaySettings::restoreSelection()
{
    const PropertyGroup *group = m_project ? m_project->properties().current() : nullptr;
    if (group && group->datas.contains(key(kovra::kMultiDisplayKey)))
        m_localArranger->loadSelection(kovra::decodeScreenRects(group->datas.value(key(kovra::kMultiDisplayKey))));
}

void MultiDisplaySettings::storeSelection()
{
    if (PropertyGroup *group = m_project ? m_project->properties().current() : nullptr)
        group->datas.insert(key(kovra::kMultiDisplayKey), kovra::encodeScreenRects(m_localArranger->selectedRects()));
}

// The stored wall is loaded last, since it has to be matched against the screens as they are after
// the rebuild.
void MultiDisplaySettings::refresh()
{
    m_localArranger->rebuildScreens();
    m_localArranger->relayout();
    restoreSelection();
}

// The size is that of the rectangle around the selected screens, gaps included: two 1920 x 1080
// screens side by side give 3840 x 1080. Without a window it is invalid.
QSize MultiDisplaySettings::outputSize() const
{
    return m_windows.isEmpty() ? QSize() : m_localArranger->selectionRect().size();
}

QOpenGLFramebufferObject *MultiDisplaySettings::frameBuffer() const
{
    return m_windows.isEmpty() ? nullptr : m_windows.first()->displayedBuffer();
}

// Of the added windows just the first is driven, here as in frameBuffer and applyLocalLayout.
void MultiDisplaySettings::hideOutput()
{
    if (!m_windows.isEmpty())
        m_windows.first()->hide();
    hide();
}

QMap<QString, QRectF> MultiDisplaySettings::screenLayout() const { return m_localArranger->normalizedLayout(); }

// Runs on changes in the local arranger. In network mode the window is left alone, but the label
// is refreshed and configurationChanged is still emitted.
void MultiDisplaySettings::applyLocalLayout()
{
    initLabelText();
    if (!m_networkMode && !m_windows.isEmpty()) {
        ScreenWindow2 *window = m_windows.first();
        const QRect wall = m_localArranger->selectionRect();
        if (wall.isEmpty()) {
            kInfo() << "Hide multi-screen";
            // An empty selection may be reported several times; the check closes the window just
            // once.
            if (window->isVisible())
                window->closeOutput();
        } else {
            kInfo() << "Show multi-screen";
            window->showFullScreenOn(wall);
            // The full-screen window may cover the dialog, so the dialog is brought back in front.
            raise();
        }
    }
    emit configurationChanged();
}

// Runs on changes in the slave's arranger. The record goes into the slave's group at once, while
// the sending waits for m_clientSend.
void MultiDisplaySettings::applyClientLayout()
{
    if (!m_networkMode || !m_networkArranger || !m_project)
        return;
    const QList<QRect> rects = m_networkArranger->selectedRects();
    PropertyGroup &group = m_project->properties().group(m_clientId);
    group.datas.insert(key(kovra::kMultiDisplayKey), kovra::encodeScreenRects(rects));
    // An empty list and a list that starts with an empty rectangle both count as no wall, and then
    // the destination entry is removed and not set to some other value.
    if (!rects.isEmpty() && !rects.first().isEmpty())
        group.values.insert(key(kovra::kCurrentDestinationKey), 4);
    else
        group.values.remove(key(kovra::kCurrentDestinationKey));
    // There is one timer and one pending id. If slave A was edited 50 ms ago and slave B is edited
    // now, A's project is sent here before its id is overwritten; otherwise A's edit would never
    // go out.
    if (m_workContext && m_clientSend.isActive() && m_clientToSend != m_clientId)
        m_workContext->updateProjectForClient(m_clientToSend);
    m_clientToSend = m_clientId;
    m_clientSend.start();
    initLabelText();
}

void MultiDisplaySettings::networkChanged()
{
    // Clearing comes before the disconnect on purpose: if an entry was selected, the index drops
    // to -1 and changedNetworkClient returns the dialog to the local page and deletes the slave's
    // arranger.
    m_clients->clear();
    disconnect(m_clientConnection);
    m_networkArranger = nullptr;
    m_clientId = QUuid();
    if (!m_network || !m_network->isEnabled()) {
        m_clients->hide();
        return;
    }
    m_clients->show();
    kovra::NetworkCommand *request = m_network->command(kovra::CmdRequestDisplaysData);
    if (m_network->isMaster()) {
        // The node's role can change between calls, so a node that is now master stops answering
        // display requests.
        if (request)
            disconnect(request, &kovra::NetworkCommand::doit, this, &MultiDisplaySettings::displaysDataRequest);
        // "Local" must stay the first entry, as changedNetworkClient takes index 0 for this
        // machine and higher ones for slaves.
        m_clients->addItem(QStringLiteral("Local"), m_network->masterId());
        for (const QUuid &slave : m_network->entitiesSnapshot())
            m_clients->addItem(m_network->entityName(slave), slave);
        m_clients->setEnabled(true);
    } else {
        // This slot runs on each network change; the unique connection keeps one request from
        // being answered several times.
        if (request)
            connect(request, &kovra::NetworkCommand::doit, this, &MultiDisplaySettings::displaysDataRequest,
                    Qt::UniqueConnection);
        m_clients->setEnabled(false);
    }
    // Connected after filling, because the first addItem moves the index from -1 to 0 and would
    // otherwise call changedNetworkClient, which in the constructor's run would meet a null
    // m_pages.
    m_clientConnection = connect(m_clients, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                                 &MultiDisplaySettings::changedNetworkClient);
}

void MultiDisplaySettings::changedNetworkClient(int index)
{
    // With two slaves the entries are 0 for "Local", 1 and 2 for the slaves. The -1 of a cleared
    // box takes the local branch too.
    if (index > 0) {
        m_networkMode = true;
        // Deleting the old arranger also takes its page out of m_pages and resets the QPointer.
        delete m_networkArranger;
        m_clientId = m_clients->itemData(index).toUuid();
        const int primary = QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen());
        auto *arranger = new NetworkScreensArranger(m_clientId, primary,
                                                    screenNumberOf(m_workContext ? m_workContext->mainWindow() : nullptr));
        m_networkArranger = arranger;
        // Listening before asking: a near slave answers within a millisecond,
        // on the network thread.
        if (m_network) {
            connect(m_network->command(kovra::CmdDisplaysData), &kovra::NetworkCommand::doit, arranger,
                    &NetworkScreensArranger::onDisplaysData, Qt::UniqueConnection);
            m_network->sendCommand(m_clientId, m_network->command(kovra::CmdRequestDisplaysData), QByteArray(), true);
        }
        const PropertyGroup &group = m_project->properties().group(m_clientId);
        if (group.datas.contains(key(kovra::kMultiDisplayKey)))
            arranger->loadSelection(kovra::decodeScreenRects(group.datas.value(key(kovra::kMultiDisplayKey))));
        // Set after loadSelection, so the callback is not in place while the stored wall is being
        // loaded.
        arranger->setChangeCallback([this] { applyClientLayout(); });
        m_pages->addWidget(arranger);
        m_pages->setCurrentIndex(1);
    } else {
        m_networkMode = false;
        m_pages->setCurrentIndex(0);
        delete m_networkArranger;
        m_clientId = QUuid();
    }
    initLabelText();
}

// Answers with all local screens, selected or not, so that the master can offer each of them.
// Without a project the id sent is null.
void MultiDisplaySettings::displaysDataRequest(QUuid sender, QByteArray payload)
{
    Q_UNUSED(payload)
    if (!m_network)
        return;
    const QUuid projectId =
        m_project ? m_project->properties().group(QUuid()).values.value(QStringLiteral("UUID")).toUuid() : QUuid();
    m_network->sendCommand(sender, m_network->command(kovra::CmdDisplaysData),
                           kovra::encodeDisplaysData(projectId, m_localArranger->allScreenRects()), true);
}

// Shows the wall size and render size of whichever node m_clientId names. The slave's arranger is
// used only while it exists; otherwise the wall size comes from the local one.
void MultiDisplaySettings::initLabelText()
{
    kInfo() << "MultiDisplaySettings::initLabelText()";
    QSize render;
    ScreenArrangerBase *arranger = m_localArranger;
    if (m_clientId.isNull()) {
        render = m_project ? m_project->targetSize() : QSize();
    } else {
        render = slaveResolution(m_project, m_clientId);
        if (m_networkArranger)
            arranger = m_networkArranger;
    }
    const QSize wall = arranger ? arranger->selectionRect().size() : QSize();
    m_labelInfo->setText(QStringLiteral("Total output screen: %1 x %2<br/>Project render resolution: "
                                        "<a href='res'>%3 x %4</a>")
                             .arg(wall.width())
                             .arg(wall.height())
                             .arg(render.width())
                             .arg(render.height()));
}

// exec() blocks until the form is closed. A slave's size lives in its property group, and no
// change signal for it is connected here, so the label is rebuilt afterwards.
void MultiDisplaySettings::openResolutionSettings()
{
    OutputSettingsForm form(m_workContext, m_network, this);
    form.selectClient(m_clientId);
    form.exec();
    initLabelText();
}
