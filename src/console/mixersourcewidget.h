#pragma once
#include <QWidget>

struct ConsoleElementInfo;
class ButtonWidget;
class Crossfader;
class DeckHeaderWidget;
class DecksList;
class MixerSource;
class PreviewRender;
class QMenu;
class VSlider;
class WorkContext;

// The console's column of one mixer: title, number and slice count, preview,
// level, opacity and crossfade-time sliders, the next-deck list, the three
// automatic switches, the crossfader and the auto-crossfade button.
class MixerSourceWidget : public QWidget
{
    Q_OBJECT
public:
    MixerSourceWidget(ConsoleElementInfo *info, QWidget *parent);
    ~MixerSourceWidget() override;

    // The panel's mixer, looked up again by key; null once it is gone.
    MixerSource *mixer() const;

    DeckHeaderWidget *header() const { return m_header; }
    DecksList *decksList() const { return m_decksList; }
    Crossfader *crossfader() const { return m_crossfader; }
    ButtonWidget *numberButton() const { return m_number; }
    ButtonWidget *autoButton() const { return m_auto; }
    ButtonWidget *autoStopSwitch() const { return m_autoStop; }
    ButtonWidget *autoCrossfadeSwitch() const { return m_autoCrossfade; }
    ButtonWidget *autoStartSwitch() const { return m_autoStart; }
    QMenu *menu() const { return m_menu; }

signals:
    void requestDeleteMixer(ConsoleElementInfo *info);

public slots:
    void refreshTitle();
    void selectSlices();

private:
    ButtonWidget *addSwitch(const QString &icon, const QColor &tint, class Parameter *parameter);
    int position() const;

    ConsoleElementInfo *m_element;
    WorkContext *m_context;
    PreviewRender *m_preview = nullptr;
    DecksList *m_decksList = nullptr;
    DeckHeaderWidget *m_header = nullptr;
    Crossfader *m_crossfader = nullptr;
    ButtonWidget *m_number = nullptr;
    ButtonWidget *m_auto = nullptr;
    ButtonWidget *m_autoStop = nullptr;
    ButtonWidget *m_autoCrossfade = nullptr;
    ButtonWidget *m_autoStart = nullptr;
    QMenu *m_menu = nullptr;
};
