#pragma once
#include <QBrush>
#include <QFont>
#include <QRect>
#include <QWidget>

#include "params/parameterwidget.h"
#include "params/widgets/sliderparts.h"

// The mixer's horizontal crossfader: a track with a square grip, dragged or
// wheeled, bound to a real parameter. Letting go of the grip at the right
// end emits releasedRight.
class Crossfader : public QWidget, public IParameterWidget
{
    Q_OBJECT
public:
    Crossfader(QWidget *parent, Parameter *parameter, const QString &text = QString());
    ~Crossfader() override;

    QWidget *widget() override { return this; }
    int widgetType() const override { return 0; }
    void setReadOnly(bool readOnly) override;
    bool isReadOnly() override { return readOnly; }

    void applyValue();
    void updateGripRect();
    void updateWheelStep();
    void applyThemeBrushes();
    // The step table's entry before the first above a 500th of the span.
    static double wheelStepFor(double span);
    double currentValue() const { return value + drag; }
    bool isDragging() const { return pressed; }
    bool isDragSuspendingHistory() const { return m_history.isActive(); }

    double value = 0;
    double drag = 0;
    double minimum = 0;
    double maximum = 1;
    bool integerMode = false;
    double wheelStep = 0.001;
    QRect grip;
    QString text;
    QBrush gripBrush;
    QBrush trackBrush;
    QBrush hoverBrush;
    QBrush disabledBrush;
    bool pressed = false;
    QPoint pressPosition;
    QFont valueFont;
    QFont labelFont;
    bool readOnly = false;
    bool hover = false;

signals:
    void value_change(Crossfader *crossfader);
    void click();
    void releasedRight();

public slots:
    void parameterChanged();
    void onClick() { emit click(); }

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *) override {}
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    double limited(double v) const { return std::min(maximum, std::max(minimum, v)); }
    DragHistory m_history;
};
