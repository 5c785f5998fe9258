// The decks console: the registry of deck and mixer panels, their order,
// creation, deletion, clearing, adoption of a loaded project's sources and
// the stored order lists.
#include "console/mediamanagerform.h"

#include "app/style/helplabel.h"
#include "app/style/iconstylizer.h"
#include "console/consolepanels.h"
#include "console/mixersourcewidget.h"
#include "core/msglog.h"
#include "geometry/area.h"
#include "core/networknode.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/doublevslider.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/decksource.h"
#include "sources/mixersource.h"
#include "sources/sourcesfactory.h"

#include <QComboBox>
#include <QDataStream>
#include <QFormLayout>
#include <QGroupBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QUuid>
#include <QVBoxLayout>

using kovra::HelpLabel;
using kovra::NetworkNode;

namespace {

// Builds a frameless scroll area around a horizontal row. The area is the result; the contents
// widget and its layout come back through the pointers.
QScrollArea *panelRow(QWidget *parent, const char *name, const char *contentsName, QWidget **contents,
                      QHBoxLayout **row, const QMargins &margins)
{
    auto *area = new QScrollArea(parent);
    area->setObjectName(QString::fromLatin1(name));
    area->setFrameShape(QFrame::NoFrame);
    area->setWidgetResizable(true);
    *contents = new QWidget;
    (*contents)->setObjectName(QString::fromLatin1(contentsName));
    *row = new QHBoxLayout(*contents);
    (*row)->setSpacing(8);
    (*row)->setContentsMargins(margins);
    // setWidget needs the contents to have its layout already, and it turns autoFillBackground on
    // for the widget, so the loop that makes both backgrounds transparent has to come after it.
    area->setWidget(*contents);
    for (QWidget *w : {static_cast<QWidget *>(area), *contents}) {
        QPalette p = w->palette();
        p.setColor(QPalette::Window, Qt::transparent);
        w->setPalette(p);
        w->setAutoFillBackground(false);
    }
    return area;
}

// The scheduler settings page: two scheduler tabs and the LTC inputs.
QWidget *schedulerPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("page_Scheduler"));
    auto *box = new QVBoxLayout(page);
    box->setObjectName(QStringLiteral("verticalLayout_2"));
    box->setSpacing(2);
    box->setContentsMargins(0, 0, 0, 0);
    auto *caption = new HelpLabel(QStringLiteral("SCHEDULER SETTINGS"), page);
    caption->setObjectName(QStringLiteral("label"));
    box->addWidget(caption);
    auto *tabs = new QTabWidget(page);
    tabs->setObjectName(QStringLiteral("tabWidget"));
    tabs->setUsesScrollButtons(false);
    box->addWidget(tabs);
    const char *const names[] = {"tab_schedA", "tab_schedB"};
    const char *const titles[] = {"Scheduler A", "Scheduler B"};
    for (int i = 0; i < 2; ++i) {
        auto *tab = new QWidget;
        tab->setObjectName(QString::fromLatin1(names[i]));
        tabs->addTab(tab, QString::fromLatin1(titles[i]));
    }
    auto *smpte = new QWidget;
    smpte->setObjectName(QStringLiteral("tab_SMPTEsettings"));
    auto *column = new QVBoxLayout(smpte);
    column->setObjectName(QStringLiteral("verticalLayout_3"));
    column->setSpacing(8);
    column->setContentsMargins(0, 8, 0, 10);
    for (int n = 1; n <= 2; ++n) {
        auto *group = new QGroupBox(QStringLiteral("SMPTE %1").arg(n), smpte);
        group->setObjectName(n == 1 ? QStringLiteral("groupBox") : QStringLiteral("groupBox_2"));
        group->setCheckable(true);
        group->setChecked(true);
        auto *form = new QFormLayout(group);
        form->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
        form->setContentsMargins(4, 4, 4, 4);
        const auto label = [group](const char *text) {
            auto *l = new QLabel(QString::fromLatin1(text), group);
            l->setMinimumWidth(165);
            return l;
        };
        auto *input = new QComboBox(group);
        input->setObjectName(QStringLiteral("comboBoxSMPTE%1AInput").arg(n));
        auto *rate = new QComboBox(group);
        rate->setObjectName(QStringLiteral("comboBoxSMPTE%1Framerate").arg(n));
        rate->clear();
        rate->addItems({QStringLiteral("24"), QStringLiteral("24.975"), QStringLiteral("25"), QStringLiteral("29.97"),
                        QStringLiteral("30")});
        auto *offset = new QSpinBox(group);
        offset->setObjectName(QStringLiteral("spinBoxSMPTE%1Offset").arg(n));
        offset->setRange(-100000, 100000);
        offset->setSuffix(QStringLiteral(" msec"));
        offset->setValue(0);
        auto *status = new QLabel(QStringLiteral("___"), group);
        status->setObjectName(QStringLiteral("label_SMPTE%1_status").arg(n));
        form->addRow(label("Audio interface input:"), input);
        form->addRow(label("Framerate:"), rate);
        form->addRow(label("Time offset:"), offset);
        form->addRow(label("Status:"), status);
        column->addWidget(group);
    }
    column->addStretch(1);
    tabs->addTab(smpte, QStringLiteral("LTC SMPTE settings"));
    tabs->setCurrentIndex(2);
    return page;
}

} // namespace

