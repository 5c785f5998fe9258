/*
 * Draws a horizontal track with a square grip and turns drags and wheel turns into parameter
 * values. During a drag, value keeps the position at the press and drag holds the offset, so their
 * sum is the current value; release folds the offset into value. applyValue() sends the sum to the
 * parameter, and parameterChanged() brings outside changes back. The grip rectangle is both the
 * painted shape and the area that accepts a press, so it must be recomputed whenever value, offset
 * or size changes.
 */
#include "params/widgets/crossfader.h"

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "params/parameter.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

Crossfader::Crossfader(QWidget *parent, Parameter *parameter, const QString &caption)
    : QWidget(parent), IParameterWidget(parent, parameter)
{
    setMinimumHeight(24);
    setMaximumHeight(24);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    if (parameter) {
        setEnabled(!parameter->isReadOnly());
        value = parameter->realValue();
        minimum = parameter->minimum().toDouble();
        maximum = parameter->maximum().toDouble();
        text = parameter->name();
    } else {
        text = caption;
    }
    // A span of 0 to 127 counts as whole numbers, 0 to 1 as real. This is decided once, here.
    integerMode = maximum - minimum >= 100;
    applyThemeBrushes();
    if (parameter)
        connect(parameter, &Parameter::valueChange, this, &Crossfader::parameterChanged);
    // The brushes hold copies of the theme colours, so they have to be rebuilt when the style
    // changes.
    connect(kovra::COLORS::instance(), &kovra::COLORS::styleChanged, this, [this] {
        applyThemeBrushes();
        update();
    });
    labelFont.setPixelSize(14);
    valueFont.setWeight(75);
    updateGripRect();
    updateWheelStep();
}

Crossfader::~Crossfader()
{
    disconnect(kovra::COLORS::instance(), nullptr, this, nullptr);
}

void Crossfader::setReadOnly(bool on)
{
    readOnly = on;
    setEnabled(!on);
}

void Crossfader::applyThemeBrushes()
{
    using namespace kovra::theme;
    gripBrush = QBrush(Selected);
    trackBrush = QBrush(Control);
    hoverBrush = QBrush(Hovered);
    QColor half = Control;
    half.setAlpha(128);
    disabledBrush = QBrush(half);
}

double Crossfader::wheelStepFor(double span)
{
    static const double steps[] = {0.0001, 0.001, 0.01, 0.1, 1, 5, 10, 25, 100};
    const float r = float(span / 500);
    // Starting at 1 keeps steps[i - 1] inside the table. A span of 1 gives r = 0.002, the first
    // larger entry is 0.01, and the result is 0.001; very small spans get 0.0001.
    for (size_t i = 1; i < sizeof(steps) / sizeof(steps[0]); ++i)
        if (steps[i] > r)
            return steps[i - 1];
    return 1.0;
}

void Crossfader::updateWheelStep()
{
    wheelStep = wheelStepFor(maximum - minimum);
}

void Crossfader::updateGripRect()
{
    const float t = float(value + drag);
    const int h = height();
    // With a range of 0 to 1, a width of 224 and a height of 24, the value 0.5 puts the square at
    // x = 100; the inset then leaves 22 by 22 pixels from x = 101.
    grip = QRect(int((width() - h) * t), 0, h, h).adjusted(1, 1, -1, -1);
}

void Crossfader::applyValue()
{
    if (!m_detached && m_parameter) {
        const float x = float(value + drag);
        if (integerMode)
            m_parameter->setValue(int(x));
        else
            m_parameter->setValue(double(x));
    }
    // Sent even when the widget is detached or has no parameter, so listeners still follow the
    // grip.
    emit value_change(this);
}

void Crossfader::parameterChanged()
{
    if (m_detached || !m_parameter)
        return;
    // Recognises the echo of this widget's own write; without it, each step of a drag would end
    // that drag below. Both sides are cut to float because applyValue() sends a float.
    if (float(value + drag) == float(m_parameter->realValue()))
        return;
    maximum = m_parameter->maximum().toDouble();
    minimum = m_parameter->minimum().toDouble();
    // A change from elsewhere cancels the drag. Clearing pressed makes the later mouse release
    // return early, so the history is not ended twice.
    if (pressed) {
        pressed = false;
        m_history.end();
    }
    value = m_parameter->realValue();
    drag = 0;
    update();
    updateWheelStep();
    updateGripRect();
}

void Crossfader::mousePressEvent(QMouseEvent *event)
{
    // Only the grip reacts; a press on the bare track does not move the value.
    if (event->button() != Qt::LeftButton || !grip.contains(event->pos()))
        return;
    m_history.begin();
    pressPosition = event->pos();
    drag = 0;
    pressed = true;
}

void Crossfader::mouseMoveEvent(QMouseEvent *event)
{
    if (!pressed)
        return;
    const float span = float(width() - grip.width());
    // The offset is measured from the press point each time, so rounding does not add up. Over a
    // span of 200 pixels and a range of 0 to 1, 50 pixels give 0.25; a grip as wide as the widget
    // gives 0 instead of a division by zero.
    float d = span > 0 ? float(std::fabs(maximum - minimum)) * float(event->pos().x() - pressPosition.x()) / span : 0.0f;
    // Limits the sum, not the offset: from 0.9, an offset of 0.25 shrinks to about 0.1.
    d = float(limited(value + d) - value);
    if (integerMode)
        d = std::floor(d + 0.5f);
    drag = d;
    updateGripRect();
    update();
    applyValue();
}

void Crossfader::mouseReleaseEvent(QMouseEvent *)
{
    if (!pressed)
        return;
    m_history.end();
    pressed = false;
    value = limited(value + (integerMode ? std::floor(drag + 0.5) : drag));
    drag = 0;
    updateGripRect();
    applyValue();
    if (qFuzzyCompare(value, maximum))
        emit releasedRight();
}

void Crossfader::wheelEvent(QWheelEvent *event)
{
    const bool ctrl = event->modifiers() == Qt::ControlModifier;
    const double notches = sliderparts::wheelSteps(event);
    // One notch moves an integer fader by 1, or 10 with Ctrl. A real fader from 0 to 1 has a
    // wheelStep of 0.001 and moves by 0.1, or 0.01 with Ctrl.
    const float increment = integerMode ? float(notches * (ctrl ? 10 : 1))
                                        : float(notches * wheelStep * (ctrl ? 10 : 100));
    value = limited(value + double(increment));
    event->accept();
    updateGripRect();
    update();
    applyValue();
}

void Crossfader::enterEvent(QEvent *)
{
    hover = true;
    update();
}

void Crossfader::leaveEvent(QEvent *)
{
    hover = false;
    update();
}

void Crossfader::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The clip is set before the fills so that they are cut to the rounded corners.
    kovra::clipToRoundedRect(&painter);
    painter.fillRect(contentsRect(), !isEnabled() ? disabledBrush : hover ? hoverBrush : trackBrush);
    painter.fillRect(grip, gripBrush);
    painter.drawPixmap(grip.topLeft() + QPoint(10, 10),
                       kovra::IconStylizer::icon(QStringLiteral(":/img/images/crossfader.png"), 6)->normalPixmap);
}

void Crossfader::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The grip's place depends on the width, so the rectangle from before the resize would be
    // wrong.
    updateGripRect();
}
