#pragma once
// The running editor over a project with one image slice (200, 40, 10) and
// a matrix sensor on it, its pixel output on and the pixel-mapping window
// shown: where the output kinds' editor tests start.
#include "mainwindowfixture.h"

#include "outputs/pixeldestination.h"
#include "params/widgets/buttonwidget.h"
#include "pixelmap/pixelmappingform.h"
#include "pixelmap/sensor.h"
#include "project/project.h"
#include "support/testutil.h"

namespace kovra::test {

struct PixelOutputEditorTest : MainWindowTest
{
    const QRectF area{0.1, 0.1, 0.8, 0.8};
    PixelMappingForm *form = nullptr;

    void openSensorProject(const QString &name)
    {
        const QString file = dir.filePath(name);
        ASSERT_TRUE(writeImageProject(file, dir.path(), {{area, Qt::white}}, [&](Project *p) {
            QImage picture(64, 64, QImage::Format_ARGB32);
            picture.fill(QColor(200, 40, 10));
            picture.save(QDir(dir.path()).filePath(QStringLiteral("slice0.png")));
            auto *sensor = new MatrixSensor(p->workContext());
            sensor->setOutputCorners(area.bottomLeft(), area.bottomRight(), area.topRight(), area.topLeft());
            p->addPrimitive(sensor);
            p->properties().setValue(QStringLiteral("SLAVEDST"), QList<qint32>{5});
        }));
        make(QString(), file);
        window->show();
        ASSERT_TRUE(
            waitFor([&] { return window->isInitCompleted() && project()->loadedFileName() == file; }, 30000));
        form = window->pixelDestination()->form();
        ASSERT_TRUE(waitFor([&] { return form->isVisible() && form->viewIds().size() == 1; }, 10000));
    }

    // The window's toggle of an output kind ("DMX", "Serial", ...).
    ButtonWidget *featureToggle(const char *text) const
    {
        for (ButtonWidget *b : form->findChildren<ButtonWidget *>())
            if (b->text() == QLatin1String(text))
                return b;
        return nullptr;
    }
};

} // namespace kovra::test
