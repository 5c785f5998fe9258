/*
 * Draws a horizontal value bar and edits its number by drag, wheel, right-click reset or a typed
 * entry. During a drag the offset is kept apart in dragDelta, and both commit and paintEvent work
 * with value plus dragDelta. commit writes that sum to the parameter and then emits value_change.
 * A double click opens the spin box: closing it commits, while Escape puts the earlier value back.
 * DragHistory pairs the shared suspend and resume hooks.
 */
#include "params/widgets/slider.h"

#include <QKeyEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "app/style/theme.h"
#include "params/parameter.h"

namespace {

Slider::HistoryHooks &historyHooks()
{
    static Slider::HistoryHooks hooks;
    return hooks;
}

// Halves go up for negative numbers too: 2.5 gives 3 and -2.5 gives -2.
double roundHalfUp(double v)
{
    return std::floor(v + 0.5);
}

const char *const kHelp = "Use a mouse double click to open the value editor. Use the CTRL key "
                          "to change the speed of the value changing by the mouse wheel.";

} // namespace

// The base class ends the edit on Return but leaves the key ignored; accepting it keeps it from
// reaching the parent widgets.
void MyDoubleSpinBox::keyPressEvent(QKeyEvent *e)
{
    QDoubleSpinBox::keyPressEvent(e);
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        e->accept();
}

void MyDoubleSpinBox::keyReleaseEvent(QKeyEvent *e)
{
    QDoubleSpinBox::keyReleaseEvent(e);
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)
        e->accept();
    if (e->key() == Qt::Key_Escape)
        emit escapePressed();
}

void Slider::setHistoryHooks(HistoryHooks hooks)
{
    historyHooks() = std::move(hooks);
}

namespace sliderparts {

// The name "spacer" gives a transparent pixel, which unlike the null image for an empty name still
// counts as an image. In Slider's constructor it also reserves the 20-pixel margin.
QImage icon(const QString &iconName)
{
    if (iconName == QLatin1String("spacer")) {
        QImage spacer(1, 1, QImage::Format_ARGB32_Premultiplied);
        spacer.fill(Qt::transparent);
        return spacer;
    }
    return iconName.isEmpty() ? QImage() : QImage(iconName);
}

// Picks the largest listed step that is not above a 500th of the span. A span of 100 gives q =
// 0.2; the first larger entry is 1, so the step before it, 0.1, is returned. With integerRule,
// steps below 1 are skipped and the same span gives 1.
double stepFor(double span, bool integerRule)
{
    static const double steps[10] = {0.0001, 0.001, 0.01, 0.1, 1, 5, 10, 25, 100, 1000};
    const float q = float(span) / 500.0f;
    for (int i = 1; i <= 9; ++i) {
        if (steps[i] > q && (!integerRule || steps[i - 1] >= 1))
            return steps[i - 1];
    }
    return 1;
}

// Uses the axis that moved more, the vertical one on a tie. A usual wheel notch is 120 units, so a
// fine-grained device sending 30 gives 0.25.
double wheelSteps(const QWheelEvent *e)
{
    const QPoint delta = e->angleDelta();
    const int raw = std::abs(delta.y()) >= std::abs(delta.x()) ? delta.y() : delta.x();
    return raw / 120.0;
}

// An exact match: Ctrl together with another modifier does not count as fine.
bool fineWheel(const QWheelEvent *e)
{
    return e->modifiers() == Qt::ControlModifier;
}

// If a drag moved but its last write leaves the stored value as it was, the parameter is still
// told of a change, so the end of the drag does not pass unnoticed.
void writeDragEnd(Parameter *parameter, bool moved, const std::function<void()> &write)
{
    const QVariant before = parameter ? parameter->value() : QVariant();
    write();
    if (parameter && moved && parameter->value() == before)
        parameter->onChangeParameter();
}

} // namespace sliderparts

void DragHistory::begin()
{
    // Repeated calls suspend once. Without a suspend hook the object never becomes active, so end
    // will not call resume either.
    if (m_active || !historyHooks().suspend)
        return;
    historyHooks().suspend();
    m_active = true;
}

void DragHistory::end()
{
    if (!m_active)
        return;
    // Cleared before the hook runs, so that a nested call to end returns at once.
    m_active = false;
    if (historyHooks().resume)
        historyHooks().resume();
}

