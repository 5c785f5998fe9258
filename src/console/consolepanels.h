#pragma once
#include <QWidget>

class AreaSource;
class DeckSource;
class MixerSource;
class QLabel;
class QListWidget;
class ButtonWidget;
class WorkContext;
struct ConsoleElementInfo;

// A deck's panel on the console: its name, preview, clip list, time display
// and the buttons that move or delete it. The console reaches it only
// through the calls below.
class DeckSourceWidget : public QWidget
{
    Q_OBJECT
public:
    DeckSourceWidget(WorkContext *context, ConsoleElementInfo *info, QWidget *parent);

    // The panel's deck, resolved again from its key; null once it is gone.
    DeckSource *deck() const;
    void invalidateSlices();
    void refreshState();
    void setDeckOpacity(double level);
    void setPanelHeight(int height);
    void setPreviewHeight(int pixels);
    void showSelection();
    void updateTimecode();
    QString timecodeText() const;
    QStringList clipRows() const;
    QWidget *parameterContainer() const { return m_parameters; }
    int previewPixels() const;

signals:
    void requestDeleteDeck(ConsoleElementInfo *info);

public slots:
    void doChangedSources();
    void doChangedAreas();
    void doChangedSourcePreview(AreaSource *source);
    void doRefreshCurrentItem();
    void deckVolumeChanged();
    void doPlaylistStatesChanged();

private:
    WorkContext *m_context;
    ConsoleElementInfo *m_info;
    QLabel *m_title = nullptr;
    QLabel *m_preview = nullptr;
    QLabel *m_time = nullptr;
    QListWidget *m_clips = nullptr;
    QWidget *m_parameters = nullptr;
    QWidget *m_header = nullptr;
};

// A mixer's panel: its title with the live and next decks.
class MixerSourceWidget : public QWidget
{
    Q_OBJECT
public:
    MixerSourceWidget(ConsoleElementInfo *info, QWidget *parent);
    MixerSource *mixer() const;
    QString titleText() const;

signals:
    void requestDeleteMixer(ConsoleElementInfo *info);

public slots:
    void refreshTitle();

private:
    ConsoleElementInfo *m_info;
    QLabel *m_title = nullptr;
};
