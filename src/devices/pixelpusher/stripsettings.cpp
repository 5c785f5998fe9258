/*
 * Edits one strip's StripConfig in place. setStrip points the dialog at a config and fills the
 * widgets; from then on the handlers write through those pointers, which hold only while the
 * device record lives. Pixel type, white level and gamma are written at each change, length and
 * start when editing finishes, followed by an emit of the strip's element. Before the first
 * setStrip nothing is bound and the handlers do nothing.
 */
#include "devices/pixelpusher/stripsettings.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>
#include <functional>

#include "devices/dmx/correction.h"
#include "devices/pixelpusher/pixelpusher.h"
#include "devices/pixelpusher/pixelpusherdevicescontroller.h"
#include "params/widgets/slider.h"

StripSettings::StripSettings(PixelPusherDevicesController *controller)
    : QDialog(nullptr, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_controller(controller)
{
    resize(500, 160);
    setWindowFlags(windowFlags() | Qt::WindowStaysOnTopHint);

    auto *typeRow = new QHBoxLayout();
    typeRow->setContentsMargins(0, 0, 0, 0);
    typeRow->setSpacing(8);
    auto *typeLabel = new QLabel(QStringLiteral("Pixel type:"), this);
    m_pixelTypeBox = createPixelTypeEditor(this);
    m_pixelTypeBox->setCurrentIndex(0);
    typeLabel->setStatusTip(m_pixelTypeBox->statusTip());
    typeRow->addWidget(typeLabel);
    typeRow->addWidget(m_pixelTypeBox);
    connect(m_pixelTypeBox, &QComboBox::currentTextChanged, this, [this](const QString &text) {
        if (m_boundPixelType)
            *m_boundPixelType = PixelType::fromString(text);
    });

    // Length and start: 1..480, applied as editing finishes.
    const auto spinRow = [this](const char *text, QSpinBox *&box, bool tight, const std::function<void(int)> &apply) {
        auto *row = new QHBoxLayout();
        if (tight) {
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(8);
        }
        box = new QSpinBox(this);
        box->setRange(1, 480);
        box->setMaximumHeight(24);
        row->addWidget(new QLabel(QString::fromUtf8(text), this));
        row->addWidget(box);
        QSpinBox *spin = box;
        // Typing 120 is applied once, not as 1, 12 and 120. The device check also covers the
        // pointers that apply writes through, as setStrip sets them together.
        connect(box, &QSpinBox::editingFinished, this, [this, spin, apply] {
            if (!m_device)
                return;
            apply(spin->value());
            emitElement();
        });
        return row;
    };
    QHBoxLayout *lengthRow =
        spinRow("Custom strip length:", m_lengthBox, true, [this](int v) { *m_boundLength = v; });
    // Shown from 1, stored from 0: 1 in the box is start 0.
    QHBoxLayout *startRow = spinRow("Custom start pixel:", m_startBox, false, [this](int v) { *m_boundStart = v - 1; });

    m_whiteLevelSlider = new Slider(this, nullptr, QStringLiteral("White level"));
    m_whiteLevelSlider->integerMode = true;
    m_whiteLevelSlider->setMinimum(0);
    m_whiteLevelSlider->setMaximum(255);
    m_whiteLevelSlider->setValue(255);
    m_whiteLevelSlider->setDefaultValue(255);
    // The config keeps the value even when the strip has no table yet. The chains are invalidated
    // last, so that they rebuild from the table's new contents.
    connect(m_whiteLevelSlider, &Slider::value_change, this, [this](Slider *s) {
        if (!m_boundWhiteLevel)
            return;
        *m_boundWhiteLevel = int(float(s->currentValue()));
        if (m_boundWhiteTable)
            m_boundWhiteTable->setWhiteLevel(*m_boundWhiteLevel);
        m_controller->invalidateCorrectionTables();
    });
    m_gammaSlider = new Slider(this, nullptr, QStringLiteral("Gamma value"));
    m_gammaSlider->setMinimum(0.5);
    m_gammaSlider->setMaximum(3);
    m_gammaSlider->setValue(1);
    m_gammaSlider->setDefaultValue(1);
    // Gamma goes through float, so 2.2 is stored as about 2.20000005.
    connect(m_gammaSlider, &Slider::value_change, this, [this](Slider *s) {
        if (!m_boundGamma)
            return;
        *m_boundGamma = double(float(s->currentValue()));
        if (m_boundGammaTable)
            m_boundGammaTable->setGamma(*m_boundGamma);
        m_controller->invalidateCorrectionTables();
    });

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(typeRow);
    layout->addLayout(lengthRow);
    layout->addLayout(startRow);
    layout->addWidget(m_whiteLevelSlider);
    layout->addWidget(m_gammaSlider);
    layout->addStretch();
}

void StripSettings::emitElement()
{
    if (!m_device)
        return;
    emit m_controller->choicedDevice(m_controller->stripElement(m_device, m_stripIndex));
}

void StripSettings::setStrip(int index, PixelPusherDevice *device)
{
    // A bad index or a null device leaves the dialog bound to its former strip.
    if (!device || index < 0 || index >= PixelPusherDevice::kMaxStrips)
        return;
    m_stripIndex = index;
    m_device = device;
    if (device->pusher)
        setWindowTitle(QStringLiteral("Settings of PP: %1 / Strip №%2").arg(device->pusher->macText()).arg(index + 1));
    StripConfig &c = device->strips[size_t(index)];
    // The pointers move before the widgets are filled: filling can set off the handlers, and with
    // the old pointers these would write the new strip's values into the former strip.
    m_boundWhiteLevel = &c.whiteLevel;
    m_boundGamma = &c.gamma;
    m_boundLength = &c.length;
    m_boundStart = &c.start;
    m_boundPixelType = &c.pixelType;
    // Tables are bound as they are now; ones made later are reached only after another setStrip.
    m_boundWhiteTable = c.whiteTable;
    m_boundGammaTable = c.gammaTable;
    showStripValues(device, index);
    // Setting the box does not raise editingFinished, so a length of 0 shows as 1, the box's
    // lowest value, and stays 0 in the config.
    m_lengthBox->setValue(c.length);
    m_startBox->setValue(c.start + 1);
    m_pixelTypeBox->setEditText(c.pixelType.toString());
    activateWindow();
}

void StripSettings::showStripValues(PixelPusherDevice *device, int index)
{
    // A call for a strip other than the one on show changes nothing.
    if (device != m_device || index != m_stripIndex || !m_device)
        return;
    const StripConfig &c = device->strips[size_t(index)];
    m_whiteLevelSlider->setValue(c.whiteLevel);
    m_gammaSlider->setValue(c.gamma);
}