// Order matters: buildForm creates the rows, the stack and the left panel that the later steps
// fill. Project and factory may be null here, in which case their connections are skipped.
MediaManagerForm::MediaManagerForm(WorkContext *context, QWidget *parent)
    : QWidget(parent), OperateModule(context), m_context(context)
{
    buildForm();
    initPreferences();

    Project *project = m_context->project();
    SourcesFactory *factory = m_context->sourcesFactory();
    if (factory)
        connect(factory, &SourcesFactory::attachedChanged, this, &MediaManagerForm::refreshSlices);
    if (project) {
        connect(project, &Project::projectChanged, this, &MediaManagerForm::refreshSlices);
        connect(project, &Project::newProjectLoaded, this, &MediaManagerForm::projectLoaded);
    }
    if (NetworkNode *network = NetworkNode::instance())
        connect(network, &NetworkNode::networkChanged, this, &MediaManagerForm::networkChanged, Qt::QueuedConnection);

    // Each row ends in this stretch item, which keeps the panels to the left. addDeckPanel and
    // addMixerPanel insert at count() - 1, just before it, so it must be added before the first
    // panel and stay last.
    m_mixersRow->addStretch(10);
    m_decksRow->addStretch(10);
    setContentsMargins(0, 0, 0, 0);
    buildLeftColumn();

    m_mixersArea->hide();
    applyMixerPreviewSize();
    m_pageDecks->setStatusTip(QStringLiteral(
        "This is the Console. This is the place for Decks and Mixers. Push the buttons bottom left to add."));

    m_relayoutTimer.setSingleShot(true);
    connect(&m_relayoutTimer, &QTimer::timeout, this, [this] {
        relayoutPanels();
        update();
    });
    m_context->setMediaConsole(this, [this](const QList<Area *> &slices) { return createDeck(slices); });
    setRootAddresses({QStringLiteral("/kovra/deck"), QStringLiteral("/kovra/mixer"), QStringLiteral("/kovra/playlist"),
                      QString()});
    buildOperatedItems();

    m_timecodeTimer.setInterval(kTimecodeMs);
    connect(&m_timecodeTimer, &QTimer::timeout, this, &MediaManagerForm::updateTimecodes);
    connect(m_context, &WorkContext::suspendGUI, &m_timecodeTimer, &QTimer::stop);
    connect(m_context, &WorkContext::resumeGUI, &m_timecodeTimer, qOverload<>(&QTimer::start));
    if (project)
        connect(project, &Project::projectStartSave, this, &MediaManagerForm::projectSaving);
    // While the GUI is suspended the timer stays off, and the resumeGUI connection above starts it
    // later.
    if (!m_context->isGUISuspended())
        m_timecodeTimer.start();
}

MediaManagerForm::~MediaManagerForm()
{
    // The main window cleared the console before; entries left are freed
    // without touching their sources.
    qDeleteAll(m_registry);
    m_registry.clear();
    // Another form may have registered itself meanwhile, so only this form's own registration is
    // withdrawn.
    if (m_context->mediaConsole() == this)
        m_context->setMediaConsole(nullptr);
}

// Creates the widget skeleton: the button column on the left and a stack whose pages are decks 0,
// scheduler 1 and settings 2. buildLeftColumn selects pages by these numbers, so the order of the
// addWidget calls has to match them.
void MediaManagerForm::buildForm()
{
    if (objectName().isEmpty())
        setObjectName(QStringLiteral("MediaManagerForm"));
    resize(765, 831);
    setWindowTitle(QStringLiteral("Decks console"));
    auto *top = new QHBoxLayout(this);
    top->setObjectName(QStringLiteral("horizontalLayout"));
    top->setSpacing(8);
    top->setContentsMargins(0, 0, 0, 0);
    m_leftButtons = new QWidget(this);
    m_leftButtons->setObjectName(QStringLiteral("panelLeftButtons"));
    m_leftButtons->setFixedWidth(66);
    top->addWidget(m_leftButtons);
    m_stack = new QStackedWidget(this);
    m_stack->setObjectName(QStringLiteral("stackedWidget"));
    top->addWidget(m_stack);

    m_pageDecks = new QWidget;
    m_pageDecks->setObjectName(QStringLiteral("page_Decks"));
    auto *decks = new QVBoxLayout(m_pageDecks);
    decks->setSpacing(2);
    decks->setContentsMargins(0, 0, 0, 0);
    m_mixersArea = panelRow(m_pageDecks, "scrollArea", "scrollAreaWidgetContents", &m_mixersContents, &m_mixersRow,
                            QMargins(0, 0, 0, 6));
    m_mixersArea->setMinimumHeight(220);
    m_mixersRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    m_decksArea = panelRow(m_pageDecks, "scrollArea_2", "scrollAreaWidgetContents_2", &m_decksContents, &m_decksRow,
                           QMargins(0, 0, 0, 0));
    m_decksRow->setObjectName(QStringLiteral("horizontalLayout_3"));
    decks->addWidget(new HelpLabel(QStringLiteral("CONSOLE"), m_pageDecks));
    decks->addWidget(m_mixersArea, 1);
    decks->addWidget(m_decksArea, 100);
    m_stack->addWidget(m_pageDecks);
    m_stack->addWidget(schedulerPage());
    auto *settings = new QWidget;
    settings->setObjectName(QStringLiteral("page_Sync_settings"));
    m_stack->addWidget(settings);
    m_stack->setCurrentIndex(0);
}

