/*
 * Builds and runs the panel for one deck: header, preview, progress bar, transport and sync
 * buttons, and the playlist. Clicks and slider moves call into the DeckSource, and signals from
 * the deck and its clips come back, many of them queued, to refresh methods that bring the widgets
 * in line. Handlers ask deck() for the source again instead of keeping a pointer, and must cope
 * with null. doChangedSources rebuilds the playlist rows, while doPlaylistStatesChanged updates
 * the rows already there. Reordering takes two steps: itemMoved records the pair and starts a
 * timer, then moveSource does the move. A deck with a dynamic playlist counts as locked and
 * refuses drops.
 */
#include "console/consolepanels.h"

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "console/mediamanagerform.h"
#include "console/sliceselection.h"
#include "core/msglog.h"
#include "geometry/area.h"
#include "sources/syncdevicebase.h"
#include "core/networknode.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/deckheaderwidget.h"
#include "params/widgets/deckinfoscreen.h"
#include "sources/editor/previewrender.h"
#include "params/widgets/parametersview.h"
#include "params/widgets/playlistwidget.h"
#include "params/widgets/popupbuttonwidget.h"
#include "params/widgets/simpleprogress.h"
#include "params/widgets/timelinecontrolpopup.h"
#include "params/widgets/vslider.h"
#include "project/project.h"
#include "core/workcontext.h"
#include "sources/deckplaylistfile.h"
#include "sources/decksource.h"
#include "sources/decksync.h"
#include "sources/mixersource.h"
#include "sources/moviesourcebase.h"
#include "sources/movietimeline.h"
#include "sources/sourcesfactory.h"

#include <QDragEnterEvent>
#include <QFile>
#include <QSaveFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QMimeData>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

using kovra::IconStylizer;

namespace {

// droppedType searches these lists with a lower-cased suffix, so an extension added here in
// capitals would not be matched.
const char *const kImageFilter = "*.jpg *.png *.bmp *.jpeg *.gif *.tif *.tiff *.webp *.svg *.ico *.tga *.wbmp";
const char *const kAudioFilter = "*.wav *.mp3 *.ogg *.flac *.ape *.ac3 *.ra *.wma *.m4a";
// Preview row heights in pixels, picked by a stored index that must lie between 0 and 3; index 1,
// for example, gives 240.
constexpr int kPreviewHeights[] = {120, 240, 360, 480};

// A null clip gets type 0, which is not in the list, so callers may pass currentSource() without a
// check of their own.
bool isTimelineKind(const AreaSource *clip)
{
    const int t = clip ? clip->sourceType() : 0;
    return t == 4 || t == 13 || t == 15;
}

// Passing the owner to the layout's constructor installs it on that widget, so the caller has just
// to add children.
QHBoxLayout *hbox(QWidget *owner, int spacing = 2)
{
    auto *layout = new QHBoxLayout(owner);
    layout->setSpacing(spacing);
    layout->setContentsMargins(0, 0, 0, 0);
    return layout;
}

QPixmap rowIcon(const QString &name)
{
    return IconStylizer::icon(name, 0)->normalPixmap;
}

// Maps an end behaviour from 0 to 6 to its image path: 3 gives ":/img/images/playLoop.png". Other
// values give an empty string instead of reading past the table, so the table and the upper limit
// must change together.
QString endIcon(int behaviour)
{
    static const char *const names[] = {"playOnce", "playNext", "playPrev", "playLoop",
                                        "playRandom", "nextSkip", "nextFirst"};
    if (behaviour < 0 || behaviour > 6)
        return QString();
    return QStringLiteral(":/img/images/%1.png").arg(QLatin1String(names[behaviour]));
}

} // namespace

// A file's source type by its suffix: a text search in the filter lists, so
// a file without a suffix counts as an image.
static int droppedType(const QString &path, bool shift)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    // Images are tested first, then audio, and the rest is taken as video. "Song.MP3" becomes
    // "mp3", misses the image list, is found in the audio list and yields 15. "clip.mp4" is in
    // neither list and yields 4, or 13 when the flag is set.
    if (QString::fromLatin1(kImageFilter).contains(suffix))
        return 3;
    if (QString::fromLatin1(kAudioFilter).contains(suffix))
        return 15;
    return shift ? 13 : 4;
}

