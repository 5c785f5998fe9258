#pragma once
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "params/operatemodule.h"

class Area;
class AreaSource;
class ButtonWidget;
class DeckSource;
class DoubleVSlider;
class MediaManagerForm;
class MixerSource;
class QComboBox;
class QCheckBox;
class QDoubleSpinBox;
class QHBoxLayout;
class QMenu;
class QRadioButton;
class QScrollArea;
class QStackedWidget;
class WorkContext;

// The console's record of one deck or mixer panel.
struct ConsoleElementInfo
{
    enum Kind { Deck = 1, Mixer = 2 };
    WorkContext *context = nullptr;
    MediaManagerForm *console = nullptr;
    QString key;
    int kind = Deck;
    AreaSource *source = nullptr;
    QWidget *widget = nullptr;
    QString address;
    int index = -1;

    // Looks the source up again by key; false once it is gone.
    bool resolveSource();
};

// The decks console: up to eight decks and four mixers, each with a panel,
// kept in console order and stored with the project; their control items
// below "/kovra/deck%1", "/kovra/playlist%1", "/kovra/mixer%1" and the
// global media commands below "/kovra/media/".
class MediaManagerForm : public QWidget, public OperateModule
{
    Q_OBJECT
public:
    static constexpr int kMaxDecks = 8;
    static constexpr int kMaxMixers = 4;
    static constexpr int kRelayoutMs = 200;
    static constexpr int kPreviewRelayoutMs = 400;
    static constexpr int kClearStepMs = 50;
    static constexpr int kTimecodeMs = 50;

    explicit MediaManagerForm(WorkContext *context, QWidget *parent = nullptr);
    ~MediaManagerForm() override;

    AreaSource *createDeck(const QList<Area *> &slices);
    AreaSource *createMixer(const QList<Area *> &slices);
    void clearConsole(bool syncMode);
    DeckSource *deckAt(int position) const;
    QStringList deckKeys() const { return m_deckKeys; }
    QStringList mixerKeys() const { return m_mixerKeys; }
    ConsoleElementInfo *entry(const QString &key) const { return m_registry.value(key); }
    void moveDeck(AreaSource *deck, int position);
    void moveMixer(AreaSource *mixer, int position);
    void sourcePreviewChanged(AreaSource *group);
    void sourcePreviewReady(AreaSource *source);
    void relayoutPanels();
    void buildOperatedItems();
    void selectRelative(DeckSource *deck, int delta);
    void setConsoleDisabled(bool disabled);
    int applyMixerPreviewSize();
    void initPreferences();
    void refreshPreferences();

    // Preview size when the project stores none: from the primary screen's
    // available height.
    static int defaultPreviewSizeIndex();
    static int previewSizeForScreenHeight(int height);
    // Pixels of a preview size index; an index outside 0..3 takes the screen rule.
    static int previewHeight(int index);
    int storedPreviewIndex(const QString &key) const;

    // The deck panel's add-clip menu over the Source menu's builders.
    using AttachCallback = std::function<void(AreaSource *)>;
    static QMenu *buildAddClipMenu(QWidget *parent, WorkContext *context, const std::function<void()> &before,
                                   const AttachCallback &add);
    // The Source menu's sub-menus, given by the main window.
    using MenuFiller = std::function<void(QMenu *, const AttachCallback &)>;
    static void setMenuFillers(const QList<QPair<QString, MenuFiller>> &fillers);

    // Read back of a stored key list: a count and that many texts; stops at
    // the end of the bytes.
    static QStringList readKeyList(const QByteArray &bytes);
    static QByteArray writeKeyList(const QStringList &keys);

    // Project fader control operations (the "/kovra/media/global..." items).
    void setProjectVolume(const QVariantList &args);
    void setProjectFader(const QVariantList &args);
    void setProjectMute(const QVariantList &args);

