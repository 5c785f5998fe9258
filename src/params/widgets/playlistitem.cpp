/*
 * Paints one playlist row and turns mouse and drag input on it into signals. A press arms a drag,
 * a long enough move starts it with the row's key as payload, and a release without a drag becomes
 * an icon click, an unfolding of the panel or a row click. Drops are reported with the key of this
 * row and the half that was hit; the row never reorders anything itself. The owner, which may be
 * null, decides on locking, highlight colour and foreign drops.
 */
#include "params/widgets/playlistitem.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QEasingCurve>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "params/widgets/deckheaderwidget.h"
#include "params/widgets/parametersview.h"

// The payload under this type is the row key in UTF-8; PlaylistSpacer reads it in the same way.
const char *const PlaylistItem::kMimeType = "kovra/playlistitem";

namespace {

// Height of the painted band. The layout reserves it, and painting and hit tests measure against
// it.
constexpr int kHeaderHeight = 48;
// The move must exceed this Manhattan length: (10, 10) gives 20 and is still a click, (12, 9)
// gives 21 and starts a drag.
constexpr int kDragDistance = 20;

// An empty runner means that mouseMoveEvent uses a real QDrag.
PlaylistItem::DragRunner &dragRunner()
{
    static PlaylistItem::DragRunner runner;
    return runner;
}

// The play and pause marks, made once per process.
const QPixmap &mark(bool pause)
{
    // A null pixmap marks a slot not filled yet. Filling waits for the first paint, as pixmaps
    // need a running application.
    static QPixmap marks[2];
    QPixmap &m = marks[pause ? 1 : 0];
    if (m.isNull())
        m = kovra::IconStylizer::tintedPixmap(pause ? QStringLiteral(":/img/images/pause2.png")
                                                    : QStringLiteral(":/img/images/play2.png"),
                                              QColor(0, 0, 0, 180),
                                              kovra::theme::lighter(kovra::theme::Selected, 150));
    return m;
}

} // namespace

void PlaylistItem::setDragRunner(DragRunner runner)
{
    dragRunner() = std::move(runner);
}

PlaylistItem::PlaylistItem(QWidget *parent, const QString &rowKey, const QString &rowCaption,
                           const QString &text, const QPixmap &picture)
    : QWidget(parent)
    , thumbnail(picture)
    , key(rowKey)
    , caption(rowCaption)
{
    setAutoFillBackground(false);
    expandIcon = kovra::stylizedIcon(QStringLiteral(":/img/images/slideDown.png"), 1)->normalPixmap;

    pulseTimer.setInterval(40);
    connect(&pulseTimer, &QTimer::timeout, this, &PlaylistItem::pulseTick);
    // The timer runs for the whole life of the row; pulseTick asks for repaints just while the row
    // plays and pulses.
    pulseTimer.start();

    header = new DeckHeaderWidget(caption, this);
    header->setState(DeckHeaderWidget::NoBackground);
    header->move(51, -5);
    header->resize(width() - 52, kHeaderHeight);
    connect(header, &DeckHeaderWidget::textChanged, this, [this](const QString &title) {
        // The comparison stops captionChanged from being sent for a title that is already stored.
        if (title != caption) {
            caption = title;
            emit captionChanged();
        }
    });

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The header is placed by hand and is not in the layout, so this gap keeps the panel below the
    // painted band.
    layout->addSpacing(kHeaderHeight);
    parametersView = new ParametersView(this);
    parametersView->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::MinimumExpanding);
    parametersView->setMaximumWidth(1000);
    parametersView->setAutoFillBackground(true);
    parametersView->setBackgroundRole(QPalette::Window);
    parametersView->setPalette(QApplication::palette());
    parametersView->setContentsMargins(0, 0, 25, 4);
    parametersView->hide();
    layout->addWidget(parametersView);
    layout->addSpacing(2);

    setAcceptDrops(true);
    setMinimumWidth(92);
    setMaximumWidth(1000);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::MinimumExpanding);
    // Has to come after the header is made, since setText writes to it.
    setText(text);
}

