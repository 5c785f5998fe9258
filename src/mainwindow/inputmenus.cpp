/*
 * Fills the source menus and connects the main window's input and output actions. The fill
 * functions rebuild a menu from what is available at that moment; a triggered entry obtains a
 * source from the SourcesFactory and hands it to the callback it was filled with. The main
 * window's callback assigns the source to the selected slices, while the deck panels' menus supply
 * their own. Capture devices and network links pass through replaceable dialog runners, and a
 * loaded device source with the same name is started again instead of being made twice.
 * initInputsOutputs ties this together and returns early in agent mode.
 */
#include "mainwindow/inputmenus.h"

#include <QAction>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QActionGroup>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSettings>
#include <QUuid>

#include "console/mediamanagerform.h"
#include "app/style/filedialogs.h"
#include "core/msglog.h"
#include "qml/qmleditorsource2.h"
#include "qml/qmlparameters.h"
#include "geometry/area.h"
#include "mainwindow/mainwindow.h"

#include "console/mediamanagerform.h"
#include "mainwindow/mainwindowui.h"
#include "outputs/displaydestination.h"
#include "outputs/multidisplaydestination.h"
#include "outputs/pixeldestination.h"
#include "platform/avplayer/capturedevices.h"
#include "project/historystack.h"
#include "project/project.h"
#include "render/canvas/canvas.h"
#include "core/workcontext.h"
#include "sources/cameracapture2source.h"
#include "sources/capturediscovery.h"
#include "sources/capturesettingsform.h"
#include "sources/colorgensource.h"
#include "sources/ffmpegdevicesource.h"
#include "sources/imagesource.h"
#include "sources/moviesourceffmpeg.h"
#include "sources/moviesourcewmf.h"
#include "outputs/ndidestination.h"
#include "outputs/ndisource.h"
#include "outputs/spoutdestination.h"
#include "outputs/spoutsource.h"
#include "sources/ndidiscovery.h"
#include "sources/openlinkform.h"
#include "sources/sourcesfactory.h"

namespace {

// Default runner for capture devices. The form gets a pointer to the caller's device, so callers
// pass a copy. The options are written only when exec() returns 1, the accepted result, and stay
// as they were on a cancel.
bool runCaptureSettings(WorkContext *context, QWidget *parent, CapDeviceInfo *device,
                        QHash<QString, QVariant> *options)
{
    CaptureSettingsForm form(context, parent, device);
    if (form.exec() != 1)
        return false;
    *options = form.ffmpegOptions();
    return true;
}

// Default runner for network links. Here the device is purely a result: the caller passes an empty
// one, and it is filled, together with the options, only when the dialog is accepted.
bool runLinkDialog(WorkContext *context, QWidget *parent, CapDeviceInfo *device,
                   QHash<QString, QVariant> *options)
{
    OpenLinkForm form(context, parent);
    if (form.exec() != 1)
        return false;
    *device = form.deviceInfo();
    *options = OpenLinkForm::networkLinkOptions();
    return true;
}

// Returns a reference so that setCaptureDialogRunner can replace the runner in place. As a
// function-local static it is built at the first call and does not depend on the order in which
// other statics start.
CaptureDialogRunner &captureRunner()
{
    static CaptureDialogRunner runner = runCaptureSettings;
    return runner;
}

CaptureDialogRunner &linkRunner()
{
    static CaptureDialogRunner runner = runLinkDialog;
    return runner;
}

// A device source is found by the name it was made under: its id is a
// fresh UUID, never the URL text.
FFmpegDeviceSource *existingDeviceSource(SourcesFactory *factory, const QString &name)
{
    for (AreaSource *s : factory->sourcesOfType(FFmpegDeviceSource::kSourceType)) {
        // Sources that are not loaded, have failed or are ghosts are passed over, so opening the
        // same device again makes a new source instead of returning a dead one. The cast relies on
        // sourcesOfType having listed this type only.
        if (s->name() == name && s->isLoaded() && !s->isLoadFailed() && !s->isGhost())
            return static_cast<FFmpegDeviceSource *>(s);
    }
    return nullptr;
}

// Creates and loads in separate steps, because the device and the options must be in place before
// load() opens anything. The result of load() is not examined: the source is returned either way,
// and existingDeviceSource skips it later if the load failed.
AreaSource *createDeviceSource(SourcesFactory *factory, const QString &name, const CapDeviceInfo &device,
                               const QHash<QString, QVariant> &options)
{
    AreaSource *made = factory->createSource(FFmpegDeviceSource::kSourceType, name, QString());
    auto *source = qobject_cast<FFmpegDeviceSource *>(made);
    // Covers both a factory that made nothing and a source of another class, since qobject_cast
    // gives null for each.
    if (!source)
        return nullptr;
    source->setDevice(device);
    source->setOptions(options);
    source->load();
    return source;
}

} // namespace

