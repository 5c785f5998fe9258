/*
 * Ties a movie parameter's source to a row of Qt widgets and a timeline popup. The constructor
 * builds the controls and, when a source exists, an adapter through which the popup reads and
 * steers it. The source's state then comes in through setTimecode, setTitle and setPreview, while
 * clicks go out through slots that fetch the source afresh and check it each time. setPreview also
 * hands the adapter to the popup and enables play and pause once the source is loaded. After
 * detach() movieSource() gives null, so neither setters nor slots reach the source any more.
 */
#include "console/movieparameterwidget.h"

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "app/weblink.h"
#include "console/mediainfo.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/simpleprogress.h"
#include "params/widgets/timelinecontrolpopup.h"
#include "params/widgets/timelinemovie.h"
#include "sources/decksource.h"
#include "sources/moviesourcebase.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Serves only as the overlay's first width; placeOverlay() replaces it with the row's real width.
constexpr int kOverlayWidth = 216;
// Also reserved by the constructor for a source that is not loaded yet, so the row has its full
// height before a picture arrives.
constexpr int kPreviewHeight = 151;
// A null pixmap makes the row 59 pixels lower than one with a picture (151 - 92).
constexpr int kNullPreviewHeight = 92;

// The transport popup's view of a movie source.
class SourceTimeline : public TimelineMovie
{
public:
    // Relays the source's signals as the timeline's own, so the popup can follow the source
    // through the TimelineMovie interface alone. The row creates this object only when it has a
    // source.
    SourceTimeline(BaseMovieSource *source, QObject *parent) : TimelineMovie(parent), m_source(source)
    {
        connect(source, &BaseMovieSource::timecodeChange, this, &TimelineMovie::timecodeChange);
        connect(source, &AreaSource::stateChanged, this, &TimelineMovie::stateChanged);
        connect(source, &AreaSource::removing, this, &TimelineMovie::removing);
    }
    // Once the source is gone, the getters answer with neutral values: position, duration and rate
    // 0, not playing, no audio or video.
    qint64 position() const override { return m_source ? m_source->position() : 0; }
    qint64 mediaDuration() const override { return m_source ? m_source->mediaDuration() : 0; }
    double frameRate() const override { return m_source ? m_source->frameRate() : 0; }
    bool isPlaying() const override { return m_source && m_source->isPlaying(); }
    void toStart() override
    {
        // Gives the same reason as playClicked(), so a rewind from the popup counts as a user's
        // action.
        if (m_source)
            m_source->toStart(ActionReason::User);
    }
    void seek(qint64 ms) override
    {
        if (m_source)
            m_source->seek(ms);
    }
    void pause() override
    {
        if (m_source)
            m_source->pause();
    }
    void unpause() override
    {
        if (m_source)
            m_source->unpause();
    }
    bool canStep() const override { return m_source && m_source->canStep(); }
    void stepForward() override
    {
        if (m_source)
            m_source->stepForward();
    }
    void stepBackward() override
    {
        if (m_source)
            m_source->stepBackward();
    }
    bool hasAudio() const override { return m_source && m_source->hasAudio(); }
    bool hasVideo() const override { return m_source && m_source->hasVideo(); }
    double decodingRate() const override { return frameRate(); }
    qint64 startPosition() const override { return parameter() ? parameter()->startPosition() : 0; }
    // Without a parameter the stop is -1 while the start is 0, so the two do not coincide.
    qint64 stopPosition() const override { return parameter() ? parameter()->stopPosition() : -1; }
    void setStartPosition(qint64 ms) override
    {
        if (MovieParameter *p = parameter())
            p->setStartPosition(ms);
    }
    void setStopPosition(qint64 ms) override
    {
        if (MovieParameter *p = parameter())
            p->setStopPosition(ms);
    }
    double volume() const override { return parameter() ? parameter()->volume() : 0; }
    void setVolume(double volume) override
    {
        if (MovieParameter *p = parameter())
            p->setVolume(float(volume));
    }
    bool inDeck() const override { return m_source && m_source->ownerDeck(); }
    bool isDeckCurrent() const override
    {
        // A source outside a deck is not current, and neither is one that has been destroyed.
        DeckSource *deck = m_source ? m_source->ownerDeck() : nullptr;
        return deck && deck->currentSource() == m_source;
    }
    void claimSyncMaster() override
    {
        if (DeckSource *deck = m_source ? m_source->ownerDeck() : nullptr)
            deck->claimSyncMaster();
    }

private:
    // Looked up on each call rather than stored, so no pointer to the parameter can outlive the
    // source here.
    MovieParameter *parameter() const { return m_source ? m_source->movieParameter() : nullptr; }
    // The row owns this timeline but not the source, which may be destroyed first. The QPointer
    // then turns null and every method above falls back or does nothing.
    QPointer<BaseMovieSource> m_source;
};