void PlaylistItem::pulseTick()
{
    if (playing && pulsing) {
        // The phase takes eleven steps, 0 to about 1.0, before it wraps, so one pulse lasts about
        // 11 * 40 = 440 ms.
        pulsePhase += 0.1;
        if (pulsePhase > 1.0)
            pulsePhase = 0.0;
        update();
    } else {
        pulsePhase = 0.0;
    }
}

void PlaylistItem::setText(const QString &text)
{
    // Skipping empty parts makes "\r\n" count as one break. Lines after the second are not painted
    // and show in the status tip alone.
    const QStringList parts = text.split(QRegularExpression(QStringLiteral("[\r\n]")),
                                         Qt::SkipEmptyParts);
    if ((parts.size() > 0 && parts[0] != firstLine) || (parts.size() > 1 && parts[1] != secondLine)) {
        firstLine = parts[0];
        secondLine = parts.size() > 1 ? parts[1] : QString();
    }
    setStatusTip(text);
    header->setStatusTip(text);
    update();
}

// A null pixmap clears the slot, an index outside 0 to 3 is ignored, and other sizes are stretched
// to 24 x 24 without keeping their proportions.
void PlaylistItem::setStateIcon(const QPixmap &pixmap, int index)
{
    if (index < 0 || index > 3)
        return;
    if (pixmap.isNull())
        stateIcons[size_t(index)] = QPixmap();
    else if (pixmap.size() == QSize(24, 24))
        stateIcons[size_t(index)] = pixmap;
    else
        stateIcons[size_t(index)] =
            pixmap.scaled(24, 24, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    update();
}

void PlaylistItem::setPulsing(bool on)
{
    pulsing = on;
    update();
}

void PlaylistItem::toggle()
{
    // isHidden looks at the panel's own flag, so the toggle also works while a parent of the row
    // is not on screen; isVisible would be false there.
    parametersView->setVisible(parametersView->isHidden());
    updateGeometry();
    if (layout())
        layout()->activate();
}

// PlaylistWidget calls this again with the unchanged hover state to refresh the background role
// after a selection change.
void PlaylistItem::hovered(bool on)
{
    hovering = on;
    if (on)
        setBackgroundRole(selected ? QPalette::Link : QPalette::Highlight);
    else
        setBackgroundRole(selected ? QPalette::Link : QPalette::Base);
    update();
}

void PlaylistItem::enterEvent(QEvent *)
{
    hovered(true);
}

void PlaylistItem::leaveEvent(QEvent *)
{
    hovered(false);
}

// The zones follow the icon positions in paintEvent. At width 300, slot 0 covers x 250 to 273 and
// slot 1 covers 225 to 248, while 249 between them hits nothing. Slot 3 is painted but gives no
// hit.
int PlaylistItem::stateIconAt(const QPoint &p) const
{
    const int w = width();
    if (p.y() < 24)
        return -1;
    for (int i = 0; i < 3; ++i)
        if (w - 51 - 25 * i < p.x() && p.x() < w - 26 - 25 * i)
            return i;
    return -1;
}

bool PlaylistItem::inExpandCorner(const QPoint &p) const
{
    return p.x() > width() - 24 && p.y() < kHeaderHeight;
}

void PlaylistItem::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        // Icons and the expand corner never arm a drag; their action comes with the release.
        if (stateIconAt(e->pos()) >= 0 || inExpandCorner(e->pos()))
            return;
        pressed = true;
        pressPos = e->pos();
        grabMouse();
    }
    update();
}

