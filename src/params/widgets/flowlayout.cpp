/*
 * Arranges items in rows that wrap at the right edge. One routine, doLayout, does the walk for
 * both uses: setGeometry lets it move the items, while heightForWidth only measures, so the height
 * reported for a width matches the rows later placed in it. Hidden widgets take no room in the
 * rows but still count in the minimum size.
 */
#include "params/widgets/flowlayout.h"

#include <QWidget>

FlowLayout::FlowLayout(QWidget *parent)
    : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items. takeAt returns null once the list is empty, which ends the loop.
FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::setMinColumns(int n)
{
    m_minColumns = n;
    update();
}

void FlowLayout::addItem(QLayoutItem *item)
{
    m_items.append(item);
}

QLayoutItem *FlowLayout::itemAt(int index) const
{
    // Qt walks a layout by index until it gets null, so an index out of range must not fail.
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem *FlowLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int FlowLayout::count() const
{
    return m_items.size();
}

QSize FlowLayout::sizeHint() const
{
    return minimumSize();
}

// Finds the largest minimum width and height among the items and makes room for m_minColumns of
// that width in a single row. With 3 columns, a width of 50 and spacing 2 this is 3 * 50 + 2 * 2 =
// 154, plus margins.
QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem *item : m_items) {
        const QWidget *w = item->widget();
        if (!w) {
            size = size.expandedTo(item->minimumSize());
            continue;
        }
        // A hidden widget's item reports no size; the widget still counts.
        const QSize set = w->minimumSize();
        const QSize hint = w->minimumSizeHint();
        size = size.expandedTo(QSize(set.width() > 0 ? set.width() : hint.width(),
                                     set.height() > 0 ? set.height() : hint.height()));
    }
    size.setWidth(m_minColumns * size.width() + horizontalSpacing * (m_minColumns - 1));
    // The left margin stands for all four sides here.
    const int margin = 2 * contentsMargins().left();
    return size + QSize(margin, margin);
}

Qt::Orientations FlowLayout::expandingDirections() const
{
    return {};
}

void FlowLayout::setGeometry(const QRect &rect)
{
    const int height = doLayout(rect, false);
    QLayout::setGeometry(QRect(rect.x(), rect.y(), rect.width(), height));
}

bool FlowLayout::hasHeightForWidth() const
{
    return true;
}

int FlowLayout::heightForWidth(int width) const
{
    return doLayout(QRect(0, 0, width, 0), true);
}

int FlowLayout::doLayout(const QRect &rect, bool measureOnly) const
{
    const QMargins m = contentsMargins();
    const QRect effective = rect.marginsRemoved(m);
    int x = effective.x();
    int y = effective.y();
    int lineHeight = 0;
    for (QLayoutItem *item : m_items) {
        const QWidget *w = item->widget();
        if (!w || !w->isVisibleTo(w->parentWidget()))
            continue;
        const QSize hint = item->sizeHint();
        QPoint at;
        // QRect::right() is x + width - 1, hence the 1. A zero lineHeight marks an empty row,
        // which takes its item even if that is too wide. In a width of 100 with spacing 2, items
        // 48 wide start at 0 and 50; a third would end at 148 and wraps.
        if (x + hint.width() <= effective.right() + 1 || lineHeight == 0) {
            at = QPoint(x, y);
            x += hint.width() + horizontalSpacing;
        } else {
            y += lineHeight + verticalSpacing;
            at = QPoint(effective.x(), y);
            lineHeight = 0;
            x = effective.x() + hint.width() + horizontalSpacing;
        }
        if (!measureOnly)
            item->setGeometry(QRect(at, hint));
        lineHeight = qMax(lineHeight, hint.height());
    }
    // Measured from the top of rect, so the top margin is already in y and only the bottom one is
    // added.
    return y + lineHeight + m.bottom() - rect.y();
}
