#pragma once
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <QWidget>

class ButtonWidget;
class QGridLayout;
class QLabel;
class WorkContext;

// A miniature grid of frame cells; a click, or a drag across cells, asks for
// the rectangle they cover (unit coordinates, y down).
class RectQuickSetCtrl : public QWidget
{
    Q_OBJECT
public:
    RectQuickSetCtrl(QWidget *parent, const QList<QRectF> &cells);

    const QList<QRectF> &cells() const { return m_cells; }
    // The last cell whose widget rectangle holds the point, or -1.
    int cellAt(QPointF point) const;
    QRectF cellRect(int index) const;
    QRectF selectionRect() const;

signals:
    void initRect(QRectF rect);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QPointF m_mouse;
    QList<QRectF> m_cells;
    int m_pressCell = -1;
    int m_currentCell = -1;
    bool m_hovered = false;
};

// The quick positioning panel of a map: preset grids, the wall's zones and
// four orientation buttons for the current slice.
class RectQuickSetView : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kZonesMaxWidth = 176;

    RectQuickSetView(WorkContext *context, QWidget *parent);

    void addDisplayZones(const QList<QRectF> &zones, QSize outputSize);
    RectQuickSetCtrl *zonesGrid() const { return m_zones; }
    QList<RectQuickSetCtrl *> presetGrids() const { return m_presets; }
    ButtonWidget *orientationButton(int index) const { return m_orientation[index]; }

signals:
    void initRect(QRectF rect);
    void orientationRect(int corner);

public slots:
    void doInitRectFromCtrl(QRectF rect);
    void currentPrimitiveChanged();

private:
    WorkContext *m_context;
    QGridLayout *m_layout = nullptr;
    RectQuickSetCtrl *m_zones = nullptr;
    QLabel *m_zonesCaption = nullptr;
    ButtonWidget *m_orientation[4] = {nullptr, nullptr, nullptr, nullptr};
    QList<RectQuickSetCtrl *> m_presets;
};
