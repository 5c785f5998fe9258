/*
 * Draws a two-way switch whose halves are chosen by mouse or by window shortcuts. Both ways meet
 * in select(), which stores the side and emits toggled, while setFirst stores it without a signal.
 * Painting depends on firstSelected and hovered, so code that changes either has to end in
 * update().
 */
#include "params/widgets/togglebuttonwidget.h"

#include <QApplication>
#include <QKeySequence>
#include <QMouseEvent>
#include <QPainter>
#include <QShortcutEvent>

#include "app/style/theme.h"
#include "params/widgets/pointerevents.h"

ToggleButtonWidget::ToggleButtonWidget(const QString &first, const QString &second,
                                       QWidget *parent, const QImage &image)
    : QWidget(parent)
    , firstText(first)
    , secondText(second)
    , icon(image)
{
    setFont(kovra::theme::BoldFont);
    setMinimumSize(120, 46);
    setMaximumSize(260, 46);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
}

ToggleButtonWidget::~ToggleButtonWidget() = default;

void ToggleButtonWidget::grab(int *id, const QKeySequence &sequence)
{
    // An id of 0 stands for no shortcut. The old one is released before its id is overwritten, as
    // it could not be released afterwards; an empty sequence just releases.
    if (*id)
        releaseShortcut(*id);
    *id = sequence.isEmpty() ? 0 : grabShortcut(sequence, Qt::WindowShortcut);
}

void ToggleButtonWidget::setFirstShortcut(const QKeySequence &sequence)
{
    grab(&firstShortcutId, sequence);
}

void ToggleButtonWidget::setSecondShortcut(const QKeySequence &sequence)
{
    grab(&secondShortcutId, sequence);
}

void ToggleButtonWidget::select(bool first)
{
    // Stored before the signal, so that slots asking the button see the new side. There is no test
    // for a change: the shortcut of the side already chosen emits again, whereas a click on it
    // does nothing.
    firstSelected = first;
    emit toggled(first);
    update();
}

void ToggleButtonWidget::selectFirst()
{
    select(true);
}

void ToggleButtonWidget::selectSecond()
{
    select(false);
}

void ToggleButtonWidget::setFirst(bool first)
{
    firstSelected = first;
    update();
}

bool ToggleButtonWidget::overFirstHalf(const QPoint &point) const
{
    // At a width of 121 the first half is x = 0 to 60 exclusive; painting splits at the same point
    // and gives the odd pixel to the right half.
    return point.x() < width() / 2;
}

bool ToggleButtonWidget::event(QEvent *e)
{
    // Reporting the event as handled keeps it from the mouse handlers while the button is
    // disabled.
    if (!isEnabled() && isPointerEvent(e))
        return true;
    if (e->type() == QEvent::Shortcut) {
        auto *se = static_cast<QShortcutEvent *>(e);
        const int id = se->shortcutId();
        // The test for 0 keeps a side without a shortcut from matching.
        const bool first = id && id == firstShortcutId;
        const bool second = id && id == secondShortcutId;
        if (!first && !second)
            return QWidget::event(e);
        // A sequence claimed more than once chooses neither side; at most the button takes the
        // focus, if its policy has been changed from the constructor's NoFocus.
        if (se->isAmbiguous()) {
            if (focusPolicy() != Qt::NoFocus)
                setFocus(Qt::ShortcutFocusReason);
        } else if (first) {
            selectFirst();
        } else {
            selectSecond();
        }
        return true;
    }
    return QWidget::event(e);
}

void ToggleButtonWidget::mousePressEvent(QMouseEvent *e)
{
    const bool first = overFirstHalf(e->pos());
    if (first != firstSelected) {
        // The pointer is now over the selected half, which does not count as hovered.
        hovered = false;
        select(first);
    }
}

void ToggleButtonWidget::mouseMoveEvent(QMouseEvent *e)
{
    const bool over = overFirstHalf(e->pos()) != firstSelected;
    if (over != hovered) {
        hovered = over;
        update();
    }
}

void ToggleButtonWidget::leaveEvent(QEvent *)
{
    hovered = false;
    update();
}

void ToggleButtonWidget::paintEvent(QPaintEvent *)
{
    using namespace kovra::theme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    kovra::clipToRoundedRect(&painter);
    const QRect all = rect();
    const QRect left(0, 0, width() / 2, height());
    const QRect right(width() / 2, 0, width() - width() / 2, height());
    // The hover colour fills the whole button, and the selected half is painted over it, so only
    // the other half appears lit.
    painter.fillRect(all, hovered ? Hovered : Control);
    painter.fillRect(firstSelected ? left : right, Selected);
    if (!icon.isNull())
        painter.drawImage(QPoint((width() - icon.width()) / 2, (height() - icon.height()) / 2),
                          icon);
    painter.setFont(font());
    const QColor dim = lighter(UITextDim, 120);
    painter.setPen(firstSelected ? UIText : dim);
    painter.drawText(left, Qt::AlignCenter | Qt::TextShowMnemonic, firstText);
    painter.setPen(firstSelected ? dim : UIText);
    painter.drawText(right, Qt::AlignCenter | Qt::TextShowMnemonic, secondText);
}
