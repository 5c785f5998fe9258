#pragma once
#include "pixelmap/pixelmatrix.h"

class CustomVectorSensor;

// A custom vector sensor's view: one labelled row per figure, column j its
// sample j; cells past a figure's sample count do not exist.
class VectorSensorCtrl : public PixelMatrix
{
    Q_OBJECT
public:
    static constexpr int kLabelWidth = 120;

    VectorSensorCtrl(CustomVectorSensor *sensor, QWidget *parent);

    void setCellSize(int size) override;
    QStringList rowNames() const { return m_names; }

protected:
    void paintGL() override;

private:
    QStringList m_names;
};
