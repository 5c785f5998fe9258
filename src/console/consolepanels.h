/*
 * Declares the Qt widget that stands for one deck on the console, together with the slots through
 * which its child widgets, its timer and the surrounding form drive it. The panel is built from a
 * WorkContext and a ConsoleElementInfo rather than from a deck pointer, which is why deck() takes
 * a lookup. MediaManagerForm goes the other way: it finds the element record by deck key and casts
 * the record's widget to DeckSourceWidget, so records under deck keys must hold this type.
 * Removing the deck is left to whoever is connected to requestDeleteDeck.
 */
#pragma once
#include <QTimer>
#include <QWidget>

// Forward declarations are enough here because these types appear only as pointers or references.
// QTimer needs its full header, since the panel holds one by value.
class AreaSource;
class ButtonWidget;
class DeckHeaderWidget;
class DeckInfoScreen;
class DeckSource;
class PlaylistItem;
class PlaylistWidget;
class PopupButtonWidget;
class PreviewRender;
class QGridLayout;
class QMenu;
class QScrollArea;
class SimpleProgress;
class TimeLineControlPopup;
class VSlider;
class WorkContext;
struct ConsoleElementInfo;

// A deck's column on the console: title, number and playlist time code,
// preview, volume and level, the current clip's progress, transport, sync
// channel and switches, the playlist and its commands. It edits the deck
// only through the deck's operations; every handler resolves the deck
// again first and does nothing once it is gone.
class DeckSourceWidget : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kNarrowWidth = 384;
    static constexpr int kStackedBlock = 94;
    static constexpr int kSideBySideBlock = 46;
    static constexpr int kMoveDelayMs = 30;

    DeckSourceWidget(WorkContext *context, ConsoleElementInfo *info, QWidget *parent);
    ~DeckSourceWidget() override;

    // The panel's deck, resolved again from its key; null once it is gone.
    DeckSource *deck() const;
    void invalidateDeckSlices();
    void refreshAll();
    void setLevel(double level);
    void setPlaylistHeight(int height);
    // Takes a height in pixels, not a size index. The preferences page converts the chosen index
    // with previewHeight(), calls this on the deck panels and then starts a delayed relayout.
    void setPreviewHeight(int pixels);
    void refreshSelectionMarks();
    void updateTimecode();
    int previewPixels() const;
    int controlBlockHeight() const;
    // Whether the remaining time blinks: above 15 s of duration, below the threshold.
    static bool blinks(qint64 duration, qint64 remaining);
    // A clip's row texts: its caption, else its display name.
    static QString rowCaption(const AreaSource *clip);

    PlaylistWidget *playlist() const { return m_playlist; }
    DeckHeaderWidget *header() const { return m_header; }
    DeckInfoScreen *timeDisplay() const { return m_timeDisplay; }
    SimpleProgress *progress() const { return m_progress; }
    TimeLineControlPopup *timeLinePopup() const { return m_timeLinePopup; }
    ButtonWidget *button(const QString &name) const;
    QMenu *deckMenu() const { return m_deckMenu; }

signals:
    void requestDeleteDeck(ConsoleElementInfo *info);

public slots:
    // A caller that gives just files and shift passes an empty dest and false for after.
    void dropMedia(const QStringList &files, bool shift, const QString &dest = QString(), bool after = false);
    void doChangedAreas();
    void doChangedSources();
    void doChangedSourcePreview(const AreaSource *source);
    void volumeChangingSlot();
    void deckVolumeChanged();
    void opacityChangingSlot();
    void showTimeline();
    void quickSeek(float percent);
    void doRefreshCurrentItem();
    void updateButtonsState();
    void clearPlaylist();
    void savePlaylist();
    void loadPlaylist();
    void loadDynamicPlaylist();
    void doPlaylistStatesChanged();
    void selectionChanged();
    void itemMoved(const QStringList &keys, const QString &before, const QString &after, bool isCopy);
    void tableDoubleClicked(PlaylistItem *item);
    void itemIconClicked(PlaylistItem *item, int index);
    void removeMedia();
    void selectSlices();
    void moveSource();

protected:
    void resizeEvent(QResizeEvent *event) override;
    // Qt delivers a drop only where the preceding drag was accepted, so this handler and
    // dropEvent() have to agree on the data the panel takes.
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;

private:
    bool isLocked() const;
    void refreshRowIcons(PlaylistItem *row, AreaSource *clip);
    void removeRows(const QList<PlaylistItem *> &rows);
    ButtonWidget *addButton(const QString &name, const QString &icon, int colorSet, const QString &tip);

    // This and m_element have no default value, unlike the pointers below, so the constructor must
    // set both.
    WorkContext *m_context;
    ConsoleElementInfo *m_element;
    PlaylistWidget *m_playlist = nullptr;
    PreviewRender *m_preview = nullptr;
    DeckHeaderWidget *m_header = nullptr;
    TimeLineControlPopup *m_timeLinePopup = nullptr;
    bool m_moveAfter = false;
    bool m_moveAsCopy = false;
    // This and m_moveTarget are plain pointers: Qt does not reset them when the clip they point to
    // is deleted. Code that removes clips has to take them into account.
    AreaSource *m_movingSource = nullptr;
    AreaSource *m_moveTarget = nullptr;
    VSlider *m_volumeSlider = nullptr;
    VSlider *m_levelSlider = nullptr;
    ButtonWidget *m_number = nullptr;
    ButtonWidget *m_previous = nullptr;
    ButtonWidget *m_toStart = nullptr;
    ButtonWidget *m_play = nullptr;
    ButtonWidget *m_next = nullptr;
    ButtonWidget *m_sync = nullptr;
    ButtonWidget *m_solo = nullptr;
    ButtonWidget *m_hide = nullptr;
    ButtonWidget *m_mute = nullptr;
    ButtonWidget *m_add = nullptr;
    ButtonWidget *m_delete = nullptr;
    ButtonWidget *m_clear = nullptr;
    ButtonWidget *m_save = nullptr;
    ButtonWidget *m_load = nullptr;
    SimpleProgress *m_progress = nullptr;
    DeckInfoScreen *m_timeDisplay = nullptr;
    // Held by value, so it is destroyed with the panel and cannot fire afterwards.
    QTimer m_moveTimer;
    QWidget *m_previewRow = nullptr;
    QWidget *m_headerRow = nullptr;
    QWidget *m_controlBlock = nullptr;
    QGridLayout *m_controlGrid = nullptr;
    QWidget *m_rowA = nullptr;
    QWidget *m_rowB = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_bottomRow = nullptr;
    QMenu *m_deckMenu = nullptr;
    QMenu *m_addMenu = nullptr;
    QAction *m_bindAction = nullptr;
};
