/*
 * Connects the main window to the pixel-mapping code through static hooks: one that shows a
 * sensor's mapping and three that create device controllers. Calling installPixelMapping() with
 * true sets them and with false clears them. They belong to the classes and not to a window, so
 * the last call counts for the whole process.
 */
#include "mainwindow/mainwindow.h"

#include "devices/dmx/dmxdevicecontroller.h"
#include "devices/pixelpusher/pixelpusherdevicescontroller.h"
#include "devices/serial/serialdevicecontroller.h"
#include "outputs/pixeldestination.h"
#include "pixelmap/pixeldevicesview.h"
#include "pixelmap/sensor.h"

void MainWindow::installPixelMapping(bool on)
{
    // The sensor handler captures this window and must be cleared before the window goes.
    if (!on) {
        Sensor::setShowMappingHandler({});
        PixelDevicesView::setControllerFactory(PixelDeviceController::Dmx, {});
        PixelDevicesView::setControllerFactory(PixelDeviceController::Serial, {});
        PixelDevicesView::setControllerFactory(PixelDeviceController::PixelPusher, {});
        return;
    }
    // The destination receives frames only while it is in the list.
    Sensor::setShowMappingHandler([this](int id) {
        // Tested on each call, because the destination may be absent when a sensor asks.
        if (!m_pixel)
            return;
        setSlaveDestination(true, m_pixel, false);
        m_pixel->showElement(id);
    });
    // The pixel-mapping window's output kinds.
    PixelDevicesView::setControllerFactory(PixelDeviceController::Dmx,
                                           [](WorkContext *context) { return new DMXDeviceController(context); });
    PixelDevicesView::setControllerFactory(PixelDeviceController::Serial,
                                           [](WorkContext *context) { return new SerialDeviceController(context); });
    PixelDevicesView::setControllerFactory(PixelDeviceController::PixelPusher, [](WorkContext *context) {
        return new PixelPusherDevicesController(context);
    });
}