DeckSourceWidget::DeckSourceWidget(WorkContext *context, ConsoleElementInfo *info, QWidget *parent)
    : QWidget(parent), m_context(context), m_element(info)
{
    // One start gives one call of moveSource; a repeating timer would carry out the same move
    // again and again.
    m_moveTimer.setSingleShot(true);
    resize(240, 531);
    setAutoFillBackground(false);
    setAcceptDrops(true);
    connect(&m_moveTimer, &QTimer::timeout, this, &DeckSourceWidget::moveSource);
    // The deck may be null here. The panel is still built in full, with an empty title and without
    // the connections to the deck made further down.
    DeckSource *d = deck();

    auto *main = new QVBoxLayout(this);
    main->setSpacing(2);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSizeConstraint(QLayout::SetMaximumSize);

    // Header row.
    m_headerRow = new QWidget(this);
    m_headerRow->setFixedHeight(32);
    QHBoxLayout *head = hbox(m_headerRow);
    // Removing a deck takes two clicks: the x button opens a popup holding this button, and this
    // button's click emits the request. The panel does not delete the deck itself.
    auto *ok = new ButtonWidget(QStringLiteral("OK?"), nullptr);
    ok->setFixedSize(64, 32);
    connect(ok, &ButtonWidget::clicked, this, [this] { emit requestDeleteDeck(m_element); });
    auto *remove = new PopupButtonWidget(QString(), QList<QWidget *>{ok}, 1, m_headerRow,
                                         IconStylizer::icon(QStringLiteral(":/img/images/x.png"), 2));
    remove->setObjectName(QStringLiteral("remove"));
    remove->setFixedSize(32, 32);
    remove->setStatusTip(QStringLiteral("Remove the deck from the console."));
    m_number = new ButtonWidget(QString(), m_headerRow);
    m_number->setObjectName(QStringLiteral("number"));
    m_number->setFixedSize(32, 32);
    m_number->setStatusTip(QStringLiteral("The number of deck in control system. Click to open the deck menu."));
    m_header = new DeckHeaderWidget(d ? d->displayName() : QString(), m_headerRow);
    m_header->setFixedHeight(32);
    m_header->setMaximumWidth(1000);
    m_header->setStatusTip(QStringLiteral(
        "The title of the Deck. Can be edited. Double-Click to select all slices which use the Deck."));
    m_timeDisplay = new DeckInfoScreen(m_headerRow);
    m_timeDisplay->setFixedHeight(32);
    m_timeDisplay->setTime(QStringLiteral("88:88:88"));
    m_timeDisplay->setStatusTip(QStringLiteral("The timecode of the playlist. Click to switch a remaining time mode."));
    head->addWidget(remove);
    head->addWidget(m_number);
    head->addWidget(m_header, 10);
    head->addWidget(m_timeDisplay);
    main->addWidget(m_headerRow);

    // Preview row.
    m_previewRow = new QWidget(this);
    QHBoxLayout *previewBox = hbox(m_previewRow);
    m_preview = new PreviewRender(m_context, d, m_previewRow);
    m_preview->setStatusTip(QStringLiteral("The preview of the current clip. Click to show settings."));
    m_volumeSlider = new VSlider(m_previewRow, nullptr, QStringLiteral("Volume"));
    m_volumeSlider->setFixedWidth(32);
    m_volumeSlider->setStatusTip(QStringLiteral("Sound volume of the deck"));
    // The caption is chosen once, from the deck's level mode at construction: "Level" for a
    // non-zero mode, "Opacity" for zero or when there is no deck.
    m_levelSlider = new VSlider(m_previewRow, nullptr,
                                d && d->levelMode() != 0 ? QStringLiteral("Level") : QStringLiteral("Opacity"));
    m_levelSlider->setFixedWidth(32);
    m_levelSlider->setStatusTip(QStringLiteral("Opacity of the deck"));
    previewBox->addWidget(m_preview, 10);
    previewBox->addWidget(m_volumeSlider);
    previewBox->addWidget(m_levelSlider);
    main->addWidget(m_previewRow);

    m_progress = new SimpleProgress(this);
    m_progress->setFixedHeight(22);
    m_progress->setStatusTip(QStringLiteral(
        "The progress of the current clip. Left click to open the loop editor/timeline, right click to quick jump."));
    main->addWidget(m_progress);

    // Control block: row A (sync, solo, hide, mute) and row B (transport).
    m_controlBlock = new QWidget(this);
    m_controlGrid = new QGridLayout(m_controlBlock);
    m_controlGrid->setSpacing(2);
    m_controlGrid->setContentsMargins(0, 0, 0, 0);
    m_rowA = new QWidget(m_controlBlock);
    m_rowA->setFixedHeight(46);
    m_rowB = new QWidget(m_controlBlock);
    m_rowB->setFixedHeight(46);
    QHBoxLayout *rowA = hbox(m_rowA);
    QHBoxLayout *rowB = hbox(m_rowB);
    const QTransform small = QTransform::fromScale(0.6666, 0.6666);
    // The three icons stand for off, channel A and channel B. updateTimecode later replaces the A
    // and B icons to show whether this deck is the sync master.
    m_sync = new ButtonWidget(QString(), m_rowA, IconStylizer::icon(QStringLiteral(":/img/images/ABsyncOff.png"), 1, small),
                              IconStylizer::icon(QStringLiteral(":/img/images/ABsyncOnA.png"), 4, small),
                              IconStylizer::icon(QStringLiteral(":/img/images/ABsyncOnB.png"), 4, small));
    m_sync->setObjectName(QStringLiteral("sync"));
    m_sync->checkable = true;
    m_sync->triState = true;
    m_sync->setAltStyle(true);
    m_sync->setStatusTip(QStringLiteral("The synchronization channel."));
    m_sync->setMinimumWidth(46);
    m_sync->setFixedHeight(46);
    rowA->addWidget(m_sync);
    m_solo = addButton(QStringLiteral("solo"), QStringLiteral(":/img/images/solo.png"), 6,
                       QStringLiteral("The mode for visibility of the current Deck only"));
    m_hide = addButton(QStringLiteral("hide"), QStringLiteral(":/img/images/hide.png"), 6,
                       QStringLiteral("Hide all elements of the current Deck"));
    m_mute = addButton(QStringLiteral("mute"), QStringLiteral(":/img/images/mute.png"), 6,
                       QStringLiteral("The Deck sound mute"));
    // addButton makes the panel itself the parent, so the buttons are handed to the row widget
    // that lays them out.
    for (ButtonWidget *b : {m_solo, m_hide, m_mute}) {
        b->checkable = true;
        b->setParent(m_rowA);
        rowA->addWidget(b);
    }
    m_previous = addButton(QStringLiteral("previous"), QStringLiteral(":/img/images/tobegin.png"), 6,
                           QStringLiteral("Go to the previous item of the playlist"));
    m_toStart = addButton(QStringLiteral("toStart"), QStringLiteral(":/img/images/toStart.png"), 6,
                          QStringLiteral("Back to the beginning of the current item"));
    m_play = addButton(QStringLiteral("play"), QStringLiteral(":/img/images/play.png"), 6,
                       QStringLiteral("Start / pause of the current item."));
    m_next = addButton(QStringLiteral("next"), QStringLiteral(":/img/images/toEnd.png"), 6,
                       QStringLiteral("Go to the next item of the deck"));
    // These four must be children of m_rowB, because resizeEvent moves that widget as a whole
    // between two grid cells.
    for (ButtonWidget *b : {m_previous, m_toStart, m_play, m_next}) {
        b->setParent(m_rowB);
        rowB->addWidget(b);
    }
    m_controlGrid->addWidget(m_rowA, 0, 1);
    m_controlGrid->addWidget(m_rowB, 1, 1);
    // The panel starts stacked, with row B under row A. This height must agree with the grid cells
    // above, since resizeEvent reads it to tell which arrangement is in force.
    m_controlBlock->setFixedHeight(kStackedBlock);
    main->addWidget(m_controlBlock);

    // Playlist.
    m_scroll = new QScrollArea(this);
    m_scroll->setMinimumHeight(100);
    m_scroll->setMaximumHeight(2000);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setLineWidth(0);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_scroll->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_scroll->setStatusTip(
        QStringLiteral("This is playlist of the media. Push the button bottom left to add media."));
    // Created without a parent because QScrollArea::setWidget takes ownership of it below.
    auto *scrollContents = new QWidget;
    auto *scrollBox = new QVBoxLayout(scrollContents);
    scrollBox->setSpacing(0);
    scrollBox->setContentsMargins(0, 0, 0, 0);
    m_playlist = new PlaylistWidget(scrollContents);
    // The lock is tested when the playlist asks, not when the panel is built, so setting or
    // resetting a dynamic playlist takes effect on the next drag.
    m_playlist->acceptExternalDrop = [this](const QMimeData *data) {
        return !isLocked() && AreaSource::isMediaDrop(data);
    };
    connect(m_playlist, &PlaylistWidget::dropedNewMedia, this,
            QOverload<const QStringList &, bool, const QString &, bool>::of(&DeckSourceWidget::dropMedia));
    connect(m_playlist, &PlaylistWidget::itemMoved, this, &DeckSourceWidget::itemMoved);
    connect(m_playlist, &PlaylistWidget::selectionChanged, this, &DeckSourceWidget::selectionChanged);
    scrollBox->addWidget(m_playlist);
    m_scroll->setWidget(scrollContents);
    main->addWidget(m_scroll);

    // Bottom row.
    m_bottomRow = new QWidget(this);
    m_bottomRow->setFixedHeight(46);
    QHBoxLayout *bottom = hbox(m_bottomRow);
    m_add = addButton(QStringLiteral("add"), QStringLiteral(":/img/images/addMedia.png"), 6,
                      QStringLiteral("Add a media to the Deck"));
    m_delete = addButton(QStringLiteral("delete"), QStringLiteral(":/img/images/delMedia.png"), 2,
                         QStringLiteral("Delete the selected items from the Deck"));
    m_clear = new ButtonWidget(QStringLiteral("Clear playlist"), nullptr);
    m_clear->setObjectName(QStringLiteral("clear"));
    m_load = new ButtonWidget(QStringLiteral("Load playlist"), nullptr);
    m_load->setObjectName(QStringLiteral("load"));
    m_load->setMinimumWidth(150);
    m_save = new ButtonWidget(QStringLiteral("Save playlist"), nullptr);
    m_save->setObjectName(QStringLiteral("save"));
    m_save->setMinimumWidth(150);
    auto *setDynamic = new ButtonWidget(QStringLiteral("Set dynamic playlist"), nullptr);
    setDynamic->setObjectName(QStringLiteral("setDynamic"));
    setDynamic->setMinimumWidth(210);
    auto *resetDynamic = new ButtonWidget(QStringLiteral("Reset dynamic playlist"), nullptr);
    resetDynamic->setObjectName(QStringLiteral("resetDynamic"));
    resetDynamic->setMinimumWidth(210);
    auto *listMenu = new PopupButtonWidget(QString(), {m_clear, m_load, m_save, setDynamic, resetDynamic}, 1, m_bottomRow,
                                           IconStylizer::icon(QStringLiteral(":/img/images/playlistmenu.png"), 6));
    listMenu->setObjectName(QStringLiteral("playlistMenu"));
    listMenu->setStatusTip(QStringLiteral("The playlist menu"));
    listMenu->setMinimumWidth(46);
    listMenu->setFixedHeight(46);
    for (ButtonWidget *b : {m_add, m_delete})
        b->setParent(m_bottomRow);
    bottom->addWidget(m_add);
    bottom->addWidget(m_delete);
    bottom->addWidget(listMenu);
    main->addWidget(m_bottomRow);

    // Menus and the time-line popup.
    m_deckMenu = new QMenu(this);
    // The menu entries look the deck up when they are triggered, as the source may have changed or
    // gone since the menu was made.
    m_deckMenu->addAction(QStringLiteral("Attach to slices"), this, [this] {
        if (DeckSource *dk = deck())
            m_context->assignSourceToSelectedAreas(dk);
    });
    m_deckMenu->addAction(QStringLiteral("Select slices"), this, &DeckSourceWidget::selectSlices);
    // Which slaves get this deck with the project; offered while the network runs.
    const kovra::NetworkNode *network = kovra::NetworkNode::existing();
    QAction *bind = m_deckMenu->addAction(QStringLiteral("Bind in network..."), this, [this] {
        if (DeckSource *dk = deck())
            m_context->selectNetworkBindForSource(dk->id());
    });
    // existing() may give null when there is no network node, and the entry is then disabled.
    bind->setEnabled(network && network->isEnabled());
    m_deckMenu->addSeparator();
    // Zero-based place of this deck in the console's order, worked out anew at each call because
    // decks can be moved while the panel lives.
    const auto position = [this] { return m_element->console->deckKeys().indexOf(m_element->key); };
    // The target is a function of the current position, evaluated when the entry is clicked. A
    // plain number stored now would be out of date after the first move.
    const auto mover = [this, position](const QString &text, std::function<int(int)> target) {
        m_deckMenu->addAction(text, this, [this, position, target] {
            if (DeckSource *dk = deck())
                m_element->console->moveDeck(dk, target(position()));
        });
    };
    // Targets are passed on without clamping: the first deck asks for -1 here, and "Move to end"
    // passes the number of decks, one past the last index.
    mover(QStringLiteral("Move to previous"), [](int i) { return i - 1; });
    mover(QStringLiteral("Move to next"), [](int i) { return i + 1; });
    mover(QStringLiteral("Move to beginning"), [](int) { return 0; });
    mover(QStringLiteral("Move to end"), [this](int) { return m_element->console->deckKeys().size(); });
    connect(m_number, &ButtonWidget::clicked, this, [this] {
        m_deckMenu->popup(m_number->mapToGlobal(m_number->rect().bottomLeft() + QPoint(0, 2)));
    });
    // The menu hands back the new source, which is tested for null before it joins the deck; the
    // project is then sent to the network.
    m_addMenu = MediaManagerForm::buildAddClipMenu(this, m_context, [] {}, [this](AreaSource *s) {
        if (DeckSource *dk = deck(); dk && s) {
            dk->addSource(s);
            m_context->updateProjectInNetwork();
        }
    });
    connect(m_add, &ButtonWidget::clicked, this, [this] {
        m_addMenu->popup(m_add->mapToGlobal(m_add->rect().bottomLeft() + QPoint(0, 2)));
    });
    // The add button must be released by hand when its menu closes, with or without a choice. The
    // toggled signal is emitted as well, so listeners hear of the release.
    connect(m_addMenu, &QMenu::aboutToHide, this, [this] {
        m_add->setPushed(false);
        emit m_add->toggled(false);
    });
    m_timeLinePopup = new TimeLineControlPopup(this);

    // Controls.
    connect(m_sync, &ButtonWidget::toggledTri, this, [this](int state) {
        if (DeckSource *dk = deck())
            dk->setSyncChannel(state);
    });
    // Solo and hide change what the slices show, so their meshes are invalidated; the mute handler
    // below concerns sound alone and leaves them as they are.
    connect(m_solo, &ButtonWidget::toggled, this, [this](bool on) {
        if (DeckSource *dk = deck()) {
            dk->setSolo(on);
            invalidateDeckSlices();
        }
    });
    connect(m_hide, &ButtonWidget::toggled, this, [this](bool on) {
        if (DeckSource *dk = deck()) {
            dk->setVideoMuted(on);
            invalidateDeckSlices();
        }
    });
    connect(m_mute, &ButtonWidget::toggled, this, [this](bool on) {
        if (DeckSource *dk = deck())
            dk->setAudioMuted(on);
    });
    // Shared by the previous and next buttons, which differ in the DeckSource method passed in.
    // The panel is refreshed at once instead of waiting for the deck's queued signals.
    const auto step = [this](void (DeckSource::*play)()) {
        if (DeckSource *dk = deck()) {
            (dk->*play)();
            updateButtonsState();
            doPlaylistStatesChanged();
            invalidateDeckSlices();
        }
    };
    connect(m_previous, &ButtonWidget::clicked, this, [step] { step(&DeckSource::playPrevious); });
    connect(m_next, &ButtonWidget::clicked, this, [step] { step(&DeckSource::playNext); });
    connect(m_toStart, &ButtonWidget::clicked, this, [this] {
        DeckSource *dk = deck();
        // isTimelineKind also filters out a null clip, so currentSource() can be used directly
        // inside the block.
        if (dk && isTimelineKind(dk->currentSource())) {
            dk->currentSource()->toStart(ActionReason::User);
            invalidateDeckSlices();
        }
    });
    connect(m_play, &ButtonWidget::clicked, this, [this] {
        if (DeckSource *dk = deck()) {
            if (dk->isPlaying())
                dk->stop(ActionReason::User);
            else
                dk->start(ActionReason::User);
            updateButtonsState();
            invalidateDeckSlices();
        }
    });
    connect(m_delete, &ButtonWidget::clicked, this, &DeckSourceWidget::removeMedia);
    connect(m_clear, &ButtonWidget::clicked, this, &DeckSourceWidget::clearPlaylist);
    connect(m_save, &ButtonWidget::clicked, this, &DeckSourceWidget::savePlaylist);
    connect(m_load, &ButtonWidget::clicked, this, &DeckSourceWidget::loadPlaylist);
    connect(setDynamic, &ButtonWidget::clicked, this, &DeckSourceWidget::loadDynamicPlaylist);
    connect(resetDynamic, &ButtonWidget::clicked, this, [this] {
        if (DeckSource *dk = deck()) {
            dk->setDynamicPlaylist(QString());
            doChangedSources();
        }
    });
    connect(m_volumeSlider, &VSlider::value_change, this, &DeckSourceWidget::volumeChangingSlot, Qt::UniqueConnection);
    connect(m_levelSlider, &VSlider::value_change, this, &DeckSourceWidget::opacityChangingSlot, Qt::UniqueConnection);
    connect(m_progress, &SimpleProgress::clicked, this, &DeckSourceWidget::showTimeline);
    connect(m_progress, &SimpleProgress::rightClicked, this, &DeckSourceWidget::quickSeek);

    // These are queued, so the refresh runs after the deck has finished the change that raised the
    // signal, not in the middle of it.
    if (d) {
        connect(d, &DeckSource::currentIndexChanged, this, &DeckSourceWidget::doRefreshCurrentItem, Qt::QueuedConnection);
        connect(d, &AreaSource::volumeChanged, this, &DeckSourceWidget::deckVolumeChanged, Qt::QueuedConnection);
        connect(d, &AreaSource::stateChanged, this, &DeckSourceWidget::updateButtonsState, Qt::QueuedConnection);
    }
    // A change in the mixers can alter this deck's A or B role, which updateButtonsState turns
    // into the header state and the row colour.
    connect(m_element->console, &MediaManagerForm::mixerListChanged, this, &DeckSourceWidget::updateButtonsState);
    // Moving one deck can shift the numbers of others, so the label is recomputed on the console's
    // order signal and not just after a move made from this menu.
    connect(m_element->console, &MediaManagerForm::changedDecksOrder, this,
            [this, position] { m_number->setText(QString::number(position() + 1)); });
    // The console is told as well, so that lists showing deck names can follow the new title.
    connect(m_header, &DeckHeaderWidget::textChanged, this, [this] {
        if (DeckSource *dk = deck()) {
            dk->setName(m_header->title());
            emit m_element->console->deckListChanged();
        }
    });
    connect(m_header, &DeckHeaderWidget::mouseDoubleClick, this, &DeckSourceWidget::selectSlices);

    // Positions count from 0 but the label counts from 1, so the first deck shows "1".
    m_number->setText(QString::number(position() + 1));
    if (d) {
        // The channel number is split into two bits. Channel 1 sets pushed alone, channel 2 sets
        // secondState alone, and channel 0 clears both.
        const int channel = d->syncChannel();
        m_sync->pushed = channel & 1;
        m_sync->secondState = channel & 2;
    }
    setPreviewHeight(kPreviewHeights[m_element->console->storedPreviewIndex(QStringLiteral("DECK_PRIVIEW_SIZE"))]);
    // The first fill comes last because it uses the widgets, menus and popup created above.
    doChangedSources();
    // doChangedSources returns early for an empty playlist or while sources are loading, before
    // its own refresh at the end. These calls give the panel its first state in those cases too.
    if (deck()) {
        deckVolumeChanged();
        doPlaylistStatesChanged();
        doRefreshCurrentItem();
    }
}

