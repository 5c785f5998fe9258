/*
 * Draws a grid of cells in a widget and turns mouse input on it into signals. The mouse handlers
 * use cellAt to find the cell under the pointer, then track focus and hover, switch cells in
 * toggle mode, or report a drag as startPlacing. They place nothing themselves: placeElement
 * records a run of cells as a path and marks them in m_cells. paintGL reads the same cells and
 * paths, and picks circles or squares by cell size and preview mode.
 */
#include "pixelmap/pixelmatrix.h"

#include <QDebug>
#include <QMouseEvent>
#include <QPainter>

#include "app/style/theme.h"

namespace {

// Directions count 0 right, 1 down, 2 left, 3 up, since y grows downwards. So (d + 2) % 4 is the
// opposite way, and two directions of equal parity share an axis; placeElement and the drag code
// rely on this numbering.
constexpr int kStepX[] = {1, 0, -1, 0};
constexpr int kStepY[] = {0, 1, 0, -1};

bool validDirection(int d) { return d >= 0 && d <= 3; }

void fillShape(QPainter &painter, const QRectF &box, const QColor &fill, bool square)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    if (square)
        painter.drawRect(box);
    else
        painter.drawEllipse(box);
}

} // namespace

// Negative counts become 0, which gives an empty grid. m_cells is sized from m_columns and m_rows,
// so those two must stay declared before it in the class.
PixelMatrix::PixelMatrix(int columns, int rows)
    : QOpenGLWidget(nullptr), m_columns(qMax(0, columns)), m_rows(qMax(0, rows)),
      m_cells(m_columns * m_rows)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setMouseTracking(true);
    setAutoFillBackground(false);
    setFocusPolicy(Qt::ClickFocus);
    setCellSize(-1);
}

// A size of -1 divides 1024 by the columns and is then bounded like any other size: 64 columns
// give 16, 8 columns give 128 and so 30, 200 columns give 5 and so 7. An empty grid takes a fixed
// 24, which also keeps the division away from zero.
void PixelMatrix::setCellSize(int size)
{
    if (m_columns > 0 && m_rows > 0) {
        m_cellSize = qBound(kMinCell, size == -1 ? 1024 / m_columns : size, kMaxCell);
        resizeToCells();
    } else {
        m_cellSize = 24;
    }
    update();
}

void PixelMatrix::setLeftOffset(int offset)
{
    m_leftOffset = qMax(0, offset);
    resizeToCells();
    update();
}

void PixelMatrix::resizeToCells()
{
    setFixedSize(2 * kMargin + m_columns * m_cellSize + m_leftOffset, 2 * kMargin + m_rows * m_cellSize);
}

const MatrixCell *PixelMatrix::cell(int column, int row) const
{
    if (column < 0 || row < 0 || column >= m_columns || row >= m_rows)
        return nullptr;
    return &m_cells[column + row * m_columns];
}

// An index outside the grid is ignored. State -2 marks a place without a cell and is final here:
// neither enabling nor disabling turns it into a cell.
void PixelMatrix::setCellState(int index, int state)
{
    if (index < 0 || index >= m_cells.size() || m_cells[index].state == -2)
        return;
    m_cells[index].state = state;
    update();
}

void PixelMatrix::setSelectedPath(int index)
{
    m_selectedPath = index;
    update();
}

void PixelMatrix::setColours(const QVector<QRgb> &colours)
{
    m_colours = colours;
    update();
}

