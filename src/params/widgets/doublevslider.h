#pragma once
#include <QWidget>

class ButtonWidget;
class Parameter;
class VSlider;

// Two vertical sliders side by side with a lock button under them. Locked,
// only the first slider shows, at the full width, and the second one follows
// it so that one gesture moves both values.
class DoubleVSlider : public QWidget
{
    Q_OBJECT
public:
    DoubleVSlider(QWidget *parent, Parameter *firstParameter, Parameter *secondParameter,
                  const QString &firstTitle, const QString &secondTitle);

    bool isLocked() const { return locked; }

    VSlider *firstSlider = nullptr;
    VSlider *secondSlider = nullptr;
    ButtonWidget *lockButton = nullptr;
    bool locked = false;

signals:
    void lockChanged();

public slots:
    void setLocked(bool on);
    void followFirst();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateWidths();
};