DeckSourceWidget::~DeckSourceWidget()
{
    // Cuts the connections from this panel's own signals, so listeners hear nothing more during
    // destruction. Stopping the timer then drops a move that is still waiting.
    disconnect();
    m_moveTimer.stop();
}

// The name becomes the object name, which is what button() searches for, so renaming one here also
// changes the lookup key.
ButtonWidget *DeckSourceWidget::addButton(const QString &name, const QString &icon, int colorSet, const QString &tip)
{
    auto *b = new ButtonWidget(QString(), this, IconStylizer::icon(icon, colorSet));
    b->setObjectName(name);
    b->setMinimumWidth(46);
    b->setFixedHeight(46);
    b->setStatusTip(tip);
    return b;
}

ButtonWidget *DeckSourceWidget::button(const QString &name) const
{
    // The playlist menu's buttons live in its popup, outside the panel's children.
    for (ButtonWidget *b : {m_clear, m_save, m_load})
        if (b->objectName() == name)
            return b;
    return findChild<ButtonWidget *>(name);
}

// Resolves the element's source and gives it back as a deck, or null if it cannot be resolved or
// is of another type. The static_cast relies on the type test just before it, so the two must stay
// together.
DeckSource *DeckSourceWidget::deck() const
{
    if (!m_element->resolveSource() || m_element->source->sourceType() != AreaSource::TypeDeck)
        return nullptr;
    return static_cast<DeckSource *>(m_element->source);
}