// An empty runner restores the built-in dialog, so the stored one is not left empty and
// openCaptureDevice can call it without a test.
void setCaptureDialogRunner(CaptureDialogRunner runner)
{
    captureRunner() = runner ? std::move(runner) : CaptureDialogRunner(runCaptureSettings);
}

// Follows the same rule as setCaptureDialogRunner: an empty runner brings back the built-in link
// dialog.
void setLinkDialogRunner(CaptureDialogRunner runner)
{
    linkRunner() = runner ? std::move(runner) : CaptureDialogRunner(runLinkDialog);
}

// Merges DirectShow devices, DeckLink cards and screens into one list sorted by name. It is built
// afresh on each call. Being a multimap, it keeps two devices that carry the same name as separate
// entries.
QMultiMap<QString, CapDeviceInfo> captureDeviceListing()
{
    QMultiMap<QString, CapDeviceInfo> all;
    const auto devices = listDirectShowVideoDevices();
    for (auto it = devices.cbegin(); it != devices.cend(); ++it)
        all.insert(it.key(), it.value());
    const auto cards = decklinkDevices();
    for (auto it = cards.cbegin(); it != cards.cend(); ++it)
        all.insert(it.key(), it.value());
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (int i = 0; i < screens.size(); ++i) {
        const QRect g = screens.at(i)->geometry();
        CapDeviceInfo screen;
        screen.kind = CapDeviceInfo::Screen;
        // The first screen at 1920 by 1080 is named "Display 1 [1920x1080]". The number keeps two
        // equal monitors apart.
        screen.name = QStringLiteral("Display %1 [%2x%3]").arg(i + 1).arg(g.width()).arg(g.height());
        screen.path = screens.at(i)->name();
        screen.width = g.width();
        screen.height = g.height();
        // The origin places the screen on the virtual desktop: a monitor to the right of a primary
        // one that is 1920 wide starts at x = 1920.
        screen.originX = g.x();
        screen.originY = g.y();
        all.replace(screen.name, screen);
    }
    return all;
}

// Returns null when there is no factory, when the dialog is cancelled or when no device source
// could be made, so callers must test the result.
AreaSource *openCaptureDevice(WorkContext *context, QWidget *dialogParent, const CapDeviceInfo &device)
{
    SourcesFactory *factory = context ? context->sourcesFactory() : nullptr;
    if (!factory)
        return nullptr;
    kInfo() << "Creating the capture device - FFmpeg" + device.menuSuffix() + " " + device.name;
    CapDeviceInfo copy = device;
    // The name is fixed before the dialog runs. The same text then serves the search here and the
    // creation below, even if the dialog changes the copy.
    const QString urlText = captureUrlText(copy);
    // A device that is already open is started again without showing the dialog, and keeps the
    // options it was made with.
    if (FFmpegDeviceSource *known = existingDeviceSource(factory, urlText)) {
        known->start(ActionReason::Mixer);
        return known;
    }
    QHash<QString, QVariant> options;
    if (!captureRunner()(context, dialogParent, &copy, &options))
        return nullptr;
    return createDeviceSource(factory, urlText, copy, options);
}

// Runs its dialog before looking for a known source, the reverse of openCaptureDevice, because the
// address is known only once the user has entered it. For a known link the options just entered
// are therefore not applied.
AreaSource *openNetworkLink(WorkContext *context, QWidget *dialogParent)
{
    SourcesFactory *factory = context ? context->sourcesFactory() : nullptr;
    if (!factory)
        return nullptr;
    CapDeviceInfo link;
    QHash<QString, QVariant> options;
    if (!linkRunner()(context, dialogParent, &link, &options))
        return nullptr;
    kInfo() << "Openning network url: " + kovra::av::shownUrl(link.name);
    if (FFmpegDeviceSource *known = existingDeviceSource(factory, link.name)) {
        known->start(ActionReason::Mixer);
        return known;
    }
    return createDeviceSource(factory, link.name, link, options);
}

