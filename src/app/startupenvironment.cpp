/*
 * Handles two early steps of the start: fixing the Qt and OpenGL settings of the process, and
 * finding the number of the saved colour theme. The first changes environment variables and static
 * Qt state, so it needs no application object. The second goes through SettingsStore and decodes a
 * serialised map of strings.
 */
#include "app/startupenvironment.h"
#include "app/settingsstore.h"
#include "core/datastream.h"
#include "core/msglog.h"
#include <QCoreApplication>
#include <QDataStream>
#include <QMap>
#include <QSurfaceFormat>

namespace kovra {

void prepareProcessEnvironment()
{
    qputenv("QSG_DISTANCEFIELD_ANTIALIASING", "gray");
    qputenv("QML_FORCE_THREADED_RENDERER", "1");
    // A fixed seed makes QHash iterate in the same order from run to run.
    qputenv("QT_HASH_SEED", "0");

    QSurfaceFormat format;
    format.setVersion(2, 1);
    format.setProfile(QSurfaceFormat::CompatibilityProfile);
    format.setSamples(0);
    format.setDepthBufferSize(0);
    format.setStencilBufferSize(0);
    // Interval 0 asks for buffer swaps that do not wait for the screen's vertical refresh.
    format.setSwapInterval(0);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    QSurfaceFormat::setDefaultFormat(format);
    QCoreApplication::setAttribute(Qt::AA_UseDesktopOpenGL);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // Icons and images take their "@2x" variants on screens of twice the density.
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
}

int themeNumberFromParameters()
{
    const QByteArray bytes = SettingsStore::instance()->value(QStringLiteral("parameters")).toByteArray();
    if (bytes.isEmpty())
        return 0;
    QMap<QString, QString> parameters;
    QDataStream in(bytes);
    // The version decides how the bytes are decoded, so it is set before the map is read.
    pinStreamVersion(in);
    in >> parameters;
    if (in.status() != QDataStream::Ok) {
        kWarn() << "Stored \"parameters\" cannot be read, the default colour theme is used";
        return 0;
    }
    // Text that is no number also gives 0. The range is not checked here, so the caller may
    // receive a number outside the known themes.
    return parameters.value(QStringLiteral("STYLE")).toInt();
}

} // namespace kovra
