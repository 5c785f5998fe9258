/*
 * Paints calibration pictures with QPainter: a marked checkerboard, a line grid with arcs, colour
 * and grey bars, and an edge pattern that can also be uploaded as an OpenGL texture. The first
 * three keep their last finished picture and hand out a copy when the next image has the same size
 * and format, so repeated calls skip the painting. The edge pattern is painted anew on each call.
 * Sizes derive from the image by integer division, with cells laid out from the centre, so that
 * odd sizes leave their cut cells at the borders.
 */
#include "render/testpatterns.h"

#include "render/kovraopenglfunctions.h"

#include <QFont>
#include <QImage>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QPainterPath>

namespace kovra {

namespace {

// Patterns of tiny frames still get one-pixel cells rather than a zero step.
int atLeastOne(int v) { return v < 1 ? 1 : v; }

// A painter's last picture. The canvas (main thread) and the output window
// (clock thread) paint patterns at the same time, so it is kept under a lock.
class KeptPicture
{
public:
    // A copy of the kept picture into `image` when it has the same size and format.
    bool reuse(QImage &image)
    {
        QMutexLocker lock(&m_mutex);
        if (!m_image.isNull() && m_image.size() == image.size() && m_image.format() == image.format()) {
            // A deep copy, so the caller can paint on its image without touching the kept one.
            image = m_image.copy();
            return true;
        }
        return false;
    }

