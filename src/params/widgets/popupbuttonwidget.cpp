/*
 * Opens a caller's menu or an own panel of widgets next to the button, and closes it again on a
 * second click. Both constructors use setUpPopup to route the click to openPopup, which asks
 * popupPosition for a place in window coordinates. The panel takes its fixed size from the current
 * sizes of its widgets. In the menu form popupLayout stays null, and the methods that fill or size
 * the panel return at once.
 */
#include "params/widgets/popupbuttonwidget.h"

#include <QBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>

#include "app/style/popupwindow.h"
#include "core/msglog.h"

// Here popup and menu are the same object, and m_panel stays null so that the destructor leaves
// the menu alone.
PopupButtonWidget::PopupButtonWidget(const QString &text, QMenu *popupMenu, int isVertical,
                                     QWidget *parent, const QImage &normal, const QImage &checked)
    : ButtonWidget(text, parent, normal, checked, QImage())
    , popup(popupMenu)
    , menu(popupMenu)
    , vertical(isVertical)
{
    setUpPopup();
}

PopupButtonWidget::PopupButtonWidget(const QString &text, const QList<QWidget *> &widgets,
                                     int isVertical, QWidget *parent, IconStylizer *normal,
                                     IconStylizer *checked)
    : ButtonWidget(text, parent, normal, checked)
    , popupWidgets(widgets)
    , vertical(isVertical)
{
    auto *panel = new kovra::PopupWindow(this);
    popup = panel;
    m_panel = panel;
    auto *outer = new QVBoxLayout(panel);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *content = new QWidget(panel);
    content->setFocusPolicy(Qt::NoFocus);
    content->setAutoFillBackground(true);
    content->setBackgroundRole(QPalette::Window);
    outer->addWidget(content);
    if (vertical)
        popupLayout = new QVBoxLayout(content);
    else
        popupLayout = new QHBoxLayout(content);
    popupLayout->setContentsMargins(4, 4, 4, 4);
    popupLayout->setSpacing(2);
    setUpPopup();
    rebuildPopup();
}

// A panel that the window deleted first reads as null through the QPointer, and deleting null does
// nothing.
PopupButtonWidget::~PopupButtonWidget()
{
    // Its widgets go with it; the menu of the menu form is the caller's.
    delete m_panel.data();
}

void PopupButtonWidget::setUpPopup()
{
    menuMark = true;
    connect(this, &ButtonWidget::clicked, this, &PopupButtonWidget::openPopup);
    popupAlignment = Qt::AlignLeft | Qt::AlignBottom;
}

// Call this after changing popupWidgets. It empties the layout, sizes the panel for the new list
// and puts the listed widgets back in list order.
void PopupButtonWidget::rebuildPopup()
{
    if (!popupLayout)
        return;
    while (QLayoutItem *item = popupLayout->takeAt(0)) {
        // A widget still listed is only taken out, to be put back below.
        if (QWidget *w = item->widget(); w && !popupWidgets.contains(w)) {
            w->hide();
            // Deferred, so that a widget can be dropped while one of its own signals is still
            // being handled.
            w->deleteLater();
        }
        // takeAt hands over the layout item, which has to be freed here; that does not delete the
        // widget it held.
        delete item;
    }
    resizePopup();
    QWidget *previous = nullptr;
    for (QWidget *w : popupWidgets) {
        popupLayout->addWidget(w);
        // A rebuild meets the same buttons again; the unique connection keeps them from being
        // wired to hidePopup twice.
        if (kovra::isClassNamed(w, "ButtonWidget"))
            connect(static_cast<ButtonWidget *>(w), &ButtonWidget::clicked, this,
                    &PopupButtonWidget::hidePopup, Qt::UniqueConnection);
        if (previous)
            QWidget::setTabOrder(previous, w);
        previous = w;
    }
}

// Sums the sizes along the panel's direction and takes the largest across it. Two widgets of
// 100x30 and 80x20 in a vertical panel give 100 wide and 30 + 2 + 20 = 52 high. The gap of 2 has
// to match the spacing set in the constructor.
QSize PopupButtonWidget::popupSize() const
{
    int w = 0, h = 0;
    for (int i = 0; i < popupWidgets.size(); ++i) {
        const QSize s = popupWidgets[i]->size();
        const int gap = i > 0 ? 2 : 0;
        if (vertical) {
            w = qMax(w, s.width());
            h += s.height() + gap;
        } else {
            h = qMax(h, s.height());
            w += s.width() + gap;
        }
    }
    return QSize(w, h);
}

