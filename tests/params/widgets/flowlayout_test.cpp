/*
 * Pins down the geometry of a layout that fills a row from the left and starts a new one when the
 * next item does not fit. Box has a fixed size hint and a separate minimum, and Flow puts the
 * layout into a host widget. The expected values rest on a gap of 2 pixels between items and
 * between rows.
 */
#include <gtest/gtest.h>

#include <QTest>
#include <QWidget>

#include "params/widgets/flowlayout.h"

namespace {

class Box : public QWidget
{
public:
    Box(QWidget *parent, QSize hint, QSize minimum = QSize(0, 0))
        : QWidget(parent)
        , m_hint(hint)
    {
        setMinimumSize(minimum);
    }
    QSize sizeHint() const override { return m_hint; }

private:
    QSize m_hint;
};

// The host owns both the layout and the boxes, so the pointers handed out are valid only while
// this object lives.
struct Flow
{
    explicit Flow(QMargins margins = QMargins())
    {
        layout = new FlowLayout(&host);
        layout->setContentsMargins(margins);
    }
    Box *add(int w, int h, QSize minimum = QSize(0, 0))
    {
        auto *b = new Box(&host, QSize(w, h), minimum);
        layout->addWidget(b);
        return b;
    }
    QWidget host;
    FlowLayout *layout;
};

// Placements for widths, in a table: where each item lands and the height.
TEST(FlowLayout, PlacementTable)
{
    struct Case
    {
        const char *what;
        int width;
        QList<QSize> items;
        QMargins margins;
        // One position per item, in the order of the items.
        QList<QPoint> at;
        int height;
    };
    // Three of these need 3 * 40 + 2 * 2 = 124 pixels, so 123 wraps the last one. Side margins of
    // 3 raise the limit to 130. One per row gives a height of 3 * 10 + 2 * 2 = 34.
    const QList<QSize> three40 = {{40, 10}, {40, 10}, {40, 10}};
    const Case cases[] = {
        {"no items", 100, {}, {}, {}, 0},
        {"no items, margins", 100, {}, {3, 5, 3, 7}, {}, 12},
        {"three fit exactly", 124, three40, {}, {{0, 0}, {42, 0}, {84, 0}}, 10},
        {"third wraps", 123, three40, {}, {{0, 0}, {42, 0}, {0, 12}}, 22},
        {"one per row", 40, three40, {}, {{0, 0}, {0, 12}, {0, 24}}, 34},
        {"wider than the row stays alone", 30, {{50, 8}, {10, 8}}, {}, {{0, 0}, {0, 10}}, 18},
        {"row height is the tallest", 100, {{40, 10}, {40, 20}, {40, 5}}, {},
         {{0, 0}, {42, 0}, {0, 22}}, 27},
        {"margins, last pixel column", 130, three40, {3, 4, 3, 6}, {{3, 4}, {45, 4}, {87, 4}}, 20},
        {"margins shrink the row", 129, three40, {3, 4, 3, 6}, {{3, 4}, {45, 4}, {3, 16}}, 32},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Flow f(c.margins);
        QList<Box *> boxes;
        for (const QSize &s : c.items)
            boxes << f.add(s.width(), s.height());
        f.host.resize(c.width, 400);
        f.host.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.host));
        EXPECT_EQ(f.layout->heightForWidth(c.width), c.height);
        f.layout->setGeometry(QRect(0, 0, c.width, 400));
        // The layout is offered a height of 400 but reports only the height its rows use.
        EXPECT_EQ(f.layout->geometry(), QRect(0, 0, c.width, c.height));
        for (int i = 0; i < boxes.size(); ++i) {
            // Items keep their size hint even when it is wider than the row.
            EXPECT_EQ(boxes[i]->geometry(), QRect(c.at[i], c.items[i])) << "item " << i;
        }
    }
}

TEST(FlowLayout, HiddenWidgetTakesNoPlaceButCountsInMinimum)
{
    Flow f;
    f.add(40, 10, QSize(30, 10));
    Box *hidden = f.add(40, 10, QSize(90, 25));
    Box *last = f.add(40, 10, QSize(20, 5));
    hidden->hide();
    // Exactly 40 + 2 + 40, so the last box fits only if the hidden one takes neither width nor
    // gap.
    f.host.resize(82, 100);
    f.host.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&f.host));
    f.layout->setGeometry(QRect(0, 0, 82, 100));
    EXPECT_EQ(last->geometry().topLeft(), QPoint(42, 0));
    EXPECT_EQ(f.layout->heightForWidth(82), 10);
    EXPECT_EQ(f.layout->minimumSize(), QSize(90, 25));
    EXPECT_EQ(f.layout->sizeHint(), f.layout->minimumSize());
}

TEST(FlowLayout, MinimumSizeFollowsColumnsAndMargin)
{
    Flow f;
    f.add(40, 10, QSize(30, 12));
    f.add(40, 10, QSize(20, 8));
    EXPECT_EQ(f.layout->minimumSize(), QSize(30, 12));
    f.layout->setMinColumns(2);
    // Two columns of the widest minimum and one gap: 2 * 30 + 2 = 62. The height stays that of the
    // tallest item.
    EXPECT_EQ(f.layout->minimumSize(), QSize(62, 12));
    f.layout->setContentsMargins(5, 5, 5, 5);
    EXPECT_EQ(f.layout->minimumSize(), QSize(72, 22));
    EXPECT_TRUE(f.layout->hasHeightForWidth());
    EXPECT_EQ(f.layout->expandingDirections(), Qt::Orientations());
    EXPECT_EQ(f.layout->itemAt(2), nullptr);
    // An index out of range gives null and removes nothing, as the count below confirms.
    EXPECT_EQ(f.layout->takeAt(-1), nullptr);
    EXPECT_EQ(f.layout->count(), 2);
}

} // namespace