Slider::Slider(QWidget *parent, Parameter *parameter, const QString &text, const QString &iconName)
    : SliderBase(parent, parameter)
{
    static qint32 running = 0;
    id = running++;
    setMinimumHeight(32);
    setMaximumHeight(32);
    if (parameter)
        readRange();
    // Needs the range read above; the decimals and the step follow from it. A range of 0 to 1000
    // works in whole numbers, 0 to 999 does not.
    integerMode = maximum - minimum >= 1000;
    QString tip = QString::fromLatin1(kHelp);
    if (parameter) {
        setEnabled(!parameter->isReadOnly());
        if (!parameter->description().isEmpty())
            tip = parameter->description() + QStringLiteral("<br/>") + tip;
    }
    setStatusTip(tip);
    value = parameter ? parameter->realValue() : 0;
    setUpLook(text, iconName);

    valueEditor = new MyDoubleSpinBox(this);
    valueEditor->setFocusPolicy(Qt::StrongFocus);
    valueEditor->hide();
    valueEditor->setMinimumHeight(24);
    valueEditor->setMaximumHeight(24);
    valueEditor->setAlignment(Qt::AlignCenter);
    if (!noClamp())
        valueEditor->setRange(minimum, maximum);
    valueEditor->setValue(value);
    valueEditor->setDecimals(decimals());
    updateSingleStep();

    // Connected after the editor has its first value, so that setting it up does not run
    // valueEdited.
    connect(valueEditor, qOverload<double>(&QDoubleSpinBox::valueChanged), this,
            &Slider::valueEdited);
    connect(valueEditor, &QDoubleSpinBox::editingFinished, this, &Slider::valueEditorClose);
    connect(valueEditor, &MyDoubleSpinBox::escapePressed, this, &Slider::cancelEdit);
    followChanges();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(iconName.isEmpty() ? 0 : 20, 0, 0, 0);
    layout->addWidget(valueEditor);
    layout->addStretch();
}

Slider::~Slider() = default;

void Slider::applyTheme()
{
    using namespace kovra::theme;
    SliderBase::applyTheme();
    barBrushDisabled = QBrush(darker(Selected, 200));
    QColor text = UIText;
    text.setAlpha(64);
    labelPenDisabled = QPen(text);
}

bool Slider::noClamp() const
{
    return m_parameter && m_parameter->isNoClamp();
}

double Slider::clamp(double v) const
{
    return noClamp() ? v : qBound(minimum, v, maximum);
}

int Slider::decimals() const
{
    if (integerMode)
        return 0;
    return maximum - minimum < 100 ? 4 : 2;
}

void Slider::updateSingleStep()
{
    const double step = sliderparts::stepFor(maximum - minimum, integerMode);
    singleStep = step;
    if (valueEditor)
        valueEditor->setSingleStep(step);
}

// The widget's own signals are blocked for the write alone. value_change follows in each case,
// with or without an attached parameter. Integer mode cuts toward zero, so -2.7 is written as -2.
void Slider::commit()
{
    if (m_parameter && !m_detached) {
        const bool was = blockSignals(true);
        const float v = float(value + dragDelta);
        if (integerMode)
            m_parameter->setValue(int(std::trunc(v)));
        else
            m_parameter->setValue(double(v));
        blockSignals(was);
    }
    emit value_change(this);
}

// In integer mode a value of 10 with a delta of 2.6 gives 13, limited to the range unless clamping
// is off.
double Slider::releasedValue() const
{
    return clamp(value + (integerMode ? roundHalfUp(dragDelta) : dragDelta));
}

void Slider::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton) {
        beginDrag(e->pos());
    } else if (e->button() == Qt::RightButton) {
        if (m_parameter && !m_detached) {
            m_parameter->reset();
        } else {
            value = defaultValue;
            update();
            emit value_change(this);
        }
    }
}

void Slider::mouseMoveEvent(QMouseEvent *e)
{
    if (!dragMoves(e))
        return;
    // The full width stands for the full range: 50 pixels on a slider 400 wide with a range of 200
    // give 25. The distance counts from the press point, so rounding does not add up over the
    // moves.
    float d = float(std::fabs(maximum - minimum)) * float(e->pos().x() - pressPosition.x()) /
              float(qMax(1, width()));
    if (!noClamp())
        d = limitDelta(d);
    dragDelta = integerMode ? roundHalfUp(d) : double(d);
    update();
    commit();
}

void Slider::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && dragging)
        finishDrag();
}