// A deck counts as locked as soon as it has a dynamic playlist. With no deck the answer is false,
// so callers that go on to use the deck still need their own null check.
bool DeckSourceWidget::isLocked() const
{
    DeckSource *d = deck();
    return d && !d->dynamicPlaylist().isEmpty();
}

// Marks the meshes of the slices using this deck as out of date. Called after changes to what the
// deck shows, such as solo, hide, a step in the playlist or a new current clip.
void DeckSourceWidget::invalidateDeckSlices()
{
    if (DeckSource *d = deck())
        for (Area *slice : d->slices())
            slice->invalidateMesh();
}

void DeckSourceWidget::refreshAll()
{
    if (!deck())
        return;
    deckVolumeChanged();
    doPlaylistStatesChanged();
    doRefreshCurrentItem();
}

// Sets the level from outside the panel. Moving the slider emits value_change, which runs
// opacityChangingSlot; the deck is then set directly as well, so it gets the level even when the
// slider was skipped.
void DeckSourceWidget::setLevel(double level)
{
    // The emitting test keeps the slider from being moved while it is reporting a change of its
    // own, and the comparison avoids a signal when nothing differs. The value is compared as float
    // because that is what the slider holds.
    if (!m_levelSlider->emitting && m_levelSlider->currentValue() != float(level)) {
        m_levelSlider->setValue(float(level));
        emit m_levelSlider->value_change(m_levelSlider);
    }
    if (DeckSource *d = deck())
        d->setFader(float(level));
    m_context->updateCanvas();
}

int DeckSourceWidget::controlBlockHeight() const
{
    // setFixedHeight sets the minimum height too, so this gives the requested height even before a
    // layout pass has resized the widget.
    return m_controlBlock->minimumHeight();
}

// Gives the playlist what is left of the panel's height once the fixed rows are taken off. The
// block height is chosen from the width instead of being read from the widget.
void DeckSourceWidget::setPlaylistHeight(int height)
{
    const int block = width() <= kNarrowWidth ? kStackedBlock : kSideBySideBlock;
    // The 10 equals the five 2-pixel gaps between the six rows of the main layout. With a
    // 240-pixel preview the parts besides the block take 32 + 22 + 240 + 46 + 10 = 350, so a
    // height of 800 leaves 450 minus the block.
    const int rest = height - (block + m_headerRow->height() + m_progress->height() + m_previewRow->minimumHeight()
                               + m_bottomRow->height() + 10);
    // With no room left the playlist keeps its former height; a zero or negative fixed height is
    // not passed on.
    if (rest <= 0)
        return;
    m_scroll->setFixedHeight(rest);
}

void DeckSourceWidget::setPreviewHeight(int pixels)
{
    m_previewRow->setFixedHeight(pixels);
}

int DeckSourceWidget::previewPixels() const
{
    // As with the control block, the minimum is the height last set by setPreviewHeight, whether
    // or not the layout has run.
    return m_previewRow->minimumHeight();
}

