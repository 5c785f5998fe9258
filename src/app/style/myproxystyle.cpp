/*
 * Paints and measures widgets in flat theme colours on top of the fusion style, which still
 * handles what is not overridden here. The constructor sets up base style, fonts and palette;
 * polish adjusts each widget it is given. The painting overrides rely on the geometry overrides:
 * tab height, tab fill and the line under the tabs share the same numbers, and spin box painting
 * asks for the rectangles from subControlRect. drawControl checks the option's type before it
 * calls the helpers for tabs, menu items and combo labels, which cast without checking again.
 */
#include "app/style/myproxystyle.h"

#include "app/style/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QStyleFactory>
#include <QStyleOption>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QWindow>

namespace kovra {

namespace {

void fillState(QPainter *p, const QRect &r, const QStyleOption *option)
{
    if (option->state & QStyle::State_Enabled)
        p->fillRect(r, (option->state & QStyle::State_MouseOver) ? theme::Hovered : theme::Control);
    else
        p->fillRect(r, option->palette.brush(QPalette::Disabled, QPalette::Button));
}

QPen thinPen(const QColor &color, int width, Qt::PenStyle style = Qt::SolidLine)
{
    return QPen(QBrush(color), width, style, Qt::SquareCap, Qt::BevelJoin);
}

bool translucent(const QWidget *widget)
{
    return widget && widget->testAttribute(Qt::WA_TranslucentBackground);
}

QColor separatorColor()
{
    QColor c = theme::UIText;
    c.setAlpha(60);
    return c;
}

} // namespace

MyProxyStyle::MyProxyStyle()
    : QProxyStyle(static_cast<QStyle *>(nullptr))
{
    setBaseStyle(QStyleFactory::create(QStringLiteral("fusion")));

    // The fonts must be complete before setFont below, which copies the font: a later change to
    // theme::NormalFont would not reach the application font by itself.
    theme::NormalFont.setPixelSize(16);
    theme::BoldFont.setPixelSize(16);
    theme::SmallFont.setPixelSize(10);
    for (QFont *font : {&theme::NormalFont, &theme::BoldFont, &theme::SmallFont}) {
        font->setStyleHint(QFont::SansSerif,
                           QFont::StyleStrategy(QFont::PreferQuality | QFont::PreferAntialias));
    }
    theme::BoldFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);

    QApplication::setPalette(buildThemePalette());
    QApplication::setFont(theme::NormalFont);
}

void MyProxyStyle::polish(QWidget *widget)
{
    QProxyStyle::polish(widget);
    // StrongFocus takes focus by Tab key and click but not by the wheel, so scrolling over a spin
    // box does not move the focus to it.
    if (qobject_cast<QSpinBox *>(widget) || qobject_cast<QDoubleSpinBox *>(widget)
        || qobject_cast<QTabBar *>(widget))
        widget->setFocusPolicy(Qt::StrongFocus);
    if (qobject_cast<QTabBar *>(widget) || qobject_cast<QToolButton *>(widget)
        || qobject_cast<QPushButton *>(widget))
        widget->setFont(theme::BoldFont);
    // Only dialogs polished while the flag is set are affected. setOption adds this one option and
    // leaves those chosen by the caller.
    if (dontUseNativeDialogs) {
        if (auto *dialog = qobject_cast<QFileDialog *>(widget))
            dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    }
}