    void keep(const QImage &image)
    {
        // Copied before the lock is taken, so that the other thread waits only for the swap. The
        // old picture ends up in the local, which is destroyed after the lock is released.
        QImage copy = image.copy();
        QMutexLocker lock(&m_mutex);
        m_image.swap(copy);
    }

private:
    QMutex m_mutex;
    QImage m_image;
};

void drawCaption(QPainter &p, const QPointF &centre, int unit, int k)
{
    QFont font = p.font();
    font.setPixelSize(atLeastOne(12 * unit * k));
    p.setFont(font);
    QPainterPath probe;
    probe.addText(0, 0, font, QStringLiteral("KOVRA."));
    // The black box is measured on the word with a dot added, which leaves some room at the right,
    // and is then padded on each side.
    QRectF box = probe.boundingRect().adjusted(-k * unit, -k * unit, k * unit, k * unit);
    box.moveCenter(centre);
    p.fillRect(box, Qt::black);
    p.setPen(Qt::white);
    p.drawText(box.bottomLeft(), QStringLiteral("KOVRA"));
}

} // namespace

void drawTestPattern(QImage &image, int multiplier)
{
    static KeptPicture kept;
    if (image.isNull() || kept.reuse(image))
        return;
    const int W = image.width(), H = image.height(), cx = W / 2, cy = H / 2;
    const int k = atLeastOne(multiplier);
    const int unit = atLeastOne(qMin(W, H) / 64);
    // For 1920 x 1080 and a multiplier of 1, unit is 16, a cell is 64 pixels wide and a is half of
    // that, 32.
    const int s = atLeastOne(4 * k * (qMin(W, H) / 64)), a = atLeastOne(s / 2);
    QPainter p(&image);
    p.fillRect(image.rect(), Qt::black);
    // White rows lie two cells apart, mirrored about the centre; the loop runs until both the
    // lower and the upper one have left the image.
    for (int y = 0; cy + y < H || cy - y >= -s; y += 2 * s) {
        p.fillRect(0, cy + y, W, s, Qt::white);
        p.fillRect(0, cy - y, W, s, Qt::white);
    }
    // XOR with white inverts the rows beneath, which turns stripes into a checkerboard. The
    // columns start one cell off the centre: at offset 0 both fills would hit the same column and
    // cancel each other out.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    for (int x = 0; cx + s + x < W || cx - s - x >= -s; x += 2 * s) {
        p.fillRect(cx + s + x, 0, s, H, Qt::white);
        p.fillRect(cx - s - x, 0, s, H, Qt::white);
    }
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);

    const int dx = (W / s) / 4, dy = (H / s) / 4;
    // Picks columns whose cell sum with the row is even, so the four corner markers land on white
    // cells. With 30 by 16 cells, dx is 7 and dy is 4; the sum is odd, so m becomes 8, while ex
    // stays at 7 cells for the row at -5.
    const int m = (dx + dy) % 2 ? dx + 1 : dx;
    const int ex = ((dx + dy) % 2 == 0 ? dx - 1 : dx) * s;
    const auto marker = [&](int x, int y, const QColor &c) {
        // Two small squares on the diagonal leave the other half of the cell visible.
        p.fillRect(x, y, a, a, c);
        p.fillRect(x + a, y + a, a, a, c);
    };
    marker(cx + m * s, cy + dy * s, QColor(255, 0, 0));
    marker(cx - m * s, cy + dy * s, QColor(255, 255, 0));
    marker(cx - (m + 1) * s, cy - (dy + 1) * s, QColor(0, 0, 255));
    marker(cx + ex, cy - (dy + 1) * s, QColor(0, 255, 255));
    int e8 = (W / s) / 8;
    // With 30 columns and 16 rows, 3 + 8 is odd, so e8 becomes 4 and the inner markers sit 256
    // pixels from the centre. The full cells three times as far out have the two colours swapped.
    if (((H / s) / 2 + e8) % 2)
        e8 += 1;
    const int g = e8 * s;
    marker(cx - g, cy, QColor(0, 255, 0));
    marker(cx + g, cy, QColor(255, 0, 255));
    p.fillRect(cx + 3 * g, cy, s, s, QColor(0, 255, 0));
    p.fillRect(cx - 3 * g, cy, s, s, QColor(255, 0, 255));

    p.setPen(QPen(Qt::black, 2));
    if (H / atLeastOne(s / 2) > 2)
        for (int y = s / 2; y <= cy + s; y += s) {
            p.drawLine(0, cy + y, W, cy + y);
            p.drawLine(0, cy - y, W, cy - y);
        }
    if (W / atLeastOne(s / 2) > 2)
        for (int x = s / 2; x <= cx + s; x += s) {
            p.drawLine(cx + x, 0, cx + x, H);
            p.drawLine(cx - x, 0, cx - x, H);
        }

    // The font is 14 pixels smaller than the cell, and a pixel size must be above 0.
    if (s > 14) {
        QFont font = p.font();
        font.setPixelSize(s - 14);
        p.setFont(font);
        p.setPen(Qt::white);
        int startDigit = 0;
        // The text's base line lies a little above row r, so it falls into the cell over it. That
        // is why an even sum of r and c picks a black cell for the white text, and why the rows
        // run one further at the bottom.
        for (int r = -(H / (2 * s)); r <= H / (2 * s) + 1; ++r) {
            int digit = startDigit;
            char letter = 'A';
            for (int c = -(W / (2 * s)); c <= W / (2 * s) - 1; ++c) {
                if ((r + c) % 2 == 0) {
                    const QString text = (r % 2) ? QString::number(digit) : QString(QChar(letter));
                    p.drawText(cx + c * s + s / 8, cy + r * s - s / 6, text);
                    digit = (digit + 1) % 10;
                    letter = letter == 'Z' ? 'A' : char(letter + 1);
                }
            }
            // Digit rows start at shifted values, so neighbouring rows differ: the start goes 0,
            // 2, 4, 6, 8 and back to 0.
            startDigit = startDigit + 2 > 9 ? 0 : startDigit + 2;
        }
    }

    // The integer ratio must reach 4: 3840 x 1080 gives 3 and one caption, 4320 x 1080 gives 4 and
    // a caption in each half.
    if (H > 0 && W / H > 3) {
        drawCaption(p, QPointF(W / 4, cy), unit, k);
        drawCaption(p, QPointF(W - W / 4, cy), unit, k);
    } else {
        drawCaption(p, QPointF(cx, cy), unit, k);
    }
    p.end();
    kept.keep(image);
}

