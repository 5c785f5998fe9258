/*
 * Renders a round label: the constructor breaks the text into lines, fontPixelSize() fits them to
 * the disc, and paint() draws disc, outline and text. The key is built from the already wrapped
 * text, so line count and longest line need no place in it.
 */
#include "render/canvas/centergrip.h"

#include <QFontMetricsF>
#include <QPainter>

namespace {

QFont labelFont()
{
    QFont font(QStringLiteral("Segoe UI"));
    font.setBold(true);
    return font;
}

} // namespace

// Turns a space into a line break once it is at least the eighth character of its line. "Projector
// left" breaks at its tenth character, giving two lines and a longest of 10, the break included.
CenterGrip::CenterGrip(int radius, const QColor &bg, const QColor &fg, const QString &label)
    : r(radius), background(bg), textColor(fg), text(label)
{
    int running = 1;
    bool broke = false;
    for (int i = 0; i < text.size(); ++i, ++running) {
        if (text[i] == QLatin1Char(' ') && running >= 8) {
            text[i] = QLatin1Char('\n');
            ++lines;
            longest = qMax(longest, running);
            running = 0;
            broke = true;
        }
    }
    if (!broke)
        longest = text.size();
}

QByteArray CenterGrip::key() const
{
    // Spelled out whole: two labels share a texture only when they look alike.
    QByteArray k("CenterGrip/");
    k += text.toUtf8();
    k += '/';
    k += QByteArray::number(background.rgba(), 16);
    k += '/';
    k += QByteArray::number(textColor.rgba(), 16);
    k += '/';
    // Radii are grouped in steps of 16: 32 to 47 all give 2.
    k += QByteArray::number(r / 16);
    return k;
}

int CenterGrip::fontPixelSize() const
{
    QFont font = labelFont();
    font.setPixelSize(qMax(1, int(r)));
    const QFontMetricsF metrics(font);
    const double m = qMax(metrics.averageCharWidth() * longest, metrics.height() * lines);
    if (m <= 0)
        return 1;
    // Scales the size measured at r pixels so that the larger text extent fills the diameter: r =
    // 40 and m = 100 give 33. The cap is 60.
    return qMin(60, int(r * (2.0 * r / m) + 1));
}

void CenterGrip::paint(QPainter *painter)
{
    painter->setRenderHint(QPainter::Antialiasing);
    // Writes the background's alpha as it is instead of blending it.
    painter->setCompositionMode(QPainter::CompositionMode_Source);
    painter->setPen(Qt::NoPen);
    painter->setBrush(background);
    // Inset by 1 so that the outline, 2 wide, just fits the image.
    const QRectF disc(1, 1, 2 * r - 2, 2 * r - 2);
    painter->drawEllipse(disc);
    painter->setCompositionMode(QPainter::CompositionMode_SourceOver);
    QColor outline = background;
    outline.setAlpha(255);
    painter->setPen(QPen(outline, 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawEllipse(disc);
    QFont font = labelFont();
    font.setPixelSize(qMax(1, fontPixelSize()));
    painter->setFont(font);
    painter->setPen(textColor);
    painter->drawText(QRectF(0, 0, 2 * r, 2 * r), Qt::AlignCenter | Qt::TextDontClip, text);
}
