/*
 * Implements a narrow vertical slider bound to an optional parameter. The shown value is value +
 * dragDelta: a drag changes only dragDelta, while the wheel changes value, and both go out through
 * commit. Changes from outside arrive in parameterChanged.
 */
#include "params/widgets/vslider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

#include "app/style/theme.h"
#include "params/parameter.h"

VSlider::VSlider(QWidget *parent, Parameter *parameter, const QString &text,
                 const QString &iconName)
    : SliderBase(parent, parameter)
{
    static qint32 running = 0;
    id = running++;
    setMinimumWidth(24);
    setMaximumWidth(24);
    if (parameter) {
        readRange();
        setEnabled(!parameter->isReadOnly());
    }
    // Ranges of 100 or more show whole numbers: 0 to 100 does, 0 to 99 does not.
    integerMode = maximum - minimum >= 100;
    value = parameter ? float(parameter->realValue()) : 0.0f;
    setUpLook(text, iconName);
    updateSingleStep();
    followChanges();
}

VSlider::~VSlider() = default;

void VSlider::updateSingleStep()
{
    singleStep = float(sliderparts::stepFor(maximum - minimum, false));
}

void VSlider::commit()
{
    if (m_parameter && !m_detached) {
        // The slider's own signals are held back while the parameter changes, so listeners get
        // just the one value_change below. The emitting flag then keeps parameterChanged from
        // reacting to what they do.
        const bool was = blockSignals(true);
        m_parameter->setValue(double(value + dragDelta));
        blockSignals(was);
    }
    emitting = true;
    emit value_change(this);
    emitting = false;
}

float VSlider::releasedValue() const
{
    return qBound(minimum, value + dragDelta, maximum);
}

void VSlider::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        beginDrag(e->pos());
    } else if (e->button() == Qt::RightButton) {
        if (m_parameter && !m_detached)
            m_parameter->reset();
    }
}

void VSlider::mouseMoveEvent(QMouseEvent *e)
{
    if (!dragMoves(e))
        return;
    // Upward is positive, and the full height covers the full range: 20 pixels up on a height of
    // 200 with a range of 100 add 10.
    const float d = float(pressPosition.y() - e->pos().y()) * std::fabs(maximum - minimum) /
                    float(qMax(1, height()));
    dragDelta = limitDelta(d);
    update();
    commit();
}

void VSlider::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        finishDrag();
}

// Left empty so that the second press of a double click starts no drag.
void VSlider::mouseDoubleClickEvent(QMouseEvent *) {}

void VSlider::wheelEvent(QWheelEvent *e)
{
    const float steps = float(sliderparts::wheelSteps(e));
    const float change = steps * singleStep * (sliderparts::fineWheel(e) ? 10.0f : 100.0f);
    value = qBound(minimum, value + change, maximum);
    e->accept();
    update();
    commit();
}

void VSlider::parameterChanged()
{
    if (!followRange() || emitting)
        return;
    const float v = float(m_parameter->realValue());
    // The echo of the slider's own commit equals this sum and is ignored; any other value replaces
    // it and cancels the drag offset.
    if (v != value + dragDelta) {
        value = v;
        dragDelta = 0;
        update();
        emit value_change(this);
    }
}

void VSlider::onClick()
{
    emit click();
}

void VSlider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const QRect inner = paintFrame(p, Qt::Vertical);
    const float s = qBound(minimum, value + dragDelta, maximum);
    const float span = maximum - minimum;
    // Grows from the bottom: 25 in a range of 0 to 100 fills 50 of 200 pixels. An empty range
    // would divide by zero.
    const int barHeight = span > 0 ? int((s - minimum) * inner.height() / span) : 0;
    const QRect bar(inner.right() - 4, inner.bottom() + 1 - barHeight, 5, barHeight);
    p.fillRect(bar, barBrush);
    p.setPen(Qt::NoPen);
    p.setBrush(barBrush);
    p.drawChord(QRectF(bar.left() - 6, bar.top(), 12, 12), 90 * 16, 180 * 16);

    const QRect t = inner.adjusted(0, 3, 0, -3);
    p.translate(t.center());
    // Text now runs upwards, so left alignment puts the caption at the bottom and right alignment
    // the number at the top.
    p.rotate(270);
    const QRect turned(-t.height() / 2, -t.width() / 2, t.height(), t.width());
    p.setClipping(false);
    p.setFont(labelFont);
    p.setPen(labelPen);
    p.drawText(turned, Qt::AlignLeft | Qt::AlignTop, label);
    p.setFont(valueFont);
    p.setPen(kovra::theme::UIText);
    const QString number =
        integerMode ? QString::number(qint64(std::floor(s + 0.5f))) : QString::number(s, 'g', 3);
    p.drawText(turned, Qt::AlignRight | Qt::AlignTop, number);
}
