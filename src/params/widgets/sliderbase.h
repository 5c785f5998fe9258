#pragma once
#include <QBrush>
#include <QFont>
#include <QImage>
#include <QPen>
#include <QWidget>

#include "params/parameterwidget.h"
#include "params/widgets/sliderparts.h"

class QMouseEvent;
class QPainter;

// What the horizontal and the vertical slider share: the value with its
// range and drag, the look, and the events that end a drag. Real is the
// number type the slider computes in.
template <typename Real>
class SliderBase : public QWidget, public IParameterWidget
{
public:
    QWidget *widget() override { return this; }
    int widgetType() const override { return 0; }
    void setReadOnly(bool readOnly) override;
    bool isReadOnly() override;
    void detach() override;

    void setValue(Real v)
    {
        value = v;
        dragDelta = 0;
        update();
    }
    void setMinimum(Real v)
    {
        minimum = v;
        updateSingleStep();
        update();
    }
    void setMaximum(Real v)
    {
        maximum = v;
        updateSingleStep();
        update();
    }
    virtual void updateSingleStep() = 0;
    Real currentValue() const { return value + dragDelta; }
    bool isDragging() const { return dragging; }
    virtual void parameterChanged() = 0;

    bool integerMode = false;
    Real value = 0;
    Real dragDelta = 0;
    QString label;
    QImage icon;
    Real minimum = 0;
    Real maximum = 1;
    Real singleStep = Real(0.001);
    QBrush barBrush;
    QPen labelPen;
    QBrush backgroundBrush;
    QPen hoverPen;
    QBrush backgroundBrushDisabled;
    bool dragging = false;
    QPoint pressPosition;
    QFont labelFont;
    QFont valueFont;
    bool readOnly = false;
    bool hovered = false;

protected:
    SliderBase(QWidget *parent, Parameter *parameter);

    virtual void applyTheme();
    // Writes the value to the parameter and announces it.
    virtual void commit() = 0;
    // Where a released drag leaves the value.
    virtual Real releasedValue() const = 0;

    // Takes the parameter's range.
    void readRange();
    // Icon, theme, label and fonts of a new slider.
    void setUpLook(const QString &text, const QString &iconName);
    // Follows the parameter's value and range, and the style.
    void followChanges();
    // Takes the parameter's range unless the slider does not follow its
    // parameter now.
    bool followRange();
    void beginDrag(const QPoint &position);
    // Ends a drag whose release may never come (grab lost, hidden, disabled).
    void finishDrag();
    // Whether a move goes on with the drag; ends a drag whose release went
    // elsewhere.
    bool dragMoves(const QMouseEvent *event);
    // The drag's change kept inside the range.
    float limitDelta(float d) const;
    // Background, hover frame and icon (beside a horizontal slider, above a
    // vertical one); returns the bar's area, clipped to.
    QRect paintFrame(QPainter &p, Qt::Orientation orientation);

    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

    DragHistory m_history;
    Real m_valueAtPress = 0;
};

extern template class SliderBase<float>;
extern template class SliderBase<double>;
