/*
 * Draws and drives a push button that can spring back, stay down, cycle through three states or
 * belong to an exclusive group. Mouse, keyboard and shortcut input meet in click(), which picks
 * the behaviour from checkable, group and triState, changes the state and emits the signals;
 * painting only reads that state. Group members find each other through a process-wide table of
 * raw pointers, so a button must leave it before it dies. The prepared caption depends on the font
 * and is rebuilt after each font change.
 */
#include "params/widgets/buttonwidget.h"
#include "params/widgets/pointerevents.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMultiHash>
#include <QPainter>
#include <QShortcutEvent>

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"

namespace {

// Process-wide exclusive groups: group number -> member buttons.
QMultiHash<int, ButtonWidget *> &groups()
{
    static QMultiHash<int, ButtonWidget *> table;
    return table;
}

// Delay after which a plain button comes up by itself, for example when a key or a shortcut
// clicked it.
constexpr int kReleaseMs = 200;
constexpr int kLastGroup = 64534;

} // namespace

ButtonWidget::ButtonWidget(QWidget *parent, const QString &text, const QPixmap &normal,
                           const QPixmap &checked, const QPixmap &hover, Parameter *parameter)
    : QWidget(parent)
    , IParameterWidget(parent, parameter)
    , normalImage(normal)
    , checkedImage(checked)
    , hoverImage(hover)
{
    setUp(text);
}

ButtonWidget::ButtonWidget(const QString &text, QWidget *parent, const QImage &normal,
                           const QImage &checked, const QImage &hover, Parameter *parameter)
    : QWidget(parent)
    , IParameterWidget(parent, parameter)
    , normalImage(QPixmap::fromImage(normal))
    , checkedImage(QPixmap::fromImage(checked))
    , hoverImage(QPixmap::fromImage(hover))
{
    setUp(text);
}

// A third icon makes the button checkable with three states. The pixmaps are read from the icons
// at each paint.
ButtonWidget::ButtonWidget(const QString &text, QWidget *parent, IconStylizer *normal,
                           IconStylizer *checked, IconStylizer *third, Parameter *parameter)
    : QWidget(parent)
    , IParameterWidget(parent, parameter)
    , normalIcon(normal)
    , checkedIcon(checked)
    , thirdIcon(third)
{
    setUp(text);
}

ButtonWidget::~ButtonWidget()
{
    if (releaseTimer >= 0)
        killTimer(releaseTimer);
    removeFromGroup();
}

void ButtonWidget::setUp(const QString &text)
{
    caption = text;
    if (thirdIcon) {
        checkable = true;
        triState = true;
    }
    setCursor(Qt::ArrowCursor);
    // Set before prepareCaption(), which lays the text out with the current font.
    setFont(kovra::theme::BoldFont);
    setMinimumHeight(46);
    setMaximumSize(500, 46);
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    QString shown = text;
    // The text layout breaks lines at U+2028, the line separator; caption keeps the newline as
    // given.
    shown.replace(QLatin1Char('\n'), QChar(0x2028));
    prepareCaption(shown);
}

// Lays the text out once so that painting and size hints can reuse it. Without a new call after a
// font change, captionText.size() would give the old measure.
void ButtonWidget::prepareCaption(const QString &text)
{
    captionText.setText(text);
    captionText.setTextFormat(Qt::PlainText);
    captionText.prepare(QTransform(), font());
}

void ButtonWidget::setText(const QString &text)
{
    caption = text;
    prepareCaption(text);
    update();
}

void ButtonWidget::setAltStyle(bool on)
{
    altStyle = on;
    update();
}

// Each call shifts the current size by 2 pixels: 16 becomes 14 and then 16 again, but two calls
// with true give 12. A font set in points has no pixel size, hence the QFontInfo fallback.
void ButtonWidget::setSmallFont(bool on)
{
    QFont f = font();
    const int px = f.pixelSize() > 0 ? f.pixelSize() : QFontInfo(f).pixelSize();
    f.setPixelSize(qMax(1, px + (on ? -2 : 2)));
    setFont(f);
    prepareCaption(captionText.text());
    update();
}

void ButtonWidget::setLinkStyle(bool on)
{
    linkStyle = on;
    setCursor(on ? Qt::PointingHandCursor : Qt::ArrowCursor);
    QFont f = font();
    f.setUnderline(on);
    setFont(f);
    prepareCaption(captionText.text());
    update();
}

