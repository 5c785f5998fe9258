/*
 * Connects a row of transport controls and a time line to one TimelineMovie. User actions go from
 * the widgets to the movie, while the movie's signals refresh the played position, the play icon
 * and the decoding rate. attachMovie swaps the source and drops the old one's connections first.
 * The movie sits in a QPointer, which turns null when the object dies, so the slots test it before
 * use; readLoopRange, readVolume and updatePlayEnabled do not, and need a movie attached. The loop
 * range lives in both the time line and the movie, and has to be copied across whenever one side
 * changes.
 */
#include "params/widgets/timelinecontrolpopup.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "app/style/iconstylizer.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/slider.h"
#include "params/widgets/timelinemovie.h"
#include "params/widgets/touchtimeline.h"

namespace {

const QString kPlayIcon = QStringLiteral(":/img/images/play.png");
const QString kPauseIcon = QStringLiteral(":/img/images/pause.png");

} // namespace

TimeLineControlPopup::TimeLineControlPopup(QWidget *owner)
    : PopupWindow(owner)
{
    keyboardGrab = false;
    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    layout->setContentsMargins(0, 0, 0, 0);
    timeline = new TouchTimeLine(this);
    layout->addWidget(timeline);
    auto *row = new QHBoxLayout;
    row->setSpacing(2);
    row->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(row);
    // The width is not final: popupAt narrows the popup for a small window when it centres it.
    setFixedSize(800, 128);
    setContentsMargins(8, 8, 8, 8);
    setAutoFillBackground(true);

    connect(timeline, &TouchTimeLine::selectionChanged, this, [this] {
        if (!movie)
            return;
        movie->setStartPosition(timeline->loopBegin);
        movie->setStopPosition(timeline->loopEnd);
    });

    auto button = [&](const QString &icon, int set, void (TimeLineControlPopup::*slot)()) {
        auto *b = new ButtonWidget(QString(), this, kovra::stylizedIcon(icon, set));
        b->setMinimumWidth(46);
        connect(b, &ButtonWidget::clicked, this, slot);
        row->addWidget(b);
        return b;
    };
    button(QStringLiteral(":/img/images/beginLoop.png"), 1, &TimeLineControlPopup::beginLoopClicked);
    button(QStringLiteral(":/img/images/endLoop.png"), 1, &TimeLineControlPopup::endLoopClicked);
    button(QStringLiteral(":/img/images/resetLoop.png"), 2, &TimeLineControlPopup::resetLoopClicked);
    row->addSpacing(4);
    button(QStringLiteral(":/img/images/toStart.png"), 6, &TimeLineControlPopup::beginClicked);
    prevButton = button(QStringLiteral(":/img/images/prevframe.png"), 6,
                        &TimeLineControlPopup::prevClicked);
    playButton = button(kPlayIcon, 6, &TimeLineControlPopup::togglePlayClicked);
    nextButton = button(QStringLiteral(":/img/images/nextframe.png"), 6,
                        &TimeLineControlPopup::nextClicked);
    row->addSpacing(4);

    // There is no parameter to supply a range, so it is set by hand to 0 to 100 and changes are
    // taken from value_change.
    volumeSlider = new Slider(this, nullptr, tr("Volume"));
    volumeSlider->setFixedSize(184, 22);
    volumeSlider->setMinimum(0);
    volumeSlider->setMaximum(100);
    row->addWidget(volumeSlider, 0, Qt::AlignBottom);
    connect(volumeSlider, &Slider::value_change, this, [this] {
        // currentValue() counts in the offset of a drag in progress, which value alone would leave
        // out.
        if (movie)
            movie->setVolume(volumeSlider->currentValue());
    });
    row->addStretch(100);
    fpsLabel = new QLabel(this);
    fpsLabel->setStyleSheet(QStringLiteral("QLabel{color: #888888; font-size: 12px;}"));
    fpsLabel->setAlignment(Qt::AlignRight | Qt::AlignBottom);
    row->addWidget(fpsLabel);
}

void TimeLineControlPopup::readLoopRange()
{
    // Set one end after the other, an old range below the new one would
    // swap in between and keep a stale end. A stop below 0 is "not set".
    const qint64 stop = movie->stopPosition();
    // A start of 2000, a stop of -1 and a duration of 90000 give a loop from 2000 to 90000.
    timeline->setLoopRange(movie->startPosition(), stop < 0 ? movie->mediaDuration() : stop);
}

void TimeLineControlPopup::readVolume()
{
    if (movie->hasAudio()) {
        volumeSlider->setEnabled(true);
        // setValue emits no value_change, so showing the volume does not write it back to the
        // movie.
        volumeSlider->setValue(movie->volume());
    } else {
        volumeSlider->setValue(0);
        volumeSlider->setEnabled(false);
    }
}

void TimeLineControlPopup::updatePlayEnabled()
{
    // A source outside a deck can be played at will; one in a deck only while the deck is current.
    playButton->setEnabled(!movie->inDeck() || movie->isDeckCurrent());
}

