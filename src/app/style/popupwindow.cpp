/*
 * Gives a child widget the behaviour of a popup inside its owner's window. While shown, it watches
 * the whole application for mouse presses and, with keyboardGrab set, takes the keys. Escape, an
 * outside press and lost focus end in hide(), so the Hide event is the one place where grab, event
 * filter and focus are given back. Those paths also emit closed(); a plain hide() does not.
 */
#include "app/style/popupwindow.h"

#include "core/msglog.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>

namespace kovra {

namespace {

bool sameName(const char *className, const char *name)
{
    // Cuts at the last colon, so "kovra::PopupButtonWidget" compares as "PopupButtonWidget"; a
    // name without a namespace is compared whole.
    const char *colon = strrchr(className, ':');
    return strcmp(colon ? colon + 1 : className, name) == 0;
}

} // namespace

bool isClassNamed(const QObject *object, const char *name)
{
    return object && sameName(object->metaObject()->className(), name);
}

bool inheritsClassNamed(const QObject *object, const char *name)
{
    if (!object)
        return false;
    for (const QMetaObject *mo = object->metaObject(); mo; mo = mo->superClass()) {
        if (sameName(mo->className(), name))
            return true;
    }
    return false;
}

PopupWindow::PopupWindow(QWidget *ownerWidget)
    : QWidget(ownerWidget ? ownerWidget->window() : nullptr, Qt::WindowFlags()),
      owner(ownerWidget),
      ownerButton(isClassNamed(ownerWidget, "PopupButtonWidget") ? ownerWidget : nullptr)
{
    setFocusPolicy(Qt::NoFocus);
    // An explicit hide() keeps Qt from showing the popup along with its parent window.
    hide();
}

void PopupWindow::closePopup()
{
    // Cleared first, so that a later outside press can queue a close again.
    closePending = false;
    hide();
    emit closed();
}

bool PopupWindow::event(QEvent *e)
{
    switch (e->type()) {
    case QEvent::Hide:
        if (ownerButton)
            QMetaObject::invokeMethod(ownerButton, "hidePopup");
        returnFocus();
        // Read at both Show and Hide, so keyboardGrab must not change while the popup is visible,
        // or the grab would stay.
        if (keyboardGrab)
            releaseKeyboard();
        qApp->removeEventFilter(this);
        break;
    case QEvent::Show:
        // The press that opened the popup may still be on its way up to the
        // parents of its target; that is no press outside.
        opening = true;
        QMetaObject::invokeMethod(this, [this] { opening = false; }, Qt::QueuedConnection);
        qApp->installEventFilter(this);
        if (keyboardGrab)
            grabKeyboard();
        break;
    case QEvent::KeyPress:
        if (handleKey(static_cast<QKeyEvent *>(e)))
            return true;
        break;
    default:
        break;
    }
    return QWidget::event(e);
}

bool PopupWindow::handleKey(QKeyEvent *key)
{
    if (key->key() == Qt::Key_Escape) {
        key->accept();
        hide();
        emit closed();
        return true;
    }
    // With the grab on, keys arrive here instead of at the focused button, so Return and the
    // arrows are carried out on its behalf.
    QWidget *button = focusWidget();
    if (!keyboardGrab || !inheritsClassNamed(button, "ButtonWidget"))
        return false;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        QMetaObject::invokeMethod(button, "click");
        key->accept();
        return true;
    case Qt::Key_Right:
    case Qt::Key_Down:
    case Qt::Key_Left:
    case Qt::Key_Up: {
        const bool forward = key->key() == Qt::Key_Right || key->key() == Qt::Key_Down;
        QWidget *w = button;
        // Walks the circular focus chain to the next widget with the same parent; a button without
        // siblings comes back to itself.
        do {
            w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        } while (w && w != button && w->parentWidget() != button->parentWidget());
        if (w)
            w->setFocus(Qt::OtherFocusReason);
        key->accept();
        return true;
    }
    default:
        return false;
    }
}

bool PopupWindow::eventFilter(QObject *watched, QEvent *e)
{
    if (!isVisible() || e->type() != QEvent::MouseButtonPress || closePending || opening)
        return false;
    auto *pressed = qobject_cast<QWidget *>(watched);
    if (!pressed)
        return false;
    QWidget *top = window();
    // Both positions are compared in the top-level window's coordinates; a press in another window
    // skips this test and counts as outside.
    if (top && pressed->window() == top) {
        const QPoint at = pressed->mapTo(top, static_cast<QMouseEvent *>(e)->pos());
        const QRect area(mapTo(top, QPoint(0, 0)), size());
        if (area.contains(at))
            return false;
    }
    // Queued, so the press still reaches its target first; a press that
    // propagates through several widgets closes the popup once.
    closePending = true;
    QMetaObject::invokeMethod(this, "closePopup", Qt::QueuedConnection);
    return false;
}

void PopupWindow::returnFocus()
{
    // The keys go back where they were before the popup took them, so that
    // Return or Space can open it again.
    QWidget *focus = window() ? window()->focusWidget() : nullptr;
    // Focus that has already moved out of the popup is left where it is.
    if (!focus || !isAncestorOf(focus))
        return;
    if (owner && owner->isVisible() && owner->isEnabled() && owner->focusPolicy() != Qt::NoFocus)
        owner->setFocus(Qt::PopupFocusReason);
}

void PopupWindow::focusOutEvent(QFocusEvent *e)
{
    Q_UNUSED(e);
    kMsg() << "PopupWindow::focusOutEvent";
    hide();
    emit closed();
}

} // namespace kovra
