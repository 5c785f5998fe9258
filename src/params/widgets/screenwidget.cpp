/*
 * Paints a screen as a tile that toggles when pressed, and builds such tiles for a list of
 * screens. A press flips selected and emits click, but selecting the tile that hosts the main
 * window first needs a yes from askToUseMainScreen. Hovering and selection otherwise just change
 * the fill that paintEvent uses.
 */
#include "params/widgets/screenwidget.h"

#include <QMessageBox>
#include <QPainter>
#include <QScreen>
#include <functional>

#include "app/style/theme.h"

namespace {

// One hook shared by all tiles. While it is empty, the message box is shown instead.
ScreenWidget::Confirm &confirmHook()
{
    static ScreenWidget::Confirm confirm;
    return confirm;
}

bool askToUseMainScreen(QWidget *parent)
{
    if (confirmHook())
        return confirmHook()(parent);
    return QMessageBox::warning(parent, QStringLiteral("Attention"),
                                QStringLiteral("Do you really want to use this screen? The screen "
                                               "will hide the main window of the application. Use "
                                               "mouse double-click to hide the screen."),
                                QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes;
}

} // namespace

// Passing an empty function brings the message box back.
void ScreenWidget::setConfirm(Confirm confirm)
{
    confirmHook() = std::move(confirm);
}

ScreenWidget::ScreenWidget(const QString &text, const QRect &rect,
                           const QMap<QString, QRect> &subs, QWidget *parent)
    : QWidget(parent)
    , screenRect(rect)
    , name(text)
    , multiScreen(subs.size() > 1)
    , subScreens(subs)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

void ScreenWidget::mousePressEvent(QMouseEvent *)
{
    // Deselecting needs no answer. A refusal leaves the state as it was and emits nothing.
    if (hostsMainWindow && !selected && !askToUseMainScreen(this))
        return;
    // Flipped before the signal, so that a handler reads the new state.
    selected = !selected;
    emit click();
    update();
}

void ScreenWidget::enterEvent(QEvent *)
{
    hovered = true;
    update();
}

void ScreenWidget::leaveEvent(QEvent *)
{
    hovered = false;
    update();
}

// A sixth of the height up to a limit of 16: 48 gives 8, and 96 or more gives 16. The lower bound
// of 1 is there because a font's pixel size must be positive.
int screenCaptionPixelSize(int tileHeight)
{
    return tileHeight < 96 ? qMax(1, tileHeight / 6) : 16;
}

void ScreenWidget::paintEvent(QPaintEvent *)
{
    using namespace kovra::theme;
    QPainter p(this);
    p.setPen(QPen(Qt::black, 4, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.setBrush(selected ? Selected : hovered ? Hovered : Control);
    p.drawRect(rect());
    if (multiScreen && screenRect.width() > 0) {
        // The width sets the scale for both axes. A tile 480 wide for a screen of 1920 gives 0.25,
        // so a part at x 960 is drawn from 239.
        const double s = double(width()) / screenRect.width();
        QFont small = NormalFont;
        small.setPixelSize(9);
        for (auto it = subScreens.cbegin(); it != subScreens.cend(); ++it) {
            const QRect &r = it.value();
            const QRect scaled(int(r.x() * s) - 1, int(r.y() * s) - 1, int(r.width() * s),
                               int(r.height() * s));
            p.setPen(QPen(QColor(128, 128, 128), 1, Qt::DashLine));
            p.setBrush(Qt::NoBrush);
            p.drawRect(scaled);
            p.setPen(darker(UIText, 200));
            p.setFont(small);
            p.drawText(scaled, Qt::AlignCenter, it.key());
        }
    }
    QFont font = NormalFont;
    font.setPixelSize(screenCaptionPixelSize(height()));
    p.setFont(font);
    p.setPen(UIText);
    p.setBrush(Qt::NoBrush);
    p.drawText(rect(), Qt::AlignCenter, name);
}

QList<ScreenWidget *> screenTiles(const QList<QScreen *> &screens, QWidget *parent)
{
    QList<ScreenWidget *> tiles;
    for (QScreen *screen : screens) {
        const QRect g = screen->geometry();
        const QString caption =
            QStringLiteral("%1\n%2 x %3").arg(screen->name()).arg(g.width()).arg(g.height());
        tiles << new ScreenWidget(caption, g, {}, parent);
    }
    return tiles;
}
