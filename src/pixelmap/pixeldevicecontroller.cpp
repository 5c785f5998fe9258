/*
 * Fallbacks for the optional half of the output interface. A kind implements the pure virtual
 * methods and overrides only what its hardware supports; what it leaves out does nothing or
 * answers empty. setKind supplies the type number by which the panel finds a controller and by
 * which stored elements refer to it.
 */
#include "pixelmap/pixeldevicecontroller.h"

PixelDeviceController::PixelDeviceController(WorkContext *context)
    : QObject(nullptr), OperateModule(context), m_context(context)
{
    // The controller's signals carry elements by value, and a queued connection can copy only
    // registered types.
    kovra::registerPixelMappingElement();
}

PixelDeviceController::~PixelDeviceController() = default;

void PixelDeviceController::setKind(int type, const QString &name)
{
    m_controllerType = type;
    m_name = name;
}

void PixelDeviceController::setCorrectionEnabled(bool) {}
void PixelDeviceController::fillElement(const PixelMappingElement &, QRgb) {}
void PixelDeviceController::fillPixel(const PixelMappingElement &, int, QRgb) {}
QString PixelDeviceController::elementInfo(const PixelMappingElement &) { return QString(); }
QWidget *PixelDeviceController::elementWidget(const PixelMappingElement &) { return nullptr; }
void PixelDeviceController::showElement(const PixelMappingElement &) {}
// With this default the hover code passes over the kind's elements without lighting or clearing
// them.
bool PixelDeviceController::isElementAvailable(const PixelMappingElement &) { return false; }
QList<PixelMappingElement> PixelDeviceController::elements() { return {}; }
void PixelDeviceController::beginScanning() {}
void PixelDeviceController::endScanning() {}
void PixelDeviceController::save(QDataStream &) {}
void PixelDeviceController::restore(QDataStream &, int) {}
void PixelDeviceController::hideWidgets() {}
void PixelDeviceController::beginFrame() {}
void PixelDeviceController::endFrame() {}

// Callers store the result in place of their list, so an unchanged copy keeps the bindings where
// an empty one would drop them.
QList<PixelMappingElement> PixelDeviceController::replaceElementIds(const QList<PixelMappingElement> &elements, int,
                                                                    int)
{
    return elements;
}

bool PixelDeviceController::acceptsElement(const PixelMappingElement &) { return true; }
