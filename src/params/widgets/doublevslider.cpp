/*
 * Shows two sliders that can be locked together. A click on the lock button or a direct call
 * reaches setLocked, which hides or shows the second slider, connects or disconnects followFirst
 * and shares out the width again. While locked, each value_change of the first slider runs
 * followFirst, which copies the value and reports it as a change of the second.
 */
#include "params/widgets/doublevslider.h"

#include <QBoxLayout>
#include <cmath>

#include "app/style/iconstylizer.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/vslider.h"

DoubleVSlider::DoubleVSlider(QWidget *parent, Parameter *firstParameter,
                             Parameter *secondParameter, const QString &firstTitle,
                             const QString &secondTitle)
    : QWidget(parent)
{
    firstSlider = new VSlider(this, firstParameter, firstTitle, QString());
    secondSlider = new VSlider(this, secondParameter, secondTitle, QString());
    lockButton = new ButtonWidget(
        QString(), this, kovra::IconStylizer::icon(QStringLiteral(":/img/images/linked.png"), 1));
    lockButton->setFixedHeight(32);
    lockButton->setMinimumWidth(32);
    lockButton->checkable = true;
    connect(lockButton, &ButtonWidget::toggled, this, &DoubleVSlider::setLocked);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    row->addWidget(firstSlider);
    row->addWidget(secondSlider);
    column->addLayout(row, 10);
    column->addWidget(lockButton, 1);
    updateWidths();
}

// Unlocked, a width of 102 gives each slider (102 - 2) / 2 = 50; locked, the first one takes all
// 102.
void DoubleVSlider::updateWidths()
{
    if (locked) {
        firstSlider->setFixedWidth(width());
    } else {
        // The 2 pixels are the row's spacing.
        const int w = (width() - 2) / 2;
        firstSlider->setFixedWidth(w);
        secondSlider->setFixedWidth(w);
    }
}

void DoubleVSlider::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    updateWidths();
}

void DoubleVSlider::setLocked(bool on)
{
    if (on == locked)
        return;
    // The flag has to change before toggled is emitted below, because that signal calls this slot
    // again. Locking copies no value by itself; the second slider catches up at the first one's
    // next value_change.
    locked = on;
    if (on) {
        secondSlider->hide();
        connect(firstSlider, &VSlider::value_change, this, &DoubleVSlider::followFirst);
    } else {
        // This drops every connection from the first slider to this widget, so another one added
        // here would be lost on unlocking.
        disconnect(firstSlider, nullptr, this, nullptr);
        secondSlider->show();
    }
    // The echo of toggled comes back here and stops at the first test.
    lockButton->pushed = on;
    emit lockButton->toggled(on);
    lockButton->update();
    updateWidths();
    emit lockChanged();
}

void DoubleVSlider::followFirst()
{
    // The second slider is reporting a move of its own.
    if (secondSlider->emitting)
        return;
    // A slider's position is its value plus the drag still in progress.
    const float v = firstSlider->value + firstSlider->dragDelta;
    const float shown = secondSlider->value + secondSlider->dragDelta;
    if (v != shown || std::isnan(v) || std::isnan(shown)) {
        secondSlider->value = v;
        // The copied value already includes the drag: 0.5 + 0.1 is stored as 0.6, and a leftover
        // delta would be added on top.
        secondSlider->dragDelta = 0;
        secondSlider->update();
        emit secondSlider->value_change(secondSlider);
    }
}