QPushButton *rowButton(const char *name, const char *text, QWidget *parent)
{
    auto *b = new QPushButton(QString::fromLatin1(text), parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setMinimumHeight(32);
    return b;
}

// Moves both buttons into a new container, which then owns them, so hiding the container hides the
// pair. A button's 32 pixels plus the top margin of 2 make the minimum of 34; two such rows give
// the 68 of kButtonsHeight.
QWidget *buttonPair(const char *name, const char *layoutName, QPushButton *a, QPushButton *b, QWidget *parent)
{
    auto *w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    w->setMinimumHeight(34);
    auto *row = new QHBoxLayout(w);
    row->setObjectName(QString::fromLatin1(layoutName));
    row->setSpacing(2);
    row->setContentsMargins(0, 2, 0, 0);
    a->setParent(w);
    b->setParent(w);
    row->addWidget(a);
    row->addWidget(b);
    return w;
}

// Holds the one window shared by all rows. Being a QPointer, it reads null again if the window is
// destroyed, and showMediaInfo() then builds a new one.
QPointer<QScrollArea> &infoWindow()
{
    static QPointer<QScrollArea> window;
    return window;
}

} // namespace

MovieParameterWidget::MovieParameterWidget(QWidget *parent, Parameter *parameter)
    : QWidget(parent), IParameterWidget(parent, parameter)
{
    setObjectName(QStringLiteral("MovieParameterWidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(214, 209);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    setMinimumHeight(50);
    setMaximumHeight(400);
    // The host marks itself with a dynamic property; without a parent the row counts as outside
    // the console. This must be known before buttonsHeight() is used further down.
    m_inConsole = parent && parent->property("MEDIAMANAGER").toBool();

    auto *box = new QVBoxLayout(this);
    box->setObjectName(QStringLiteral("verticalLayout"));
    box->setSpacing(0);
    box->setContentsMargins(0, 0, 0, 0);
    labelText = new ButtonWidget(QStringLiteral("PushButton"), this);
    labelText->setObjectName(QStringLiteral("labelText"));
    labelText->setMinimumHeight(24);
    box->addWidget(labelText);
    labelPreview = new QLabel(this);
    labelPreview->setObjectName(QStringLiteral("labelPreview"));
    labelPreview->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    labelPreview->setMinimumHeight(100);
    labelPreview->setMaximumHeight(kPreviewHeight);
    QFont small = labelPreview->font();
    small.setPointSize(8);
    labelPreview->setFont(small);
    labelPreview->setAlignment(Qt::AlignCenter);
    box->addWidget(labelPreview);
    pushButtonPlay = rowButton("pushButtonPlay", "Play", this);
    pushButtonPause = rowButton("pushButtonPause", "Pause", this);
    pushButtonChange = rowButton("pushButtonChange", "Change", this);
    pushButtonRemove = rowButton("pushButtonRemove", "Remove", this);
    QWidget *playRow = buttonPair("widget", "horizontalLayout", pushButtonPlay, pushButtonPause, this);
    QWidget *changeRow = buttonPair("widget_2", "horizontalLayout_2", pushButtonChange, pushButtonRemove, this);
    box->addWidget(playRow);
    box->addWidget(changeRow);
    checkBoxAllSeleted = new QCheckBox(QStringLiteral("Play/Pause for selected slices"), this);
    checkBoxAllSeleted->setObjectName(QStringLiteral("checkBoxAllSeleted"));
    checkBoxAllSeleted->setMinimumHeight(30);
    box->addWidget(checkBoxAllSeleted);
    box->addSpacerItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    // The overlay is kept out of the layout because it has to lie over the preview, so its
    // geometry is set by hand here and in placeOverlay(). Being created after labelPreview, it is
    // stacked above it.
    m_overlay = new ClikedLabel(QStringLiteral("timecode"), this);
    m_overlay->setAutoFillBackground(true);
    QPalette palette = m_overlay->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::AlternateBase));
    m_overlay->setPalette(palette);
    m_overlay->setAlignment(Qt::AlignCenter);
    m_overlay->setWordWrap(true);
    m_overlay->setMaximumWidth(2000);
    QFont overlayFont = kovra::theme::NormalFont;
    overlayFont.setPixelSize(13);
    m_overlay->setFont(overlayFont);
    m_overlay->setGeometry(0, labelPreview->y(), kOverlayWidth, labelPreview->height());
    connect(m_overlay, &ClikedLabel::clicked, this, &MovieParameterWidget::openPopUp);
    connect(labelText, &ButtonWidget::clicked, this, &MovieParameterWidget::openPopUp);

    m_popup = new TimeLineControlPopup(this);
    progress = new SimpleProgress(this);
    progress->setFixedHeight(4);
    // Index 1 puts the bar between the time code and the preview, although it is created after
    // both.
    box->insertWidget(1, progress);
    pushButtonRemove->setText(QStringLiteral("Detach"));
    // As a child of the overlay, the button moves, shows and hides together with it.
    infoButton = new ButtonWidget(QString(), m_overlay, IconStylizer::icon(QStringLiteral(":/img/images/info.png"), 0));
    infoButton->setObjectName(QStringLiteral("buttonMediaInfo"));
    infoButton->setFixedSize(24, 24);
    infoButton->noBackground = true;
    infoButton->move(0, 0);
    connect(infoButton, &ButtonWidget::clicked, this, &MovieParameterWidget::showMediaInfo);

    // In the console the buttons stay unconnected as well as hidden, and buttonsHeight() counts
    // them as 0. The pair containers are hidden too, since their minimum height of 34 each would
    // otherwise remain as a gap.
    if (m_inConsole) {
        for (QPushButton *b : {pushButtonChange, pushButtonRemove, pushButtonPlay, pushButtonPause})
            b->hide();
        playRow->hide();
        changeRow->hide();
    } else {
        connect(pushButtonChange, &QPushButton::clicked, this, &MovieParameterWidget::changeClicked);
        connect(pushButtonRemove, &QPushButton::clicked, this, &MovieParameterWidget::deleteClicked);
        connect(pushButtonPlay, &QPushButton::clicked, this, &MovieParameterWidget::playClicked);
        connect(pushButtonPause, &QPushButton::clicked, this, &MovieParameterWidget::pauseClicked);
    }
    checkBoxAllSeleted->setFont(overlayFont);
    checkBoxAllSeleted->hide();

    const char *const pixmaps[] = {nullptr, ":/img/images/accel1.png", ":/img/images/accel2.png",
                                   ":/img/images/accel3.png"};
    // Starts at 1 because entry 0 has no picture: m_indicators[0] stays a null pixmap, so decoder
    // kind 0 shows no icon.
    for (int i = 1; i < 4; ++i)
        m_indicators[i] = QPixmap(QString::fromLatin1(pixmaps[i]));
    labelText->setMinimumSize(100, 22);
    labelText->setMaximumSize(1420, 22);
    labelText->iconAlignment = Qt::AlignRight | Qt::AlignVCenter;
    labelText->setStatusTip(QStringLiteral("Timecode in the format HH:MM::SS. Indicator shows a hardware acceleration "
                                           "for the video decoder. CPU - mean software decoder."));

    // The timeline is made even for a source that is still loading; it reaches the popup only when
    // setPreview() finds the source loaded. Without a source it stays null.
    BaseMovieSource *source = movieSource();
    if (source)
        m_timeline = new SourceTimeline(source, this);
    // Until loading is done the row shows placeholders and play and pause are disabled;
    // setPreview() enables them later.
    if (!source || !source->isLoaded()) {
        labelText->setText(QStringLiteral("N/A"));
        labelPreview->setText(QString());
        labelPreview->setMinimumHeight(kPreviewHeight);
        setMinimumHeight(labelText->minimumHeight() + progress->height() + buttonsHeight() + kPreviewHeight);
        pushButtonPlay->setEnabled(false);
        pushButtonPause->setEnabled(false);
    }
}