// Fills the grid of the button column by fixed row numbers: the command loop takes rows 6 to 11,
// the filler 12 and the add buttons 14 and 15. One more command would land on the filler's row, so
// the numbers after the loop would have to move too.
void MediaManagerForm::buildLeftColumn()
{
    auto *grid = new QGridLayout(m_leftButtons);
    grid->setSpacing(2);
    grid->setContentsMargins(0, 0, 0, 0);
    const auto place = [grid](QWidget *w, int row) { grid->addWidget(w, row, 0, 1, 2, Qt::AlignTop); };
    const auto icon = [](const char *file, int set) { return IconStylizer::icon(QString::fromLatin1(file), set); };

    place(new HelpLabel(QStringLiteral("GLOBAL"), m_leftButtons), 0);
    const int pages = ButtonWidget::newExclusiveGroup();
    auto *decks = new ButtonWidget(QString(), m_leftButtons, icon(":/img/images/decks.png", 0),
                                   icon(":/img/images/decksOn.png", 0));
    decks->setObjectName(QStringLiteral("buttonDecksPage"));
    auto *settings = new ButtonWidget(QString(), m_leftButtons, icon(":/img/images/syncSettings.png", 0),
                                      icon(":/img/images/syncSettingsOn.png", 0));
    settings->setObjectName(QStringLiteral("buttonSettingsPage"));
    settings->setSmallFont(true);
    settings->setStatusTip(QStringLiteral("Show Settings page."));
    for (ButtonWidget *b : {decks, settings}) {
        b->ignoreKeys = true;
        b->setFixedSize(66, 46);
        b->setExclusiveGroup(pages);
    }
    // The pushed state is set before toggled is connected, so this call does not reach the page
    // handlers; the stack already shows page 0 from buildForm.
    decks->setPushed(true);
    auto *scheduler = new ButtonWidget(QString(), m_leftButtons, icon(":/img/images/scheduler.png", 0),
                                       icon(":/img/images/schedulerOn.png", 0));
    scheduler->setObjectName(QStringLiteral("buttonSchedulerPage"));
    scheduler->setStatusTip(QStringLiteral("Show Scheduler page."));
    scheduler->ignoreKeys = true;
    scheduler->setFixedSize(66, 46);
    scheduler->setExclusiveGroup(pages);
    connect(decks, &ButtonWidget::toggled, this, [this] { m_stack->setCurrentIndex(0); });
    connect(scheduler, &ButtonWidget::toggled, this, [this] { m_stack->setCurrentIndex(1); });
    connect(settings, &ButtonWidget::toggled, this, [this] { m_stack->setCurrentIndex(2); });
    place(decks, 1);
    place(scheduler, 2);
    place(settings, 3);

    buildFaderBlock();
    place(m_fader, 4);
    place(m_mute, 5);

    struct Command
    {
        const char *icon;
        int set;
        const char *tip;
        std::function<void()> run;
    };
    const Command commands[] = {
        {":/img/images/play.png", 0, "Start all decks simultaneously.", [this] { startAll(false); }},
        {":/img/images/pause.png", 0, "Pause all decks simultaneously", [this] { stopAll(false); }},
        {":/img/images/play.png", 1, "Start all selected clips simultaneously.", [this] { startAll(true); }},
        {":/img/images/pause.png", 1, "Pause all selected clips simultaneously", [this] { stopAll(true); }},
        {":/img/images/toEnd.png", 0, "Play the next in all decks simultaneously", [this] { nextAll(); }},
        {":/img/images/tobegin.png", 0, "Play the previous item in all decks simultaneously", [this] { prevAll(); }},
    };
    int row = 6;
    for (const Command &c : commands) {
        auto *b = new ButtonWidget(QString(), m_leftButtons, icon(c.icon, c.set));
        b->ignoreKeys = true;
        b->setFixedWidth(66);
        b->setMinimumHeight(32);
        b->setMaximumHeight(46);
        b->setStatusTip(QString::fromLatin1(c.tip));
        // connect keeps its own copy of the function object, so the local commands array may go
        // away when this method returns.
        connect(b, &ButtonWidget::clicked, this, c.run);
        place(b, row++);
    }
    auto *filler = new ButtonWidget(QString(), m_leftButtons);
    filler->setEnabled(false);
    filler->setFixedWidth(66);
    filler->setMinimumHeight(0);
    filler->setMaximumHeight(2000);
    filler->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    grid->addWidget(filler, 12, 0, 1, 2);
    auto *addDeck = new ButtonWidget(QString(), m_leftButtons, icon(":/img/images/addDeck.png", 0));
    addDeck->setObjectName(QStringLiteral("buttonAddDeck"));
    addDeck->setStatusTip(QStringLiteral("Add a new deck"));
    auto *addMixer = new ButtonWidget(QString(), m_leftButtons, icon(":/img/images/addMixer.png", 0));
    addMixer->setObjectName(QStringLiteral("buttonAddMixer"));
    addMixer->setStatusTip(QStringLiteral("Add a new mixer"));
    for (ButtonWidget *b : {addDeck, addMixer}) {
        b->ignoreKeys = true;
        b->setFixedSize(66, 46);
    }
    connect(addDeck, &ButtonWidget::clicked, this, &MediaManagerForm::AddDeck);
    connect(addMixer, &ButtonWidget::clicked, this, &MediaManagerForm::AddMixer);
    place(addDeck, 14);
    place(addMixer, 15);
}

