/*
 * Holds the process-wide theme colours and switches them as a set. applyColorTheme picks the
 * primaries and the text colour, rounds the primaries, lets recomputeDerived work out the hover,
 * dim, dark and half-transparent variants, then installs the palette and signals the change. The
 * order matters, because the later steps read the globals that the earlier ones wrote.
 */
#include "app/style/theme.h"

#include <QApplication>
#include <QFontInfo>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

namespace kovra {
namespace theme {

namespace {
QColor half(const QColor &c) { return QColor(c.red(), c.green(), c.blue(), 128); }
} // namespace

// The toolkit computes in 16-bit channels; theme colours are 8-bit, rounded
// to nearest so that equal themes give equal colours everywhere.
QColor to8Bit(const QColor &c)
{
    const QRgba64 v = c.rgba64();
    // An 8-bit value n is n * 257 in 16 bits, so adding 128 before dividing rounds to nearest:
    // 14777 gives 57, 14778 gives 58.
    auto r = [](quint16 x) { return (int(x) + 128) / 257; };
    return QColor(r(v.red()), r(v.green()), r(v.blue()), r(v.alpha()));
}

QColor Selected(169, 51, 38);
// QColor::lighter/darker in floating point: Qt 5's own versions truncate in
// 16-bit steps and come out one 8-bit step darker on some theme colours.
QColor lighter(const QColor &c, int factor)
{
    qreal h, s, v, a;
    c.getHsvF(&h, &s, &v, &a);
    v = v * factor / 100;
    // With v 0.8, s 0.6 and factor 150, v becomes 1.2, so s drops to 0.4 and v to 1. A grey stays
    // at s 0.
    if (v > 1) {
        // Beyond full scale the excess comes off the saturation.
        s = qMax<qreal>(0, s - (v - 1));
        v = 1;
    }
    return to8Bit(QColor::fromHsvF(h, s, v, a));
}

QColor darker(const QColor &c, int factor)
{
    qreal h, s, v, a;
    c.getHsvF(&h, &s, &v, &a);
    // There is no cap as in lighter, so the factor must be at least 100; 200 halves the value.
    return to8Bit(QColor::fromHsvF(h, s, v * 100 / factor, a));
}

QColor Hovered = lighter(QColor("#223a54"), 200);
QColor Control("#223a54");
QColor Activepoint(36, 138, 63);
QColor UIText(255, 255, 255);
// The half colours copy objects defined above them. Initialisation runs top to bottom within a
// file, so they must stay below their sources.
QColor SelectedHalf = half(Selected);
QColor ActivepointHalf = half(Activepoint);
QColor HoveredHalf = half(Hovered);
QColor ControlHalf = half(Control);
QColor UITextDim(128, 128, 128);
QColor UITextDimHalf(128, 128, 128, 128);
QColor ControlDark(0, 0, 0);
QBrush ControlPatternBrush(QColor(40, 40, 40), Qt::Dense4Pattern);
QColor Black(0, 0, 0);
QColor White(255, 255, 255);
QColor Transparent(0, 0, 0, 0);
QColor DarkRed(100, 20, 10);
QColor DarkGreen(10, 100, 20);

QFont resizedFont(const QFont &font, int pixels)
{
    QFont out = font;
    // pixelSize() is -1 for a font set in points; QFontInfo then gives the resolved size. The
    // floor of 1 keeps the size valid: 12 px changed by -20 gives 1.
    const int base = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    out.setPixelSize(std::max(1, base + pixels));
    return out;
}

QFont NormalFont("Segoe UI", 12, 50);
QFont BoldFont("Segoe UI", 14, 75);
QFont SmallFont("Segoe UI", 10, 50);

namespace {
// Derived from the unrounded primaries, rounded once at the end.
void recomputeDerived(const QColor &control)
{
    // Only the argument is unrounded. The half and pattern values read the globals, so the caller
    // rounds the primaries first, and Hovered and UITextDim are set before their halves. A control
    // grey of 60 gives Hovered 90 and ControlDark 30.
    Hovered = lighter(control, 150);
    UITextDim = darker(UIText, 150);
    ControlDark = darker(control, 200);
    ControlPatternBrush = QBrush(Control, Qt::Dense4Pattern);
    SelectedHalf = half(Selected);
    ActivepointHalf = half(Activepoint);
    HoveredHalf = half(Hovered);
    ControlHalf = half(Control);
    UITextDimHalf = half(UITextDim);
}
} // namespace

} // namespace theme

COLORS *COLORS::instance()
{
    // Lives until exit: QML scenes and widgets keep pointers to it.
    static COLORS *colors = new COLORS;
    return colors;
}

namespace {

struct Hsl
{
    qreal h, s, l;
};

// Hue, the HSV saturation (what saturationF reports) and lightness, read
// after converting to HSL: the theme formulas were tuned on these values.
Hsl hslOf(const QColor &c)
{
    const QColor hsl = c.toHsl();
    // For QColor(169, 51, 38) s is 0.775, where the HSL saturation would be 0.633; switching to
    // the latter would change the colours of themes 1 and 2.
    return {hsl.hueF(), hsl.saturationF(), hsl.lightnessF()};
}

QBrush patterned(const QColor &color, Qt::BrushStyle style = Qt::Dense4Pattern)
{
    QBrush brush = theme::ControlPatternBrush;
    brush.setColor(color);
    brush.setStyle(style);
    return brush;
}

} // namespace

void applyColorTheme(int themeIndex)
{
    using namespace theme;
    // Set before the switch, so that the brighter 230 stays with theme 3 and leaving that theme
    // restores 180.
    UIText = QColor(180, 180, 180);
    Black = QColor(0, 0, 0);

    const QColor s(169, 51, 38), a(36, 138, 63), c("#223a54");
    switch (themeIndex) {
    case 0:
        Selected = s;
        Activepoint = a;
        Control = c;
        break;
    case 1: {
        const Hsl hs = hslOf(s), ha = hslOf(a), hc = hslOf(c);
        // Hue and lightness stay and the saturation is cut to a third, for Selected from 0.775 to
        // 0.258.
        Selected = QColor::fromHslF(hs.h, hs.s / 3, hs.l, 1.0);
        Activepoint = QColor::fromHslF(ha.h, ha.s / 3, ha.l, 1.0);
        Control = QColor::fromHslF(hc.h, hc.s / 3, hc.l, 1.0);
        break;
    }
    case 2: {
        const Hsl hs = hslOf(s), ha = hslOf(a), hc = hslOf(c);
        Selected = QColor::fromHslF(hs.h, 0.44, hs.l / 1.5);
        Activepoint = QColor::fromHslF(ha.h, 0.44, ha.l * 0.5);
        Control = QColor::fromHslF(hc.h, hc.s * 0.5, hc.l * 0.5);
        break;
    }
    case 3:
        UIText = QColor(230, 230, 230);
        Selected = QColor("#873339");
        Activepoint = QColor(130, 130, 130);
        Control = QColor(60, 60, 60);
        break;
    case 4:
        Selected = QColor("#87232a");
        Activepoint = QColor("#278f85");
        Control = QColor("#33261b");
        break;
    default:
        break;
    }
    // Taken before rounding, because recomputeDerived scales the exact value and rounds the result
    // once.
    const QColor control = Control;
    Selected = theme::to8Bit(Selected);
    Activepoint = theme::to8Bit(Activepoint);
    Control = theme::to8Bit(Control);
    theme::recomputeDerived(control);

    QApplication::setPalette(buildThemePalette());
    // Emitted last, so that slots reading the colours or the palette find the new theme complete.
    COLORS::instance()->emitStyleChanged();
}

QPalette buildThemePalette()
{
    using namespace theme;
    QPalette p;
    const QPalette::ColorGroup all = QPalette::All;
    // The All entries come first, since the Disabled and Inactive entries below overwrite parts of
    // them.
    p.setBrush(all, QPalette::Base, Control);
    p.setBrush(all, QPalette::AlternateBase, ControlHalf);
    p.setBrush(all, QPalette::Highlight, Hovered);
    p.setBrush(all, QPalette::Link, Selected);
    p.setBrush(all, QPalette::Button, Control);
    p.setBrush(all, QPalette::Window, ControlDark);
    p.setBrush(all, QPalette::Light, Hovered);
    p.setBrush(all, QPalette::Text, UIText);
    p.setBrush(all, QPalette::WindowText, UIText);
    p.setBrush(all, QPalette::ButtonText, UIText);
    // 180 becomes 216, while the 230 of theme 3 passes full scale and becomes white.
    p.setBrush(all, QPalette::HighlightedText, lighter(UIText, 120));
    p.setBrush(all, QPalette::Mid, mixColors(ControlDark, Control, 0.33f));
    p.setBrush(all, QPalette::Midlight, mixColors(UIText, ControlDark, 0.5f));
    p.setBrush(all, QPalette::Shadow, patterned(Control));

    for (auto role : {QPalette::Button, QPalette::Highlight, QPalette::Base})
        p.setBrush(QPalette::Disabled, role, patterned(Control));
    p.setBrush(QPalette::Inactive, QPalette::Button, patterned(Control));
    p.setBrush(QPalette::Disabled, QPalette::Window, patterned(ControlDark));
    for (auto role : {QPalette::Text, QPalette::ButtonText, QPalette::WindowText,
                      QPalette::HighlightedText})
        p.setBrush(QPalette::Disabled, role, patterned(UITextDim));
    p.setBrush(QPalette::Disabled, QPalette::Highlight, patterned(Hovered));
    p.setBrush(all, QPalette::Dark, patterned(Control, Qt::Dense6Pattern));
    return p;
}

QColor mixColors(const QColor &from, const QColor &to, float t)
{
    // t is meant to lie between 0 and 1; beyond that a channel can leave 0 to 255. Mixing 30
    // towards 60 at 0.33 gives 39.9, cut to 39.
    auto mix = [t](int a, int b) { return int(float(a) + float(b - a) * t); };
    return QColor(mix(from.red(), to.red()), mix(from.green(), to.green()),
                  mix(from.blue(), to.blue()), 255);
}

void clipToRoundedRect(QPainter *painter)
{
    // The device size is used as painter coordinates, so the painter must be active and not yet
    // translated or scaled.
    const QPaintDevice *device = painter->device();
    clipToRoundedRect(painter, QRectF(0, 0, device->width(), device->height()));
}

void clipToRoundedRect(QPainter *painter, const QRectF &rect)
{
    QPainterPath path;
    path.addRoundedRect(rect, 3, 3, Qt::AbsoluteSize);
    painter->setClipPath(path);
}

} // namespace kovra