MovieParameterWidget::~MovieParameterWidget() = default;

// Gives null for a detached row, for no parameter and for a parameter of another type, so callers
// need just this one check.
BaseMovieSource *MovieParameterWidget::movieSource() const
{
    auto *p = qobject_cast<MovieParameter *>(m_parameter);
    return p && !m_detached ? p->source() : nullptr;
}

QString MovieParameterWidget::overlayText() const
{
    return m_overlay->text();
}

// Refreshes the time code, decoder icon and progress together; the text passed in is ignored while
// there is no loaded source.
void MovieParameterWidget::setTimecode(const QString &text)
{
    BaseMovieSource *source = movieSource();
    if (attached() && source && source->isLoaded()) {
        labelText->setText(text);
        const int kind = source->decoderKind();
        // A kind outside 0 to 3 gets an empty pixmap instead of reading past the array.
        labelText->normalImage = kind >= 0 && kind < 4 ? m_indicators[kind] : QPixmap();
        const qint64 duration = source->mediaDuration();
        // The bar takes a percentage: 15000 ms of 60000 ms gives 25.0. An unknown or zero duration
        // gives 0 and avoids the division.
        progress->value = duration > 0 ? double(source->position()) * 100.0 / double(duration) : 0.0;
    } else {
        labelText->setText(QStringLiteral("N/A"));
        progress->value = 0;
    }
    labelText->update();
    progress->update();
}