// Fixed pixel values, not scaled by font or resolution. Other overrides build on them: the zero
// spin box frame width makes fw 0 in subControlRect, and drawTab and drawMenuItem ask for the
// small icon size of 24.
int MyProxyStyle::pixelMetric(PixelMetric metric, const QStyleOption *option,
                              const QWidget *widget) const
{
    switch (metric) {
    case PM_DefaultFrameWidth:
    case PM_SpinBoxFrameWidth:
    case PM_MenuHMargin:
    case PM_MenuVMargin:
    case PM_MenuPanelWidth:
    case PM_MenuBarPanelWidth:
    case PM_MenuBarVMargin:
    case PM_MenuBarHMargin:
    case PM_TabBarTabShiftHorizontal:
    case PM_ToolBarFrameWidth:
        return 0;
    case PM_MenuBarItemSpacing:
        return 4;
    case PM_ScrollBarExtent:
    case PM_MenuScrollerHeight:
    case PM_ListViewIconSize:
        return 16;
    case PM_IndicatorWidth:
    case PM_IndicatorHeight:
        return 21;
    case PM_SmallIconSize:
        return 24;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

int MyProxyStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                            QStyleHintReturn *returnData) const
{
    // 0 is QFrame::NoFrame, so the popup list has no frame of its own.
    if (hint == SH_ComboBox_PopupFrameStyle)
        return 0;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

QSize MyProxyStyle::sizeFromContents(ContentsType type, const QStyleOption *option,
                                     const QSize &size, const QWidget *widget) const
{
    QSize s = QProxyStyle::sizeFromContents(type, option, size, widget);
    switch (type) {
    case CT_ComboBox:
        s.rwidth() += 32;
        break;
    case CT_MenuItem:
        if (widget) {
            // The file dialog's own context menus stay compact.
            const QWidget *top = widget->window();
            const bool inFileDialog = top && top->metaObject() == &QFileDialog::staticMetaObject;
            s.setHeight(inFileDialog ? 24 : 32);
            s.rwidth() += 16;
        }
        break;
    case CT_MenuBarItem:
        s.setHeight(46);
        break;
    // The height of 46 puts the line drawn for PE_FrameTabWidget at y 44: drawTab leaves the
    // lowest 2 pixels of a tab unpainted, and 46 - 2 = 44. Change these numbers together.
    case CT_TabBarTab:
        if (widget)
            s.setHeight(46);
        break;
    default:
        break;
    }
    return s;
}

QRect MyProxyStyle::subElementRect(SubElement element, const QStyleOption *option,
                                   const QWidget *widget) const
{
    if (element == SE_TabWidgetTabBar || element == SE_TabWidgetTabPane) {
        // Both elements get the same strip, as wide as the whole widget and as high as the tab
        // bar. Without tab widget data the full rectangle is returned.
        QRect r = widget ? widget->rect() : option->rect;
        if (auto *tw = qstyleoption_cast<const QStyleOptionTabWidgetFrame *>(option))
            r.setHeight(tw->tabBarSize.height());
        return r;
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

QRect MyProxyStyle::subControlRect(ComplexControl control, const QStyleOptionComplex *option,
                                   SubControl subControl, const QWidget *widget) const
{
    if (control == CC_ComboBox && subControl == SC_ComboBoxEditField)
        return option->rect.adjusted(2, 2, -27, -2);
    if (control != CC_SpinBox)
        return QProxyStyle::subControlRect(control, option, subControl, widget);

    auto *sb = qstyleoption_cast<const QStyleOptionSpinBox *>(option);
    if (!sb)
        return QRect();
    // Rectangles are worked out from an origin of (0, 0) and left to right; visualRect mirrors
    // them at the end. For 100 by 30 with fw = 0, bw is 15 + 4 = 19 and x is 100 + 2 - 19 = 83: up
    // is (83, 0, 19, 15), down is (83, 15, 19, 15) and the edit field is 83 by 30. At height 24
    // the half height 12 is below 13, so bw is 16.
    const int w = sb->rect.width(), h = sb->rect.height();
    const int fw = sb->frame ? proxy()->pixelMetric(PM_SpinBoxFrameWidth, sb, widget) : 0;
    const int bw = h / 2 < 13 ? 16 : h / 2 + 4;
    const int x = w + 2 - fw - bw;
    // Without buttons r stays null for up and down, which drawSpinBox takes as the sign to draw no
    // separator and no plus or minus.
    const bool noButtons = sb->buttonSymbols == QAbstractSpinBox::NoButtons;
    QRect r;
    switch (subControl) {
    case SC_SpinBoxUp:
        if (!noButtons)
            r = QRect(x, fw, bw, h / 2 - fw);
        break;
    case SC_SpinBoxDown:
        if (!noButtons)
            r = QRect(x, h / 2, bw, sb->rect.bottom() - fw - h / 2 + 1);
        break;
    case SC_SpinBoxFrame:
        r = sb->rect;
        break;
    case SC_SpinBoxEditField:
        if (noButtons)
            r = QRect(fw, fw, w - 2 * fw, h - 2 * fw);
        else
            r = QRect(fw, fw, x - qMax(fw - 1, 0) - fw, h - 2 * fw);
        break;
    default:
        break;
    }
    return visualRect(sb->direction, sb->rect, r);
}

void MyProxyStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option,
                                 QPainter *painter, const QWidget *widget) const
{
    clipToRoundedRect(painter);
    switch (element) {
    case PE_PanelMenu:
        painter->fillRect(option->rect, theme::Control);
        return;
    case PE_PanelMenuBar:
    case PE_FrameTabBarBase:
    case PE_Widget:
        return;
    case PE_FrameTabWidget:
        if (auto *tw = qobject_cast<const QTabWidget *>(widget)) {
            if (tw->tabBar() && tw->tabBar()->isVisible())
                painter->fillRect(QRect(0, 44, tw->width(), 2), theme::Selected);
        }
        return;
    case PE_IndicatorCheckBox: {
        if (translucent(widget))
            return;
        const QRect r = option->rect;
        painter->save();
        clipToRoundedRect(painter, r);
        painter->fillRect(r, (option->state & State_MouseOver) ? theme::Hovered : theme::Control);
        // For the 21 pixel indicator from pixelMetric this leaves a 13 by 13 area for the mark.
        const QRect inset = r.adjusted(4, 4, -4, -4);
        if (option->state & State_On) {
            clipToRoundedRect(painter, inset);
            painter->setPen(QPen(option->palette.brush(QPalette::WindowText), 5, Qt::SolidLine,
                                 Qt::SquareCap, Qt::BevelJoin));
            painter->drawLine(r.topLeft(), r.bottomRight());
            painter->drawLine(r.bottomLeft() + QPoint(1, 0), r.topRight() + QPoint(1, 0));
        } else if (option->state & State_NoChange) {
            clipToRoundedRect(painter, inset);
            QColor c = option->palette.color(QPalette::WindowText);
            c.setAlpha(128);
            painter->fillRect(inset, c);
        }
        painter->restore();
        return;
    }
    case PE_PanelLineEdit:
        if (translucent(widget))
            return;
        clipToRoundedRect(painter);
        painter->save();
        if (option->state & State_Enabled) {
            painter->fillRect(option->rect, theme::Control);
            // A 2 pixel pen straddles its path, so pulling the rectangle in by 1 keeps the whole
            // stroke inside the field. A focused field gets no hover frame.
            if ((option->state & State_MouseOver) && !(option->state & State_HasFocus)) {
                painter->setPen(thinPen(theme::Hovered, 2));
                painter->setBrush(Qt::NoBrush);
                painter->drawRect(option->rect.adjusted(1, 1, -1, -1));
            }
        } else {
            painter->fillRect(option->rect, option->palette.brush(QPalette::Disabled, QPalette::Button));
        }
        painter->restore();
        return;
    case PE_PanelButtonCommand:
        fillState(painter, option->rect, option);
        if (!(option->state & State_Enabled))
            QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    default:
        QProxyStyle::drawPrimitive(element, option, painter, widget);
    }
}

void MyProxyStyle::drawControl(ControlElement element, const QStyleOption *option,
                               QPainter *painter, const QWidget *widget) const
{
    switch (element) {
    case CE_ShapedFrame:
        return;
    case CE_PushButton:
        if (auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            clipToRoundedRect(painter);
            const QRect r = button->rect;
            if (button->state & State_Enabled) {
                // Starts from the widget's background role, so a button can have its own resting
                // colour by setting that role. Pressed or checked outranks focus and hover because
                // it is tested first.
                QPalette::ColorRole role = widget ? widget->backgroundRole() : QPalette::Button;
                if (button->state & (State_Sunken | State_On))
                    role = QPalette::Link;
                else if (button->state & (State_HasFocus | State_MouseOver))
                    role = QPalette::Highlight;
                const QColor color = button->palette.color(role);
                painter->fillRect(r, color);
                // The default button is marked by a lighter strip along the top: one fifth of the
                // height, at most 8 pixels. A height of 30 gives 6; a height of 60 gives 12, which
                // is cut to 8.
                if (button->features & QStyleOptionButton::DefaultButton)
                    painter->fillRect(QRect(r.x(), r.y(), r.width(), qMin(r.height() / 5, 8)),
                                      color.lighter(150));
            } else {
                painter->fillRect(r, button->palette.brush(QPalette::Disabled, QPalette::Button));
            }
            // Only the label is left to the style, in a copy of the option with the contents
            // rectangle, so no base bevel covers the fill above.
            QStyleOptionButton label = *button;
            label.rect = proxy()->subElementRect(SE_PushButtonContents, button, widget);
            proxy()->drawControl(CE_PushButtonLabel, &label, painter, widget);
            return;
        }
        break;
    case CE_TabBarTab:
        // The casts here guarantee the option type that drawTab, drawMenuItem and drawComboLabel
        // use without a null check; an option of another type goes to the base style.
        if (qstyleoption_cast<const QStyleOptionTab *>(option)) {
            drawTab(option, painter, widget);
            return;
        }
        break;
    case CE_MenuItem:
        if (qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
            drawMenuItem(option, painter, widget);
            return;
        }
        break;
    case CE_MenuBarItem: {
        painter->fillRect(option->rect,
                          (option->state & State_Selected) ? theme::Hovered : theme::Control);
        if (auto *item = qstyleoption_cast<const QStyleOptionMenuItem *>(option)) {
            QStyleOptionMenuItem copy = *item;
            copy.palette = buildThemePalette();
            if (!item->palette.isBrushSet(item->palette.currentColorGroup(), QPalette::ButtonText)) {
                copy.palette.setColor(QPalette::ButtonText,
                                      (item->state & State_Enabled)
                                          ? copy.palette.color(QPalette::WindowText)
                                          : theme::UITextDim);
            }
            // The common implementation draws only the label; fusion would
            // paint its own item background over ours.
            QCommonStyle::drawControl(element, &copy, painter, widget);
        }
        return;
    }
    case CE_MenuBarEmptyArea:
        painter->fillRect(option->rect, theme::Control);
        return;
    case CE_ComboBoxLabel:
        if (qstyleoption_cast<const QStyleOptionComboBox *>(option)) {
            drawComboLabel(option, painter, widget);
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void MyProxyStyle::drawTab(const QStyleOption *option, QPainter *painter, const QWidget *widget) const
{
    auto *tab = qstyleoption_cast<const QStyleOptionTab *>(option);
    clipToRoundedRect(painter);
    const QRect r = tab->rect;
    const bool selected = tab->state & State_Selected;
    const QColor fill = selected ? theme::Selected
                                 : (tab->state & State_MouseOver) ? theme::Hovered : theme::Control;
    const bool last = tab->position == QStyleOptionTab::End
                      || tab->position == QStyleOptionTab::OnlyOneTab;
    // An inner tab of 100 by 46 is filled as 98 by 44: 2 pixels at the right separate it from the
    // next tab, and 2 at the bottom leave room for the line in the selected colour. The last or
    // only tab has no right gap.
    painter->fillRect(r.adjusted(0, 0, last ? 0 : -2, -2), fill);

    const bool west = tab->shape == QTabBar::RoundedWest || tab->shape == QTabBar::TriangularWest;
    const bool east = tab->shape == QTabBar::RoundedEast || tab->shape == QTabBar::TriangularEast;
    const bool vertical = west || east;
    // Moves the origin to a corner of the tab and turns the axes, so that icon and text can be
    // laid out as if horizontal. West tabs start at the bottom left and read upwards; east tabs
    // start at the top right and read downwards.
    if (vertical) {
        painter->save();
        if (west) {
            painter->translate(r.x(), r.y() + r.height());
            painter->rotate(-90);
        } else {
            painter->translate(r.x() + r.width(), r.y());
            painter->rotate(90);
        }
    }

    // Icon placement; vertical tabs lay out in the rotated frame at the origin,
    // like the text rectangle the base style returns.
    const QRect frame = vertical ? QRect(0, 0, r.height(), r.width()) : r;
    if (!tab->icon.isNull()) {
        QSize iconSize = tab->iconSize;
        if (!iconSize.isValid()) {
            const int extent = proxy()->pixelMetric(PM_SmallIconSize, tab, widget);
            iconSize = QSize(extent, extent);
        }
        const QIcon::Mode mode = (tab->state & State_Enabled) ? QIcon::Normal : QIcon::Disabled;
        const QIcon::State state = selected ? QIcon::On : QIcon::Off;
        // Centring needs the size really drawn, which can be smaller than the one asked for;
        // boundedTo also rules out a larger one.
        const QSize actual = tab->icon.actualSize(iconSize, mode, state).boundedTo(iconSize);
        QRect iconRect;
        // An icon alone is centred; beside text it sits at the start of the tab. In a 120 by 46
        // tab at the origin, a 24 by 24 icon gets y = 22 - 12 = 10.
        if (tab->text.isEmpty())
            iconRect = QRect(frame.center().x() - actual.width() / 2,
                             frame.center().y() - actual.height() / 2, actual.width(), actual.height());
        else
            iconRect = QRect(frame.left(), frame.center().y() - actual.height() / 2, actual.width(),
                             actual.height());
        iconRect = visualRect(tab->direction, frame, iconRect);
        QWindow *window = widget && widget->window() ? widget->window()->windowHandle() : nullptr;
        painter->drawPixmap(iconRect.topLeft(), tab->icon.pixmap(window, actual, mode, state));
    }
    const QRect textRect = proxy()->subElementRect(SE_TabBarTabText, tab, widget);
    int flags = Qt::AlignCenter | Qt::TextShowMnemonic;
    if (!proxy()->styleHint(SH_UnderlineShortcut, tab, widget))
        flags |= Qt::TextHideMnemonic;
    proxy()->drawItemText(painter, textRect, flags, tab->palette, tab->state & State_Enabled,
                          tab->text, QPalette::WindowText);
    // The rotation ends here: the focus frame and the notch below use the unrotated rectangle r.
    if (vertical)
        painter->restore();

    if (tab->state & State_HasFocus) {
        const int fw = pixelMetric(PM_DefaultFrameWidth, tab, widget);
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(*tab);
        focus.rect = QRect(r.left() + fw + 2, r.top() + fw + 1, r.width() - 2 * fw - 4,
                           r.height() - 2 * fw - 2);
        drawPrimitive(PE_FrameFocusRect, &focus, painter, widget);
    }
    if (selected) {
        // A notch in the window colour under the middle of the current tab.
        const int cx = r.center().x();
        // For a tab of 100 by 46 at the origin the tip is (49, 37) and the base runs from (41, 46)
        // to (57, 46); bottom() is 45, so the + 1 takes the triangle to the very edge.
        const QPoint notch[3] = {QPoint(cx, r.bottom() - 8), QPoint(cx - 8, r.bottom() + 1),
                                 QPoint(cx + 8, r.bottom() + 1)};
        painter->save();
        painter->setPen(Qt::NoPen);
        painter->setBrush(theme::ControlDark);
        painter->drawPolygon(notch, 3);
        painter->restore();
    }
}

void MyProxyStyle::drawMenuItem(const QStyleOption *option, QPainter *p, const QWidget *widget) const
{
    auto *mi = qstyleoption_cast<const QStyleOptionMenuItem *>(option);
    const int x = mi->rect.x(), y = mi->rect.y(), w = mi->rect.width(), h = mi->rect.height();
    // The column follows the widest icon in the menu, not this item's own, so texts line up with
    // or without an icon; it is at least 24 wide.
    const int checkcol = qMax(mi->maxIconWidth, 24);
    const bool disabled = !(mi->state & State_Enabled);
    const bool active = mi->state & State_Selected;
    const bool checkable = mi->checkType != QStyleOptionMenuItem::NotCheckable;
    const bool checked = mi->checked;
    const bool ignoreCheckMark = widget && widget->inherits("QComboBox");
    const QPalette &pal = mi->palette;

    p->fillRect(mi->rect.adjusted(0, 0, -1, 0), active ? pal.highlight() : pal.button());

    // Two lines, dark above light, look like a groove: at height 32 they lie at y + 15 and y + 16.
    // A separator returns before icon and text, so a text set on it is not shown.
    if (mi->menuItemType == QStyleOptionMenuItem::Separator) {
        p->setPen(pal.color(QPalette::Dark));
        p->drawLine(x + 2, y + h / 2 - 1, x + w - 4, y + h / 2 - 1);
        p->setPen(pal.color(QPalette::Light));
        p->drawLine(x + 2, y + h / 2, x + w - 4, y + h / 2);
        return;
    }

    const QRect vCheck = visualRect(mi->direction, mi->rect, QRect(x, y, checkcol, h));
    // A checkable item with an icon shows its state through this column: solid when checked, a
    // dotted pattern when not. Otherwise the column is repainted only when the item is not
    // highlighted, so the highlight can span the row.
    if (!mi->icon.isNull() && checkable)
        p->fillRect(vCheck, checked ? pal.button() : QBrush(pal.color(QPalette::Light), Qt::Dense4Pattern));
    else if (!active)
        p->fillRect(vCheck, pal.button());

    if (!mi->icon.isNull()) {
        const QIcon::Mode mode = disabled ? QIcon::Disabled : active ? QIcon::Active : QIcon::Normal;
        const int extent = proxy()->pixelMetric(PM_SmallIconSize, mi, widget);
        const QPixmap pixmap = mi->icon.pixmap(extent, mode, checkable ? QIcon::On : QIcon::Off);
        // Pixmap sizes are in device pixels: 48 at a ratio of 2 is 24 in layout units. Centring
        // with the raw size would shift the icon.
        const QSize logical = pixmap.size() / pixmap.devicePixelRatio();
        if (!disabled && checked)
            p->fillRect(vCheck, pal.button());
        p->setPen(pal.color(QPalette::Text));
        QRect pmr(QPoint(0, 0), logical);
        pmr.moveCenter(vCheck.center());
        p->drawPixmap(pmr.topLeft(), pixmap);
    } else if (checkable) {
        QStyleOptionMenuItem box = *mi;
        box.state = State_NoChange;
        if (!disabled)
            box.state |= State_Enabled;
        box.state |= checked ? State_On : State_Off;
        box.rect = visualRect(mi->direction, mi->rect, QRect(x + 8, y + 2, checkcol - 4, h - 4));
        if (mi->checkType & QStyleOptionMenuItem::NonExclusive) {
            p->setBrush(Qt::NoBrush);
            p->setPen(Qt::black);
            if (!ignoreCheckMark) {
                // Makes the frame square: with a 24 pixel column and height 32 the box is 20 by
                // 28, d is 4, and the frame becomes 20 by 20.
                const int d = (box.rect.height() - box.rect.width()) / 2;
                p->drawRect(box.rect.adjusted(0, d, 0, -d));
            }
            if (checked)
                proxy()->drawPrimitive(PE_IndicatorMenuCheckMark, &box, p, widget);
        } else {
            box.palette.setColor(QPalette::Window, Qt::black);
            box.palette.setColor(QPalette::WindowText, theme::UIText);
            proxy()->drawPrimitive(PE_IndicatorRadioButton, &box, p, widget);
        }
    }

    QColor pen = active ? pal.color(QPalette::HighlightedText) : pal.color(QPalette::ButtonText);
    if (disabled)
        pen = pal.color(QPalette::Text);
    p->setPen(pen);

    // The 11 is the gap after the check column, and tabWidth is reserved for shortcuts. With w =
    // 200, a column of 24 and tabWidth 40, the text starts at x + 35 and is 200 - 24 - 40 - 25 =
    // 111 wide.
    const QRect textRect = visualRect(
        mi->direction, mi->rect,
        QRect(x + checkcol + 11, y + 2, w - checkcol - mi->tabWidth - 25, h - 4));
    QString text = mi->text;
    if (!text.isEmpty()) {
        p->save();
        int flags = Qt::AlignVCenter | Qt::AlignLeft | Qt::TextShowMnemonic | Qt::TextDontClip
                    | Qt::TextSingleLine;
        if (!proxy()->styleHint(SH_UnderlineShortcut, mi, widget))
            flags |= Qt::TextHideMnemonic;
        // Menu text carries the shortcut after a tab character: Save, tab, Ctrl+S is split into
        // the label Save and the shortcut Ctrl+S. Without a tab the whole text is the label.
        const int tab = text.indexOf(QLatin1Char('\t'));
        if (tab >= 0) {
            const QRect shortcutRect = visualRect(
                mi->direction, mi->rect,
                QRect(textRect.topRight(), QPoint(mi->rect.right(), textRect.bottom())));
            p->drawText(shortcutRect, flags, text.mid(tab + 1));
            text = text.left(tab);
        }
        QFont font = mi->font;
        if (mi->menuItemType == QStyleOptionMenuItem::DefaultItem)
            font.setWeight(75);
        p->setFont(font);
        p->drawText(textRect, flags, text);
        p->restore();
    }

    if (mi->menuItemType == QStyleOptionMenuItem::SubMenu) {
        // At height 32 the arrow is 14 by 14, with its top at y + 16 - 7 = y + 9 and 8 pixels free
        // at the outer edge; visualRect mirrors its place to match the arrow direction.
        const int d = (h - 4) / 2;
        const PrimitiveElement arrow =
            mi->direction == Qt::RightToLeft ? PE_IndicatorArrowLeft : PE_IndicatorArrowRight;
        QStyleOptionMenuItem sub = *mi;
        sub.rect = visualRect(mi->direction, mi->rect, QRect(x + w - d - 8, y + h / 2 - d / 2, d, d));
        sub.state = disabled ? State_None : State_Enabled;
        if (active)
            sub.palette.setColor(QPalette::ButtonText, pal.color(QPalette::HighlightedText));
        proxy()->drawPrimitive(arrow, &sub, p, widget);
    }
}

void MyProxyStyle::drawComboLabel(const QStyleOption *option, QPainter *p, const QWidget *widget) const
{
    auto *cb = qstyleoption_cast<const QStyleOptionComboBox *>(option);
    clipToRoundedRect(p);
    p->save();
    QRect textRect = cb->rect;
    if (!cb->currentIcon.isNull()) {
        p->save();
        p->setClipRect(cb->rect, Qt::IntersectClip);
        const QWidget *window = widget ? widget->window() : nullptr;
        const qreal dpr = window ? window->devicePixelRatioF() : 1.0;
        const QIcon::Mode mode = (cb->state & State_Enabled) ? QIcon::Normal : QIcon::Disabled;
        // Asks for device pixels and then marks the ratio: a 24 pixel icon at ratio 2 is requested
        // as 48 and drawn as 24, so it stays sharp.
        QPixmap pixmap = cb->currentIcon.pixmap(cb->iconSize * dpr, mode, QIcon::Off);
        pixmap.setDevicePixelRatio(dpr);
        const QRect iconRect = alignedRect(cb->direction, Qt::AlignLeft | Qt::AlignVCenter,
                                           QSize(cb->iconSize.width(), cb->rect.height()), textRect);
        proxy()->drawItemPixmap(p, iconRect, Qt::AlignCenter, pixmap);
        p->restore();
        const int shift = cb->iconSize.width() + 4;
        textRect.translate(cb->direction == Qt::RightToLeft ? -shift : shift, 0);
    }
    // An editable box shows its text through its own line edit, so drawing it here would double
    // it. Without an icon, a 120 wide label at the origin draws between x 8 and 94, just left of
    // the dotted line at 95.
    if (!cb->currentText.isEmpty() && !cb->editable) {
        proxy()->drawItemText(p, textRect.adjusted(8, 0, -25, 0),
                              visualAlignment(cb->direction, Qt::AlignLeft | Qt::AlignVCenter),
                              cb->palette, cb->state & State_Enabled, cb->currentText,
                              QPalette::ButtonText);
    }
    p->restore();
}

void MyProxyStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex *option,
                                      QPainter *painter, const QWidget *widget) const
{
    // The base style is not called for these two controls, so whatever a helper leaves out stays
    // unpainted here. A combo box's text comes separately, through CE_ComboBoxLabel.
    if (control == CC_ComboBox) {
        drawCombo(option, painter);
        return;
    }
    if (control == CC_SpinBox) {
        drawSpinBox(option, painter, widget);
        return;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

void MyProxyStyle::drawCombo(const QStyleOptionComplex *option, QPainter *p) const
{
    clipToRoundedRect(p);
    const QRect r = option->rect;
    fillState(p, r, option);

    const bool rtl = option->direction == Qt::RightToLeft;
    // The arrow zone is 24 pixels wide. Left to right, in a box of 120 by 30 at the origin, it
    // covers x 96 to 119, so ax is 107 - 3 = 104 and ay is 14 - 1 = 13.
    const int zoneLeft = rtl ? r.left() : r.right() - 23;
    const int zoneRight = zoneLeft + 23;
    const int ax = (zoneLeft + zoneRight) / 2 - 3;
    const int ay = r.center().y() - 1;
    p->setPen(option->palette.color(QPalette::ButtonText));
    p->drawLine(ax, ay, ax + 6, ay);
    p->drawLine(ax + 1, ay + 1, ax + 5, ay + 1);
    p->drawLine(ax + 2, ay + 2, ax + 4, ay + 2);
    p->drawPoint(ax + 3, ay + 3);

    p->setPen(thinPen(separatorColor(), 1, Qt::DotLine));
    p->drawLine(r.right() - 24, r.top() + 1, r.right() - 24, r.bottom() - 1);
}

void MyProxyStyle::drawSpinBox(const QStyleOptionComplex *option, QPainter *p, const QWidget *widget) const
{
    clipToRoundedRect(p);
    auto *sb = qstyleoption_cast<const QStyleOptionSpinBox *>(option);
    if (!sb)
        return;
    const QRect up = proxy()->subControlRect(CC_SpinBox, sb, SC_SpinBoxUp, widget);
    const QRect down = proxy()->subControlRect(CC_SpinBox, sb, SC_SpinBoxDown, widget);
    const bool upEnabled = sb->stepEnabled & QAbstractSpinBox::StepUpEnabled;
    const bool downEnabled = sb->stepEnabled & QAbstractSpinBox::StepDownEnabled;
    // Background and button highlights belong to the framed look; a frameless spin box gets only
    // the separator and the signs.
    if (sb->frame) {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        p->setPen(Qt::NoPen);
        p->setBrush(sb->palette.base());
        p->fillRect(sb->rect, theme::Control);
        auto button = [&](bool enabled, SubControl sc, const QRect &rect) {
            // The comparison lets at most one button be highlighted, and a button whose step is
            // not available stays plain. Pressed outranks hover.
            if (!enabled || sb->activeSubControls != sc)
                return;
            if (sb->state & State_Sunken)
                p->fillRect(rect, theme::Selected);
            else if ((sb->state & State_Enabled) && (sb->state & State_MouseOver))
                p->fillRect(rect, theme::Hovered);
        };
        button(upEnabled, SC_SpinBoxUp, up);
        button(downEnabled, SC_SpinBoxDown, down);
        p->restore();
    }
    if (up.isEmpty() || down.isEmpty())
        return;

    // The separator runs along the button edge that faces the edit field, which is the right edge
    // once the layout is mirrored.
    const int sx = sb->direction == Qt::RightToLeft ? up.right() : up.left();
    p->setPen(thinPen(separatorColor(), 1, Qt::DotLine));
    p->drawLine(sx, up.top() - 1, sx, down.bottom() + 1);

    auto signPen = [&](bool enabled) {
        QColor c = sb->palette.color(QPalette::WindowText);
        c.setAlpha(220);
        return QPen(enabled ? c : theme::UITextDim);
    };
    // The signs are 7 pixels across. For the 100 by 30 example in subControlRect the plus is
    // centred at (92, 7) and the minus at (92, 22).
    QPoint c = up.center();
    p->setPen(signPen(upEnabled));
    p->drawLine(c.x() - 3, c.y(), c.x() + 3, c.y());
    p->drawLine(c.x(), c.y() - 3, c.x(), c.y() + 3);
    c = down.center();
    p->setPen(signPen(downEnabled));
    p->drawLine(c.x() - 3, c.y(), c.x() + 3, c.y());
}

} // namespace kovra