void fillCaptureDevicesMenu(MainWindow *window, QMenu *menu, QWidget *dialogParent, const AttachCallback &callback)
{
    // Clearing deletes the entries the menu owns, and their connections go with them, so refilling
    // does not pile up handlers.
    menu->clear();
    // A disabled entry serves as the heading of the section.
    menu->addAction(QStringLiteral("Based on FFmpeg"))->setEnabled(false);
    WorkContext *context = window->workContext();
    const auto devices = captureDeviceListing();
    for (auto it = devices.cbegin(); it != devices.cend(); ++it) {
        const CapDeviceInfo device = it.value();
        QAction *entry = menu->addAction(device.name + device.menuSuffix());
        // The lambda runs long after this function has returned, so the device and the callback
        // are captured by value. Naming the window as context object drops the connection when the
        // window is destroyed.
        QObject::connect(entry, &QAction::triggered, window, [context, dialogParent, device, callback] {
            // Tested before opening, so that no dialog appears and no device starts while nothing
            // is selected.
            if (!context->hasSelectedAreas())
                return;
            if (AreaSource *s = openCaptureDevice(context, dialogParent, device))
                callback(s);
        });
    }
    QAction *link = menu->addAction(QStringLiteral("Network URL..."));
    QObject::connect(link, &QAction::triggered, window, [window, context, dialogParent, callback] {
        window->activateWindow();
        if (AreaSource *s = openNetworkLink(context, dialogParent))
            callback(s);
    });
    const QMap<QString, QByteArray> cameras = CameraCapture2Source::availableCameras();
    // Without cameras the section is left out together with its heading.
    if (cameras.isEmpty())
        return;
    menu->addAction(QStringLiteral("Quick DirectShow"))->setEnabled(false);
    for (auto it = cameras.cbegin(); it != cameras.cend(); ++it) {
        const QString description = it.key();
        // The factory takes its id as text while the camera's id is raw bytes. Base64 yields plain
        // ASCII, so the bytes survive the conversion.
        const QString id = QString::fromLatin1(it.value().toBase64());
        QAction *entry = menu->addAction(description);
        QObject::connect(entry, &QAction::triggered, window, [context, description, id, callback] {
            kInfo() << "Creating the capture device(QtMedia):" + description;
            AreaSource *s = context->sourcesFactory()->createAndLoad(CameraCapture2Source::kSourceType,
                                                                     QString(), id);
            if (s)
                callback(s);
        });
    }
}

// Fills the menu each time it is about to open, so devices connected while the program runs appear
// in it. The connection ends with the menu or the window, but dialogParent is kept as a bare
// pointer and must live as long as they do.
void attachMenuFiller(MainWindow *window, QMenu *menu, QWidget *dialogParent, AttachCallback callback)
{
    menu->menuAction()->setVisible(true);
    QObject::connect(menu, &QMenu::aboutToShow, window, [window, menu, dialogParent, callback] {
        fillCaptureDevicesMenu(window, menu, dialogParent, callback);
    });
}

// Lists the senders found at the moment of the call. The search is first started at the end of
// initInputsOutputs, which gives it time to find senders before the menu is opened.
void fillNdiSourcesMenu(MainWindow *window, QMenu *menu, const AttachCallback &callback)
{
    menu->clear();
    WorkContext *context = window->workContext();
    for (const QString &name : NDISource::findSources()) {
        QAction *entry = menu->addAction(name);
        QObject::connect(entry, &QAction::triggered, window, [context, name, callback] {
            // The sender's name is the id: the same sender gives the same source.
            if (AreaSource *s = context->sourcesFactory()->createAndLoad(NDISource::kSourceType,
                                                                         QStringLiteral("NDISOURCE"), name))
                callback(s);
        });
    }
    // The menu was cleared at the top, so no actions means no senders. The disabled entry says so
    // where the menu would otherwise be blank.
    if (menu->actions().isEmpty())
        menu->addAction(QStringLiteral("No senders"))->setEnabled(false);
}

