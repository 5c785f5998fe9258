/*
 * Catches tooltip events and sends their text to the same widget as a status tip.
 */
#include "params/widgets/kovratooltip.h"

#include <QCoreApplication>
#include <QEvent>
#include <QStatusTipEvent>
#include <QWidget>

#include "core/msglog.h"

KovraToolTip::KovraToolTip(QObject *parent)
    : QObject(parent)
{
}

bool KovraToolTip::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::ToolTip)
        return false;
    auto *widget = qobject_cast<QWidget *>(watched);
    const QString tip = widget ? widget->toolTip() : QString();
    // The event is swallowed even without a text, so no tooltip event gets past this filter.
    if (tip.isEmpty())
        return true;
    kMsg() << "filtered tooltip:" << event << " text:" << tip;
    QStatusTipEvent status(tip);
    QCoreApplication::sendEvent(watched, &status);
    return true;
}