// An id of 0 means that nothing is grabbed. The old grab is released first, or the former keys
// would stay bound to this button.
void ButtonWidget::setShortcut(const QKeySequence &sequence)
{
    if (shortcutId != 0)
        releaseShortcut(shortcutId);
    shortcutId = grabShortcut(sequence, Qt::WindowShortcut);
}

// Leaving the old group first keeps a button in one group at most. A negative number takes it out
// of its group but leaves it checkable.
void ButtonWidget::setExclusiveGroup(int number)
{
    checkable = true;
    removeFromGroup();
    group = number;
    if (number >= 0)
        groups().insert(number, this);
}

// The number is not reserved: until a button joins the group, the next call returns the same one.
// The answer is -1 when all numbers up to kLastGroup are in use.
int ButtonWidget::newExclusiveGroup()
{
    for (int n = 1; n <= kLastGroup; ++n)
        if (!groups().contains(n))
            return n;
    return -1;
}

void ButtonWidget::removeFromGroup()
{
    auto &table = groups();
    for (auto it = table.begin(); it != table.end();) {
        if (it.value() == this)
            it = table.erase(it);
        else
            ++it;
    }
}

// A plain button goes down and is released later by the mouse or the timer; a checkable one
// without a group flips; one in a group goes down and sends the others up. clicked() comes last,
// so its receivers see the new state.
void ButtonWidget::click()
{
    if (!isEnabled())
        return;
    if (!checkable) {
        pushed = true;
        emit toggled(true);
        update();
        // A second click within the delay leaves the running timer alone, so the release is not
        // postponed.
        if (releaseTimer < 0)
            releaseTimer = startTimer(kReleaseMs);
    } else if (group < 0) {
        toggle();
    } else {
        if (!pushed) {
            // values() returns a copy, so a toggled() receiver that changes the groups does not
            // invalidate this loop.
            const auto members = groups().values(group);
            for (ButtonWidget *other : members) {
                if (other != this && other->pushed) {
                    other->pushed = false;
                    emit other->toggled(false);
                    other->update();
                }
            }
        }
        pushed = true;
        emit toggled(true);
        update();
    }
    emit clicked();
}

// Killing the timer here keeps it from releasing the button a second time after an early mouse
// release.
void ButtonWidget::release()
{
    pushed = false;
    emit toggled(false);
    update();
    if (releaseTimer >= 0) {
        killTimer(releaseTimer);
        releaseTimer = -1;
    }
}

// Emits even if the button is already down and leaves the rest of its group alone. setPushed()
// changes the state without a signal.
void ButtonWidget::push()
{
    pushed = true;
    emit toggled(true);
    update();
}

void ButtonWidget::unpush()
{
    pushed = false;
    emit toggled(false);
    update();
}

// Three states run 0 (up), 1 (pushed), 2 (secondState) and back to 0, reported by toggledTri()
// instead of toggled().
void ButtonWidget::toggle()
{
    if (triState) {
        int state;
        if (!pushed && !secondState) {
            pushed = true;
            state = 1;
        } else if (pushed) {
            pushed = false;
            secondState = true;
            state = 2;
        } else {
            secondState = false;
            state = 0;
        }
        emit toggledTri(state);
    } else {
        pushed = !pushed;
        emit toggled(pushed);
    }
    update();
}

void ButtonWidget::hover(bool on)
{
    m_hovered = on;
    update();
}

void ButtonWidget::setPushed(bool on)
{
    pushed = on;
    update();
}

// Bit 0 is pushed and bit 1 is secondState, matching the numbers of toggledTri(). Bit 1 is ignored
// without triState.
void ButtonWidget::setPushed(int state)
{
    pushed = state & 1;
    if (triState)
        secondState = state & 2;
    update();
}

bool ButtonWidget::event(QEvent *e)
{
    // Answering true consumes the event, so a press on a disabled button does not fall through to
    // its parent.
    if (!isEnabled() && isPointerEvent(e))
        return true;
    if (e->type() == QEvent::Shortcut) {
        auto *se = static_cast<QShortcutEvent *>(e);
        if (se->shortcutId() != shortcutId || shortcutId == 0 || !isEnabled())
            return false;
        // The keys match more than one shortcut, so the button takes the focus instead of
        // clicking.
        if (se->isAmbiguous()) {
            if (focusPolicy() != Qt::NoFocus)
                setFocus(Qt::ShortcutFocusReason);
            window()->setAttribute(Qt::WA_KeyboardFocusChange);
        } else {
            click();
        }
        return true;
    }
    return QWidget::event(e);
}