// Chooses the overlay text by the first state that applies: file not found, loading failed,
// loaded. A source in none of these, such as one still loading, leaves the overlay empty.
void MovieParameterWidget::setTitle(const QString &title)
{
    BaseMovieSource *source = movieSource();
    if (!source) {
        m_overlay->setText(QString());
        return;
    }
    if (source->isMissing() || !source->isFileFound()) {
        m_overlay->setText(title + QStringLiteral("\nThe file is not found"));
    } else if (source->isFailed()) {
        m_overlay->setText(title + QStringLiteral("\nThe file loading is failed"));
    } else if (source->isLoaded()) {
        m_overlay->setText(title + QLatin1Char('\n') + source->infoText());
        // The report is built once, at the first title set for a loaded source. Titles set later
        // reuse it, so the file is not examined again each time.
        if (!m_infoFetched) {
            m_infoFetched = true;
            m_mediaInfo = mediainfo::htmlReport(source->fileName());
        }
    } else {
        m_overlay->setText(QString());
    }
}

// Besides showing the picture, this fixes the row's height and completes the switch to the loaded
// state, so it matters even when the pixmap is null.
void MovieParameterWidget::setPreview(const QPixmap &preview)
{
    if (!attached())
        return;
    int p = kPreviewHeight;
    if (preview.isNull()) {
        labelPreview->setMinimumHeight(kNullPreviewHeight);
        p = kNullPreviewHeight;
    } else {
        // Stretched to the label's current size without keeping the aspect ratio, so the picture
        // fills the whole area.
        labelPreview->setPixmap(preview.scaled(labelPreview->size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        labelPreview->setMinimumHeight(kPreviewHeight);
    }
    labelPreview->setAlignment(Qt::AlignCenter);
    // With a picture and buttons this is 22 + 4 + 151 + 68 = 245; with a null preview in the
    // console it is 22 + 4 + 92 + 0 = 118. Setting it as both minimum and maximum pins the row's
    // height.
    const int height = labelText->minimumHeight() + progress->height() + p + buttonsHeight();
    setMinimumHeight(height);
    setMaximumHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
    placeOverlay();
    m_overlay->setContentsMargins(8, 0, 8, 0);
    m_overlay->show();
    BaseMovieSource *source = movieSource();
    const bool loaded = source && source->isLoaded();
    // Both checks are needed: the source may have appeared after construction, when no timeline
    // was made for it.
    if (loaded && m_timeline)
        m_popup->attachMovie(m_timeline);
    pushButtonPlay->setEnabled(loaded);
    pushButtonPause->setEnabled(loaded);
}

void MovieParameterWidget::placeOverlay()
{
    m_overlay->setGeometry(0, labelPreview->y(), width(), labelPreview->height());
}

// The layout does not manage the overlay, so it has to follow every resize here.
void MovieParameterWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeOverlay();
}

// Opens nothing until the source is loaded, since the popup would have no movie to control.
void MovieParameterWidget::openPopUp()
{
    BaseMovieSource *source = movieSource();
    if (attached() && source && source->isLoaded())
        m_popup->popupAt(labelText, true);
}

void MovieParameterWidget::changeClicked()
{
    if (BaseMovieSource *source = attached() ? movieSource() : nullptr)
        source->replaceByDialog(window());
}

void MovieParameterWidget::deleteClicked()
{
    if (BaseMovieSource *source = attached() ? movieSource() : nullptr)
        source->detachFromAreas();
}

void MovieParameterWidget::playClicked()
{
    BaseMovieSource *source = attached() ? movieSource() : nullptr;
    // Starts only a source that is not playing, so a repeated click does not start it again.
    if (source && source->isLoaded() && !source->isPlaying())
        source->start(ActionReason::User);
}

void MovieParameterWidget::pauseClicked()
{
    BaseMovieSource *source = attached() ? movieSource() : nullptr;
    if (source && source->isLoaded() && source->isPlaying())
        source->pause();
}

// Clearing m_parameter makes attached() false and movieSource() null, so calls that still arrive
// find nothing to act on.
void MovieParameterWidget::detach()
{
    IParameterWidget::detach();
    m_parameter = nullptr;
    // Cuts each control's connections to this row. The info button keeps its own, but
    // showMediaInfo() then finds no source and shows nothing.
    for (QObject *o : {static_cast<QObject *>(pushButtonPlay), static_cast<QObject *>(pushButtonPause),
                       static_cast<QObject *>(pushButtonChange), static_cast<QObject *>(pushButtonRemove),
                       static_cast<QObject *>(labelText), static_cast<QObject *>(m_overlay),
                       static_cast<QObject *>(checkBoxAllSeleted)})
        disconnect(o, nullptr, this, nullptr);
}

QScrollArea *MovieParameterWidget::mediaInfoWindow()
{
    return infoWindow();
}

void MovieParameterWidget::showMediaInfo()
{
    QPointer<QScrollArea> &window = infoWindow();
    // Created on first use without a parent, so the window does not belong to the row that opened
    // it and can outlive it.
    if (!window) {
        window = new QScrollArea;
        window->setObjectName(QStringLiteral("MediaInfoWindow"));
        window->setWidgetResizable(true);
        auto *info = new QLabel;
        // QLabel emits linkActivated only while it does not open external links itself, which is
        // why that is switched off below.
        connect(info, &QLabel::linkActivated, info,
                [](const QString &link) { kovra::openWebLink(QUrl(link), QStringLiteral("a media file's tags")); });
        window->setWidget(info);
    }
    BaseMovieSource *source = movieSource();
    if (!source)
        return;
    // The cast relies on the scroll area's widget being the QLabel set at creation. Each row that
    // opens the window replaces the previous row's text and title.
    auto *label = static_cast<QLabel *>(window->widget());
    label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                   | Qt::LinksAccessibleByMouse);
    // The tags come from the file: their links open only when they lead to a web page.
    label->setOpenExternalLinks(false);
    label->setText(m_mediaInfo);
    window->setWindowTitle(QStringLiteral("Media info for ") + source->fileName());
    window->show();
}

void installMovieParameterEditor()
{
    // The builder gets the host as the new row's parent, so Qt's ownership deletes the row with
    // its host.
    MovieParameter::setEditorBuilder([](QWidget *host, MovieParameter *parameter) -> IParameterWidget * {
        return new MovieParameterWidget(host, parameter);
    });
}
