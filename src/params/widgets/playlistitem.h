#pragma once
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <array>
#include <functional>

class DeckHeaderWidget;
class ParametersView;
class QMimeData;

// What a playlist row reads of the list that holds it.
class PlaylistRowOwner
{
public:
    virtual ~PlaylistRowOwner() = default;
    // While locked, rows neither start drags nor accept drops.
    virtual bool isLocked() const = 0;
    virtual QColor highlightColor() const = 0;
    // Whether data other than a row may be dropped on a row.
    virtual bool acceptsDrop(const QMimeData *data) const = 0;
};

// One row of a deck's playlist: thumbnail, editable caption, two text lines,
// number, state icons, play mark and an unfolding parameter panel. Rows are
// dragged to reorder or copy; files dropped on them add media.
class PlaylistItem : public QWidget
{
    Q_OBJECT
public:
    static const char *const kMimeType;

    PlaylistItem(QWidget *parent, const QString &key, const QString &caption, const QString &text,
                 const QPixmap &thumbnail);

    void setText(const QString &text);
    void setStateIcon(const QPixmap &pixmap, int index);
    void setNumber(int n) { number = n; }
    void setPulsing(bool on);
    // Tests replace the drag loop: (mime data, proposed action) -> result.
    using DragRunner = std::function<Qt::DropAction(QMimeData *, Qt::DropAction)>;
    static void setDragRunner(DragRunner runner);

    bool active = false;
    bool selected = false;
    bool playing = false;
    bool hovering = false;
    QPixmap thumbnail;
    QString key;
    QString caption;
    QString firstLine;
    QString secondLine;
    QObject *source = nullptr;
    std::array<QPixmap, 4> stateIcons;
    bool dragging = false;
    bool pressed = false;
    QPoint pressPos;
    bool dropAbove = false;
    bool dropBelow = false;
    qint32 number = 0;
    QTimer pulseTimer;
    double pulsePhase = 0.0;
    bool pulsing = false;
    bool doubleClicked = false;
    ParametersView *parametersView = nullptr;
    QPixmap expandIcon;
    PlaylistRowOwner *owner = nullptr;
    DeckHeaderWidget *header = nullptr;

signals:
    void click(PlaylistItem *item, bool shift);
    void doubleClick(PlaylistItem *item);
    void clickIcon(PlaylistItem *item, int indexIcon);
    void itemMoved(const QStringList &itemKey, const QString &beforeKey, const QString &afterKey,
                   bool isCopy);
    void newItemDropped(const QStringList &files, bool shift, const QString &keyDest, bool after);
    void captionChanged();

public slots:
    void hovered(bool on);
    void toggle();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    int stateIconAt(const QPoint &point) const;
    bool inExpandCorner(const QPoint &point) const;
    bool acceptsDrag(const QDropEvent *event) const;
    void startDrag();
    void pulseTick();
};