// Switches the two button rows between stacked and side by side by moving row B from cell (1, 1)
// to (0, 2) or back. Row A stays where it is.
void DeckSourceWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The present arrangement is read from the block's fixed height, so no separate flag has to be
    // kept in step. Both branches below must therefore set that height along with the cell.
    const bool stacked = m_controlGrid->indexOf(m_rowB) >= 0 && m_controlBlock->minimumHeight() == kStackedBlock;
    // At exactly kNarrowWidth neither branch applies and the arrangement stays as it was.
    if (width() > kNarrowWidth && stacked) {
        m_controlGrid->removeWidget(m_rowB);
        m_controlGrid->addWidget(m_rowB, 0, 2);
        m_controlBlock->setFixedHeight(kSideBySideBlock);
    } else if (width() < kNarrowWidth && !stacked) {
        // Row B is taken out before it is added again, so that the grid does not hold two entries
        // for it.
        m_controlGrid->removeWidget(m_rowB);
        m_controlGrid->addWidget(m_rowB, 1, 1);
        m_controlBlock->setFixedHeight(kStackedBlock);
    }
}

// Tells whether the time should blink because the end is near. Both values are in milliseconds,
// and a duration of 15 seconds or less never blinks.
bool DeckSourceWidget::blinks(qint64 duration, qint64 remaining)
{
    // The warning covers the last twentieth, held between 6 and 12 seconds. A 60 s clip gives
    // 3000, raised to 6000; 200 s gives 10000; 300 s gives 15000, cut to 12000.
    const qint64 threshold = std::max<qint64>(std::min<qint64>(duration / 20, 12000), 6000);
    return duration > 15000 && remaining < threshold;
}

QString DeckSourceWidget::rowCaption(const AreaSource *clip)
{
    return clip->caption().isEmpty() ? clip->displayName() : clip->caption();
}

// Copies the running times into the header, preview and progress bar. Deck totals go to the
// header, while the preview and the bar show the current clip.
void DeckSourceWidget::updateTimecode()
{
    DeckSource *d = deck();
    if (!d)
        return;
    const qint64 total = d->playDuration();
    // A position below zero is shown as zero, so the remaining time never exceeds the total.
    const qint64 position = std::max<qint64>(0, d->position());
    m_timeDisplay->setTime(AreaSource::msecToTimeText(position));
    m_timeDisplay->setCaption(AreaSource::msecToTimeText(total - position));
    m_timeDisplay->setBlinking(blinks(total, total - position));
    m_preview->setLabelText(d->infoText());
    AreaSource *clip = d->currentSource();
    if (clip && clip->mediaDuration() > 0) {
        const qint64 duration = clip->playDuration();
        const qint64 at = clip->playPosition();
        // The bar takes a percentage: 30000 ms of 120000 ms gives 25. The test for a positive
        // duration avoids a division by zero.
        m_progress->value = duration > 0 ? double(at) * 100 / duration : 0;
        const qint64 remaining = std::max<qint64>(0, duration - at);
        // Before the clip's start, where its position is negative, both preview lines stay blank.
        m_preview->setInfoFirstLine(at < 0 ? QString() : AreaSource::msecToTimeText(at));
        m_preview->setInfoSecondLine(at < 0 ? QString() : AreaSource::msecToTimeText(remaining));
        // The preview blinks while the clip is playing and near its end; a paused clip close to
        // the end stays steady.
        m_preview->setInfoBlinking(clip->isPlaying() && blinks(duration, remaining));
        const SyncDeviceBase *device = d->syncDevice();
        const int channel = device ? device->channel() : 0;
        // The device may be null, which leaves the channel at 0 and master false. A device that is
        // master but has no channel does not count either.
        const bool master = device && device->isMaster() && channel > 0;
        const QTransform small = QTransform::fromScale(0.6666, 0.6666);
        // The colour changes for the channel this deck leads: a master on channel 2 gets colour
        // set 3 on the B icon, while the A icon keeps set 4.
        m_sync->checkedIcon = IconStylizer::icon(QStringLiteral(":/img/images/ABsyncOnA.png"),
                                                 master && channel == 1 ? 3 : 4, small);
        m_sync->thirdIcon = IconStylizer::icon(QStringLiteral(":/img/images/ABsyncOnB.png"),
                                               master && channel == 2 ? 3 : 4, small);
    } else {
        // Without a clip of known length the header times are blanked, overriding the values set
        // from the deck's totals above.
        m_progress->value = 0;
        m_timeDisplay->setBlinking(false);
        m_timeDisplay->setTime(QString());
        m_timeDisplay->setCaption(QString());
    }
    m_progress->update();
    m_sync->update();
}

// Brings the sliders and toggles in line with the deck. A control is touched just when it differs,
// so a change that began in the panel finds equal values on its way back and does not go round
// again.
void DeckSourceWidget::deckVolumeChanged()
{
    DeckSource *d = deck();
    if (!d)
        return;
    // value_change is emitted by hand after setValue so the connected slot runs as it does for a
    // user's move. The emitting test leaves a slider alone while it is sending its own change.
    if (!m_levelSlider->emitting && m_levelSlider->currentValue() != d->deckFaderValue()) {
        m_levelSlider->setValue(d->deckFaderValue());
        emit m_levelSlider->value_change(m_levelSlider);
    }
    if (!m_volumeSlider->emitting && m_volumeSlider->currentValue() != d->volume()) {
        m_volumeSlider->setValue(d->volume());
        emit m_volumeSlider->value_change(m_volumeSlider);
    }
    // The buttons are flipped instead of set, which is right just because the comparison has shown
    // that the two states differ.
    if (m_solo->isPushed() != d->isSolo())
        m_solo->toggle();
    if (m_hide->isPushed() != d->isHidden())
        m_hide->toggle();
    if (m_mute->isPushed() != d->isAudioMuted())
        m_mute->toggle();
}

void DeckSourceWidget::volumeChangingSlot()
{
    if (DeckSource *d = deck())
        d->setVolume(m_volumeSlider->currentValue());
}

// The canvas is refreshed after the fader change because the level affects the picture; the volume
// slot above has no need of that.
void DeckSourceWidget::opacityChangingSlot()
{
    if (DeckSource *d = deck())
        d->setFader(m_levelSlider->currentValue());
    m_context->updateCanvas();
}

void DeckSourceWidget::showTimeline()
{
    if (m_timeLinePopup->isVisible())
        m_timeLinePopup->hide();
    else
        m_timeLinePopup->popupAt(m_progress, true);
}

// Seeks in the movie that doRefreshCurrentItem last attached to the popup. If none is attached the
// cast gives null and the click does nothing.
void DeckSourceWidget::quickSeek(float percent)
{
    if (auto *movie = qobject_cast<MovieTimeline *>(m_timeLinePopup->attachedMovie()))
        if (BaseMovieSource *source = movie->source())
            source->seekPercent(percent);
}

