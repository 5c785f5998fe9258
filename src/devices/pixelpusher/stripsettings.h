#pragma once
#include <QDialog>

#include "pixelmap/pixeltype.h"

class CorrectionTable;
class PixelPusherDevice;
class PixelPusherDevicesController;
class QComboBox;
class QSpinBox;
class Slider;

// The always-on-top dialog of one strip's settings; edits the bound
// strip's record in place and applies every change at once.
class StripSettings : public QDialog
{
    Q_OBJECT
public:
    explicit StripSettings(PixelPusherDevicesController *controller);

    void setStrip(int index, PixelPusherDevice *device);
    int stripIndex() const { return m_stripIndex; }
    PixelPusherDevice *device() const { return m_device; }
    // The record is about to be freed.
    void forgetDevice(const PixelPusherDevice *device)
    {
        if (m_device == device) {
            hide();
            m_device = nullptr;
        }
    }
    // Keeps the sliders in step with a change made elsewhere.
    void showStripValues(PixelPusherDevice *device, int index);

    Slider *whiteLevelSlider() const { return m_whiteLevelSlider; }
    Slider *gammaSlider() const { return m_gammaSlider; }
    QSpinBox *lengthBox() const { return m_lengthBox; }
    QSpinBox *startBox() const { return m_startBox; }
    QComboBox *pixelTypeBox() const { return m_pixelTypeBox; }

private:
    void emitElement();

    int m_stripIndex = 0;
    PixelPusherDevice *m_device = nullptr;
    int *m_boundWhiteLevel = nullptr;
    double *m_boundGamma = nullptr;
    int *m_boundLength = nullptr;
    int *m_boundStart = nullptr;
    PixelType *m_boundPixelType = nullptr;
    CorrectionTable *m_boundWhiteTable = nullptr;
    CorrectionTable *m_boundGammaTable = nullptr;
    Slider *m_whiteLevelSlider = nullptr;
    Slider *m_gammaSlider = nullptr;
    QSpinBox *m_lengthBox = nullptr;
    QSpinBox *m_startBox = nullptr;
    QComboBox *m_pixelTypeBox = nullptr;
    PixelPusherDevicesController *m_controller;
};