void TimeLineControlPopup::attachMovie(TimelineMovie *source)
{
    if (source == movie)
        return;
    if (movie)
        disconnect(movie, nullptr, this, nullptr);
    // Set before the read functions below, which work on the member and not on the argument.
    movie = source;
    if (!source)
        return;
    timeline->setSource(source);
    readLoopRange();
    readVolume();
    prevButton->setEnabled(source->hasVideo());
    nextButton->setEnabled(source->hasVideo());
    updatePlayEnabled();
    timeline->updatePlayed();
    // The signal's text is dropped, as the slot reads what it needs from the movie.
    connect(source, &TimelineMovie::timecodeChange, this, &TimeLineControlPopup::timecodeUpdate,
            Qt::UniqueConnection);
    connect(source, &TimelineMovie::stateChanged, this, &TimeLineControlPopup::refreshStatus,
            Qt::UniqueConnection);
    // Lets go of the source as soon as it announces its removal; the QPointer alone would clear
    // only on destruction.
    connect(source, &TimelineMovie::removing, this, &TimeLineControlPopup::detachMovie,
            Qt::UniqueConnection);
    refreshStatus();
}

void TimeLineControlPopup::detachMovie()
{
    attachMovie(nullptr);
}

void TimeLineControlPopup::popupAt(QWidget *anchor, bool centred)
{
    if (!movie || !anchor)
        return;
    // mapTo needs the anchor to be a descendant of this window.
    QWidget *window = parentWidget() ? parentWidget() : anchor->window();
    QPoint at;
    if (centred) {
        const QPointF left = anchor->mapTo(window, anchor->rect().bottomLeft());
        const QPointF right = anchor->mapTo(window, anchor->rect().bottomRight());
        const QPoint mid = ((left + right) / 2).toPoint();
        // In a window 1000 wide with the anchor's middle at 900, w is 800 and x starts at 500; 500
        // + 800 passes the edge, so x becomes 200. As w is at most the window's width, this shift
        // cannot make x negative.
        const int w = qMin(window->width(), 800);
        setFixedWidth(w);
        int x = mid.x() - w / 2;
        if (x + w > window->width())
            x = window->width() - w;
        else if (x < 0)
            x = 0;
        at = QPoint(x, mid.y());
    } else {
        at = anchor->mapTo(window, anchor->rect().bottomLeft());
    }
    move(at);
    show();
    // None of the signals connected in attachMovie updates the loop range, the volume or the play
    // button's enabled state, so they are read afresh at each opening.
    readLoopRange();
    readVolume();
    updatePlayEnabled();
    refreshStatus();
    playButton->setFocus();
    timeline->clearHover();
}

// Gate of the transport buttons: false without a movie, and for a source in a deck the sync claim
// is made before the action itself. The loop buttons do without it, since they leave playback
// alone.
bool TimeLineControlPopup::claim()
{
    if (!movie)
        return false;
    if (movie->inDeck())
        movie->claimSyncMaster();
    return true;
}

void TimeLineControlPopup::beginClicked()
{
    if (claim())
        movie->toStart();
}

void TimeLineControlPopup::prevClicked()
{
    if (!claim())
        return;
    // A source that cannot step by frames moves by a second instead: from 5000 ms it is sent to
    // 4000.
    if (movie->canStep())
        movie->stepBackward();
    else
        movie->seek(movie->position() - 1000);
}

void TimeLineControlPopup::nextClicked()
{
    if (!claim())
        return;
    if (movie->canStep())
        movie->stepForward();
    else
        movie->seek(movie->position() + 1000);
}

void TimeLineControlPopup::togglePlayClicked()
{
    if (!claim())
        return;
    if (movie->isPlaying())
        movie->pause();
    else
        movie->unpause();
    refreshStatus();
}

void TimeLineControlPopup::refreshStatus()
{
    if (!movie)
        return;
    // The icon shows what a click will do, not the present state: pause while playing.
    const QString name = movie->isPlaying() ? kPauseIcon : kPlayIcon;
    // Comparing names avoids building a new icon on each state change that leaves it the same.
    if (!playButton->normalIcon || playButton->normalIcon->name != name)
        playButton->normalIcon = kovra::stylizedIcon(name, 6);
    playButton->repaint();
}

void TimeLineControlPopup::timecodeUpdate()
{
    if (!isVisible() || !movie)
        return;
    timeline->updatePlayed();
    // The rate is padded to four characters with one decimal, so 25 gives "25.0" and 9.5 gives "
    // 9.5".
    fpsLabel->setText(tr("Decode FPS: <b>%1</b>")
                          .arg(movie->decodingRate(), 4, 'f', 1, QLatin1Char(' ')));
}

void TimeLineControlPopup::beginLoopClicked()
{
    if (!movie)
        return;
    // The time line works out the new begin, and the movie then takes over the result.
    timeline->setLoopBeginHere();
    movie->setStartPosition(timeline->loopBegin);
}

void TimeLineControlPopup::endLoopClicked()
{
    if (!movie)
        return;
    timeline->setLoopEndHere();
    movie->setStopPosition(timeline->loopEnd);
}

void TimeLineControlPopup::resetLoopClicked()
{
    if (!movie)
        return;
    // Goes the other way round from the two slots above: the movie gets the full length first, and
    // the time line reads it back.
    movie->setStartPosition(0);
    movie->setStopPosition(movie->mediaDuration());
    readLoopRange();
}