void PlaylistItem::mouseMoveEvent(QMouseEvent *e)
{
    if (!pressed || dragging)
        return;
    if ((e->pos() - pressPos).manhattanLength() <= kDragDistance)
        return;
    if (!(e->buttons() & Qt::LeftButton) || (owner && owner->isLocked()))
        return;
    const bool copy = e->modifiers() & Qt::ControlModifier;
    auto *data = new QMimeData;
    data->setData(QString::fromLatin1(kMimeType), key.toUtf8());
    // Set before the drag loop starts, so that moves arriving meanwhile return early and the row
    // is painted shaded.
    dragging = true;
    releaseMouse();
    if (parentWidget() && parentWidget()->layout())
        parentWidget()->layout()->update();
    const Qt::DropAction action = copy ? Qt::CopyAction : Qt::MoveAction;
    // The drag runs a nested event loop in which a drop may delete this row; no member may be
    // touched afterwards until the pointer is checked.
    QPointer<PlaylistItem> self(this);
    if (dragRunner()) {
        dragRunner()(data, action);
        // A test runner does not take over the data, whereas QDrag owns what setMimeData receives.
        delete data;
    } else {
        auto *drag = new QDrag(this);
        drag->setMimeData(data);
        drag->setPixmap(grab());
        drag->exec(action, action);
    }
    if (!self)
        return; // the owner rebuilt its rows during the drop
    dragging = false;
    // Reset here because the drag loop may swallow the button release that would do it otherwise.
    pressed = false;
    doubleClicked = false;
    update();
}

void PlaylistItem::mouseReleaseEvent(QMouseEvent *e)
{
    // A double click arrives as press, release, double click, release. The first release has
    // already sent click; the flag holds back a second one.
    if (!dragging && !doubleClicked) {
        const int icon = stateIconAt(e->pos());
        if (icon >= 0)
            emit clickIcon(this, icon);
        else if (inExpandCorner(e->pos()))
            toggle();
        else
            emit click(this, e->modifiers() & Qt::ShiftModifier);
    }
    doubleClicked = false;
    dragging = false;
    pressed = false;
    releaseMouse();
    update();
}

void PlaylistItem::mouseDoubleClickEvent(QMouseEvent *e)
{
    // Returning without the flag lets the second release act again, so a double click on an icon
    // sends clickIcon twice. In the expand corner it likewise toggles twice.
    if (stateIconAt(e->pos()) >= 0)
        return;
    if (e->pos().x() < width() - 24 && e->pos().y() < kHeaderHeight) {
        doubleClicked = true;
        emit doubleClick(this);
    }
}

// Row payloads are accepted without asking the owner, foreign data needs its consent, and a row
// without an owner takes both.
bool PlaylistItem::acceptsDrag(const QDropEvent *e) const
{
    if (owner && owner->isLocked())
        return false;
    if (e->source() == this)
        return false;
    if (!(e->possibleActions() & (Qt::CopyAction | Qt::MoveAction)))
        return false;
    if (e->mimeData()->hasFormat(QString::fromLatin1(kMimeType)))
        return true;
    return !owner || owner->acceptsDrop(e->mimeData());
}

void PlaylistItem::dragEnterEvent(QDragEnterEvent *e)
{
    if (acceptsDrag(e))
        e->acceptProposedAction();
    else
        e->ignore();
    dropAbove = dropBelow = false;
}

void PlaylistItem::dragMoveEvent(QDragMoveEvent *e)
{
    const int y = e->pos().y();
    // The split uses the full height, including an unfolded panel: in a row 50 high, y 24 means
    // above and y 25 below.
    dropAbove = y >= 0 && y < height() / 2;
    dropBelow = y >= height() / 2 && y < height();
    e->acceptProposedAction();
    update();
}

void PlaylistItem::dragLeaveEvent(QDragLeaveEvent *)
{
    dropAbove = dropBelow = false;
    update();
}

void PlaylistItem::dropEvent(QDropEvent *e)
{
    // Asked again at the drop, since the lock may have changed after the drag entered.
    if (!acceptsDrag(e)) {
        e->ignore();
        return;
    }
    e->accept();
    const bool ctrl = e->keyboardModifiers() & Qt::ControlModifier;
    // Copied first, because the markers are cleared before the signals go out and a receiver may
    // rebuild the rows.
    const bool above = dropAbove;
    const bool below = dropBelow;
    dropAbove = dropBelow = false;
    update();
    const QMimeData *data = e->mimeData();
    if (data->hasFormat(QString::fromLatin1(kMimeType))) {
        const QString dragged = QString::fromUtf8(data->data(QString::fromLatin1(kMimeType)));
        // Above fills the "before" key and below the "after" key; the other stays empty. With
        // neither half marked, no signal is sent.
        if (above)
            emit itemMoved({dragged}, key, QString(), ctrl);
        else if (below)
            emit itemMoved({dragged}, QString(), key, ctrl);
        return;
    }
    QStringList paths;
    for (const QUrl &url : data->urls()) {
        const QString path = url.toLocalFile();
        // URLs that are not local files give an empty path and are dropped.
        if (!path.isEmpty())
            paths << path;
    }
    if (paths.isEmpty())
        return;
    if (above)
        emit newItemDropped(paths, ctrl, key, false);
    else if (below)
        emit newItemDropped(paths, ctrl, key, true);
}