void PopupButtonWidget::resizePopup()
{
    if (!popupLayout)
        return;
    const QSize size = popupSize();
    for (QWidget *w : popupWidgets) {
        if (vertical)
            w->setMaximumSize(size.width(), 46);
        else
            w->setMaximumHeight(size.height());
        w->setFocusPolicy(Qt::StrongFocus);
        w->setProperty("HIGH_PRIORITY_KEY", true);
    }
    const QMargins m = popupLayout->contentsMargins();
    popup->setFixedSize(size.width() + m.left() + m.right(), size.height() + m.top() + m.bottom());
}

void PopupButtonWidget::setPopupMargins(int left, int top, int right, int bottom)
{
    if (!popupLayout)
        return;
    popupLayout->setContentsMargins(left, top, right, bottom);
    resizePopup();
}

bool PopupButtonWidget::isPopupVisible() const
{
    return popup && popup->isVisible();
}

QPoint PopupButtonWidget::popupPosition() const
{
    const QMargins m = popupLayout ? popupLayout->contentsMargins() : QMargins();
    QPoint p;
    // Shifting by the left margin lines up the panel's contents, not its outer edge, with the
    // button.
    if (popupAlignment & Qt::AlignLeft)
        p.setX(rect().left() - m.left());
    else if (popupAlignment & Qt::AlignRight)
        p.setX(rect().right() + 1);
    else
        kWarn() << "Do not support this align for popup";
    if (popupAlignment & Qt::AlignBottom)
        p.setY(rect().bottom() + 1);
    else if (popupAlignment & Qt::AlignTop)
        p.setY(rect().top() - m.top());
    else
        kWarn() << "Do not support this align for popup";
    QWidget *top = window();
    p = mapTo(top, p);
    const QPoint corner = mapTo(top, QPoint(0, 0));
    const QSize size = popup->size();
    // Without room on the preferred side the popup flips over the button. In a window 600 high, a
    // panel of 150 that would start at y 500 has 100 left, so it goes above; a horizontal one goes
    // to the left in the same way.
    if (vertical) {
        if (top->height() - p.y() < size.height())
            p = QPoint(corner.x() - 4, corner.y() - size.height());
    } else if (top->width() - p.x() < size.width()) {
        p = QPoint(corner.x() - size.width() - 2, corner.y() - 2);
    }
    return p;
}

void PopupButtonWidget::openPopup()
{
    if (isPopupVisible()) {
        hidePopup();
        return;
    }
    // A button made before it was placed got its panel under itself.
    if (!menu && popup->parentWidget() != window())
        popup->setParent(window(), popup->windowFlags());
    // These are window coordinates: the panel, by now a child of that window, takes them as they
    // are, while the menu needs them mapped to the screen.
    const QPoint at = popupPosition();
    if (menu) {
        // exec returns when the menu has closed, and by then an entry may have deleted this
        // button, so no member is touched afterwards.
        menu->exec(window()->mapToGlobal(at));
        return;
    }
    popup->move(at);
    popup->show();
    popup->raise();
    if (!popupWidgets.isEmpty())
        popupWidgets.first()->setFocus();
}

void PopupButtonWidget::hidePopup()
{
    if (menu)
        menu->hide();
    else if (popup)
        popup->hide();
    pushed = false;
    update();
}

void PopupButtonWidget::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        ButtonWidget::mousePressEvent(e);
        return;
    }
    // Taken here: passed on to the parents, the press that opened the panel
    // would reach the panel's filter as a press outside it and close it
    // again. Nothing of this object is used after the click, as a menu's
    // entry may delete the button.
    e->accept();
    click();
}

void PopupButtonWidget::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (ignoreKeys) {
            // Ignoring the event lets the key travel on to the parent widget.
            e->ignore();
            return;
        }
        // A held key opens once, not on and off at the repeat rate.
        e->accept();
        if (!e->isAutoRepeat())
            click();
        return;
    default:
        ButtonWidget::keyPressEvent(e);
    }
}

void PopupButtonWidget::leaveEvent(QEvent *e)
{
    pushed = false;
    ButtonWidget::leaveEvent(e);
}