void fillSpoutSendersMenu(MainWindow *window, QMenu *menu, const AttachCallback &callback)
{
    menu->clear();
    WorkContext *context = window->workContext();
    for (const QString &name : SpoutSource::senderNames()) {
        QAction *entry = menu->addAction(name);
        QObject::connect(entry, &QAction::triggered, window, [context, name, callback] {
            if (!context->hasSelectedAreas())
                return;
            // The sender goes in as the name and the id stays empty, the opposite of the NDI menu,
            // so do not carry that menu's same-id rule over to this one.
            if (AreaSource *s = context->sourcesFactory()->createAndLoad(SpoutSource::kSourceType, name, QString()))
                callback(s);
        });
    }
    if (menu->actions().isEmpty())
        menu->addAction(QStringLiteral("No senders"))->setEnabled(false);
}

void fillQmlSketchesMenu(MainWindow *window, QMenu *menu, const AttachCallback &callback)
{
    menu->clear();
    // This action is shared and not owned by the menu, so clear() removes it without deleting it.
    // Its handler is the one connected in initInputsOutputs, not the callback given here.
    if (QAction *open = window->form()->action(QStringLiteral("actionOpenQMLsketch")))
        menu->addAction(open);
    menu->addSeparator();
    // The sketches beside the program, then the user's own.
    const QStringList folders{QCoreApplication::applicationDirPath() + QStringLiteral("/QML-sketches"),
                              qmlSketchesFolder()};
    for (const QString &folder : folders) {
        // QDir takes an empty path as the current directory, which would list unrelated files.
        if (folder.isEmpty())
            continue;
        // A folder that does not exist gives an empty list and simply adds nothing. Files are
        // sorted by name within each folder, and a name found in both folders is listed twice.
        const QFileInfoList files = QDir(folder).entryInfoList({QStringLiteral("*.qml")}, QDir::Files, QDir::Name);
        for (const QFileInfo &file : files) {
            const QString path = file.absoluteFilePath();
            QAction *entry = menu->addAction(file.fileName());
            QObject::connect(entry, &QAction::triggered, window, [window, path, callback] {
                WorkContext *context = window->workContext();
                if (!context->hasSelectedAreas())
                    return;
                if (AreaSource *s = context->sourcesFactory()->createAndLoad(QMLEditorSource2::kSourceType, path,
                                                                             QString()))
                    callback(s);
            });
        }
    }
}

// Accepts null and does nothing then, so callers can pass on the result of a cancelled dialog or a
// failed load directly.
void MainWindow::bindToSelectedSlices(AreaSource *source)
{
    if (!source)
        return;
    // Through the slices' deck, which the console finds or makes.
    m_context->assignSourceToSelectedAreas(source);
    // The history state is asked for after the assignment, so that it can include the new source.
    HistoryStack::demandState();
    m_canvas->refresh();
}

void MainWindow::detachSelectedSlices()
{
    QList<Element *> elements = m_project->selectedElements();
    // The current element need not be part of the selection, so it is added, but only if missing,
    // to keep it from being handled twice.
    if (Element *current = m_project->currentElement())
        if (!elements.contains(current))
            elements.append(current);
    for (Element *e : elements) {
        // Other kinds of element, such as groups, fail the cast and are left alone.
        if (auto *slice = qobject_cast<Area *>(e))
            slice->setSource(nullptr);
    }
    // Emitted here on the factory's behalf, once for the whole batch and not per slice.
    emit m_sourcesFactory->attachedChanged();
    HistoryStack::demandState();
    m_canvas->refresh();
    m_context->toolsFocusChanged();
}