void Slider::mouseDoubleClickEvent(QMouseEvent *)
{
    if (dragging)
        finishDrag();
    const bool clampOff = noClamp();
    // Changing the range, decimals or value can emit valueChanged, and valueEdited would then
    // store the rounded number: 0.123456 would come back as 0.1235.
    const QSignalBlocker quiet(valueEditor);
    valueEditor->setRange(clampOff ? -2147483648.0 : minimum, clampOff ? 2147483647.0 : maximum);
    valueEditor->setDecimals(decimals());
    valueEditor->setValue(value);
    valueEditor->setMinimumHeight(height());
    valueEditor->setMaximumHeight(height());
    valueEditor->setSingleStep(singleStep);
    m_valueBeforeEdit = value;
    m_editOpen = true;
    valueEditor->show();
    // While grabbed, the keyboard serves no other widget, so both ways of closing the editor must
    // release it.
    valueEditor->grabKeyboard();
    valueEditor->setFocus();
}

// Typing changes the local value; the parameter gets it when valueEditorClose commits.
void Slider::valueEdited(double v)
{
    value = v;
    dragDelta = 0;
}

void Slider::valueEditorClose()
{
    if (!m_editOpen)
        return;
    // Cleared before hiding, since the loss of focus can emit editingFinished a second time.
    m_editOpen = false;
    valueEditor->hide();
    valueEditor->releaseKeyboard();
    commit();
    update();
}

void Slider::cancelEdit()
{
    // Escape throws the typed value away.
    if (!m_editOpen)
        return;
    m_editOpen = false;
    value = m_valueBeforeEdit;
    dragDelta = 0;
    const QSignalBlocker quiet(valueEditor);
    valueEditor->hide();
    valueEditor->releaseKeyboard();
    update();
}

void Slider::wheelEvent(QWheelEvent *e)
{
    const double steps = sliderparts::wheelSteps(e);
    const bool fine = sliderparts::fineWheel(e);
    // A notch moves 10 in integer mode, or 1 with Ctrl; otherwise it moves 100 single steps, or 10
    // with Ctrl. For a range of 0 to 100 the step is 0.1, so a notch moves 10, or 1 with Ctrl.
    double change;
    if (integerMode)
        change = steps * (fine ? 1 : 10);
    else
        change = steps * singleStep * (fine ? 10 : 100);
    value = clamp(value + double(float(change)));
    // Keeps a surrounding scroll area from scrolling as well.
    e->accept();
    update();
    commit();
}

void Slider::parameterChanged()
{
    if (!followRange())
        return;
    value = m_parameter->realValue();
    // The parameter's value replaces the sum of both parts, so a leftover offset must not be added
    // to it.
    dragDelta = 0;
    update();
}

void Slider::onClick()
{
    emit click();
}

void Slider::paintEvent(QPaintEvent *)
{
    if (valueEditor->isVisible())
        return;
    QPainter p(this);
    const QRect inner = paintFrame(p, Qt::Horizontal);
    const bool on = isEnabled();
    // Limits the bar alone; the number below shows the real value, which may lie outside the range
    // when clamping is off.
    const double s = qBound(minimum, value + dragDelta, maximum);
    const double span = maximum - minimum;
    // A value of 50 in 0 to 200 fills 25 of 100 pixels. An empty range gives no bar instead of a
    // division by zero.
    const int barWidth = span > 0 ? int((s - minimum) * inner.width() / span) : 0;
    const QRect bar(inner.left(), inner.bottom() - 4, barWidth, 5);
    const QBrush &brush = on ? barBrush : barBrushDisabled;
    p.fillRect(bar, brush);
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    // Angles are in sixteenths of a degree, so this draws the upper half of a 12-pixel circle at
    // the bar's end.
    p.drawChord(QRectF(bar.right() + 1 - 11, bar.top() - 6, 12, 12), 0, 180 * 16);
    const QRect t = inner.adjusted(3, 0, -3, 0);
    p.setFont(labelFont);
    p.setPen(on ? labelPen : labelPenDisabled);
    p.drawText(t, Qt::AlignLeft | Qt::AlignTop, label);
    p.setFont(valueFont);
    p.setPen(on ? kovra::theme::UIText : kovra::theme::UITextDim);
    const double shown = value + dragDelta;
    const QString number = integerMode ? QString::number(qint64(roundHalfUp(shown)))
                                       : QString::number(shown, 'g', 4);
    p.drawText(t, Qt::AlignRight | Qt::AlignTop, number);
}