void MediaManagerForm::setConsoleDisabled(bool disabled)
{
    m_leftButtons->setEnabled(!disabled);
}

void MediaManagerForm::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    startRelayout();
}

// Starts or restarts the single-shot timer. A burst of resizes or panel changes keeps pushing the
// deadline back, so relayoutPanels runs once after the last request.
void MediaManagerForm::startRelayout(int ms)
{
    m_relayoutTimer.start(ms);
}

// ---- Registry

QList<Area *> MediaManagerForm::selectedSlices() const
{
    Project *project = m_context->project();
    return project ? project->selectedAreas() : QList<Area *>();
}

// Creates a deck source under a fresh UUID, gives it a panel and moves the passed slices onto it.
// Null means the deck limit is reached, there is no factory or the factory returned nothing;
// callers such as fetchSources have to handle that.
AreaSource *MediaManagerForm::createDeck(const QList<Area *> &slices)
{
    SourcesFactory *factory = m_context->sourcesFactory();
    if (m_deckKeys.size() >= kMaxDecks || !factory)
        return nullptr;
    AreaSource *deck = factory->createSource(AreaSource::TypeDeck, QStringLiteral("DECK"), QUuid::createUuid().toString());
    if (!deck)
        return nullptr;
    addDeckPanel(deck, slices);
    emit changedDecksOrder();
    update();
    return deck;
}

AreaSource *MediaManagerForm::createMixer(const QList<Area *> &slices)
{
    SourcesFactory *factory = m_context->sourcesFactory();
    if (m_mixerKeys.size() >= kMaxMixers || !factory)
        return nullptr;
    AreaSource *mixer =
        factory->createSource(AreaSource::TypeMixer, QStringLiteral("MIXER"), QUuid::createUuid().toString());
    if (!mixer)
        return nullptr;
    addMixerPanel(mixer, slices);
    emit changedMixerOrder();
    update();
    return mixer;
}

// Looks the key up in the factory again and overwrites the cached source pointer with the result,
// so a source the factory no longer finds becomes null and the call returns false. Without a
// context or factory the result is also false.
bool ConsoleElementInfo::resolveSource()
{
    SourcesFactory *f = context ? context->sourcesFactory() : nullptr;
    source = f ? f->source(key) : nullptr;
    return source;
}