// Walks from the start cell along direction and moves one line on at each grid edge, until count
// enabled cells are collected or the lines leave the grid. Without wrapToStart the run turns back
// at the edge: on a 4 x 3 grid, start (2,0), count 5, direction 0 and lineDirection 1 give (2,0),
// (3,0), (3,1), (2,1), (1,1). With wrapToStart the second line is (0,1), (1,1), (2,1).
int PixelMatrix::placeElement(QPoint start, int count, int direction, int lineDirection)
{
    if (count <= 0 || m_cells.isEmpty() || !validDirection(direction) || !validDirection(lineDirection))
        return -1;
    int c = qBound(0, start.x(), m_columns - 1);
    int r = qBound(0, start.y(), m_rows - 1);
    int d = direction;
    // A stored word may put the lines on the run's own axis: one line then.
    const bool oneLine = (direction % 2) == (lineDirection % 2);
    QVector<QPoint> path;
    while (path.size() < count) {
        // Disabled and missing cells are walked over without using up the count, so a path can
        // have gaps, and can end up shorter than count or even empty.
        if (m_cells[c + r * m_columns].state >= 0)
            path.append(QPoint(c, r));
        const int nc = c + kStepX[d], nr = r + kStepY[d];
        if (nc >= 0 && nc < m_columns && nr >= 0 && nr < m_rows) {
            c = nc;
            r = nr;
            continue;
        }
        if (oneLine)
            break;
        // The new line begins at the edge the run comes from, not at the start cell's column or
        // row.
        if (wrapToStart) {
            if (d == 0)
                c = 0;
            else if (d == 2)
                c = m_columns - 1;
            else if (d == 1)
                r = 0;
            else
                r = m_rows - 1;
        } else {
            d = (d + 2) % 4;
        }
        c += kStepX[lineDirection];
        r += kStepY[lineDirection];
        if (c < 0 || c >= m_columns || r < 0 || r >= m_rows)
            break;
    }
    for (int i = 0; i < path.size(); ++i) {
        MatrixCell &cell = m_cells[path[i].x() + path[i].y() * m_columns];
        // The old occupied flag has to be read before it is set: a cell that was already taken
        // becomes an overlap.
        cell.overlap = cell.occupied;
        cell.occupied = 1;
        if (i == 0)
            cell.elementStart = 1;
    }
    m_paths.append(path);
    update();
    return m_paths.size() - 1;
}

void PixelMatrix::clearPlacements()
{
    for (MatrixCell &cell : m_cells) {
        cell.occupied = 0;
        cell.elementStart = 0;
        cell.overlap = 0;
    }
    m_paths.clear();
    m_selectedPath = -1;
    update();
}

QPoint PixelMatrix::cellAt(const QPoint &pos) const
{
    const int x = pos.x() - m_leftOffset - kMargin, y = pos.y() - kMargin;
    // Integer division rounds towards zero, so a point 3 pixels left of the grid would land in
    // column 0 without this test.
    if (x < 0 || y < 0 || m_cellSize <= 0)
        return {-1, -1};
    const QPoint cell(x / m_cellSize, y / m_cellSize);
    return isValid(cell) ? cell : QPoint(-1, -1);
}

QRect PixelMatrix::cellRect(int column, int row) const
{
    return QRect(kMargin + m_leftOffset + column * m_cellSize, kMargin + row * m_cellSize, m_cellSize - 1,
                 m_cellSize - 1);
}

// Disabled cells count as valid, so they can still be focused, clicked and toggled back on.
bool PixelMatrix::isValid(const QPoint &p) const
{
    const MatrixCell *c = cell(p.x(), p.y());
    return c && c->state != -2;
}

// Mouse ------------------------------------------------------------------------

void PixelMatrix::toggleAt(const QPoint &p)
{
    // Moving the focus here keeps mouseMoveEvent from toggling the same cell again while the
    // pointer stays inside it.
    m_focus = p;
    setCellState(p.x() + p.y() * m_columns, m_toggleTarget ? 0 : -1);
    emit changeDisabledPixels();
}

void PixelMatrix::mousePressEvent(QMouseEvent *event)
{
    const QPoint p = cellAt(event->pos());
    if (p != m_focus) {
        m_focus = p;
        emit focusChanged(p.x(), p.y());
    }
    m_hover = p;
    if (toggleMode) {
        if (event->button() == Qt::LeftButton && p.x() >= 0) {
            // The pressed cell decides for the whole drag: if it was disabled, the cells the drag
            // reaches are enabled, otherwise they are disabled.
            m_toggleTarget = m_cells[p.x() + p.y() * m_columns].state < 0;
            toggleAt(p);
        }
    } else {
        m_press = event->button() == Qt::LeftButton ? p : QPoint(-1, -1);
    }
    update();
}

