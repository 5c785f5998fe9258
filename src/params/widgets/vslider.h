#pragma once
#include "params/widgets/sliderbase.h"

// Vertical value bar of the deck and mixer strips: a real or integer
// parameter, or a plain number owned by the caller.
class VSlider : public SliderBase<float>
{
    Q_OBJECT
public:
    VSlider(QWidget *parent, Parameter *parameter, const QString &text = QString(),
            const QString &iconName = QString());
    ~VSlider() override;

    void updateSingleStep() override;

    bool emitting = false;

signals:
    void value_change(VSlider *slider);
    void click();

public slots:
    void parameterChanged() override;
    void onClick();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void commit() override;
    float releasedValue() const override;
};
