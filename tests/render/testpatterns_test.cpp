#include "glfixture.h"
#include "render/testpatterns.h"

#include <QElapsedTimer>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

struct NamedPainter
{
    const char *name;
    std::function<void(QImage &)> paint;
};

// The painters that keep their last picture.
const NamedPainter kKeptPainters[] = {
    {"grid", [](QImage &i) { kovra::drawTestPattern(i, 1); }},
    {"lines", [](QImage &i) { kovra::drawLinesPattern(i); }},
    {"vertical bars", [](QImage &i) { kovra::drawBarsPattern(i, true); }},
    {"horizontal bars", [](QImage &i) { kovra::drawBarsPattern(i, false); }},
};

TEST(TestPatternsTest, TinyFramesAndZeroMultiplierFinish)
{
    struct Case
    {
        int w, h, multiplier;
    } cases[] = {{1, 1, 1}, {2, 7, 1}, {63, 40, 1}, {64, 64, 0}, {200, 100, 0}, {200, 100, -3}, {5, 300, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(QString("%1x%2 k=%3").arg(c.w).arg(c.h).arg(c.multiplier).toStdString());
        QElapsedTimer t;
        t.start();
        QImage grid(c.w, c.h, QImage::Format_ARGB32);
        kovra::drawTestPattern(grid, c.multiplier);
        QImage lines(c.w, c.h, QImage::Format_ARGB32);
        kovra::drawLinesPattern(lines);
        QImage bars(c.w, c.h, QImage::Format_ARGB32);
        kovra::drawBarsPattern(bars, true);
        kovra::drawBarsPattern(bars, false);
        QImage strip(c.w, c.h, QImage::Format_ARGB32);
        kovra::paintEdgePattern(strip, true, c.w < c.h);
        EXPECT_LT(t.elapsed(), 5000);
        EXPECT_EQ(grid.size(), QSize(c.w, c.h));
    }
}

TEST(TestPatternsTest, GridHasSixtyFourPixelCellsAtFullHd)
{
    QImage img(1920, 1080, QImage::Format_ARGB32);
    kovra::drawTestPattern(img, 1);
    const int s = 64, cx = 960, cy = 540;
    // Cell (c, r) from the centre: white rows at even r, and the xor'ed
    // columns at odd c; sampled just inside each cell's corner, clear of text
    // and lines.
    struct Cell
    {
        int c, r;
    } cells[] = {{-12, -6}, {-11, -6}, {-12, -5}, {10, 5}, {11, 5}, {10, 6}, {-3, 7}, {4, -8}};
    for (const Cell &cell : cells) {
        SCOPED_TRACE(QString("cell %1,%2").arg(cell.c).arg(cell.r).toStdString());
        const bool whiteRow = (cell.r % 2 + 2) % 2 == 0;
        const bool xorColumn = (cell.c % 2 + 2) % 2 == 1;
        const QColor expected = (whiteRow != xorColumn) ? Qt::white : Qt::black;
        EXPECT_EQ(img.pixelColor(cx + cell.c * s + 3, cy + cell.r * s + 3), expected);
    }
}

// A painter paints into the caller's buffer; the kept picture comes back as
// a copy in a buffer of its own, so the buffer tells which of the two ran.
TEST(TestPatternsTest, SameSizeReturnsTheKeptPicture)
{
    for (const NamedPainter &c : kKeptPainters) {
        SCOPED_TRACE(c.name);
        // After another size, the first call at this size paints.
        QImage before(7, 5, QImage::Format_ARGB32);
        c.paint(before);
        QImage first(321, 203, QImage::Format_ARGB32);
        const uchar *firstBuffer = first.constBits();
        c.paint(first);
        EXPECT_EQ(first.constBits(), firstBuffer);
        QImage again(321, 203, QImage::Format_ARGB32);
        again.fill(Qt::red);
        const uchar *againBuffer = again.constBits();
        c.paint(again);
        EXPECT_NE(again.constBits(), againBuffer);
        EXPECT_EQ(again, first);
    }

    // Matched by size alone: after a grid of multiplier 3 is kept, asking for
    // multiplier 1 at that size returns it rather than a new painting.
    QImage other(64, 64, QImage::Format_ARGB32);
    kovra::drawTestPattern(other, 1);
    QImage coarse(321, 203, QImage::Format_ARGB32);
    kovra::drawTestPattern(coarse, 3);
    QImage fine(321, 203, QImage::Format_ARGB32);
    kovra::drawTestPattern(fine, 1);
    EXPECT_EQ(fine, coarse);
    kovra::drawTestPattern(other, 1);
    QImage fresh(321, 203, QImage::Format_ARGB32);
    kovra::drawTestPattern(fresh, 1);
    EXPECT_NE(fresh, coarse); // the multiplier does change a painted grid
}

// The canvas (main thread) and the output window (clock thread) paint
// patterns at the same time; each must get its own size's picture.
TEST(TestPatternsTest, PaintersOnTwoThreadsGetTheirOwnPictures)
{
    // Small pictures, so that the kept ones are swapped and copied often.
    const QSize sizes[2] = {QSize(12, 8), QSize(8, 12)};
    std::vector<NamedPainter> cases(std::begin(kKeptPainters), std::end(kKeptPainters));
    cases.push_back({"edge strip", [](QImage &i) { kovra::paintEdgePattern(i, true, i.width() < i.height()); }});
    for (const NamedPainter &c : cases) {
        SCOPED_TRACE(c.name);
        QImage reference[2];
        for (int k = 0; k < 2; ++k) {
            reference[k] = QImage(sizes[k], QImage::Format_ARGB32);
            reference[k].fill(Qt::transparent);
            c.paint(reference[k]);
        }
        std::atomic<int> wrong {0};
        const auto run = [&](int first) {
            for (int i = 0; i < 2000; ++i) {
                const int k = (first + i / 3) % 2;
                QImage image(sizes[k], QImage::Format_ARGB32);
                image.fill(Qt::transparent);
                c.paint(image);
                if (image != reference[k])
                    ++wrong;
            }
        };
        std::thread other(run, 1);
        run(0);
        other.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

TEST(TestPatternsTest, EdgeHalvesAreComplementary)
{
    for (bool vertical : {false, true}) {
        SCOPED_TRACE(vertical ? "vertical" : "horizontal");
        const int W = vertical ? 108 : 720, H = vertical ? 720 : 108;
        QImage first(W, H, QImage::Format_ARGB32), second(W, H, QImage::Format_ARGB32);
        kovra::paintEdgePattern(first, true, vertical);
        kovra::paintEdgePattern(second, false, vertical);
        const int cx = W / 2, cy = H / 2;
        // Cells away from the three targets; painter y grows upward.
        for (int far : {72, 108, -108, -144}) {
            for (int near : {0, -36}) {
                const int px = vertical ? cx + near : cx + far, py = vertical ? cy + far : cy + near;
                const int x = px + 2, y = H - 1 - (py + 2);
                const bool w1 = first.pixelColor(x, y) == Qt::white, w2 = second.pixelColor(x, y) == Qt::white;
                EXPECT_NE(w1, w2) << "cell " << px << "," << py;
                EXPECT_TRUE(w1 || first.pixelColor(x, y) == Qt::black);
            }
        }
        EXPECT_EQ(first.pixelColor(0, H / 2), QColor(255, 127, 0));
        EXPECT_EQ(second.pixelColor(0, H / 2), QColor(0, 128, 255));
    }
}

using EdgeTextureTest = GLFixture;

TEST_F(EdgeTextureTest, UploadedStripShowsThePaintedColours)
{
    const GLuint tex = kovra::edgePatternTexture(&f, 720, 108, true, false);
    ASSERT_NE(tex, 0u);
    EXPECT_EQ(kovra::edgePatternTexture(&f, 0, 108, true, false), 0u);
    QImage painted(720, 108, QImage::Format_ARGB32);
    kovra::paintEdgePattern(painted, true, false);
    GLint w = 0, h = 0;
    f.glBindTexture(GL_TEXTURE_2D, tex);
    f.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &w);
    f.glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &h);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 108);
    QImage back(720, 108, QImage::Format_RGBA8888);
    f.glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, back.bits());
    f.glBindTexture(GL_TEXTURE_2D, 0);
    f.glDeleteTextures(1, &tex);
    EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32), painted);
}

} // namespace
