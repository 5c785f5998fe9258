/*
 * Offers small grids on which a click or a drag across cells picks a rectangle for the current
 * slice. Cells are stored as fractions of the whole area, 0 to 1, and turned into pixels for
 * drawing and hit tests, so the rectangle that is emitted does not depend on the widget size.
 * RectQuickSetCtrl is one such grid; RectQuickSetView arranges the presets, an optional grid of
 * display zones and four orientation buttons, and passes the choices on as its own signals.
 */
#include "project/explorer/rectquickset.h"

#include "app/style/iconstylizer.h"
#include "app/style/theme.h"
#include "geometry/mapprimitive.h"
#include "params/widgets/buttonwidget.h"
#include "project/project.h"
#include "core/workcontext.h"

#include <QGridLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

using namespace kovra;

namespace {

// Lists the cells row by row. With 3 columns and 2 rows, index 4 is row 1, column 1: x = 1/3, y =
// 1/2, width 1/3, height 1/2.
QList<QRectF> gridCells(int columns, int rows)
{
    QList<QRectF> cells;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            cells << QRectF(double(c) / columns, double(r) / rows, 1.0 / columns, 1.0 / rows);
    return cells;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(kovra::theme::resizedFont(label->font(), -2));
    return label;
}

} // namespace

RectQuickSetCtrl::RectQuickSetCtrl(QWidget *parent, const QList<QRectF> &cells) : QWidget(parent), m_cells(cells)
{
    setFixedSize(86, 64);
    // Without tracking, move events arrive only while a button is down, and the hover colour would
    // not follow the cursor.
    setMouseTracking(true);
}

// In the preset size of 86 by 64, the cell (0.5, 0.5, 0.5, 0.5) becomes (43, 32, 43, 32).
QRectF RectQuickSetCtrl::cellRect(int index) const
{
    const QRectF &c = m_cells.at(index);
    const double w = width();
    const double h = height();
    return QRectF(c.x() * w, c.y() * h, c.width() * w, c.height() * h);
}

// Searches from the end because later cells are painted over earlier ones, so where zones overlap
// the one on top is hit. Gives -1 outside the cells.
int RectQuickSetCtrl::cellAt(QPointF point) const
{
    for (int i = m_cells.size() - 1; i >= 0; --i)
        if (cellRect(i).contains(point))
            return i;
    return -1;
}

// Joins the pressed cell and the current one into their bounding rectangle. In the 3 by 3 grid,
// cells 0 and 4 give (0, 0, 2/3, 2/3). The result is null when neither is set.
QRectF RectQuickSetCtrl::selectionRect() const
{
    QRectF r;
    if (m_pressCell >= 0)
        r = m_cells.at(m_pressCell);
    if (m_currentCell >= 0)
        r = r.isNull() ? m_cells.at(m_currentCell) : r.united(m_cells.at(m_currentCell));
    return r;
}

void RectQuickSetCtrl::mousePressEvent(QMouseEvent *event)
{
    m_pressCell = -1;
    if (event->button() == Qt::LeftButton)
        m_pressCell = cellAt(event->localPos());
    update();
}

void RectQuickSetCtrl::mouseMoveEvent(QMouseEvent *event)
{
    m_mouse = event->localPos();
    if (event->buttons() & Qt::LeftButton) {
        const int cell = cellAt(m_mouse);
        // A drag that leaves the cells keeps the last one it touched, so the selection does not
        // collapse at the edge.
        if (cell >= 0)
            m_currentCell = cell;
    }
    update();
}

void RectQuickSetCtrl::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const int cell = cellAt(event->localPos());
        if (cell >= 0)
            m_currentCell = cell;
        // Must come before the pressed cell is cleared, since selectionRect() still needs both
        // ends of the drag.
        emit initRect(selectionRect());
    }
    m_pressCell = -1;
    update();
}

void RectQuickSetCtrl::enterEvent(QEvent *)
{
    m_hovered = true;
    update();
}

void RectQuickSetCtrl::leaveEvent(QEvent *)
{
    m_hovered = false;
    m_pressCell = -1;
    update();
}

void RectQuickSetCtrl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF selection = selectionRect();
    for (int i = 0; i < m_cells.size(); ++i) {
        const QRectF r = cellRect(i);
        QColor colour = theme::Control;
        if (m_hovered) {
            if (!selection.isEmpty() && selection.contains(m_cells.at(i)))
                colour = theme::Selected;
            else if (r.contains(m_mouse))
                colour = theme::Hovered;
        }
        painter.setBrush(colour);
        painter.drawRoundedRect(r.adjusted(1, 1, -1, -1), 3, 3);
    }
}

