#pragma once
#include <QColor>
#include <QList>
#include <QWidget>
#include <functional>

#include "params/widgets/playlistitem.h"

class PlaylistWidget;
class QMimeData;
class QVBoxLayout;

// The free area under the last row: a drop there puts files or rows at the end.
class PlaylistSpacer : public QWidget
{
    Q_OBJECT
public:
    explicit PlaylistSpacer(PlaylistWidget *owner);

    PlaylistWidget *owner;
    bool markerShown = false;

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

// The stacked rows of a deck's playlist and their selection. It only
// reports what the user did; the deck panel edits the deck and rebuilds.
class PlaylistWidget : public QWidget, public PlaylistRowOwner
{
    Q_OBJECT
public:
    explicit PlaylistWidget(QWidget *parent = nullptr);
    ~PlaylistWidget() override;

    void addItem(PlaylistItem *item);
    void clearItems();
    PlaylistItem *itemForSource(const QObject *source) const;
    QList<PlaylistItem *> selectedItems() const;
    const QList<PlaylistItem *> &items() const { return m_items; }
    PlaylistSpacer *spacer() const { return m_spacer; }

    void setLocked(bool on) { m_locked = on; }
    bool isLocked() const override { return m_locked; }
    void setItemColor(const QColor &color);
    QColor highlightColor() const override { return m_itemColor; }
    bool acceptsDrop(const QMimeData *data) const override { return acceptExternalDrop(data); }

    // Whether a drag that is not a playlist row is acceptable (new media).
    std::function<bool(const QMimeData *)> acceptExternalDrop = [](const QMimeData *) { return false; };

signals:
    void dropedNewMedia(const QStringList &files, bool shift, const QString &dest, bool after);
    void itemMoved(const QStringList &key, const QString &before, const QString &after, bool isCopy);
    void selectionChanged();

public slots:
    void itemClick(PlaylistItem *item, bool shift);

private:
    bool m_locked = false;
    QList<PlaylistItem *> m_items;
    QVBoxLayout *m_layout = nullptr;
    PlaylistSpacer *m_spacer = nullptr;
    QColor m_itemColor = QColor(169, 51, 38);
};