// Sets up the actions for one of two modes. Agent mode hides the program's own inputs and outputs
// and returns; otherwise the menus, dialogs and destinations are connected. Call it once, since
// another run would connect the handlers again.
void MainWindow::initInputsOutputs()
{
    MainWindowUi *ui = m_ui;
    auto act = [ui](const char *name) { return ui->action(QLatin1String(name)); };
    act("actionInputKinect")->setVisible(false);
    if (isAgentMode()) {
        for (const char *name : {"actionInputNone", "actionInputImage", "actionInputMovie", "actionVideoSystem",
                                 "actionSourceColor"})
            act(name)->setVisible(false);
        for (QMenu *m : {ui->menuSyphon, ui->menuSpout, ui->menuQMLsketchMenu, ui->menuCaptureDevices, ui->menuNDI})
            m->menuAction()->setVisible(false);
        // The external input is the only choice in this mode, so it is shown checked and disabled:
        // the user sees it but cannot switch it off.
        QAction *external = act("actionInputFFGL");
        external->setCheckable(true);
        external->setChecked(true);
        external->setEnabled(false);
        for (const char *name : {"actionOutputNone", "actionOutputDisplay", "actionOutputMultiDisplay",
                                 "actionNDIDest", "actionOutputSyphon", "actionSpoutDst", "actionDestPixelDevices"})
            act(name)->setVisible(false);
        QAction *output = act("actionOutputFFGL");
        output->setCheckable(true);
        output->setChecked(true);
        output->setEnabled(false);
        act("actionShowInfo")->setVisible(false);
        // Nothing below runs in agent mode: no menu fillers are registered and this function does
        // not start the NDI search.
        return;
    }
    QAction *detach = act("actionInputNone");
    detach->setVisible(true);
    detach->setText(QStringLiteral("Detach"));
    act("actionInputFFGL")->setVisible(false);
    act("actionOutputFFGL")->setVisible(false);

    // The main destinations exclude each other, so checking one unchecks the others. The pixel,
    // NDI and Spout outputs stay out of the group because they run beside the main one.
    auto *outputs = new QActionGroup(this);
    outputs->setExclusive(true);
    for (const char *name : {"actionOutputNone", "actionOutputDisplay", "actionOutputMultiDisplay"}) {
        act(name)->setCheckable(true);
        act(name)->setEnabled(true);
        outputs->addAction(act(name));
    }
    // triggered comes from the user's choice and not from setChecked, so code that only updates
    // the check mark does not set the destination again.
    connect(act("actionOutputNone"), &QAction::triggered, this, [this] { setCurrentDestination(nullptr, true); });
    connect(act("actionOutputDisplay"), &QAction::triggered, this,
            [this] { setCurrentDestination(m_display, true); });
    connect(act("actionOutputMultiDisplay"), &QAction::triggered, this, [this] {
        activateWindow();
        setCurrentDestination(m_multiDisplay, true);
    });
    QAction *pixel = act("actionDestPixelDevices");
    pixel->setCheckable(true);
    pixel->setEnabled(true);
    // F7 belongs to the key handler, which switches the output on and brings
    // it to the front; as a window shortcut it would switch it off again.
    pixel->setShortcutContext(Qt::WidgetShortcut);
    // toggled, unlike triggered, also fires when code changes the check mark, so the output
    // follows the mark whoever sets it.
    connect(pixel, &QAction::toggled, this, [this](bool on) { setSlaveDestination(on, m_pixel, true); });
    QAction *ndi = act("actionNDIDest");
    ndi->setVisible(true);
    ndi->setEnabled(true);
    connect(ndi, &QAction::toggled, this, [this](bool on) { setSlaveDestination(on, m_ndi, true); });

    const AttachCallback attach = [this](AreaSource *s) { bindToSelectedSlices(s); };
    attachMenuFiller(this, ui->menuCaptureDevices, this, attach);

    for (const char *name : {"actionInputNone", "actionInputImage", "actionInputMovie", "actionVideoSystem",
                             "actionSourceColor"})
        act(name)->setEnabled(true);
    // It gets a handler below, so it no longer belongs in this list.
    m_unbuiltActions.removeAll(act("actionVideoSystem"));
    connect(detach, &QAction::triggered, this, &MainWindow::detachSelectedSlices);
    // The selection is tested before the dialog, so the user is not asked to choose a file that
    // has no slice to go to. A cancelled dialog may hand null to attach, which ignores it.
    connect(act("actionInputImage"), &QAction::triggered, this, [this, attach] {
        if (m_context->hasSelectedAreas())
            attach(openImageSourceDialog(this, m_context));
    });
    connect(act("actionInputMovie"), &QAction::triggered, this, [this, attach] {
        if (m_context->hasSelectedAreas())
            attach(openMovieSourceDialog(this, MovieSourceFFmpeg::kSourceType, m_context));
    });
    connect(act("actionVideoSystem"), &QAction::triggered, this, [this, attach] {
        if (m_context->hasSelectedAreas())
            attach(openMovieSourceDialog(this, MovieSourceWMF::kSourceType, m_context));
    });
    QAction *openSketch = act("actionOpenQMLsketch");
    openSketch->setEnabled(true);
    m_unbuiltActions.removeAll(openSketch);
    connect(openSketch, &QAction::triggered, this, [this, attach] {
        if (!m_context->hasSelectedAreas())
            return;
        const QString path = kovra::getOpenFileName(this, QStringLiteral("Open QML sketch..."), qmlSketchesFolder(),
                                                    QStringLiteral("QML (*.qml)"));
        // The path is empty when the file dialog was cancelled.
        if (!path.isEmpty())
            attach(m_sourcesFactory->createAndLoad(QMLEditorSource2::kSourceType, path, QString()));
    });
    connect(act("actionSourceColor"), &QAction::triggered, this, [this, attach] {
        if (!m_context->hasSelectedAreas())
            return;
        // A new id on each click gives each colour its own source. A fixed id would, as with the
        // NDI senders, return the same source, and slices coloured separately would change
        // together.
        attach(m_sourcesFactory->createAndLoad(ColorGenSource::kSourceType, QStringLiteral("COLORGEN"),
                                               QUuid::createUuid().toString()));
    });
    const auto nullSafe = [attach](AreaSource *s) {
        if (s)
            attach(s);
    };
    // The deck panels' add-clip menus list the same sub-menus.
    MediaManagerForm::setMenuFillers(
        {{QStringLiteral("Capture devices..."),
          [this](QMenu *menu, const AttachCallback &add) { fillCaptureDevicesMenu(this, menu, this, add); }},
         {QStringLiteral("QML"), [this](QMenu *menu, const AttachCallback &add) { fillQmlSketchesMenu(this, menu, add); }},
         {QStringLiteral("Spout"),
          [this](QMenu *menu, const AttachCallback &add) { fillSpoutSendersMenu(this, menu, add); }},
         {QStringLiteral("NDI"), [this](QMenu *menu, const AttachCallback &add) { fillNdiSourcesMenu(this, menu, add); }}});
    // These menus are refilled at each opening, because senders and sketch files come and go while
    // the program runs. The capture menu gets the same treatment from attachMenuFiller above.
    connect(ui->menuQMLsketchMenu, &QMenu::aboutToShow, this,
            [this, nullSafe] { fillQmlSketchesMenu(this, m_ui->menuQMLsketchMenu, nullSafe); });
    connect(ui->menuSpout, &QMenu::aboutToShow, this,
            [this, nullSafe] { fillSpoutSendersMenu(this, m_ui->menuSpout, nullSafe); });
    connect(ui->menuNDI, &QMenu::aboutToShow, this,
            [this, nullSafe] { fillNdiSourcesMenu(this, m_ui->menuNDI, nullSafe); });
    // Spout's own settings pick the suffix.
    const QString spoutTitle = QStringLiteral("Spout2 BETA ")
                               + (kovra::spout::useDX9() ? QStringLiteral("[DX9]") : QStringLiteral("[DX11]"));
    ui->menuSpout->setTitle(spoutTitle);
    QAction *spout = act("actionSpoutDst");
    // m_spout is tested now, so it must be set before this function runs. The display destinations
    // are different: their lambdas read the members only when triggered.
    if (m_spout) {
        spout->setText(spoutTitle);
        spout->setCheckable(true);
        spout->setEnabled(true);
        connect(spout, &QAction::toggled, this, [this](bool on) { setSlaveDestination(on, m_spout, true); });
    } else {
        spout->setVisible(false);
    }
    // Starts the finder, so that the NDI menu lists at once later.
    NDISource::findSources();
    // Syphon is a macOS technology, so its menu and its output action stay hidden here.
    ui->menuSyphon->menuAction()->setVisible(false);
    act("actionOutputSyphon")->setVisible(false);
}
