#pragma once
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include "params/parameterwidget.h"
#include "sources/movieparameter.h"

class BaseMovieSource;
class ButtonWidget;
class ClikedLabel;
class QCheckBox;
class QLabel;
class QPushButton;
class QScrollArea;
class SimpleProgress;
class TimeLineControlPopup;
class TimelineMovie;

// The clip row of a movie source: preview with title and status over it,
// time code with the decoder indicator, progress, and the play, pause,
// change and detach buttons (hidden inside a deck panel). Its info button
// shows the file's MediaInfo report.
class MovieParameterWidget : public QWidget, public IParameterWidget, public MovieParameter::Editor
{
    Q_OBJECT
public:
    static constexpr int kWidgetType = int(0xF0001001u);
    static constexpr int kButtonsHeight = 68;

    MovieParameterWidget(QWidget *parent, Parameter *parameter);
    ~MovieParameterWidget() override;

    QWidget *widget() override { return this; }
    int widgetType() const override { return kWidgetType; }
    void setReadOnly(bool) override {}
    bool isReadOnly() override { return false; }
    void setVisible(bool visible) override { QWidget::setVisible(visible); }
    void detach() override;

    bool inConsole() const { return m_inConsole; }
    QString mediaInfoText() const { return m_mediaInfo; }
    QString overlayText() const;
    BaseMovieSource *movieSource() const;
    // The process's one media information window (null until first used).
    static QScrollArea *mediaInfoWindow();
    void showMediaInfo();

    ButtonWidget *labelText = nullptr;
    QLabel *labelPreview = nullptr;
    QPushButton *pushButtonPlay = nullptr;
    QPushButton *pushButtonPause = nullptr;
    QPushButton *pushButtonChange = nullptr;
    QPushButton *pushButtonRemove = nullptr;
    QCheckBox *checkBoxAllSeleted = nullptr;
    SimpleProgress *progress = nullptr;
    ButtonWidget *infoButton = nullptr;

signals:
    void deleteMovie();
    void changeMovie();
    void stopMovie();
    void playMovie();

public slots:
    void setTimecode(const QString &text) override;
    void setTitle(const QString &title) override;
    void setPreview(const QPixmap &preview) override;
    void openPopUp();
    void changeClicked();
    void deleteClicked();
    void playClicked();
    void pauseClicked();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    bool attached() const { return !m_detached && m_parameter; }
    void placeOverlay();
    int buttonsHeight() const { return m_inConsole ? 0 : kButtonsHeight; }

    bool m_inConsole = false;
    bool m_infoFetched = false;
    QString m_mediaInfo;
    ClikedLabel *m_overlay = nullptr;
    TimeLineControlPopup *m_popup = nullptr;
    TimelineMovie *m_timeline = nullptr;
    QPixmap m_indicators[4];
};

// Makes the movie parameters' editors this row.
void installMovieParameterEditor();