void ButtonWidget::mousePressEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton)
        click();
    QWidget::mousePressEvent(e);
}

void ButtonWidget::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() == Qt::LeftButton && !checkable)
        release();
    QWidget::mouseReleaseEvent(e);
}

void ButtonWidget::timerEvent(QTimerEvent *e)
{
    if (e->timerId() != releaseTimer) {
        QWidget::timerEvent(e);
        return;
    }
    release();
    // release() only schedules the repaint, so the cleared hover flag still shows in it.
    m_hovered = false;
}

// Walks the focus chain to the nearest widget with the same parent, so the arrow keys stay among
// siblings. Coming back to this button ends the search.
void ButtonWidget::moveFocus(bool forward)
{
    QWidget *w = this;
    for (;;) {
        w = forward ? w->nextInFocusChain() : w->previousInFocusChain();
        if (!w || w == this)
            return;
        if (w->parentWidget() == parentWidget()) {
            w->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
            return;
        }
    }
}

void ButtonWidget::keyPressEvent(QKeyEvent *e)
{
    if (ignoreKeys) {
        e->ignore();
        return;
    }
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        click();
        e->accept();
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        moveFocus(true);
        e->accept();
        break;
    case Qt::Key_Left:
    case Qt::Key_Up:
        moveFocus(false);
        e->accept();
        break;
    default:
        break;
    }
    QWidget::keyPressEvent(e);
}

void ButtonWidget::enterEvent(QEvent *e)
{
    // A disabled button reports hovered(false) even as the pointer enters.
    m_hovered = isEnabled();
    emit hovered(m_hovered);
    update();
    QWidget::enterEvent(e);
}

void ButtonWidget::leaveEvent(QEvent *e)
{
    m_hovered = false;
    emit hovered(false);
    update();
    QWidget::leaveEvent(e);
}

void ButtonWidget::focusInEvent(QFocusEvent *e)
{
    update();
    QWidget::focusInEvent(e);
}

void ButtonWidget::focusOutEvent(QFocusEvent *e)
{
    m_hovered = false;
    update();
    QWidget::focusOutEvent(e);
}

// Caption width plus 16, and the icon width plus 2 if the icon stands beside the text: a 60 pixel
// caption, centred, with a 20 pixel icon on the left gives 98.
QSize ButtonWidget::minimumSizeHint() const
{
    int width = int(captionText.size().width()) + 16;
    QPixmap look;
    if (normalIcon)
        look = normalIcon->normalPixmap;
    else if (!normalImage.isNull())
        look = normalImage;
    const int w = look.width();
    if (w > 0) {
        const int ih = iconAlignment & Qt::AlignHorizontal_Mask;
        const int ch = captionAlignment & Qt::AlignHorizontal_Mask;
        bool beside = true;
        if (ih == Qt::AlignRight)
            beside = ch != Qt::AlignLeft;
        else if (ih == Qt::AlignLeft)
            beside = !(ch == Qt::AlignRight || w > 45);
        else
            beside = ih == Qt::AlignHCenter && ch == Qt::AlignHCenter;
        if (beside)
            width += w + 2;
    }
    return QSize(width, 46);
}

// Under the pointer the hover pictures win, pushed and second-state variants first. A missing
// picture falls through to the next choice, and a null result means no icon.
QPixmap ButtonWidget::iconLook() const
{
    QPixmap normal, hover, checked, checkedHover, second, secondHover;
    if (normalIcon) {
        normal = normalIcon->normalPixmap;
        hover = normalIcon->activePixmap;
        IconStylizer *c = checkedIcon ? checkedIcon : normalIcon;
        checked = c->selectedPixmap;
        checkedHover = c->altPixmap;
        if (thirdIcon) {
            second = thirdIcon->selectedPixmap;
            secondHover = thirdIcon->altPixmap;
        }
    } else {
        normal = normalImage;
        hover = hoverImage;
        checked = checkedImage;
    }
    if (m_hovered && !hover.isNull()) {
        if (pushed && !checkedHover.isNull())
            return checkedHover;
        if (secondState && !secondHover.isNull())
            return secondHover;
        return hover;
    }
    if (pushed && !checked.isNull())
        return checked;
    if (secondState && !second.isNull())
        return second;
    return normal;
}