void drawLinesPattern(QImage &image)
{
    static KeptPicture kept;
    if (image.isNull() || kept.reuse(image))
        return;
    const int W = image.width(), H = image.height(), cx = W / 2, cy = H / 2;
    QPainter p(&image);
    p.fillRect(image.rect(), Qt::black);
    p.setRenderHint(QPainter::Antialiasing);

    QFont font = p.font();
    const QString caption = QStringLiteral("KOVRA");
    // Tries sizes from the full height downwards in steps of a tenth, 1080, 972, 875 and so on,
    // and draws the first that fits both ways. The step is at least 1, so the search ends even for
    // tiny images.
    for (int size = H; size > 0; size -= atLeastOne(size / 10)) {
        font.setPixelSize(size);
        QPainterPath probe;
        probe.addText(0, 0, font, caption);
        const QRectF b = probe.boundingRect();
        if (b.width() <= W && b.height() <= H) {
            p.setFont(font);
            p.setPen(QColor(128, 128, 128));
            p.drawText(QPointF(cx - b.width() / 2, cy + b.height() / 2), caption);
            break;
        }
    }

    const QColor quadrant[4] = {QColor(200, 0, 0), QColor(200, 0, 200), QColor(0, 0, 200), QColor(0, 200, 0)};
    const int margins[3][2] = {{W / 3, H / 3}, {W / 4, H / 4}, {W / 6, H / 6}};
    for (const auto &mg : margins) {
        const int l = mg[0], t = mg[1], r = W - mg[0], b = H - mg[1];
        const QPoint corner[4] = {{l, t}, {r, t}, {r, b}, {l, b}};
        // Each corner draws half of its two sides in its own colour, up to the centre lines, so
        // the three nested rectangles change colour there.
        for (int q = 0; q < 4; ++q) {
            p.setPen(QPen(quadrant[q], 12));
            p.drawLine(corner[q], QPoint(cx, corner[q].y()));
            p.drawLine(corner[q], QPoint(corner[q].x(), cy));
        }
    }
    p.setPen(QPen(QColor(200, 200, 0), 12));
    p.drawLine(0, cy, W - 1, cy);
    p.setPen(QPen(QColor(0, 200, 200), 12));
    p.drawLine(cx, 0, cx, H - 1);

    const int g = atLeastOne(qMin(W, H) / 64) * 4;
    for (int i = 0; i <= H / (2 * g); ++i) {
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(0, cy + i * g, W, cy + i * g);
        p.drawLine(0, cy - i * g, W, cy - i * g);
        if (i % 2) {
            p.setPen(QPen(QColor(255, 255, 0), 2));
            // Arcs at odd steps only, with radii halfway between grid lines: for a spacing of 64
            // they are 96, 224 and so on. The centres lie on the border, so half of each circle is
            // visible.
            const int r = g / 2 + i * g;
            p.drawEllipse(QPoint(0, cy), r, r);
            p.drawEllipse(QPoint(W - 1, cy), r, r);
        }
    }
    for (int i = 0; i <= W / (2 * g); ++i) {
        p.setPen(QPen(Qt::white, 2));
        p.drawLine(cx + i * g, 0, cx + i * g, H);
        p.drawLine(cx - i * g, 0, cx - i * g, H);
        // The height also limits these arcs, or a wide image would get circles far taller than
        // itself. At 1920 x 1080 the last has i = 7 and a radius of 480.
        if (i % 2 && i < H / (2 * g)) {
            p.setPen(QPen(QColor(255, 0, 255), 2));
            const int r = g / 2 + i * g;
            p.drawEllipse(QPoint(cx, 0), r, r);
            p.drawEllipse(QPoint(cx, H - 1), r, r);
        }
    }
    p.end();
    kept.keep(image);
}

