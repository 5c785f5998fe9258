/*
 * Stacks playlist rows above a spacer that fills the remaining height, and keeps track of which
 * rows are active and selected. Drops on the spacer are reported through the signals of the
 * widget, without a neighbouring row. Rows hold a plain pointer back to this widget, set when they
 * are added and cleared before either side goes away.
 */
#include "params/widgets/playlistwidget.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <QVBoxLayout>

PlaylistSpacer::PlaylistSpacer(PlaylistWidget *owner) : QWidget(owner), owner(owner)
{
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Dark);
    setAcceptDrops(true);
}

void PlaylistSpacer::dragEnterEvent(QDragEnterEvent *event)
{
    if (!(event->possibleActions() & (Qt::CopyAction | Qt::MoveAction)))
        return;
    const QMimeData *data = event->mimeData();
    // An event that is not accepted here stays refused, and no marker appears.
    if (!owner->isLocked()
        && (data->hasFormat(QString::fromLatin1(PlaylistItem::kMimeType)) || owner->acceptExternalDrop(data))) {
        event->acceptProposedAction();
        markerShown = true;
    }
    update();
}

void PlaylistSpacer::dragLeaveEvent(QDragLeaveEvent *)
{
    markerShown = false;
    owner->update();
}

void PlaylistSpacer::dropEvent(QDropEvent *event)
{
    const QMimeData *data = event->mimeData();
    const bool ctrl = event->keyboardModifiers() & Qt::ControlModifier;
    // A drop can arrive without a drag enter (synthesised); the lock holds for it too.
    if (owner->isLocked()) {
        event->ignore();
        markerShown = false;
        return;
    }
    // Foreign data is tested first, so a payload that the owner accepts as external is treated as
    // media even if it also carries a row key.
    if (owner->acceptExternalDrop(data)) {
        QStringList paths;
        for (const QUrl &url : data->urls())
            paths << url.toLocalFile();
        emit owner->dropedNewMedia(paths, ctrl, QString(), false);
    } else if (data->hasFormat(QString::fromLatin1(PlaylistItem::kMimeType))) {
        const QString key = QString::fromUtf8(data->data(QString::fromLatin1(PlaylistItem::kMimeType)));
        // Both neighbour keys are empty, as there is no row here to stand before or after.
        emit owner->itemMoved({key}, QString(), QString(), ctrl);
    }
    markerShown = false;
    event->accept();
}

void PlaylistSpacer::paintEvent(QPaintEvent *)
{
    if (!markerShown)
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.fillRect(QRect(0, 0, width(), 4), QColor(255, 0, 0));
}

PlaylistWidget::PlaylistWidget(QWidget *parent) : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setSpacing(0);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_spacer = new PlaylistSpacer(this);
    m_layout->addWidget(m_spacer, 1000);
}

PlaylistWidget::~PlaylistWidget()
{
    // The rows are child widgets and outlive this body; they must not call back into a half
    // destroyed owner.
    for (PlaylistItem *item : m_items)
        item->owner = nullptr;
}

void PlaylistWidget::setItemColor(const QColor &color)
{
    if (m_itemColor == color)
        return;
    m_itemColor = color;
    // Rows ask for the highlight colour while painting, so a repaint is enough.
    for (PlaylistItem *item : m_items)
        item->update();
}

void PlaylistWidget::addItem(PlaylistItem *item)
{
    m_items << item;
    // The spacer has to stay last: with three rows and the spacer the count is 4, and the new row
    // goes in at index 3.
    m_layout->insertWidget(m_layout->count() - 1, item);
    item->owner = this;
    connect(item, &PlaylistItem::click, this, &PlaylistWidget::itemClick);
}

void PlaylistWidget::clearItems()
{
    while (!m_items.isEmpty()) {
        PlaylistItem *item = m_items.takeFirst();
        item->disconnect();
        disconnect(item, nullptr, this, nullptr);
        item->owner = nullptr;
        item->hide();
        m_layout->removeWidget(item);
        // Deferred, because the call may come from a signal of this very row, whose handler is
        // still running.
        item->deleteLater();
    }
}

// Returns the first match; a null source finds the first row that has none.
PlaylistItem *PlaylistWidget::itemForSource(const QObject *source) const
{
    for (PlaylistItem *item : m_items)
        if (item->source == source)
            return item;
    return nullptr;
}

QList<PlaylistItem *> PlaylistWidget::selectedItems() const
{
    QList<PlaylistItem *> out;
    for (PlaylistItem *item : m_items)
        if (item->selected)
            out << item;
    return out;
}

// Shift toggles one row and leaves the others alone. After a click on A and a shift click on B
// both are selected and A is active; a plain click on B then deselects B alone, while one on an
// unselected C clears A and B first.
void PlaylistWidget::itemClick(PlaylistItem *item, bool shift)
{
    if (shift) {
        item->selected = !item->selected;
        item->hovered(item->hovering);
        item->repaint();
    } else if (item->selected) {
        item->selected = false;
        item->hovered(item->hovering);
        item->active = false;
        item->repaint();
    } else {
        for (PlaylistItem *other : m_items) {
            if (other->active) {
                other->active = false;
                other->repaint();
            }
            if (other->selected) {
                other->selected = false;
                other->hovered(other->hovering);
                other->repaint();
            }
        }
        // Set after the loop, which also clears the clicked row if it was still active.
        item->active = true;
        item->selected = true;
        item->hovered(item->hovering);
        item->repaint();
    }
    // Sent once per click, when the flags of all rows are settled.
    emit selectionChanged();
}
