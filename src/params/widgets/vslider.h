#pragma once
#include <QBrush>
#include <QFont>
#include <QImage>
#include <QPen>
#include <QWidget>

#include "params/parameterwidget.h"
#include "params/widgets/sliderparts.h"

// Vertical value bar of the deck and mixer strips: a real or integer
// parameter, or a plain number owned by the caller.
class VSlider : public QWidget, public IParameterWidget
{
    Q_OBJECT
public:
    VSlider(QWidget *parent, Parameter *parameter, const QString &text = QString(),
            const QString &iconName = QString());
    ~VSlider() override;

    QWidget *widget() override { return this; }
    int widgetType() const override { return 0; }
    void setReadOnly(bool readOnly) override;
    bool isReadOnly() override;
    void detach() override;

    void setValue(float v)
    {
        value = v;
        dragDelta = 0;
        update();
    }
    void setMinimum(float v)
    {
        minimum = v;
        updateSingleStep();
        update();
    }
    void setMaximum(float v)
    {
        maximum = v;
        updateSingleStep();
        update();
    }
    void updateSingleStep();
    float currentValue() const { return value + dragDelta; }
    bool isDragging() const { return dragging; }

    bool integerMode = false;
    float value = 0;
    float dragDelta = 0;
    QString label;
    QImage icon;
    float minimum = 0;
    float maximum = 1;
    float singleStep = 0.001f;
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
    bool emitting = false;

signals:
    void value_change(VSlider *slider);
    void click();

public slots:
    void parameterChanged();
    void onClick();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyTheme();
    void commit();
    void finishDrag();
    float limitDelta(float d) const;

    DragHistory m_history;
    float m_valueAtPress = 0;
};
