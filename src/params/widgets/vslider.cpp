#include "params/widgets/vslider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <cmath>

#include "app/style/theme.h"
#include "params/parameter.h"

VSlider::VSlider(QWidget *parent, Parameter *parameter, const QString &text,
                 const QString &iconName)
    : QWidget(parent)
    , IParameterWidget(parent, parameter)
{
    static qint32 running = 0;
    id = running++;
    setMinimumWidth(24);
    setMaximumWidth(24);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    if (parameter) {
        minimum = parameter->minimum().toFloat();
        maximum = parameter->maximum().toFloat();
        setEnabled(!parameter->isReadOnly());
    }
    integerMode = maximum - minimum >= 100;
    icon = sliderparts::icon(iconName);
    value = parameter ? float(parameter->realValue()) : 0.0f;
    applyTheme();
    label = parameter ? parameter->name() : text;
    valueFont.setWeight(75);
    labelFont.setPixelSize(14);
    updateSingleStep();
    if (parameter) {
        connect(parameter, &Parameter::valueChange, this, &VSlider::parameterChanged);
        connect(parameter, &Parameter::maximumChanged, this, &VSlider::parameterChanged);
        connect(parameter, &Parameter::minimumChanged, this, &VSlider::parameterChanged);
    }
    connect(kovra::COLORS::instance(), &kovra::COLORS::styleChanged, this, [this] {
        applyTheme();
        update();
    });
}

VSlider::~VSlider() = default;

void VSlider::applyTheme()
{
    using namespace kovra::theme;
    barBrush = QBrush(Selected);
    QColor text = UIText;
    text.setAlpha(128);
    labelPen = QPen(text);
    backgroundBrush = QBrush(Control);
    hoverPen = QPen(Hovered, 2);
    backgroundBrushDisabled = QBrush(ControlHalf);
}

void VSlider::updateSingleStep()
{
    singleStep = float(sliderparts::stepFor(maximum - minimum, false));
}

void VSlider::setReadOnly(bool on)
{
    readOnly = on;
    setEnabled(!on);
}

bool VSlider::isReadOnly()
{
    return readOnly || (m_parameter && m_parameter->isReadOnly());
}

void VSlider::detach()
{
    finishDrag();
    IParameterWidget::detach();
}

float VSlider::limitDelta(float d) const
{
    if (value + d > maximum)
        d = maximum - value;
    if (value + d < minimum)
        d = minimum - value;
    return d;
}

void VSlider::commit()
{
    if (m_parameter && !m_detached) {
        const bool was = blockSignals(true);
        m_parameter->setValue(double(value + dragDelta));
        blockSignals(was);
    }
    emitting = true;
    emit value_change(this);
    emitting = false;
}

void VSlider::finishDrag()
{
    // The history resumes first: the write of the release is the drag's
    // one history point.
    m_history.end();
    if (!dragging)
        return;
    dragging = false;
    value = qBound(minimum, value + dragDelta, maximum);
    dragDelta = 0;
    sliderparts::writeDragEnd(m_detached ? nullptr : m_parameter, value != m_valueAtPress,
                              [this] { commit(); });
}

void VSlider::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        if (dragging)
            finishDrag();
        m_history.begin();
        m_valueAtPress = value;
        pressPosition = e->pos();
        dragDelta = 0;
        dragging = true;
    } else if (e->button() == Qt::RightButton) {
        if (m_parameter && !m_detached)
            m_parameter->reset();
    }
}

void VSlider::mouseMoveEvent(QMouseEvent *e)
{
    if (!dragging)
        return;
    if (!(e->buttons() & Qt::LeftButton)) {
        // The release went elsewhere: end the drag here.
        finishDrag();
        return;
    }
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

void VSlider::enterEvent(QEvent *)
{
    hovered = true;
    update();
}

void VSlider::leaveEvent(QEvent *)
{
    hovered = false;
    update();
}

void VSlider::hideEvent(QHideEvent *e)
{
    finishDrag();
    QWidget::hideEvent(e);
}

void VSlider::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::EnabledChange && !isEnabled())
        finishDrag();
    QWidget::changeEvent(e);
}

void VSlider::parameterChanged()
{
    if (m_detached || !m_parameter || signalsBlocked())
        return;
    maximum = m_parameter->maximum().toFloat();
    minimum = m_parameter->minimum().toFloat();
    updateSingleStep();
    if (emitting)
        return;
    const float v = float(m_parameter->realValue());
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
    kovra::clipToRoundedRect(&p);
    QRect r = contentsRect();
    if (!icon.isNull())
        r.setTop(r.top() + 20);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(r, isEnabled() ? backgroundBrush : backgroundBrushDisabled);
    if (hovered) {
        p.setPen(hoverPen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(1, 1, -1, -1));
    }
    if (!icon.isNull())
        p.drawImage(QPoint(0, 2), icon);
    const QRect inner = r.adjusted(2, 2, -2, -2);
    p.setClipRect(inner, Qt::IntersectClip);
    const float s = qBound(minimum, value + dragDelta, maximum);
    const float span = maximum - minimum;
    const int barHeight = span > 0 ? int((s - minimum) * inner.height() / span) : 0;
    const QRect bar(inner.right() - 4, inner.bottom() + 1 - barHeight, 5, barHeight);
    p.fillRect(bar, barBrush);
    p.setPen(Qt::NoPen);
    p.setBrush(barBrush);
    p.drawChord(QRectF(bar.left() - 6, bar.top(), 12, 12), 90 * 16, 180 * 16);

    const QRect t = inner.adjusted(0, 3, 0, -3);
    p.translate(t.center());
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
