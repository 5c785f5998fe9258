#pragma once
// What the running-editor tests of the pixel outputs share: a project whose
// one slice shows a colour under an 8 x 8 matrix sensor, with the
// pixel-output destination on, and the pixel-mapping window's toggles.
#include <QDir>
#include <QImage>

#include "mainwindowtestsupport.h"
#include "params/widgets/buttonwidget.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmap/sensor.h"
#include "project/project.h"

namespace kovra::test {

inline bool writeSensorProject(const QString &file, const QString &folder, const QColor &colour, const QRectF &area)
{
    return writeImageProject(file, folder, {{area, Qt::white}}, [&](Project *p) {
        QImage picture(64, 64, QImage::Format_ARGB32);
        picture.fill(colour);
        picture.save(QDir(folder).filePath(QStringLiteral("slice0.png")));
        auto *sensor = new MatrixSensor(p->workContext());
        sensor->setOutputCorners(area.bottomLeft(), area.bottomRight(), area.topRight(), area.topLeft());
        p->addPrimitive(sensor);
        p->properties().setValue(QStringLiteral("SLAVEDST"), QList<qint32>{5});
    });
}

// The window's output-kind toggle of that caption, or null.
inline ButtonWidget *featureToggle(PixelMappingForm *form, const QString &caption)
{
    for (ButtonWidget *b : form->findChildren<ButtonWidget *>())
        if (b->text() == caption)
            return b;
    return nullptr;
}

} // namespace kovra::test