void ButtonWidget::paintEvent(QPaintEvent *)
{
    using namespace kovra;
    QPainter p(this);
    const double W = width(), H = height();
    if (dimmed)
        p.setOpacity(0.2);
    if (!noBackground) {
        if (isEnabled())
            clipToRoundedRect(&p);
        p.fillRect(rect(), (m_hovered || hasFocus()) && isEnabled() ? theme::Hovered
                                                                    : theme::Control);
        // A checkable button in altStyle shows its state in the mark at the top edge instead.
        if ((pushed || secondState) && !(checkable && altStyle))
            p.fillRect(rect(), theme::Selected);
        p.setClipping(false);
    }
    const QSizeF ts = captionText.size();
    const double tw = ts.width(), th = ts.height();
    double x = 0, y = 0;
    if (captionAlignment & Qt::AlignHCenter)
        x = (W - tw) / 2;
    else if (captionAlignment & Qt::AlignLeft)
        x = 4;
    else if (captionAlignment & Qt::AlignRight)
        x = W - tw - 4;
    if (captionAlignment & Qt::AlignVCenter)
        y = (H - th) / 2 + (qRound(th) % 2 ? 1 : 0);
    else if (captionAlignment & Qt::AlignTop)
        y = qMin((H - th) / 2, 4.0);
    else if (captionAlignment & Qt::AlignBottom)
        y = H - th - qMin((H - th) / 2, 4.0);
    if (altStyle)
        y += 2;

    const QPixmap look = iconLook();
    if (!look.isNull()) {
        const double pw = look.width(), ph = look.height();
        const double iy = (H - ph) / 2 + (int(ph) % 2) + (altStyle ? 2 : 0);
        double ix = 0;
        const int ih = iconAlignment & Qt::AlignHorizontal_Mask;
        if (ih & Qt::AlignRight) {
            ix = W - pw - 2;
            if (!(captionAlignment & Qt::AlignLeft))
                x -= pw + 2;
        } else if (ih & Qt::AlignLeft) {
            ix = pw < W / 2 ? 2 : 0;
            if (!(captionAlignment & Qt::AlignRight) && pw < W / 2)
                x += pw + 2;
        } else if (ih & Qt::AlignHCenter) {
            if (captionAlignment & Qt::AlignHCenter) {
                // Icon, a 4 pixel gap and text are centred as one block: with W = 200, a 60 pixel
                // text and a 20 pixel icon, ix is 58 and x is 82.
                ix = (W - (tw + pw + (tw > 0 ? 4 : 0))) / 2 + (int(pw) % 2);
                x = ix + pw + 4;
            } else {
                ix = (W - pw) / 2 + (int(pw) % 2);
            }
        }
        p.drawPixmap(int(ix), int(iy), look);
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(theme::UIText);
    p.setFont(font());
    p.drawStaticText(QPointF(int(x), int(y)), captionText);

    if (!isEnabled() && !noDisabledVeil) {
        p.setPen(Qt::NoPen);
        p.setBrush(QApplication::palette().brush(QPalette::Disabled, QPalette::Window));
        p.drawRect(rect());
    }
    if (checkable && altStyle) {
        QPen pen(theme::ControlDark, 2, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin);
        p.setPen(pen);
        p.setBrush(pushed || secondState ? theme::Selected
                   : m_hovered          ? theme::Hovered
                                        : theme::Control);
        // Starting at -1 puts the upper border outside the widget, so the mark seems to hang from
        // the edge.
        p.drawRect(QRect(qRound((W - 1) / 2) - 9, -1, 18, 6));
    }
    if (menuMark) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(theme::UIText);
        const int w = width(), h = height();
        for (int up : {10, 8, 6, 4})
            p.drawLine(w - 12, h - up, w - 4, h - up);
    }
}

ClikedLabel::ClikedLabel(const QString &text, QWidget *parent)
    : QLabel(text, parent)
{
}

void ClikedLabel::mousePressEvent(QMouseEvent *e)
{
    QLabel::mousePressEvent(e);
    // Emitted for any mouse button, and last, so nothing here touches the label after its
    // receivers have run.
    emit clicked();
}