// Registers an existing deck source and shows it, both for new decks and for those fetchSources
// finds. The caller must pass a source of TypeDeck, because it is cast without a check. The
// reference taken here is given back by release in dropEntry.
void MediaManagerForm::addDeckPanel(AreaSource *deck, const QList<Area *> &slices)
{
    kMsg() << "MediaManagerForm::createDeck";
    deck->addReference();
    deck->setStandalone(false);
    // Being queued, the refresh runs after the code that changed the list has returned;
    // UniqueConnection keeps a deck that is added again from being connected twice.
    connect(static_cast<DeckSource *>(deck), &DeckSource::sourcesListChanged, this, &MediaManagerForm::refreshGroup,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    auto *info = new ConsoleElementInfo{m_context, this, deck->id(), ConsoleElementInfo::Deck, deck, nullptr, QString(), -1};
    auto *panel = new DeckSourceWidget(m_context, info, m_decksContents);
    // The panel receives the entry while its widget field is still null, since the field can only
    // be filled after construction.
    info->widget = panel;
    // Deleting the entry destroys the panel that emits this signal, so the request is queued and
    // handled after the panel's own handler has returned.
    connect(panel, &DeckSourceWidget::requestDeleteDeck, this, &MediaManagerForm::deleteDeck, Qt::QueuedConnection);
    m_decksRow->insertWidget(m_decksRow->count() - 1, panel, 1);
    m_decksRow->update();
    delete m_registry.value(info->key);
    m_registry.insert(info->key, info);
    m_deckKeys << info->key;
    // Registration comes first, so a notice set off by setSource already finds the panel through
    // the registry.
    for (Area *slice : slices)
        slice->setSource(deck);
    panel->updateGeometry();
    startRelayout();
    buildOperatedItems();
    updateNumbersOfDecks();
    emit deckListChanged();
}

// Counterpart of addDeckPanel: the reference taken here is likewise released in dropEntry, but no
// numbers are assigned, and the mixer area becomes visible with its first panel.
void MediaManagerForm::addMixerPanel(AreaSource *mixer, const QList<Area *> &slices)
{
    kMsg() << "MediaManagerForm::createMixer";
    mixer->addReference();
    mixer->setStandalone(false);
    auto *info = new ConsoleElementInfo{m_context, this, mixer->id(), ConsoleElementInfo::Mixer, mixer, nullptr, QString(), -1};
    auto *panel = new MixerSourceWidget(info, m_mixersContents);
    info->widget = panel;
    connect(panel, &MixerSourceWidget::requestDeleteMixer, this, &MediaManagerForm::deleteMixer,
            Qt::QueuedConnection);
    m_mixersRow->insertWidget(m_mixersRow->count() - 1, panel, 1);
    m_mixersRow->update();
    delete m_registry.value(info->key);
    m_registry.insert(info->key, info);
    m_mixerKeys << info->key;
    for (Area *slice : slices)
        slice->setSource(mixer);
    m_mixersArea->setVisible(!m_mixerKeys.isEmpty());
    panel->updateGeometry();
    startRelayout();
    buildOperatedItems();
    emit mixerListChanged();
}

// Dismantles one entry: signals are cut, slices move to the factory's default source, the panel is
// deleted and the console's reference is released. The caller must already have taken the entry
// out of the registry and key lists, since info is deleted at the end and no lookup may find it.
void MediaManagerForm::dropEntry(ConsoleElementInfo *info)
{
    AreaSource *source = info->source;
    if (info->widget) {
        // Done before the slices move, so neither this form nor the dying panel reacts to the
        // source's own signals during the teardown.
        disconnect(info->widget, nullptr, this, nullptr);
        if (source)
            disconnect(source, nullptr, info->widget, nullptr);
    }
    if (source) {
        disconnect(source, nullptr, this, nullptr);
        SourcesFactory *factory = m_context->sourcesFactory();
        // A copy of the set, so the loop stays valid when setSource takes slices away from the
        // source.
        const QSet<Area *> slices = source->slices();
        for (Area *slice : slices) {
            AreaSource *fallback = factory ? factory->defaultSource() : nullptr;
            if (fallback)
                fallback->pinReferenceCount();
            slice->setSource(fallback);
        }
    }
    if (info->widget) {
        info->widget->hide();
        delete info->widget;
    }
    // This may drop the last reference, so it waits until the slices and the panel have stopped
    // using the source.
    if (source)
        source->release();
    delete info;
}

// Takes the deck out of the registry and the key list before dropEntry frees it, then renumbers
// the remaining decks. Null, or an entry other than the one registered under its key, is ignored.
// After a successful call mitem no longer exists.
void MediaManagerForm::deleteDeck(ConsoleElementInfo *mitem)
{
    if (!mitem || m_registry.value(mitem->key) != mitem)
        return;
    m_registry.remove(mitem->key);
    m_deckKeys.removeAll(mitem->key);
    dropEntry(mitem);
    buildOperatedItems();
    updateNumbersOfDecks();
    startRelayout();
    emit changedDecksOrder();
    emit deckListChanged();
}

void MediaManagerForm::deleteMixer(ConsoleElementInfo *mitem)
{
    if (!mitem || m_registry.value(mitem->key) != mitem)
        return;
    m_registry.remove(mitem->key);
    m_mixerKeys.removeAll(mitem->key);
    dropEntry(mitem);
    buildOperatedItems();
    m_mixersArea->setVisible(!m_mixerKeys.isEmpty());
    startRelayout();
    emit changedMixerOrder();
    emit mixerListChanged();
}

// Empties playlists first and takes the panels down in a pass that finds no filled deck. With
// syncMode that is all one call. Otherwise each pass clears one filled deck and a timer runs the
// method again: with two filled decks, passes one and two clear them and pass three removes the
// panels. clearConsoleComplete can therefore arrive after the first call has returned.
void MediaManagerForm::clearConsole(bool syncMode)
{
    kMsg() << "Clear the decks console in sync mode:" << (syncMode ? 1 : 0);
    const QStringList decks = m_deckKeys;
    for (const QString &key : decks) {
        ConsoleElementInfo *info = m_registry.value(key);
        DeckSource *deck = deckOf(info);
        if (!deck || deck->count() == 0)
            continue;
        deck->clearPlaylist();
        if (!syncMode) {
            // Passing this as context cancels the pending step if the form is destroyed. The next
            // pass scans m_deckKeys from the start, so decks added or removed in between are taken
            // into account.
            QTimer::singleShot(kClearStepMs, this, [this] { clearConsole(false); });
            return;
        }
    }
    const QStringList deckCopy = m_deckKeys;
    const QStringList mixerCopy = m_mixerKeys;
    // The lists are emptied before the panels go, so a refreshSlices set off during the teardown
    // finds no key of a panel being deleted.
    m_deckKeys.clear();
    m_mixerKeys.clear();
    // Mixers are dropped before decks, since a mixer can hold decks as its live and next source.
    for (const QStringList *keys : {&mixerCopy, &deckCopy})
        for (const QString &key : *keys)
            if (ConsoleElementInfo *info = m_registry.take(key))
                dropEntry(info);
    qDeleteAll(m_registry);
    m_registry.clear();
    m_mixersArea->hide();
    startRelayout();
    buildOperatedItems();
    emit deckListChanged();
    emit mixerListChanged();
    emit clearConsoleComplete();
}

// Brings the console in line with the factory's sources. Decks and mixers without a panel are
// adopted together with the slices that show them; other sources that belong to no group are
// wrapped in new decks unless they are standalone. Registered decks and mixers are skipped, so
// repeated calls add no second panel.
void MediaManagerForm::fetchSources()
{
    kMsg() << "MediaManagerForm::fetchSources()";
    SourcesFactory *factory = m_context->sourcesFactory();
    Project *project = m_context->project();
    if (!factory || !project)
        return;
    const QList<AreaSource *> sources = factory->sources();
    QList<Area *> slices;
    for (MapPrimitive *p : project->areas(false))
        slices << static_cast<Area *>(p);
    const auto boundTo = [&slices](const AreaSource *s) {
        QList<Area *> out;
        for (Area *a : slices)
            if (a->source() == s)
                out << a;
        return out;
    };
    setUpdatesEnabled(false);
    // Loose sources are only collected in the loop below, so existing decks get their places, and
    // their share of kMaxDecks, before new ones are made. The map sorts by id, which also sets the
    // order of the new decks.
    QMap<QString, AreaSource *> loose;
    AreaSource *fallback = factory->existingDefaultSource();
    for (AreaSource *s : sources) {
        if (s->isGhost() || s == fallback)
            continue;
        const int type = s->sourceType();
        if (type == AreaSource::TypeDeck) {
            if (!m_registry.contains(s->id()) && m_deckKeys.size() < kMaxDecks)
                addDeckPanel(s, boundTo(s));
        } else if (type == AreaSource::TypeMixer) {
            if (!m_registry.contains(s->id()) && m_mixerKeys.size() < kMaxMixers)
                addMixerPanel(s, boundTo(s));
        } else if (!s->ownerGroup()) {
            loose.insert(s->id(), s);
        }
    }
    for (AreaSource *s : qAsConst(loose)) {
        if (s->isStandalone())
            continue;
        // Must be read before createDeck, which points these slices at the new deck and thereby
        // away from s.
        const QList<Area *> bound = boundTo(s);
        // The slices' references carry the source until the deck holds it.
        s->addReference();
        auto *deck = static_cast<DeckSource *>(createDeck(bound));
        // At the deck limit createDeck gives null. The source then joins the first deck, and its
        // slices stay bound to it directly.
        if (!deck)
            deck = deckAt(0);
        if (deck)
            deck->addSource(s);
        // The deck holds its own reference now.
        s->release();
    }
    setUpdatesEnabled(true);
    startRelayout();
    emit changedMixerOrder();
    emit changedDecksOrder();
    update();
}

// Looks the source up by key on each call instead of using info->source, so a deck the factory no
// longer finds gives null. A null entry and a mixer entry give null too.
DeckSource *MediaManagerForm::deckOf(const ConsoleElementInfo *info) const
{
    if (!info || info->kind != ConsoleElementInfo::Deck)
        return nullptr;
    SourcesFactory *f = m_context->sourcesFactory();
    AreaSource *s = f ? f->source(info->key) : nullptr;
    return s && s->sourceType() == AreaSource::TypeDeck ? static_cast<DeckSource *>(s) : nullptr;
}

MixerSource *MediaManagerForm::mixerOf(const ConsoleElementInfo *info) const
{
    if (!info || info->kind != ConsoleElementInfo::Mixer)
        return nullptr;
    SourcesFactory *f = m_context->sourcesFactory();
    AreaSource *s = f ? f->source(info->key) : nullptr;
    return s && s->sourceType() == AreaSource::TypeMixer ? static_cast<MixerSource *>(s) : nullptr;
}

DeckSource *MediaManagerForm::deckAt(int position) const
{
    if (position < 0 || position >= m_deckKeys.size())
        return nullptr;
    return deckOf(m_registry.value(m_deckKeys.at(position)));
}

// Moves a panel in both the key list and the layout, which must keep the same order. The position
// applies after the panel's removal: with keys A, B, C, moving A to 2 leaves B, C and inserts at
// 2, giving B, C, A. Larger values are clamped to the end, negative ones to 0.
void MediaManagerForm::movePanel(QStringList &keys, QHBoxLayout *row, AreaSource *source, int position)
{
    ConsoleElementInfo *info = source ? m_registry.value(source->id()) : nullptr;
    if (!info)
        return;
    keys.removeAll(info->key);
    keys.insert(qBound(0, position, int(keys.size())), info->key);
    row->removeWidget(info->widget);
    // The key index doubles as the layout index because the panels fill the front of the row and
    // the stretch item stays last.
    row->insertWidget(keys.indexOf(info->key), info->widget, 1);
}

void MediaManagerForm::moveDeck(AreaSource *deck, int position)
{
    // Checked here as well as in movePanel, so that an unknown deck causes no changedDecksOrder
    // signal.
    if (!deck || !m_registry.contains(deck->id()))
        return;
    movePanel(m_deckKeys, m_decksRow, deck, position);
    updateNumbersOfDecks();
    emit changedDecksOrder();
}

void MediaManagerForm::moveMixer(AreaSource *mixer, int position)
{
    if (!mixer || !m_registry.contains(mixer->id()))
        return;
    movePanel(m_mixerKeys, m_mixersRow, mixer, position);
    emit changedMixerOrder();
}

// Numbers count from 0 along the console order. A key whose deck cannot be resolved still uses up
// its position, so decks after it do not move up. The result counts such keys as well.
int MediaManagerForm::updateNumbersOfDecks()
{
    for (int i = 0; i < m_deckKeys.size(); ++i)
        if (DeckSource *deck = deckOf(m_registry.value(m_deckKeys.at(i))))
            deck->setNumber(i);
    return m_deckKeys.size();
}

void MediaManagerForm::AddDeck()
{
    createDeck({});
}

void MediaManagerForm::AddMixer()
{
    createMixer({});
}

void MediaManagerForm::AddDeckAndAttach()
{
    // The selected slices switch to the new deck; at the deck limit createDeck returns before
    // touching them.
    createDeck(selectedSlices());
}

void MediaManagerForm::AddMixerAndAttach()
{
    createMixer(selectedSlices());
}

// ---- Persistence and loading

QStringList MediaManagerForm::readKeyList(const QByteArray &bytes)
{
    QStringList keys;
    if (bytes.isEmpty())
        return keys;
    QDataStream in(bytes);
    qint32 count = 0;
    in >> count;
    // The count comes from a file: the bytes end the list, not the count.
    for (qint32 i = 0; i < count && in.status() == QDataStream::Ok && !in.atEnd(); ++i) {
        QString key;
        in >> key;
        // A string cut off by the end of the data is dropped, while the complete keys before it
        // are kept.
        if (in.status() != QDataStream::Ok)
            break;
        keys << key;
    }
    return keys;
}

// Writes a qint32 count, then the keys in list order: two keys give the number 2 and two strings,
// and an empty list still writes its 0. readKeyList depends on this layout and on the 32-bit
// count.
QByteArray MediaManagerForm::writeKeyList(const QStringList &keys)
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out << qint32(keys.size());
    for (const QString &key : keys)
        out << key;
    return bytes;
}

