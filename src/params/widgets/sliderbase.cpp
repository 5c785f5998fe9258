/*
 * Carries a slider's drag from press to end and keeps its range and colours in step with the
 * parameter and the theme. The position shown is value plus dragDelta; finishDrag turns the two
 * into one value through releasedValue() and hands the write to commit(), both supplied by the
 * subclass. Hiding, disabling, detaching or a move without the left button lead to finishDrag too,
 * so it has to cope with no drag running.
 */
#include "params/widgets/sliderbase.h"

#include <QMouseEvent>
#include <QPainter>
#include <type_traits>

#include "app/style/theme.h"
#include "params/parameter.h"

template <typename Real>
SliderBase<Real>::SliderBase(QWidget *parent, Parameter *parameter)
    : QWidget(parent)
    , IParameterWidget(parent, parameter)
{
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

template <typename Real>
void SliderBase<Real>::applyTheme()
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

template <typename Real>
void SliderBase<Real>::readRange()
{
    if constexpr (std::is_same_v<Real, float>) {
        maximum = m_parameter->maximum().toFloat();
        minimum = m_parameter->minimum().toFloat();
    } else {
        maximum = m_parameter->maximum().toDouble();
        minimum = m_parameter->minimum().toDouble();
    }
}

template <typename Real>
void SliderBase<Real>::setUpLook(const QString &text, const QString &iconName)
{
    icon = sliderparts::icon(iconName);
    applyTheme();
    // With a parameter its name wins and the text argument is ignored.
    label = m_parameter ? m_parameter->name() : text;
    valueFont.setWeight(75);
    labelFont.setPixelSize(14);
}

template <typename Real>
void SliderBase<Real>::followChanges()
{
    if (m_parameter) {
        connect(m_parameter, &Parameter::valueChange, this, &SliderBase::parameterChanged);
        connect(m_parameter, &Parameter::maximumChanged, this, &SliderBase::parameterChanged);
        connect(m_parameter, &Parameter::minimumChanged, this, &SliderBase::parameterChanged);
    }
    // Passing this as the context ends the connection with the slider, so the lambda cannot run on
    // a destroyed one.
    connect(kovra::COLORS::instance(), &kovra::COLORS::styleChanged, this, [this] {
        applyTheme();
        update();
    });
}

template <typename Real>
bool SliderBase<Real>::followRange()
{
    // Blocking the slider's signals also freezes its range and step, and the caller learns of it
    // from the false.
    if (m_detached || !m_parameter || signalsBlocked())
        return false;
    readRange();
    updateSingleStep();
    return true;
}

template <typename Real>
void SliderBase<Real>::setReadOnly(bool on)
{
    readOnly = on;
    // Disabling reaches changeEvent, which ends a drag still in progress.
    setEnabled(!on);
}

template <typename Real>
bool SliderBase<Real>::isReadOnly()
{
    return readOnly || (m_parameter && m_parameter->isReadOnly());
}

template <typename Real>
void SliderBase<Real>::detach()
{
    // Must come first: finishDrag hands the parameter on only while m_detached is unset.
    finishDrag();
    IParameterWidget::detach();
}

template <typename Real>
float SliderBase<Real>::limitDelta(float d) const
{
    // With a range of 0 to 1 and a value of 0.75, a d of 0.5 is cut to 0.25 and a d of -1 to
    // -0.75.
    if (value + d > maximum)
        d = float(maximum - value);
    if (value + d < minimum)
        d = float(minimum - value);
    return d;
}

template <typename Real>
void SliderBase<Real>::beginDrag(const QPoint &position)
{
    if (dragging)
        finishDrag();
    m_history.begin();
    m_valueAtPress = value;
    pressPosition = position;
    dragDelta = 0;
    dragging = true;
}

template <typename Real>
void SliderBase<Real>::finishDrag()
{
    // The history resumes first: the write of the release is the drag's
    // one history point.
    m_history.end();
    if (!dragging)
        return;
    // Cleared before the write, so that a write which hides or disables the slider finds no drag
    // to end a second time.
    dragging = false;
    // Asked while dragDelta still holds the offset; zeroing it afterwards keeps currentValue()
    // from adding it to the released value.
    value = releasedValue();
    dragDelta = 0;
    sliderparts::writeDragEnd(m_detached ? nullptr : m_parameter, value != m_valueAtPress,
                              [this] { commit(); });
}

template <typename Real>
bool SliderBase<Real>::dragMoves(const QMouseEvent *e)
{
    if (!dragging)
        return false;
    if (!(e->buttons() & Qt::LeftButton)) {
        // The release went elsewhere: end the drag here.
        finishDrag();
        return false;
    }
    return true;
}

template <typename Real>
QRect SliderBase<Real>::paintFrame(QPainter &p, Qt::Orientation orientation)
{
    kovra::clipToRoundedRect(&p);
    QRect r = contentsRect();
    if (!icon.isNull()) {
        if (orientation == Qt::Horizontal)
            r.setLeft(r.left() + 20);
        else
            r.setTop(r.top() + 20);
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(r, isEnabled() ? backgroundBrush : backgroundBrushDisabled);
    if (hovered) {
        p.setPen(hoverPen);
        p.setBrush(Qt::NoBrush);
        p.drawRect(r.adjusted(1, 1, -1, -1));
    }
    if (!icon.isNull())
        p.drawImage(QPoint(0, 2), icon);
    // For contents starting at x = 0, an icon moves the left edge to 20 and the inset puts the bar
    // at 22. Intersecting keeps the clip set at the top in force.
    const QRect inner = r.adjusted(2, 2, -2, -2);
    p.setClipRect(inner, Qt::IntersectClip);
    return inner;
}

template <typename Real>
void SliderBase<Real>::enterEvent(QEvent *)
{
    hovered = true;
    update();
}

template <typename Real>
void SliderBase<Real>::leaveEvent(QEvent *)
{
    hovered = false;
    update();
}

template <typename Real>
void SliderBase<Real>::hideEvent(QHideEvent *e)
{
    finishDrag();
    QWidget::hideEvent(e);
}

template <typename Real>
void SliderBase<Real>::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::EnabledChange && !isEnabled())
        finishDrag();
    QWidget::changeEvent(e);
}

// These match the extern declarations in the header; another number type needs a line in both
// places, as the member bodies are visible only here.
template class SliderBase<float>;
template class SliderBase<double>;
