// New projects made of a rectangular or a radial grid of slices.
#include <QDebug>
#include <QLineF>
#include <QMutexLocker>

#include "geometry/mapprimitive.h"
#include "project/project.h"

// Input and output corners get the same points, so a new slice shows its part of the picture in
// place. Callers must end with finishGrid, which updates the order and picks the current element.
MapPrimitive *Project::makeGridSlice(int corners, int number, int quality, const QString &name,
                                     const QVector<QPointF> &points, int orderKey)
{
    MapPrimitive *slice = makeSlice(corners);
    numberSlice(slice, number);
    slice->setGridIndex(number);
    slice->setQualityIndex(quality);
    slice->setName(name);
    slice->setInputCornerParameters(points);
    slice->setOutputCornerParameters(points);
    slice->setOrderKey(orderKey);
    // Locked only for the insertion: the slice is fully set up before other holders of the mutex
    // can find it.
    QMutexLocker lock(renderMutex());
    m_elements.insert(slice->id(), slice);
    return slice;
}

void Project::generateGrid(int columns, int rows, int quality)
{
    qDebug().nospace() << "Project::generateGrid:" << columns << ", " << rows;
    // Stays set until finishGrid, so addHistoryState stores no points for a half-built grid.
    m_loading = true;
    clear();
    quality = qBound(0, quality, 2);
    int number = 0;
    // Zero or negative counts skip the divisions and leave the project without cells.
    if (columns > 0 && rows > 0) {
        const float w = 1.0f / float(columns), h = 1.0f / float(rows);
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                // For 4 columns and 2 rows, c = 1 and r = 0 give x 0.25 to 0.5 and y 0 to 0.5:
                // "Cell 2x1", number 1, order key 110.
                const double x0 = float(c) * w, x1 = float(c) * w + w;
                const double y0 = float(r) * h, y1 = float(r) * h + h;
                makeGridSlice(4, number, quality, QStringLiteral("Cell %1x%2").arg(c + 1).arg(r + 1),
                              {{x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}}, 100 + 10 * number);
                ++number;
            }
        }
    }
    finishGrid();
}

void Project::generateRadialGrid(int sectors, int rings)
{
    m_loading = true;
    clear();
    int number = 0;
    if (sectors > 0 && rings > 0) {
        // The rings share a radius of 0.5, so the outermost one reaches the edges of the unit
        // square.
        const double s = 360.0 / sectors, t = 0.5 / rings;
        const QPointF centre(0.5, 0.5);
        const auto at = [&](double distance, double angle) {
            // fromPolar turns counter-clockwise with y down, so 90 degrees at distance 0.5 is
            // (0.5, 0), the top middle.
            return QLineF::fromPolar(distance, angle).p2() + centre;
        };
        for (int k = 0; k < rings; ++k) {
            const double r0 = k * t, r1 = (k + 1) * t;
            double previous = 90;
            for (int j = 1; j <= sectors; ++j) {
                const double angle = s * j + 90;
                QVector<QPointF> points{at(r1, angle), at(r1, previous), at(r0, previous)};
                // In the innermost ring r0 is 0 and both inner corners would fall on the centre,
                // so its sectors are triangles.
                if (k > 0)
                    points << at(r0, angle);
                makeGridSlice(k == 0 ? 3 : 4, number, MapPrimitive::Low,
                              QStringLiteral("Sector %1x%2").arg(k + 1).arg(j), points, 110 + 10 * number);
                previous = angle;
                ++number;
            }
        }
    }
    finishGrid();
}

void Project::finishGrid()
{
    {
        // The block frees the mutex before the signals below, whose receivers may need it.
        QMutexLocker lock(renderMutex());
        m_manyElements = m_elements.size() > kManyElements;
        updateOrder();
        m_currentElement = m_order.isEmpty() ? nullptr : m_order.first();
        updateSelectionFlags();
    }
    resetForNewProject();
    // Undo must not bring the old project back.
    restartHistory();
    // Cleared only after the base point is stored, because onHistoryPointStored uses the flag to
    // tell that point from an edit.
    m_loading = false;
    emit newProjectLoaded();
    emit projectChanged();
    emit currentPrimitiveChanged();
}