// Runs when the project starts saving and puts both key lists into its current property group, so
// the saved data records which panels exist and in what sequence.
void MediaManagerForm::projectSaving()
{
    Project *project = m_context->project();
    if (!project)
        return;
    PropertyGroup *group = project->properties().current();
    group->datas.insert(QStringLiteral("DECKS_LIST"), writeKeyList(m_deckKeys));
    group->datas.insert(QStringLiteral("MIXERS_LIST"), writeKeyList(m_mixerKeys));
}

// Prunes first, then adopts. On an enabled network node that is not the master, panels missing
// from the project's stored lists are deleted: with decks a and b and a stored list of b alone, a
// goes, and an empty list removes every deck. Elsewhere nothing is pruned and fetchSources only
// adds.
void MediaManagerForm::projectLoaded()
{
    kMsg() << "MediaManagerForm project loaded";
    Project *project = m_context->project();
    if (!project)
        return;
    refreshPreferences();
    const NetworkNode *network = NetworkNode::existing();
    if (network && network->isEnabled() && !network->isMaster()) {
        ProjectProperties &properties = project->properties();
        const QStringList decks = readKeyList(properties.valueOf(QUuid(), QStringLiteral("DECKS_LIST")));
        const QStringList mixers = readKeyList(properties.valueOf(QUuid(), QStringLiteral("MIXERS_LIST")));
        // The loop walks a copy, because deleteDeck removes keys from m_deckKeys.
        for (const QString &key : QStringList(m_deckKeys))
            if (!decks.contains(key))
                deleteDeck(m_registry.value(key));
        for (const QString &key : QStringList(m_mixerKeys))
            if (!mixers.contains(key))
                deleteMixer(m_registry.value(key));
    }
    fetchSources();
}