// Rows 0 to 2 of the layout are left for the display zones, row 3 holds the caption, and rows 4 to
// 7 hold the presets with the orientation buttons in column 2. The context must not be null.
RectQuickSetView::RectQuickSetView(WorkContext *context, QWidget *parent) : QWidget(parent), m_context(context)
{
    m_layout = new QGridLayout(this);
    m_layout->setContentsMargins(0, 4, 0, 4);
    m_layout->setSpacing(4);
    setStatusTip(QStringLiteral(
        "Quick initialization of the current slice. To combine the geometry of multiple cells click and drag."));
    m_layout->addWidget(caption(QStringLiteral("Quick positioning"), this), 3, 0, 1, 3);

    const QList<QRectF> quarters{QRectF(0, 0, 0.5, 0.5), QRectF(0.5, 0.5, 0.5, 0.5), QRectF(0, 0.5, 0.5, 0.5),
                                 QRectF(0.5, 0, 0.5, 0.5)};
    const struct
    {
        QList<QRectF> cells;
        int row, column;
        Qt::Alignment alignment;
    } grids[] = {
        {{QRectF(0, 0, 1, 1)}, 4, 0, Qt::AlignRight},
        {quarters, 4, 1, Qt::AlignLeft},
        {gridCells(3, 3), 6, 0, Qt::AlignRight},
        {gridCells(3, 2), 6, 1, Qt::AlignLeft},
    };
    for (const auto &g : grids) {
        auto *grid = new RectQuickSetCtrl(this, g.cells);
        m_layout->addWidget(grid, g.row, g.column, 2, 1, g.alignment);
        connect(grid, &RectQuickSetCtrl::initRect, this, &RectQuickSetView::doInitRectFromCtrl);
        m_presets << grid;
    }
    IconStylizer *base = IconStylizer::icon(QStringLiteral(":/img/images/setOrientation.png"), 1);
    // One image serves four buttons: as it is, with the first flag, with both, and with the second
    // alone. The index n is also the value sent by orientationRect.
    const bool mirrors[4][2] = {{false, false}, {true, false}, {true, true}, {false, true}};
    for (int n = 0; n < 4; ++n) {
        IconStylizer *icon = base && (mirrors[n][0] || mirrors[n][1]) ? base->mirrored(mirrors[n][0], mirrors[n][1])
                                                                      : base;
        auto *b = new ButtonWidget(QString(), this, icon);
        b->setFixedSize(28, 28);
        connect(b, &ButtonWidget::clicked, this, [this, n] { emit orientationRect(n); });
        // Even buttons sink and odd ones rise within their cells, so 0 and 1 sit close together,
        // as do 2 and 3.
        m_layout->addWidget(b, 4 + n, 2, n % 2 == 0 ? Qt::AlignBottom : Qt::AlignTop);
        m_orientation[n] = b;
    }
    if (Project *project = context->project())
        connect(project, &Project::currentPrimitiveChanged, this, &RectQuickSetView::currentPrimitiveChanged);
    currentPrimitiveChanged();
}

void RectQuickSetView::addDisplayZones(const QList<QRectF> &zones, QSize outputSize)
{
    // Deleting the old widgets also takes them out of the layout. The pointers are reset at once
    // because an empty zone list returns early and the next call deletes them again.
    delete m_zones;
    delete m_zonesCaption;
    m_zones = nullptr;
    m_zonesCaption = nullptr;
    if (zones.isEmpty())
        return;
    // An output without height gets the widest grid rather than a division by zero.
    const int width = outputSize.height() > 0
                          ? std::min(outputSize.width() * 64 / outputSize.height(), int(kZonesMaxWidth))
                          : int(kZonesMaxWidth);
    m_zones = new RectQuickSetCtrl(this, zones);
    // The grid keeps the proportions of the output at a height of 64: 1920 by 1080 gives 1920 * 64
    // / 1080 = 113 before the upper limit applies. A very narrow output still gets one pixel.
    m_zones->setFixedSize(std::max(1, width), 64);
    m_zonesCaption = caption(QStringLiteral("Multi-displays zones"), this);
    m_layout->addWidget(m_zonesCaption, 0, 0, 1, 3);
    m_layout->addWidget(m_zones, 1, 0, 2, 2, Qt::AlignCenter);
    connect(m_zones, &RectQuickSetCtrl::initRect, this, &RectQuickSetView::doInitRectFromCtrl);
}

void RectQuickSetView::doInitRectFromCtrl(QRectF rect)
{
    // A release with no cell chosen yields an empty rectangle, which must not reach the slice.
    if (rect.isEmpty())
        return;
    emit initRect(rect);
}

// Orientation is switched off for a primitive with three corners. With no current element, or one
// that is not a MapPrimitive, the buttons stay enabled.
void RectQuickSetView::currentPrimitiveChanged()
{
    Project *project = m_context->project();
    auto *primitive = project ? qobject_cast<MapPrimitive *>(project->currentElement()) : nullptr;
    const bool triangle = primitive && primitive->cornerCount() == 3;
    for (ButtonWidget *b : m_orientation)
        b->setEnabled(!triangle);
}