// Refreshes the play icon, the mixer role, the subtitle and which buttons are enabled, then ends
// with updateTimecode. It serves as the slot for deck state and mixer list changes.
void DeckSourceWidget::updateButtonsState()
{
    DeckSource *d = deck();
    if (!d)
        return;
    m_play->normalIcon = IconStylizer::icon(d->isPlaying() ? QStringLiteral(":/img/images/pause.png")
                                                           : QStringLiteral(":/img/images/play.png"), 6);
    m_play->update();
    bool onAir = false;
    const QList<MixerSource *> mixers = m_context->sourcesFactory()->groupsUsing(d, &onAir);
    QStringList names;
    int role = 0;
    for (MixerSource *m : mixers) {
        names << m->displayName();
        // Role 1 means deck A of a mixer and 2 means deck B. Once A has been found it is kept;
        // until then the mixer examined last decides.
        if (role != 1)
            role = m->deckA() == d ? 1 : m->deckB() == d ? 2 : 0;
    }
    m_header->setState(role);
    m_playlist->setItemColor(role == 1 ? QColor(100, 20, 10) : role == 2 ? QColor(10, 100, 20) : kovra::theme::Selected);
    const int slices = d->slices().size();
    QString info;
    // Joins the mixer names and the slice count: a mixer called "Mix" and three slices give "[Mix,
    // 3 slices]", and slices alone give "[3 slices]". With neither, the subtitle is empty and has
    // no brackets.
    if (!names.isEmpty() || slices > 0) {
        info = QStringLiteral("[") + names.join(QStringLiteral(", "));
        if (slices > 0)
            info += (names.isEmpty() ? QString() : QStringLiteral(", ")) + QStringLiteral("%1 slices").arg(slices);
        info += QStringLiteral("]");
    }
    m_header->setSubtitle(info);
    AreaSource *clip = d->currentSource();
    m_toStart->setEnabled(clip && clip->isSeekable());
    // Play needs at least one item, while previous and next need two, since a single item leaves
    // nowhere to go.
    m_play->setEnabled(d->count() >= 1);
    m_previous->setEnabled(d->count() >= 2);
    m_next->setEnabled(d->count() >= 2);
    updateTimecode();
}

// Follows a change of the current clip: attaches its timeline to the popup, renames the progress
// bar, then refreshes the times, buttons and row marks.
void DeckSourceWidget::doRefreshCurrentItem()
{
    kMsg() << "DeckSourceWidget::doRefreshCurrentItem()";
    DeckSource *d = deck();
    if (!d)
        return;
    AreaSource *clip = d->currentSource();
    if (clip) {
        auto *movie = qobject_cast<BaseMovieSource *>(clip);
        // A timeline is attached for movie-like types alone. For another clip null is passed, so
        // the popup and quickSeek do not keep working on the clip that was current before.
        m_timeLinePopup->attachMovie(isTimelineKind(clip) && movie ? MovieTimeline::of(movie) : nullptr);
        // Indexes count from 0 but the text counts from 1, matching the row numbers: index 0 of a
        // clip called "Intro" reads "1) Intro".
        m_progress->text = QStringLiteral("%1) %2").arg(d->currentIndex() + 1).arg(clip->displayName());
    } else {
        m_progress->text = QStringLiteral("...");
        m_timeLinePopup->attachMovie(nullptr);
    }
    m_progress->update();
    updateTimecode();
    updateButtonsState();
    doPlaylistStatesChanged();
}

void DeckSourceWidget::doChangedAreas()
{
    updateButtonsState();
}

// Playlist rows.

void DeckSourceWidget::refreshRowIcons(PlaylistItem *row, AreaSource *clip)
{
    // Row icon 1 is the resume mode, which movie sources alone have; other clips leave that place
    // untouched. A mode outside 0 to 2 clears the icon instead of reading past the table.
    if (auto *movie = qobject_cast<BaseMovieSource *>(clip)) {
        static const char *const modes[] = {"startRestart", "startContinue", "startRandom"};
        const int mode = movie->resumeMode();
        row->setStateIcon(mode >= 0 && mode <= 2
                              ? rowIcon(QStringLiteral(":/img/images/%1.png").arg(QLatin1String(modes[mode])))
                              : QPixmap(),
                          1);
    }
    const int behaviour = clip->behaviorAtEnd();
    // A clip with no duration that cannot be sought has no end to act on, so it gets the stop
    // icon. The Skip behaviour is the exception and shows its own icon on such clips as well.
    const bool finite = clip->hasDuration() || clip->isSeekable() || behaviour == AreaSource::Skip;
    row->setStateIcon(rowIcon(finite ? endIcon(behaviour) : QStringLiteral(":/img/images/stop.png")), 0);
    row->setStateIcon(clip->crossfadeDuration() > 0 ? rowIcon(QStringLiteral(":/img/images/crossfade.png")) : QPixmap(),
                      2);
}