void PixelMatrix::mouseMoveEvent(QMouseEvent *event)
{
    QPoint p = cellAt(event->pos());
    // During a drag the pointer may leave the grid or cross a place without a cell; the nearest
    // grid position is used then, so the direction can still be followed.
    if (m_dragging && p.x() < 0) {
        const int x = event->pos().x() - m_leftOffset - kMargin, y = event->pos().y() - kMargin;
        p = QPoint(qBound(0, x < 0 ? -1 : x / m_cellSize, m_columns - 1),
                   qBound(0, y < 0 ? -1 : y / m_cellSize, m_rows - 1));
    }
    if (p.x() >= 0) {
        m_hover = p;
        if (!m_dragging)
            emit hover(p.x(), p.y());
    } else {
        m_hover = QPoint(-1, -1);
    }
    if (event->buttons() & Qt::LeftButton) {
        if (toggleMode) {
            if (p.x() >= 0 && p != m_focus && isValid(p)) {
                qDebug() << "toggle:" << p;
                toggleAt(p);
            }
        } else if (m_press.x() >= 0 && p.x() >= 0 && p != m_press) {
            if (!m_dragging) {
                m_dragging = true;
                grabMouse();
            }
            int direction;
            // The row counts only when the column is unchanged: from (2,2) to (5,7) the direction
            // is 0, to (2,7) it is 1.
            if (p.x() == m_press.x())
                direction = p.y() > m_press.y() ? 1 : 3;
            else
                direction = p.x() > m_press.x() ? 0 : 2;
            lastDragDirection = direction;
            // Run and lines must lie on different axes. The signal repeats as the drag moves on,
            // each time with the cell where it began.
            if ((direction % 2) != (lineDirection % 2))
                emit startPlacing(m_press.x(), m_press.y(), direction, lineDirection);
        }
    }
    update();
}

void PixelMatrix::mouseReleaseEvent(QMouseEvent *event)
{
    if (m_dragging) {
        m_dragging = false;
        m_press = QPoint(-1, -1);
        releaseMouse();
        update();
        return;
    }
    m_press = QPoint(-1, -1);
    const QPoint p = cellAt(event->pos());
    if (p.x() < 0)
        return;
    if (event->button() == Qt::LeftButton)
        emit click(p.x(), p.y());
    else if (event->button() == Qt::RightButton)
        emit rclick(p.x(), p.y());
}

void PixelMatrix::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QPoint p = cellAt(event->pos());
    if (event->button() == Qt::LeftButton && !toggleMode && p.x() >= 0)
        emit doubleclick(p.x(), p.y());
}

void PixelMatrix::leaveEvent(QEvent *event)
{
    QOpenGLWidget::leaveEvent(event);
    m_hover = QPoint(-1, -1);
    update();
}

// Painting ---------------------------------------------------------------------

void PixelMatrix::paintGL()
{
    using namespace kovra::theme;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), Black);
    painter.setPen(ControlHalf);
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    // From here on coordinates leave out the margin, unlike those of cellRect, which include it.
    painter.translate(kMargin, kMargin);
    const int s = m_cellSize;
    // The live view takes the square style at any size, since only paintSquares reads m_colours.
    const bool squares = s < 13 || previewMode;
    const auto shape = [&](const QRectF &box, const QColor &fill) { fillShape(painter, box, fill, squares); };
    if (squares)
        paintSquares(painter);
    else
        paintCircles(painter);
    if (previewMode)
        return;
    painter.setPen(UITextDimHalf);
    const int half = s / 2;
    if (lineDirection == 1 || lineDirection == 3) {
        for (int r = 0; r < m_rows; ++r)
            painter.drawLine(m_leftOffset + half, r * s + half, m_leftOffset + (m_columns - 1) * s + half, r * s + half);
    } else {
        for (int c = 0; c < m_columns; ++c)
            painter.drawLine(m_leftOffset + c * s + half, half, m_leftOffset + c * s + half, (m_rows - 1) * s + half);
    }
    if (m_selectedPath < 0 || m_selectedPath >= m_paths.size())
        return;
    const QVector<QPoint> &path = m_paths[m_selectedPath];
    const auto centre = [&](const QPoint &p) { return QPointF(m_leftOffset + p.x() * s + half, p.y() * s + half); };
    painter.setPen(QPen(White, 2));
    for (int i = 1; i < path.size(); ++i)
        painter.drawLine(centre(path[i - 1]), centre(path[i]));
    const qreal marker = qMax(2, (s - 1) / 2);
    for (const QPoint &p : path)
        shape(QRectF(centre(p) - QPointF(marker / 2, marker / 2), QSizeF(marker, marker)), Selected);
}

