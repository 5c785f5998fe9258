#pragma once
#include <QPointer>
#include <QWidget>

namespace kovra {

// Base of the in-window popups: a child of the owner's top-level window that
// closes on Escape, on a press outside it and when it loses the focus.
class PopupWindow : public QWidget
{
    Q_OBJECT
public:
    explicit PopupWindow(QWidget *owner);

    // Guarded: the popup belongs to the window and may outlive its owner.
    QPointer<QWidget> owner;
    QPointer<QWidget> ownerButton; // the owner when it is a PopupButtonWidget
    bool keyboardGrab = true;

signals:
    void closed();

public slots:
    void closePopup();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    bool handleKey(QKeyEvent *event);
    void returnFocus();
    bool closePending = false;
    bool opening = false; // shown in this turn of the event loop
};

// True when the object's class, or one of its bases, has this name without
// namespace: the popup must not link the button widgets that use it.
bool inheritsClassNamed(const QObject *object, const char *name);
bool isClassNamed(const QObject *object, const char *name);

} // namespace kovra
