#pragma once
#include <QImage>
#include <QOpenGLWidget>
#include <QPoint>
#include <QRgb>
#include <QVector>

struct MatrixCell
{
    qint32 state = 0; // 0 enabled, -1 disabled, -2 no cell here
    quint8 occupied = 0;
    quint8 elementStart = 0;
    quint8 overlap = 0;
};

// The grid of a matrix sensor's points: cells switched off and on, fixtures
// laid on it as paths by dragging, and a live preview of the samples.
class QPainter;

class PixelMatrix : public QOpenGLWidget
{
    Q_OBJECT
public:
    static constexpr int kMargin = 4;
    static constexpr int kMinCell = 7;
    static constexpr int kMaxCell = 30;

    PixelMatrix(int columns, int rows);

    // The new path's index in placedPaths, or -1 when nothing is placed.
    virtual int placeElement(QPoint start, int count, int direction, int lineDirection);
    virtual void clearPlacements();
    // -1: the size for the column count.
    virtual void setCellSize(int size);

    int columns() const { return m_columns; }
    int rows() const { return m_rows; }
    int cellSize() const { return m_cellSize; }
    int leftOffset() const { return m_leftOffset; }
    void setLeftOffset(int offset);
    QVector<MatrixCell> &cells() { return m_cells; }
    const QVector<MatrixCell> &cells() const { return m_cells; }
    // Null outside the grid.
    const MatrixCell *cell(int column, int row) const;
    void disableCell(int column, int row) { setCellState(column + row * m_columns, -1); }
    void enableCell(int column, int row) { setCellState(column + row * m_columns, 0); }
    const QList<QVector<QPoint>> &placedPaths() const { return m_paths; }
    int selectedPath() const { return m_selectedPath; }
    void setSelectedPath(int index);
    void setColours(const QVector<QRgb> &colours);
    const QVector<QRgb> &colours() const { return m_colours; }

    bool previewMode = false;
    bool toggleMode = false;
    int lineDirection = 0;
    bool wrapToStart = false;
    int lastDragDirection = 0;

    // The cell under a widget point, (-1, -1) when there is no valid one.
    QPoint cellAt(const QPoint &pos) const;
    // The widget rectangle of a cell.
    QRect cellRect(int column, int row) const;
    QPoint hoverCell() const { return m_hover; }
    QPoint focusCell() const { return m_focus; }

signals:
    void startPlacing(int column, int row, int direction, int lineDirection);
    void click(int column, int row);
    void rclick(int column, int row);
    void doubleclick(int column, int row);
    void hover(int column, int row);
    void focusChanged(int column, int row);
    void changeDisabledPixels();

protected:
    void paintGL() override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void setCellState(int index, int state);
    bool isValid(const QPoint &cell) const;
    void resizeToCells();
    void toggleAt(const QPoint &cell);
    void paintSquares(QPainter &painter);
    void paintCircles(QPainter &painter);
    void paintCells(QPainter &painter, bool squares);

    int m_columns;
    int m_rows;
    int m_cellSize = 24;
    int m_leftOffset = 0;
    QVector<MatrixCell> m_cells;
    QList<QVector<QPoint>> m_paths;
    int m_selectedPath = -1;
    QVector<QRgb> m_colours;
    QImage m_fills; // one pixel per cell, for the square style
    QPoint m_hover{-1, -1};
    QPoint m_focus{0, 0};
    QPoint m_press{0, 0};
    bool m_dragging = false;
    bool m_toggleTarget = false;
};