void drawBarsPattern(QImage &image, bool vertical)
{
    // One picture per orientation, as both have the same size and format and could not be told
    // apart otherwise.
    static KeptPicture kept[2];
    if (image.isNull() || kept[vertical ? 1 : 0].reuse(image))
        return;
    const int W = image.width(), H = image.height(), cx = W / 2, cy = H / 2;
    const int g = atLeastOne(qMin(W, H) / 16);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // One extra cell before the start covers the remainder that the integer division drops.
    for (int c = -(W / (2 * g)) - 1; c <= W / (2 * g); ++c)
        for (int r = -(H / (2 * g)) - 1; r <= H / (2 * g); ++r)
            p.fillRect(cx + c * g, cy + r * g, g, g, (c + r) % 2 ? Qt::white : Qt::black);

    const auto bar = [&](int offset, const QBrush &brush) {
        if (vertical)
            p.fillRect(cx + offset, 0, g, H, brush);
        else
            p.fillRect(0, cy + offset, W, g, brush);
    };
    // The ramps run along the length of the bars; two opposite ones side by side meet at equal
    // grey halfway.
    QLinearGradient down = vertical ? QLinearGradient(0, 0, 0, H) : QLinearGradient(0, 0, W, 0);
    down.setColorAt(0, Qt::black);
    down.setColorAt(1, Qt::white);
    QLinearGradient up = down;
    up.setColorAt(0, Qt::white);
    up.setColorAt(1, Qt::black);
    bar(-g, down);
    bar(0, up);
    bar(-4 * g, QColor(128, 0, 0));
    bar(-3 * g, QColor(0, 128, 0));
    bar(-2 * g, QColor(0, 0, 128));
    bar(g, QColor(128, 0, 0));
    bar(2 * g, QColor(0, 128, 0));
    bar(3 * g, QColor(0, 0, 128));

    // Inverting instead of painting white keeps the outlines visible on black and white cells
    // alike.
    p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
    p.setBrush(Qt::NoBrush);
    const int r = qMin(W, H) / 4;
    p.setPen(QPen(Qt::white, 4));
    p.drawEllipse(QPoint(cx, cy), r, r);
    p.setPen(QPen(Qt::white, 1));
    if (vertical) {
        p.drawEllipse(QPoint(cx, H / 3), r, r);
        p.drawEllipse(QPoint(cx, 2 * H / 3), r, r);
    } else {
        p.drawEllipse(QPoint(W / 3, cy), r, r);
        p.drawEllipse(QPoint(2 * W / 3, cy), r, r);
    }
    p.setPen(QPen(Qt::white, 1, Qt::DashLine));
    for (int at : {1, 2, 3}) {
        if (vertical) {
            // The lines pass through the centres of the three circles, at a third, the middle and
            // two thirds.
            const int y = at == 2 ? cy : (at == 1 ? H / 3 : 2 * H / 3);
            p.drawLine(0, y, W, y);
        } else {
            const int x = at == 2 ? cx : (at == 1 ? W / 3 : 2 * W / 3);
            p.drawLine(x, 0, x, H);
        }
    }
    p.setPen(QPen(Qt::white, 4));
    p.drawEllipse(QPoint(cx, cy), 2 * r, 2 * r);
    p.end();
    kept[vertical ? 1 : 0].keep(image);
}

