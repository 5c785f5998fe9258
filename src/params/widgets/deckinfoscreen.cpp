/*
 * Paints a time or a caption in a segment font over a dim pattern of unlit digits. Setters store
 * their value and ask for a repaint, and paintEvent picks text and colour by the mode that a left
 * click toggles. The font follows the widget's height: resizeEvent calls updateFont, which also
 * caps the width and prepares the static texts again. While blinking is on, a timer advances the
 * phase from which paintEvent dims the colour.
 */
#include "params/widgets/deckinfoscreen.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>

DeckInfoScreen::DeckInfoScreen(QWidget *parent) : QWidget(parent)
{
    displayFont = QFont(QStringLiteral("Digital Dismay"));
    displayFont.setWeight(QFont::Normal);
    displayFont.setPixelSize(23);
    blinkTimer.setParent(this);
    blinkTimer.setInterval(kBlinkMs);
    connect(&blinkTimer, &QTimer::timeout, this, &DeckInfoScreen::updateTimer);
    updateFont();
}

void DeckInfoScreen::setTime(const QString &text)
{
    // Set on every time-code tick; the text changes once a second.
    if (timeText.text() == text)
        return;
    timeText.setText(text);
    // Preparing with the font used for painting moves the text layout out of paintEvent.
    timeText.prepare(QTransform(), displayFont);
    update();
}

void DeckInfoScreen::setCaption(const QString &text)
{
    if (captionText.text() == text)
        return;
    captionText.setText(text);
    captionText.prepare(QTransform(), displayFont);
    update();
}

void DeckInfoScreen::setBlinking(bool on)
{
    if (on == blinking)
        return;
    // The phase is not reset, so blinking resumes where it last stopped.
    blinking = on;
    if (on)
        blinkTimer.start();
    else
        blinkTimer.stop();
    update();
}

void DeckInfoScreen::setTextColor(const QColor &color)
{
    timeColor = color;
    update();
}

void DeckInfoScreen::setSecondColor(const QColor &color)
{
    captionColor = color;
    update();
}

void DeckInfoScreen::setFrameVisible(bool on)
{
    frame = on;
    update();
}

void DeckInfoScreen::updateFont()
{
    // A pixel size must be above zero, so a widget of height 0 still gets size 1.
    displayFont.setPixelSize(std::max(1, height()));
    // The 8 pixels are the 5 left of the text, as in paintEvent, and 3 to its right.
    setMaximumWidth(QFontMetrics(displayFont).horizontalAdvance(pattern.text()) + 8);
    pattern.prepare(QTransform(), displayFont);
    timeText.prepare(QTransform(), displayFont);
    captionText.prepare(QTransform(), displayFont);
}

// The phase must lie between 0 and a non-zero period, or the root has no real value. Phase 6 of 12
// gives 0.707 + 0.1 = 0.807, then 0.807 * 0.9 + 0.1 = 0.826, so a red of 255 becomes 210.
QColor DeckInfoScreen::blinkColor(const QColor &color, int phase, int period)
{
    double f = std::min(1.0, std::sqrt(1.0 - double(phase) / period) + 0.1);
    f = f * 0.9 + 0.1;
    return QColor(int(color.red() * f), int(color.green() * f), int(color.blue() * f), 255);
}

QSize DeckInfoScreen::sizeHint() const
{
    return QSize(QFontMetrics(displayFont).horizontalAdvance(QStringLiteral("88:88:88")) + 8, height());
}

QSize DeckInfoScreen::minimumSizeHint() const
{
    return sizeHint();
}

void DeckInfoScreen::updateTimer()
{
    // The phase runs through both ends, 0 to 12 by default, so a cycle takes 13 ticks of 20 ms, or
    // 260 ms.
    blinkPhase = blinkPhase + 1 > blinkPeriod ? 0 : blinkPhase + 1;
    update();
}

void DeckInfoScreen::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return;
    mode = mode == 1 ? 0 : mode + 1;
    update();
}

void DeckInfoScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateFont();
}

void DeckInfoScreen::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    if (fill)
        painter.fillRect(rect(), backgroundColor);
    if (frame) {
        painter.setPen(QPen(QColor(0x22, 0x3a, 0x54), 2));
        painter.drawRect(rect().adjusted(1, 1, -1, -1));
    }
    painter.setFont(displayFont);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(patternColor);
    const int y = int((height() - pattern.size().height()) * 0.5 + 1);
    // The unlit digits go first at the same position, so that the lit text covers them.
    painter.drawStaticText(5, y, pattern);
    QColor color = mode == 0 ? timeColor : captionColor;
    if (blinking)
        color = blinkColor(color, blinkPhase, blinkPeriod);
    painter.setPen(color);
    if (mode == 0)
        painter.drawStaticText(5, y, timeText);
    else if (mode == 1)
        painter.drawStaticText(5, y, captionText);
}
