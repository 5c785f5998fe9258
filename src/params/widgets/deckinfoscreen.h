#pragma once
#include <QColor>
#include <QFont>
#include <QStaticText>
#include <QTimer>
#include <QWidget>

// Seven-segment style time display: a time or a caption over the unlit
// "88:88:88" segments, optionally blinking. A left click switches between
// time and caption.
class DeckInfoScreen : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kBlinkPeriod = 12;
    static constexpr int kBlinkMs = 20;

    explicit DeckInfoScreen(QWidget *parent = nullptr);

    void setTime(const QString &text);
    void setCaption(const QString &text);
    QString time() const { return timeText.text(); }
    QString caption() const { return captionText.text(); }
    void setBlinking(bool on);
    bool isBlinking() const { return blinking; }
    void setTextColor(const QColor &color);
    void setSecondColor(const QColor &color);
    void setFrameVisible(bool on);
    void updateFont();
    // The text colour at a blink phase: from full at phase 0 to 0.19 at the period.
    static QColor blinkColor(const QColor &color, int phase, int period = kBlinkPeriod);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    QFont displayFont;
    QStaticText pattern{QStringLiteral("88:88:88")};
    QStaticText timeText;
    QStaticText captionText;
    QTimer blinkTimer;
    int mode = 0;
    bool blinking = false;
    int blinkPhase = 0;
    int blinkPeriod = kBlinkPeriod;
    bool fill = true;
    bool frame = true;
    QColor backgroundColor = Qt::black;
    QColor timeColor = Qt::white;
    QColor captionColor = QColor(169, 51, 38);
    QColor patternColor = QColor(40, 40, 40);

public slots:
    void updateTimer();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};