// Has to be paired with loadFinished, which turns painting back on and shows the form again.
void MediaManagerForm::loadStarted()
{
    kMsg() << "MediaManagerForm::loadStarted";
    hide();
    setUpdatesEnabled(false);
}

void MediaManagerForm::loadFinished()
{
    kMsg() << "MediaManagerForm::loadFinished";
    setUpdatesEnabled(true);
    refreshPreferences();
    show();
    refreshAllMediaItems();
}

// ---- Panel notices

void MediaManagerForm::sourcePreviewChanged(AreaSource *group)
{
    // Panels are found by id, so a source without a panel of its own is ignored. The entry's kind
    // decides which class the widget is cast to.
    ConsoleElementInfo *info = group ? m_registry.value(group->id()) : nullptr;
    if (!info)
        return;
    if (info->kind == ConsoleElementInfo::Deck)
        static_cast<DeckSourceWidget *>(info->widget)->doChangedSources();
    else
        static_cast<MixerSourceWidget *>(info->widget)->refreshTitle();
}

void MediaManagerForm::sourcePreviewReady(AreaSource *source)
{
    // The registry knows only decks and mixers, so a clip's panel is found through the deck that
    // owns the clip; a source in no deck has nothing to refresh here.
    DeckSource *deck = source ? source->ownerDeck() : nullptr;
    ConsoleElementInfo *info = deck ? m_registry.value(deck->id()) : nullptr;
    if (info && info->kind == ConsoleElementInfo::Deck)
        static_cast<DeckSourceWidget *>(info->widget)->doChangedSourcePreview(source);
}

void MediaManagerForm::refreshGroup()
{
    // sender() is the deck whose list changed, so this slot only works when reached through a
    // signal. In a direct call from outside any slot it gives null and nothing happens.
    sourcePreviewChanged(qobject_cast<AreaSource *>(sender()));
}