// The cells one by one: every fill in the circle style; in the square style
// only what lies over the fills image.
void PixelMatrix::paintCells(QPainter &painter, bool squares)
{
    using namespace kovra::theme;
    const int s = m_cellSize;
    const auto shape = [&](const QRectF &box, const QColor &fill) { fillShape(painter, box, fill, squares); };
    for (int r = 0; r < m_rows; ++r) {
        for (int c = 0; c < m_columns; ++c) {
            const MatrixCell &cell = m_cells[c + r * m_columns];
            if (cell.state == -2)
                continue;
            const QRect box(c * s + m_leftOffset, r * s, s - 1, s - 1);
            if (cell.state < 0) {
                painter.setPen(QPen(UITextDim, squares ? 1 : 2));
                const QRect in = box.adjusted(2, 2, -2, -2);
                painter.drawLine(in.topLeft(), in.bottomRight());
                painter.drawLine(in.topRight(), in.bottomLeft());
                continue;
            }
            // The hover fill is drawn in both styles; the plain fill is left out for squares
            // because paintSquares has already put it into the image.
            if (QPoint(c, r) == m_hover)
                shape(box, cell.occupied ? Activepoint : Hovered);
            else if (!squares)
                shape(box, cell.occupied ? ActivepointHalf : Control);
            if (previewMode)
                continue;
            if (cell.overlap)
                shape(QRectF(box).adjusted(2, 2, -2, -2), ActivepointHalf);
            if (cell.elementStart) {
                painter.setPen(QPen(White, 2));
                painter.setBrush(Qt::NoBrush);
                if (squares)
                    painter.drawRect(box.adjusted(1, 1, -1, -1));
                else
                    painter.drawEllipse(box.adjusted(1, 1, -1, -1));
            }
        }
    }
}

void PixelMatrix::paintCircles(QPainter &painter)
{
    const int s = m_cellSize;
    if (isValid(m_focus)) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(kovra::theme::Selected);
        painter.drawRect(QRect(m_focus.x() * s + m_leftOffset, m_focus.y() * s, s - 1, s - 1).adjusted(-1, -1, 1, 1));
    }
    paintCells(painter, false);
}

// Small cells and the live view: the fills go in one image of a pixel per
// cell, scaled onto the grid, so that a large matrix repaints every frame at
// the cost of one picture.
void PixelMatrix::paintSquares(QPainter &painter)
{
    using namespace kovra::theme;
    const int s = m_cellSize;
    if (m_fills.size() != QSize(m_columns, m_rows))
        m_fills = QImage(m_columns, m_rows, QImage::Format_ARGB32);
    const QRgb free = Control.rgba(), occupied = ActivepointHalf.rgba();
    int running = 0;
    for (int r = 0; r < m_rows; ++r) {
        auto *line = reinterpret_cast<QRgb *>(m_fills.scanLine(r));
        for (int c = 0; c < m_columns; ++c) {
            const MatrixCell &cell = m_cells[c + r * m_columns];
            if (cell.state == -2) {
                line[c] = 0;
                continue;
            }
            // Colours are numbered over existing cells, disabled ones included: states 0, -2, -1,
            // 0 take the numbers 0, none, 1, 2, so the last cell shows m_colours[2]. Cells past
            // the end of m_colours fall back to the plain fill. The alpha is forced to full, or
            // the black background would show through.
            const int number = running++;
            if (cell.state < 0)
                line[c] = 0;
            else if (previewMode && number < m_colours.size())
                line[c] = m_colours[number] | 0xFF000000u;
            else
                line[c] = cell.occupied ? occupied : free;
        }
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(QRect(m_leftOffset, 0, m_columns * s, m_rows * s), m_fills);
    // The one-pixel gaps between the cells.
    painter.setPen(Black);
    for (int c = 0; c < m_columns; ++c)
        painter.drawLine(m_leftOffset + c * s + s - 1, 0, m_leftOffset + c * s + s - 1, m_rows * s - 1);
    for (int r = 0; r < m_rows; ++r)
        painter.drawLine(m_leftOffset, r * s + s - 1, m_leftOffset + m_columns * s - 1, r * s + s - 1);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (isValid(m_focus)) {
        painter.setPen(Selected);
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRect(m_focus.x() * s + m_leftOffset, m_focus.y() * s, s - 1, s - 1).adjusted(-1, -1, 0, 0));
    }
    paintCells(painter, true);
}