void PlaylistItem::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    // Replaces the size set in the constructor as soon as the row gets its first resize.
    header->resize(width() - 72, 32);
}

void PlaylistItem::paintEvent(QPaintEvent *)
{
    using namespace kovra::theme;
    const int w = width();
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
    const QColor highlight = owner ? owner->highlightColor() : Selected;
    const QColor rowColor = (active || selected) ? highlight : hovering ? Hovered : Control;
    painter.fillRect(QRect(0, 0, w, kHeaderHeight), rowColor);
    if (!parametersView->isHidden())
        painter.fillRect(QRect(0, kHeaderHeight, w, height() - kHeaderHeight - 2), rowColor);
    painter.drawPixmap(QRect(1, 1, 46, 46), thumbnail);

    if (playing) {
        if (pulsing) {
            QEasingCurve curve(QEasingCurve::OutCubic);
            // Rises from 0 to 1 and falls back: phases 0.25 and 0.75 both give 0.5, which the
            // curve turns into an opacity of 0.875.
            const double t = pulsePhase <= 0.5 ? 2 * pulsePhase : 2 * (1 - pulsePhase);
            painter.setOpacity(curve.valueForProgress(t));
            painter.drawPixmap(8, 8, mark(true));
            painter.setOpacity(1);
        } else {
            painter.drawPixmap(8, 8, mark(false));
        }
    }

    QFont font = NormalFont;
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(UIText);
    painter.drawText(QRect(56, 18, w - 55, 24), Qt::AlignLeft | Qt::AlignTop, firstLine);
    painter.setOpacity(0.5);
    painter.drawText(QRect(56, 31, w - 55, 24), Qt::AlignLeft | Qt::AlignTop, secondLine);
    painter.setOpacity(1);

    // Painted after the texts to cover long lines that run under the number and the expand mark,
    // so it must stay between them.
    painter.fillRect(QRect(w - 26, 2, 26, 46), rowColor);
    font.setPixelSize(16);
    painter.setFont(font);
    painter.setOpacity(0.5);
    painter.drawText(QPoint(number < 10 ? w - 18 : w - 23, 17), QString::number(number));
    painter.setOpacity(1);

    painter.drawPixmap(w - 22, 22, expandIcon);
    painter.setPen(QPen(UIText, 1, Qt::DotLine));
    painter.drawLine(QPoint(w - 26, 46), QPoint(w - 26, 2));
    // Slots run from right to left in steps of 25 pixels: at width 300 they start at 249, 224, 199
    // and 174.
    for (int i = 0; i < 4; ++i)
        if (!stateIcons[size_t(i)].isNull())
            painter.drawPixmap(w - 51 - 25 * i, 22, stateIcons[size_t(i)]);

    if (dragging) {
        painter.setPen(Qt::NoPen);
        painter.fillRect(QRect(0, 0, w, kHeaderHeight), QColor(0, 0, 0, 128));
        painter.fillRect(QRect(0, 0, w, kHeaderHeight), QBrush(ControlDark, Qt::Dense6Pattern));
    }
    // The drop markers come last so that the row's other painting cannot cover them.
    if (dropAbove)
        painter.fillRect(QRect(0, 0, w, 4), QColor(255, 0, 0));
    if (dropBelow)
        painter.fillRect(QRect(0, 44, w, 4), QColor(255, 0, 0));
}