void MediaManagerForm::refreshSlices()
{
    for (const QString &key : qAsConst(m_deckKeys))
        if (ConsoleElementInfo *info = m_registry.value(key))
            static_cast<DeckSourceWidget *>(info->widget)->doChangedAreas();
    for (const QString &key : qAsConst(m_mixerKeys))
        if (ConsoleElementInfo *info = m_registry.value(key))
            static_cast<MixerSourceWidget *>(info->widget)->refreshTitle();
}

void MediaManagerForm::refreshAllMediaItems()
{
    for (ConsoleElementInfo *info : qAsConst(m_registry)) {
        if (info->kind == ConsoleElementInfo::Deck) {
            auto *panel = static_cast<DeckSourceWidget *>(info->widget);
            panel->doChangedSources();
            panel->doChangedAreas();
        } else {
            static_cast<MixerSourceWidget *>(info->widget)->refreshTitle();
        }
    }
}

// ---- Layout

int MediaManagerForm::previewSizeForScreenHeight(int height)
{
    // Both bounds are exclusive, so 800 and 2000 give 1. A height of 1080 also gives 1 and 2160
    // gives 2; index 3 is never chosen here and comes only from a stored setting.
    if (height > 2000)
        return 2;
    return height < 800 ? 0 : 1;
}

int MediaManagerForm::defaultPreviewSizeIndex()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return previewSizeForScreenHeight(screen ? screen->availableGeometry().height() : 0);
}

int MediaManagerForm::previewHeight(int index)
{
    static const int heights[] = {120, 240, 360, 480};
    // An index outside 0 to 3 is replaced by the screen default, which is at most 2, so the array
    // access stays in range.
    if (index < 0 || index > 3)
        index = defaultPreviewSizeIndex();
    return heights[index];
}

int MediaManagerForm::storedPreviewIndex(const QString &key) const
{
    Project *project = m_context->project();
    // An absent key follows the screen, while a stored value is clamped: 7 becomes 3 and -1
    // becomes 0.
    if (!project || !project->properties().current()->values.contains(key))
        return defaultPreviewSizeIndex();
    const int index = project->properties().intValue(key, defaultPreviewSizeIndex());
    return qBound(0, index, 3);
}

// Fixes the mixer area's height from the stored preview size and returns the outer height, which
// relayoutPanels gives to the mixer panels and subtracts from the space for decks. A preview of
// 240 makes the contents 322 high and the area 326.
int MediaManagerForm::applyMixerPreviewSize()
{
    const int h = previewHeight(storedPreviewIndex(QStringLiteral("MIXER_PRIVIEW_SIZE")));
    m_mixersContents->setFixedHeight(h + 82);
    m_mixersArea->viewport()->setFixedHeight(h + 82);
    m_mixersArea->setFixedHeight(h + 86);
    m_mixersArea->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return h + 86;
}

void MediaManagerForm::relayoutPanels()
{
    const int m = m_mixerKeys.size();
    const int d = m_deckKeys.size();
    const int hm = applyMixerPreviewSize();
    const int h = previewHeight(storedPreviewIndex(QStringLiteral("DECK_PRIVIEW_SIZE")));
    // These widths fit a 16:9 and a 4:3 preview plus 68 pixels. For a height of 240, wide is 426 +
    // 68 = 494 and narrow is 320 + 68 = 388.
    const int wide = 16 * h / 9 + 68;
    const int narrow = 4 * h / 3 + 68;
    if (m > 0) {
        // Panels have one 8 pixel gap fewer than their number, hence the + 8. Two mixers in 1000
        // pixels leave 992, or 496 each, which lies between narrow 388 and the limit 2 * 494 + 8 =
        // 996, so they take 496.
        const int w = m_mixersArea->width() + 8 - 8 * m;
        const int width = w / m < narrow ? qMin(narrow, w) : qMin(2 * wide + 8, w / m);
        for (const QString &key : qAsConst(m_mixerKeys))
            if (ConsoleElementInfo *info = m_registry.value(key))
                info->widget->setFixedSize(qMax(1, width), hm);
    }
    if (d > 0) {
        const int w = m_decksArea->width() + 8 - 8 * d;
        // A share below narrow is not used: three decks in 1000 pixels leave 984, or 328 each, so
        // they take 388 and need 1164, which sets overflow. The first qMin keeps a panel from
        // growing wider than the space itself.
        const int width = w / d < narrow ? qMin(narrow, w) : qMin(wide, w / d);
        const bool overflow = d * width > w;
        // Overflow deducts more height, which leaves room for the horizontal scroll bar. A page of
        // 800 without mixers gives 768 with overflow and 786 otherwise; mixers with a preview of
        // 240 take another 328.
        const int height = m_pageDecks->height() - (overflow ? 32 : 14) - (m > 0 ? hm + 2 : 0);
        for (const QString &key : qAsConst(m_deckKeys))
            if (ConsoleElementInfo *info = m_registry.value(key)) {
                // With many decks in a narrow area w can fall to 0 or below, so the width is held
                // at 1 or more.
                info->widget->setFixedWidth(qMax(1, width));
                static_cast<DeckSourceWidget *>(info->widget)->setPlaylistHeight(height);
            }
    }
    m_mixersContents->updateGeometry();
    m_decksContents->updateGeometry();
    update();
}
