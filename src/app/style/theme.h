#pragma once
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QObject>
#include <QPalette>

class QPainter;
class QRectF;

namespace kovra {

// The editor's one dark look: process-wide colours and fonts that every paint
// routine reads directly. Written on the GUI thread only (start-up and the
// theme menu), so a theme change is seen by all readers at once.
namespace theme {
extern QColor Selected;
extern QColor Hovered;
extern QColor Control;
extern QColor Activepoint;
extern QColor UIText;
extern QColor SelectedHalf;
extern QColor ActivepointHalf;
extern QColor HoveredHalf;
extern QColor ControlHalf;
extern QColor UITextDim;
extern QColor UITextDimHalf;
extern QColor ControlDark;
extern QBrush ControlPatternBrush;
extern QColor Black;
extern QColor White;
extern QColor Transparent;
extern QColor DarkRed;
extern QColor DarkGreen;

extern QFont NormalFont;
extern QFont BoldFont;
extern QFont SmallFont;

constexpr int kThemeCount = 5;

// A colour with its channels rounded to 8 bits.
QColor to8Bit(const QColor &color);
// The toolkit's lighter/darker (HSV value times or over factor/100), computed
// in floating point and rounded to 8 bits.
QColor lighter(const QColor &color, int factor);
QColor darker(const QColor &color, int factor);

// `font` made `pixels` larger (negative: smaller). The theme sizes its fonts
// in pixels, so a derived size is counted in pixels too, from the size the
// font resolves to when it was given in points.
QFont resizedFont(const QFont &font, int pixels);
} // namespace theme

// Publishes the main theme colours and the normal font, e.g. to QML scenes
// and to widgets that repaint on a theme change.
class COLORS : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QColor Selected READ selected NOTIFY styleChanged)
    Q_PROPERTY(QColor Hovered READ hovered NOTIFY styleChanged)
    Q_PROPERTY(QColor Control READ control NOTIFY styleChanged)
    Q_PROPERTY(QColor Activepoint READ activepoint NOTIFY styleChanged)
    Q_PROPERTY(QColor UIText READ uiText NOTIFY styleChanged)
    Q_PROPERTY(QFont Font READ font NOTIFY styleChanged)
public:
    static COLORS *instance();

    QColor selected() const { return theme::Selected; }
    QColor hovered() const { return theme::Hovered; }
    QColor control() const { return theme::Control; }
    QColor activepoint() const { return theme::Activepoint; }
    QColor uiText() const { return theme::UIText; }
    QFont font() const { return theme::NormalFont; }

    void emitStyleChanged() { emit styleChanged(); }

signals:
    void styleChanged();

private:
    COLORS() = default;
};

// Sets the colours of theme 0-4 (other values keep the current primaries),
// installs the palette and emits COLORS::styleChanged.
void applyColorTheme(int themeIndex);

// The application palette made from the current theme colours.
QPalette buildThemePalette();

// from + (to - from) * t per 8-bit channel, truncated, opaque.
QColor mixColors(const QColor &from, const QColor &to, float t);

// Replaces the painter's clip by the 3 px rounded rectangle of its device.
void clipToRoundedRect(QPainter *painter);
void clipToRoundedRect(QPainter *painter, const QRectF &rect);

} // namespace kovra