    QStackedWidget *stack() const { return m_stack; }
    QScrollArea *mixersRow() const { return m_mixersArea; }
    DoubleVSlider *faderControl() const { return m_fader; }
    ButtonWidget *muteButton() const { return m_mute; }
    QWidget *leftButtons() const { return m_leftButtons; }
    bool isTimecodeTimerActive() const { return m_timecodeTimer.isActive(); }

signals:
    void deckListChanged();
    void mixerListChanged();
    void changedMixerOrder();
    void changedDecksOrder();
    void clearConsoleComplete();

public slots:
    void fetchSources();
    void startAllSelected() { startAll(true); }
    void startAllDeck() { startAll(false); }
    void startAll(bool startSelection);
    void startAll() { startAll(true); }
    void nextAll();
    void prevAll();
    void stopAll(bool startSelection);
    void stopAll() { stopAll(true); }
    void stopAllSeleted() { stopAll(true); }
    void stopAllDeck() { stopAll(false); }
    void updateTimecodes();
    void refreshAllMediaItems();
    void projectSaving();
    void AddDeck();
    void AddMixer();
    void AddDeckAndAttach();
    void AddMixerAndAttach();
    void refreshGroup();
    void refreshSlices();
    void deleteDeck(ConsoleElementInfo *mitem);
    void deleteMixer(ConsoleElementInfo *mitem);
    int updateNumbersOfDecks();
    void networkChanged() {}
    void loadStarted();
    void loadFinished();
    void projectLoaded();
    void clearConsoleSlot() { clearConsole(false); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildForm();
    void buildLeftColumn();
    void buildFaderBlock();
    void updateFaderCaptions();
    void addDeckPanel(AreaSource *deck, const QList<Area *> &slices);
    void addMixerPanel(AreaSource *mixer, const QList<Area *> &slices);
    // Disconnects, rebinds the source's slices to the default source,
    // deletes the panel, releases the source and frees the entry.
    void dropEntry(ConsoleElementInfo *info);
    void movePanel(QStringList &keys, QHBoxLayout *row, AreaSource *source, int position);
    QList<Area *> selectedSlices() const;
    void buildDeckItems(ConsoleElementInfo *info);
    void buildMixerItems(ConsoleElementInfo *info);
    DeckSource *deckOf(const ConsoleElementInfo *info) const;
    MixerSource *mixerOf(const ConsoleElementInfo *info) const;
    void cue(DeckSource *deck, AreaSource *clip);
    void toggleSelected(DeckSource *deck);
    void rewindCurrent(DeckSource *deck);
    void startDeckClip(DeckSource *deck, const QString &n);
    void dispatchItemBranch(DeckSource *deck, const QString &n, const QString &command, const QVariantList &args);
    void loadClip(ConsoleElementInfo *info, int type, const QVariantList &args);
    void selectNextDeck(ConsoleElementInfo *info, int mode);
    void startRelayout(int ms = kRelayoutMs);

    WorkContext *m_context;
    QWidget *m_leftButtons = nullptr;
    QStackedWidget *m_stack = nullptr;
    QWidget *m_pageDecks = nullptr;
    QScrollArea *m_mixersArea = nullptr;
    QScrollArea *m_decksArea = nullptr;
    QWidget *m_mixersContents = nullptr;
    QWidget *m_decksContents = nullptr;
    QHBoxLayout *m_mixersRow = nullptr;
    QHBoxLayout *m_decksRow = nullptr;
    QHash<QString, ConsoleElementInfo *> m_registry;
    QStringList m_deckKeys;
    QStringList m_mixerKeys;
    QTimer m_relayoutTimer;
    QTimer m_timecodeTimer;
    DoubleVSlider *m_fader = nullptr;
    ButtonWidget *m_mute = nullptr;
    bool m_faderMoving = false;

    // Preferences page.
    QComboBox *m_previewSize = nullptr;
    QComboBox *m_previewMixSize = nullptr;
    QCheckBox *m_hiQuality = nullptr;
    QRadioButton *m_masterLevel = nullptr;
    QRadioButton *m_masterOpacity = nullptr;
    QComboBox *m_defNext = nullptr;
    QComboBox *m_defResume = nullptr;
    QDoubleSpinBox *m_defDuration = nullptr;
    QDoubleSpinBox *m_defCrossfade = nullptr;
    QDoubleSpinBox *m_defFadeIn = nullptr;
    QDoubleSpinBox *m_defFadeOut = nullptr;
};