void paintEdgePattern(QImage &image, bool firstHalf, bool vertical)
{
    if (image.isNull())
        return;
    static const QString word = QStringLiteral("KOVRA2");
    // One per call: painters on two threads must not share a font they change.
    QFont font(QStringLiteral("Geostar Fill"));
    font.setPixelSize(30);
    const int W = image.width(), H = image.height(), cx = W / 2, cy = H / 2;
    constexpr int C = 36;
    QPainter p(&image);
    // Turns the y axis upwards, so the picture is stored bottom row first. OpenGL takes the first
    // row as the bottom of a texture, so the text comes out upright there.
    p.translate(0, H);
    p.scale(1, -1);
    p.fillRect(QRect(0, 0, W, H), Qt::black);
    p.setFont(font);
    // The two halves get opposite checkerboards: a cell that is white in one is black in the
    // other.
    const int parity = firstHalf ? 1 : 0;
    const auto cell = [&](int x, int y, bool white, const QString &text) {
        if (white)
            p.fillRect(x, y, C, C, Qt::white);
        if (!text.isEmpty()) {
            p.setPen(white ? Qt::black : Qt::white);
            p.drawText(QRect(x, y, C, C), Qt::AlignCenter, text);
        }
    };
    int letter = 0;
    // Walks one quadrant outwards from the centre and mirrors each cell into the other three; the
    // colour depends only on the distance in cells, so it is the same in all four.
    for (int row = 0, b = 0; b < cy + C; ++row, b += C) {
        int counter = row % 10;
        for (int col = 0, f = 0; f < cx + C; ++col, f += C) {
            const bool white = (row + col) % 2 == parity;
            QString plusF, minusF, plusB, minusB; // texts of cx+f / cx-f cells on row cy+b / cy-b
            // The mirrored side shows one less, but not below 0: the third cell reads 3 on one
            // side and 2 on the other.
            QString centreNum = QString::number(counter), prevNum = QString::number(qMax(0, counter - 1));
            if (!vertical && b == 0 && f != 0) {
                plusF = centreNum;
                minusF = prevNum;
            }
            if (vertical && f == 0 && b != 0) {
                plusB = centreNum;
                minusB = prevNum;
            }
            // Letter row/column: horizontal strips on row cy - 36, vertical in column cx - 36.
            QString letterPlus, letterMinus;
            if (((!vertical && b == C) || (vertical && f == C)) && (vertical ? b != 0 : f != 0)) {
                // The mirrored side lags by one letter here too. The first step gives K and an
                // empty cell, the second O and K, and the word repeats after six.
                letterPlus = word.at(letter % word.size());
                if (letter > 0)
                    letterMinus = word.at((letter - 1) % word.size());
                ++letter;
            }
            // (cx+f, cy+b), (cx-f, cy+b), (cx+f, cy-b), (cx-f, cy-b)
            QString t0 = vertical ? plusB : plusF;
            QString t1 = vertical ? QString() : minusF;
            QString t2 = vertical ? minusB : QString();
            QString t3;
            if (!vertical && b == C) {
                t2 = letterPlus;
                t3 = letterMinus;
            }
            if (vertical && f == C) {
                t1 = letterPlus;
                t3 = letterMinus;
            }
            cell(cx + f, cy + b, white, t0);
            // On an axis the mirrored cell is the same cell, and filling it again in white would
            // wipe out its text.
            if (f != 0)
                cell(cx - f, cy + b, white, t1);
            if (b != 0)
                cell(cx + f, cy - b, white, t2);
            if (f != 0 && b != 0)
                cell(cx - f, cy - b, white, t3);
            counter = (counter + 1) % 10;
        }
    }
    const auto target = [&](int x, int y, const QColor &c) {
        p.fillRect(x, y, 2 * C, 2 * C, Qt::black);
        p.setPen(Qt::NoPen);
        p.setBrush(c);
        const QRect pie(x + 6, y + 6, 2 * C - 12, 2 * C - 12);
        // Each half draws two opposite quarters, and the other half draws the remaining two, so
        // together they make a full disc. Qt counts angles in sixteenths of a degree.
        const int start = firstHalf ? 0 : 90;
        p.drawPie(pie, start * 16, 90 * 16);
        p.drawPie(pie, (start + 180) * 16, 90 * 16);
        // The brush must be cleared, or the border rectangle at the end would fill the whole
        // picture.
        p.setBrush(Qt::NoBrush);
    };
    target(cx - C, cy - C, Qt::white);
    if (vertical) {
        target(cx - C, H / 8 - C, QColor(255, 255, 0));
        target(cx - C, H - H / 8 - C, QColor(0, 255, 255));
    } else {
        target(W / 8 - C, cy - C, QColor(255, 255, 0));
        target(W - W / 8 - C, cy - C, QColor(0, 255, 255));
    }
    p.setPen(QPen(firstHalf ? QColor(255, 127, 0) : QColor(0, 128, 255), 1));
    p.drawRect(0, 0, W - 1, H - 1);
}

// Needs a current OpenGL context. The caller owns the returned texture and must delete it; 0 means
// a missing function table or an empty size.
GLuint edgePatternTexture(KovraOpenGLFunctions *f, int width, int height, bool firstHalf, bool vertical)
{
    if (!f || width <= 0 || height <= 0)
        return 0;
    QImage image(width, height, QImage::Format_ARGB32);
    paintEdgePattern(image, firstHalf, vertical);
    // This format has its bytes in the order red, green, blue, alpha on any platform, as the
    // upload expects.
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    GLuint tex = 0;
    f->glGenTextures(1, &tex);
    f->glBindTexture(GL_TEXTURE_2D, tex);
    // The default minifying filter needs mipmaps, and without them the texture would be
    // incomplete.
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Set explicitly because it is context state that other code may have changed; rows of
    // four-byte pixels fit it without padding.
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.constBits());
    f->glBindTexture(GL_TEXTURE_2D, 0);
    return tex;
}

} // namespace kovra
