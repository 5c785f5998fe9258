#pragma once
#include <QPointer>

#include "app/style/popupwindow.h"

class ButtonWidget;
class QLabel;
class Slider;
#include "params/widgets/timelinemovie.h"
class TouchTimeLine;

// Transport popup of a movie or audio source: time line with loop range,
// loop and step buttons, play/pause, volume and the decoding rate.
class TimeLineControlPopup : public kovra::PopupWindow
{
    Q_OBJECT
public:
    explicit TimeLineControlPopup(QWidget *owner);

    void attachMovie(TimelineMovie *movie);
    void popupAt(QWidget *anchor, bool centred);
    TimelineMovie *attachedMovie() const { return movie; }

    TouchTimeLine *timeline = nullptr;
    QPointer<TimelineMovie> movie;
    Slider *volumeSlider = nullptr;
    QLabel *fpsLabel = nullptr;
    ButtonWidget *prevButton = nullptr;
    ButtonWidget *playButton = nullptr;
    ButtonWidget *nextButton = nullptr;

public slots:
    void refreshStatus();
    void detachMovie();
    void timecodeUpdate();
    void nextClicked();
    void prevClicked();
    void beginClicked();
    void togglePlayClicked();
    void beginLoopClicked();
    void endLoopClicked();
    void resetLoopClicked();

private:
    void readLoopRange();
    void readVolume();
    void updatePlayEnabled();
    bool claim();
};
