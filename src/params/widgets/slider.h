#pragma once
#include <QDoubleSpinBox>
#include <functional>

#include "params/widgets/sliderbase.h"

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
class Slider : public SliderBase<double>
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

    void setDefaultValue(float v) { defaultValue = v; }
    void updateSingleStep() override;
    MyDoubleSpinBox *editor() const { return valueEditor; }

    double defaultValue = 0;
    QBrush barBrushDisabled;
    QPen labelPenDisabled;
    MyDoubleSpinBox *valueEditor = nullptr;

signals:
    void value_change(Slider *slider);
    void click();

public slots:
    void parameterChanged() override;
    void onClick();
    void valueEdited(double v);
    void valueEditorClose();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void applyTheme() override;
    void commit() override;
    double releasedValue() const override;
    void cancelEdit();
    bool noClamp() const;
    double clamp(double v) const;
    int decimals() const;

    bool m_editOpen = false;
    double m_valueBeforeEdit = 0;
};
