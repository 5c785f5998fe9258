/*
 * Shows a sensor's figures as rows of a pixel matrix and paints each figure's name beside its row.
 * Names and missing cells are taken from the figures once, in the constructor; painting then uses
 * only that copy.
 */
#include "pixelmap/vectorsensorctrl.h"

#include <QPainter>

#include "pixelmap/customvectorsensor.h"

VectorSensorCtrl::VectorSensorCtrl(CustomVectorSensor *sensor, QWidget *parent)
    : PixelMatrix(sensor->columnCount(), sensor->rowCount())
{
    if (parent)
        setParent(parent);
    setLeftOffset(kLabelWidth);
    const QList<SensorFigure *> &figures = sensor->figures();
    for (int i = 0; i < figures.size() && i < rows(); ++i) {
        m_names << figures.at(i)->name;
        // With 10 columns and a sampleCount of 7, cells 7 to 9 of the row get state -2; a negative
        // count counts as 0 and marks the whole row.
        for (int j = qMax(0, int(figures.at(i)->sampleCount)); j < columns(); ++j)
            cells()[j + i * columns()].state = -2;
    }
    setFont(QFont(QStringLiteral("Segoe UI"), 10, QFont::Normal));
    setCellSize(-1);
}

void VectorSensorCtrl::setCellSize(int size)
{
    PixelMatrix::setCellSize(size);
    QFont f = font();
    // Reads the size back from the base class, since the argument may be -1, as the constructor
    // passes.
    if (cellSize() >= 14) {
        f.setPixelSize(17);
        f.setWeight(75);
    } else {
        f.setPixelSize(cellSize() + 3);
        f.setWeight(50);
    }
    setFont(f);
}

void VectorSensorCtrl::paintGL()
{
    PixelMatrix::paintGL();
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(QPen(Qt::white, 1));
    const QFontMetrics metrics(font());
    const int s = cellSize();
    for (int i = 0; i < m_names.size(); ++i) {
        const int top = i * s + s / 2 + metrics.capHeight() / 2 - metrics.ascent() + 4;
        painter.drawText(QRect(4, top, kLabelWidth - 4, metrics.height()), Qt::AlignLeft | Qt::AlignTop, m_names.at(i));
    }
}
