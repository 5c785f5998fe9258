#pragma once
#include <QBrush>
#include <QDoubleSpinBox>
#include <QFont>
#include <QImage>
#include <QPen>
#include <QWidget>
#include <functional>

#include "params/parameterwidget.h"
#include "params/widgets/sliderparts.h"

// The numeric editor a Slider opens over itself.
class MyDoubleSpinBox : public QDoubleSpinBox
{
    Q_OBJECT
public:
    using QDoubleSpinBox::QDoubleSpinBox;

signals:
    void escapePressed();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void keyReleaseEvent(QKeyEvent *event) override;
};

// Horizontal value bar editing a real or integer parameter, or a plain number.
class Slider : public QWidget, public IParameterWidget
{
    Q_OBJECT
public:
    // Undo history around a drag: suspended from press to release so that a
    // drag makes one history point. Installed by the application.
    struct HistoryHooks
    {
        std::function<void()> suspend;
        std::function<void()> resume;
    };
    static void setHistoryHooks(HistoryHooks hooks);

    Slider(QWidget *parent, Parameter *parameter, const QString &text = QString(),
           const QString &iconName = QString());
    ~Slider() override;

    QWidget *widget() override { return this; }
    int widgetType() const override { return 0; }
    void setReadOnly(bool readOnly) override;
    bool isReadOnly() override;
    void detach() override;

    void setValue(double v)
    {
        value = v;
        dragDelta = 0;
        update();
    }
    void setMinimum(double v)
    {
        minimum = v;
        updateSingleStep();
        update();
    }
    void setMaximum(double v)
    {
        maximum = v;
        updateSingleStep();
        update();
    }
    void setDefaultValue(float v) { defaultValue = v; }
    void updateSingleStep();
    double currentValue() const { return value + dragDelta; }
    bool isDragging() const { return dragging; }
    MyDoubleSpinBox *editor() const { return valueEditor; }

    bool integerMode = false;
    double value = 0;
    double defaultValue = 0;
    double dragDelta = 0;
    QString label;
    QImage icon;
    double minimum = 0;
    double maximum = 1;
    double singleStep = 0.001;
    QBrush barBrush, barBrushDisabled;
    QPen labelPen, labelPenDisabled;
    QBrush backgroundBrush;
    QPen hoverPen;
    QBrush backgroundBrushDisabled;
    bool dragging = false;
    QPoint pressPosition;
    QFont labelFont;
    QFont valueFont;
    MyDoubleSpinBox *valueEditor = nullptr;
    bool readOnly = false;
    bool hovered = false;

signals:
    void value_change(Slider *slider);
    void click();

public slots:
    void parameterChanged();
    void onClick();
    void valueEdited(double v);
    void valueEditorClose();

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
    void cancelEdit();
    bool noClamp() const;
    double clamp(double v) const;
    int decimals() const;

    DragHistory m_history;
    bool m_editOpen = false;
    double m_valueBeforeEdit = 0;
    double m_valueAtPress = 0;
};