// Rebuilds the playlist rows from the deck's clips. Old rows are cleared, so a PlaylistItem
// pointer taken before this call must not be used after it. While the factory is loading nothing
// is done.
void DeckSourceWidget::doChangedSources()
{
    DeckSource *d = deck();
    if (!d || m_context->sourcesFactory()->isLoading())
        return;
    kMsg() << "DeckSourceWidget::doChangedSources()";
    const QList<AreaSource *> clips = d->sources();
    // The selection is read from the deck before the old rows are cleared, so it can be restored
    // on the new ones.
    const QList<AreaSource *> selected = d->selectedSources();
    // Painting is held back so the list does not flicker while it is refilled; each way out after
    // this point must turn it on again.
    m_playlist->setUpdatesEnabled(false);
    m_playlist->clearItems();
    if (clips.isEmpty()) {
        m_playlist->setUpdatesEnabled(true);
        return;
    }
    const bool locked = isLocked();
    for (ButtonWidget *b : {m_add, m_delete, m_clear, m_load, m_save})
        b->setEnabled(!locked);
    m_playlist->setLocked(locked);
    // Parameters are read-only in a locked deck and also on a network slave. The slave case does
    // not disable the playlist buttons, which follow the lock alone.
    const bool readOnly = locked || (m_context->project() && m_context->project()->isNetworkSlave());
    for (int i = 0; i < clips.size(); ++i) {
        AreaSource *clip = clips.at(i);
        auto *row = new PlaylistItem(this, clip->id(), rowCaption(clip), clip->infoText(), clip->preview());
        row->parametersView->setProperty("MEDIAMANAGER", true);
        row->parametersView->setParameters(clip->parameters(), readOnly);
        row->active = clip == d->currentSource();
        row->playing = row->active;
        row->setPulsing(!clip->isPlaying());
        row->source = clip;
        row->selected = selected.contains(clip);
        refreshRowIcons(row, clip);
        // The lambdas below check this guarded pointer, which turns null when the row is
        // destroyed, before they touch the row.
        QPointer<PlaylistItem> guard(row);
        // The refill keeps the first fill's read-only flag.
        connect(clip, &AreaSource::parametersChanged, row, [guard, clip, readOnly] {
            if (guard)
                guard->parametersView->setParameters(clip->parameters(), readOnly);
        }, Qt::QueuedConnection);
        // The receiver is the panel, which outlives the rows, so this connection remains after a
        // rebuild. UniqueConnection stops a further one piling up for the same clip each time the
        // list is refilled.
        connect(clip, &AreaSource::stateChanged, this, &DeckSourceWidget::doPlaylistStatesChanged,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
        connect(row, &PlaylistItem::doubleClick, this, &DeckSourceWidget::tableDoubleClicked);
        connect(row, &PlaylistItem::clickIcon, this, &DeckSourceWidget::itemIconClicked);
        // Rows of a locked deck get no handlers for moving, dropping or renaming, but double-click
        // and the icons still work.
        if (!locked) {
            // Queued, so the row's own event handling has finished before a handler changes the
            // list that the row belongs to.
            connect(row, &PlaylistItem::itemMoved, this, &DeckSourceWidget::itemMoved, Qt::QueuedConnection);
            connect(row, &PlaylistItem::newItemDropped, this,
                    QOverload<const QStringList &, bool, const QString &, bool>::of(&DeckSourceWidget::dropMedia),
                    Qt::QueuedConnection);
            connect(row, &PlaylistItem::captionChanged, this, [guard, clip] {
                // Comparing first avoids storing the same caption again and announcing a name
                // change that did not happen.
                if (guard && clip->caption() != guard->caption) {
                    clip->setCaption(guard->caption);
                    emit clip->nameChanged();
                }
            });
        }
        row->setNumber(i + 1);
        m_playlist->addItem(row);
    }
    m_playlist->setUpdatesEnabled(true);
    invalidateDeckSlices();
    if (deck()) {
        deckVolumeChanged();
        doPlaylistStatesChanged();
        doRefreshCurrentItem();
    }
}

// Updates the rows of one clip in place, which is cheaper than a rebuild and keeps the other rows
// as they are.
void DeckSourceWidget::doChangedSourcePreview(const AreaSource *source)
{
    for (PlaylistItem *row : m_playlist->items()) {
        if (row->source != source)
            continue;
        row->thumbnail = source->preview();
        row->update();
        row->setText(source->infoText());
    }
}

// Refreshes the marks, icons and text of existing rows without rebuilding them, so it suits
// frequent state signals. A clip that has no row yet is skipped.
void DeckSourceWidget::doPlaylistStatesChanged()
{
    DeckSource *d = deck();
    if (!d)
        return;
    const QList<AreaSource *> clips = d->sources();
    const int next = d->nextIndex(d->currentIndex());
    for (int i = 0; i < clips.size(); ++i) {
        AreaSource *clip = clips.at(i);
        PlaylistItem *row = m_playlist->itemForSource(clip);
        if (!row)
            continue;
        // The next clip's row is also lit once that clip is playing, so two rows can be active at
        // a time while the deck passes from one to the other.
        row->active = clip == d->currentSource() || (i == next && clip->isPlaying());
        row->playing = row->active;
        row->setPulsing(!clip->isPlaying());
        refreshRowIcons(row, clip);
        row->setText(clip->infoText());
    }
}

// Carries the selection from the rows to the deck; refreshSelectionMarks goes the opposite way.
void DeckSourceWidget::selectionChanged()
{
    QList<AreaSource *> sources;
    for (PlaylistItem *row : m_playlist->selectedItems())
        if (auto *s = qobject_cast<AreaSource *>(row->source))
            sources << s;
    if (DeckSource *d = deck())
        d->setSelectedSources(sources);
}

void DeckSourceWidget::refreshSelectionMarks()
{
    DeckSource *d = deck();
    if (!d)
        return;
    const QList<AreaSource *> selected = d->selectedSources();
    for (PlaylistItem *row : m_playlist->items()) {
        const bool on = selected.contains(static_cast<AreaSource *>(row->source));
        // Rows whose mark already agrees with the deck are left alone, so just the changed ones
        // are refreshed.
        if (row->selected != on) {
            row->selected = on;
            row->hovered(row->hovering);
        }
    }
}

// Makes the clicked clip current, starts the deck and selects that clip alone. The panel is
// refreshed even if the clip turned out not to belong to the deck.
void DeckSourceWidget::tableDoubleClicked(PlaylistItem *item)
{
    DeckSource *d = deck();
    auto *clip = qobject_cast<AreaSource *>(item->source);
    // The row may be older than the deck's present contents, so membership is checked before the
    // clip is cued.
    if (d && clip && d->indexOfSource(clip) >= 0) {
        d->claimSyncMaster();
        d->cueSource(clip, ActionReason::User);
        d->start(ActionReason::User);
        d->setSelectedSources({clip});
    }
    refreshSelectionMarks();
    if (deck()) {
        deckVolumeChanged();
        doPlaylistStatesChanged();
        doRefreshCurrentItem();
    }
    invalidateDeckSlices();
    m_context->updateCanvas();
}

// Steps a setting when its row icon is clicked, using the icon places filled by refreshRowIcons: 0
// is the end behaviour, 1 the resume mode. Place 2, the crossfade, does not react.
void DeckSourceWidget::itemIconClicked(PlaylistItem *item, int index)
{
    auto *clip = qobject_cast<AreaSource *>(item->source);
    if (!deck() || !clip)
        return;
    if (index == 1) {
        auto *movie = qobject_cast<BaseMovieSource *>(clip);
        if (!movie)
            return;
        // Runs through 0, 1, 2 and back to 0, the same range as the icon table in refreshRowIcons.
        movie->setResumeMode(movie->resumeMode() >= 2 ? 0 : movie->resumeMode() + 1);
    } else if (index == 0) {
        // A clip without an end shows a fixed icon, so a click on it must not change a setting the
        // user cannot see.
        if (!clip->hasDuration() && !clip->isSeekable())
            return;
        // Runs through 0 to 6 and then back to 0, matching the seven names in endIcon.
        clip->setBehaviorAtEnd(clip->behaviorAtEnd() >= 6 ? 0 : clip->behaviorAtEnd() + 1);
    } else {
        return;
    }
    doPlaylistStatesChanged();
}

void DeckSourceWidget::dragEnterEvent(QDragEnterEvent *event)
{
    if (!isLocked() && AreaSource::isMediaDrop(event->mimeData()))
        event->acceptProposedAction();
    else
        event->ignore();
}

void DeckSourceWidget::dropEvent(QDropEvent *event)
{
    kMsg() << "drop formats:" << event->mimeData()->formats();
    kMsg() << "drop data:" << event->mimeData()->urls();
    QStringList paths;
    // toLocalFile is empty for URLs that are not local files, such as web links, so these are left
    // out. If nothing remains, the drop is ignored.
    for (const QUrl &url : event->mimeData()->urls())
        if (!url.toLocalFile().isEmpty())
            paths << url.toLocalFile();
    if (paths.isEmpty())
        return;
    // The flag named shift in dropMedia is driven by the Ctrl key here. A video dropped with Ctrl
    // held is thus created as type 13 instead of 4. The empty destination means the files go to
    // the end.
    dropMedia(paths, event->keyboardModifiers() & Qt::ControlModifier, QString(), false);
    event->accept();
}

// Creates a source for each existing file and adds it to the deck. An empty dest appends;
// otherwise the clip is placed before or after the source with that key. The lock is tested again
// here since drops also arrive straight from the rows.
void DeckSourceWidget::dropMedia(const QStringList &files, bool shift, const QString &dest, bool after)
{
    if (isLocked())
        return;
    SourcesFactory *factory = m_context->sourcesFactory();
    for (const QString &path : files) {
        const QFileInfo info(path);
        if (!info.exists())
            continue;
        AreaSource *source = factory->createAndLoad(droppedType(info.fileName(), shift), info.absoluteFilePath(), QString());
        // Looked up after each load and not once before the loop, so a deck that went away during
        // loading is not used.
        DeckSource *d = deck();
        if (!source || !d)
            continue;
        AreaSource *target = dest.isEmpty() ? nullptr : factory->source(dest);
        if (!dest.isEmpty())
            d->insertSource(source, target, after);
        else
            d->addSource(source);
    }
}

// Records what is to be moved and where, then leaves the work to the timer. Just the first key is
// used, so a drag of several rows moves one clip.
void DeckSourceWidget::itemMoved(const QStringList &keys, const QString &before, const QString &after, bool isCopy)
{
    kMsg() << "Moved item: " << keys << " before:" << before << " after:" << after;
    if (keys.isEmpty())
        return;
    SourcesFactory *factory = m_context->sourcesFactory();
    // An empty before key means the clip goes after the other one. With before "b" and after
    // empty, the target is "b" and the clip lands in front of it.
    m_moveAfter = before.isEmpty();
    m_moveAsCopy = isCopy;
    m_movingSource = factory->source(keys.first());
    m_moveTarget = factory->source(m_moveAfter ? after : before);
    if (!m_movingSource)
        return;
    // If neither neighbour is known, the deck itself becomes the target, which moveSource treats
    // as a request to append.
    if (!m_moveTarget)
        m_moveTarget = deck();
    // Starting a running timer restarts it, so a second move within the delay replaces the first
    // instead of adding to it.
    m_moveTimer.start(kMoveDelayMs);
}

// Carries out the move recorded by itemMoved: onto a deck, next to a clip of the same deck, or
// next to a clip of another deck. A copy works on a clone and leaves the original in place.
void DeckSourceWidget::moveSource()
{
    SourcesFactory *factory = m_context->sourcesFactory();
    // The pair was looked up 30 ms ago: either may have gone since.
    const QList<AreaSource *> all = factory->sources();
    // The saved pointers are compared with the factory's list before they are used, since one may
    // point to a deleted object; the search compares addresses and does not follow them.
    if (!all.contains(m_movingSource) || !m_moveTarget || (!all.contains(m_moveTarget) && m_moveTarget != deck()))
        return;
    AreaSource *moving = m_moveAsCopy ? m_movingSource->clone() : m_movingSource;
    if (!moving)
        return;
    if (m_moveTarget->sourceType() == AreaSource::TypeDeck) {
        auto *target = static_cast<DeckSource *>(m_moveTarget);
        // This reference keeps the clip alive between leaving its old deck and joining the new
        // one. It is given back by release() at the end, so a new return in between would have to
        // release it too.
        moving->addReference();
        moving->setStandalone(false);
        if (DeckSource *owner = moving->ownerDeck()) {
            const bool same = owner == target;
            // When the clip stays in its own deck, signals are held back during the detach so
            // listeners do not see the deck briefly without it. The insert below then runs with
            // the earlier signal state restored.
            const bool blocked = same && target->blockSignals(true);
            owner->detachSource(moving);
            if (same)
                target->blockSignals(blocked);
        }
        // With no neighbour given and after set to true, the clip goes to the end of the deck.
        target->insertSource(moving, nullptr, true);
    } else {
        DeckSource *targetDeck = m_moveTarget->ownerDeck();
        if (!targetDeck)
            return;
        // A reorder within one deck needs no change of owner, so it returns before the extra
        // reference is taken and there is nothing to release.
        if (moving->ownerDeck() == targetDeck) {
            targetDeck->moveSource(moving, m_moveTarget, m_moveAfter);
            invalidateDeckSlices();
            return;
        }
        moving->addReference();
        moving->setStandalone(false);
        if (DeckSource *owner = moving->ownerDeck())
            owner->detachSource(moving);
        targetDeck->insertSource(moving, m_moveTarget, m_moveAfter);
    }
    moving->release();
    if (m_context->project())
        m_context->project()->invalidateElements();
    m_context->updateCanvas();
    m_context->refreshIcons();
}

// Removes the clips behind the given rows with signals blocked, then refreshes the panel once.
// Without the block, a signal in mid-loop could rebuild the list and invalidate the rows still to
// be visited.
void DeckSourceWidget::removeRows(const QList<PlaylistItem *> &rows)
{
    if (rows.isEmpty())
        return;
    SourcesFactory *factory = m_context->sourcesFactory();
    DeckSource *d = deck();
    const bool factoryBlocked = factory->blockSignals(true);
    const bool deckBlocked = d ? d->blockSignals(true) : false;
    if (d)
        for (PlaylistItem *row : rows)
            if (auto *clip = qobject_cast<AreaSource *>(row->source); clip && d->indexOfSource(clip) >= 0)
                d->removeSource(clip);
    // blockSignals returned the earlier state, and that is what is put back, so a block set by a
    // caller stays in force.
    factory->blockSignals(factoryBlocked);
    if (d)
        d->blockSignals(deckBlocked);
    // Stands in for the signals held back during the loop, so it must come after the factory is
    // unblocked or it would be lost.
    emit factory->attachedChanged();
    // The deck's own signals were blocked too, so the rows are rebuilt by a direct call. The rows
    // passed in must not be used from here on.
    doChangedSources();
    doRefreshCurrentItem();
    // Called by name through Qt's meta-object system, so the tools controller's class need not be
    // known here. Renaming focusChanged would not cause a compile error at this point.
    if (auto *tools = m_context->toolsController())
        QMetaObject::invokeMethod(tools, "focusChanged");
    m_context->updateCanvas();
}

void DeckSourceWidget::removeMedia()
{
    removeRows(m_playlist->selectedItems());
}

void DeckSourceWidget::clearPlaylist()
{
    removeRows(m_playlist->items());
}

void DeckSourceWidget::savePlaylist()
{
    DeckSource *d = deck();
    if (!d || d->count() == 0)
        return;
    // The bytes are prepared before the dialog, so a deck emptied meanwhile still saves what was asked.
    const QByteArray bytes = DeckPlaylistFile::toBytes(d);
    QFileDialog dialog(this, QStringLiteral("Save KOVRA 2 Playlist"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("kvl"));
    dialog.setNameFilters({QStringLiteral("KOVRA 2 playlist (*.kvl)"), QStringLiteral("Any files (*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // Whole or not at all: a failed write leaves the old file.
    QSaveFile file(dialog.selectedFiles().first());
    // Opening, a short write and the final commit are all checked, in that order. The target is
    // replaced at commit(), so stopping at an earlier step leaves it as it was. A failure is
    // logged and not shown to the user.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        kMsg() << "savePlaylist: cannot write" << file.fileName();
}

void DeckSourceWidget::loadPlaylist()
{
    if (!deck())
        return;
    QFileDialog dialog(this, QStringLiteral("Load KOVRA 2 Playlist"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix(QStringLiteral("kvl"));
    dialog.setNameFilters({QStringLiteral("KOVRA 2 playlist (*.kvl)"), QStringLiteral("Any files (*.*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // exec() runs an event loop, during which the deck can be removed, so it is looked up again
    // instead of reusing the result of the check above.
    if (DeckSource *d = deck()) {
        DeckPlaylistFile::loadFile(d, m_context->sourcesFactory(), dialog.selectedFiles().first());
        doChangedSources();
    }
}

// Links the deck to a playlist file by its path instead of reading clips in once as loadPlaylist
// does. From then on isLocked() is true, provided the path is kept by the deck, until the reset
// button clears it.
void DeckSourceWidget::loadDynamicPlaylist()
{
    QFileDialog dialog(this, QStringLiteral("Load KOVRA 2 Playlist"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.setNameFilters({QStringLiteral("KOVRA 2 dynamic playlist (*.txt *.ini)"), QStringLiteral("Any files (*.*)")});
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // The deck is first needed after the dialog closes, so it is looked up here and the choice is
    // dropped if it has gone.
    if (DeckSource *d = deck())
        d->setDynamicPlaylist(dialog.selectedFiles().first());
}

void DeckSourceWidget::selectSlices()
{
    selectSlicesOf(m_context, deck());
}
