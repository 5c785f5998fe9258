/*
 * Declares a button whose state is public: firstSelected holds the choice and hovered the pointer
 * state, and the two getters only read them. The signal toggled and the slot setFirst both take a
 * bool, so one button can be connected straight to another.
 */
#pragma once
#include <QImage>
#include <QWidget>

class QKeySequence;

// A two-state button split into a left and a right half, each captioned; the
// selected half is highlighted.
class ToggleButtonWidget : public QWidget
{
    Q_OBJECT
public:
    ToggleButtonWidget(const QString &firstText, const QString &secondText, QWidget *parent,
                       const QImage &icon = QImage());
    ~ToggleButtonWidget() override;

    void setFirstShortcut(const QKeySequence &sequence);
    void setSecondShortcut(const QKeySequence &sequence);
    void selectFirst();
    void selectSecond();
    bool isFirstSelected() const { return firstSelected; }
    bool isHovered() const { return hovered; }

    // One flag serves both halves, so exactly one of them is selected, and it is the first until
    // something changes it.
    bool firstSelected = true;
    bool hovered = false;
    QString firstText;
    QString secondText;
    QImage icon;
    int firstShortcutId = 0;
    int secondShortcutId = 0;

signals:
    void toggled(bool first);

public slots:
    void setFirst(bool first);

protected:
    bool event(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool overFirstHalf(const QPoint &point) const;
    void select(bool first);
    void grab(int *id, const QKeySequence &sequence);
};
