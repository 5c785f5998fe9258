/*
 * Builds a settings dialog for one capture device and turns its fields into FFmpeg options. The
 * device's kind picks the page: cards get a format list, other kinds the size, rate and position
 * fields, with those that do not apply hidden or disabled. A newly picked card mode is written
 * straight into the device record; the other choices stay in the widgets until ffmpegOptions reads
 * them, so it must be called while the dialog still exists. The device pointer is used throughout
 * and must not be null.
 */
#include "sources/capturesettingsform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/msglog.h"
#include "sources/capdeviceinfo.h"

namespace {

// The line break inside some entries starts a new row in the label. It also becomes part of the
// link, so presetSelect has to cut the text at the space before it.
const char *const kPresets[] = {"320x240",  "640x480",  "800x600",   "1024x768 <br/>", "1280x720", "1280x800",
                                "1360x768", "1600x900 <br/>", "1690x1050", "1920x1080",     "1920x1200"};

template <class W> W *named(W *w, const char *name)
{
    w->setObjectName(QLatin1String(name));
    return w;
}

} // namespace

CaptureSettingsForm::CaptureSettingsForm(WorkContext *context, QWidget *parent, CapDeviceInfo *device)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_device(device)
{
    Q_UNUSED(context)
    setObjectName(QStringLiteral("CaptureSettingsForm"));
    setWindowTitle(tr("Capture device settings"));
    resize(474, 521);
    auto *layout = new QVBoxLayout(this);
    m_pages = named(new QStackedWidget(this), "stackedWidget");
    layout->addWidget(m_pages);

    auto *plain = new QWidget(m_pages);
    auto *grid = new QGridLayout(plain);
    m_autodetect = named(new QCheckBox(tr("Autodetect resolution and frame rate"), plain), "checkBoxAutodetect");
    grid->addWidget(m_autodetect, 0, 0, 1, 2);
    m_resolutionLabel = named(new QLabel(tr("Resolution:"), plain), "labelResolution");
    grid->addWidget(m_resolutionLabel, 1, 0);
    m_width = named(new QSpinBox(plain), "spinBoxWidth");
    m_height = named(new QSpinBox(plain), "spinBoxHeight");
    // The range must be set before any value: a spin box starts with 0 to 99 and would cut 1920 to
    // 99. The lower end of 1 turns a device width of 0 into 1.
    for (QSpinBox *s : {m_width, m_height})
        s->setRange(1, 16384);
    grid->addWidget(m_width, 2, 0);
    grid->addWidget(m_height, 2, 1);
    m_cropLeft = named(new QLabel(tr("Position X"), plain), "labelCropLeft");
    m_cropTop = named(new QLabel(tr("Position Y"), plain), "labelCropTop");
    grid->addWidget(m_cropLeft, 3, 0);
    grid->addWidget(m_cropTop, 3, 1);
    m_posX = named(new QSpinBox(plain), "spinBoxPosX");
    m_posY = named(new QSpinBox(plain), "spinBoxPosY");
    for (QSpinBox *s : {m_posX, m_posY}) {
        s->setRange(-16384, 16384);
        s->setValue(0);
    }
    grid->addWidget(m_posX, 4, 0);
    grid->addWidget(m_posY, 4, 1);
    m_resolutions = named(new QLabel(plain), "labelResolutions");
    m_resolutions->setTextFormat(Qt::RichText);
    m_resolutions->setWordWrap(true);
    grid->addWidget(m_resolutions, 5, 0, 1, 2);
    m_frameRateLabel = named(new QLabel(tr("Frame rate:"), plain), "labelFrameRate");
    grid->addWidget(m_frameRateLabel, 6, 0);
    m_frameRate = named(new QComboBox(plain), "comboBoxFrameRate");
    grid->addWidget(m_frameRate, 7, 0);
    m_fpsComment = named(new QLabel(plain), "labelFPSComment");
    m_fpsComment->setWordWrap(true);
    m_fpsComment->setStyleSheet(QStringLiteral("color: grey; font-size: 8pt;"));
    grid->addWidget(m_fpsComment, 7, 1);
    auto *selectInput = named(new QLabel(tr("Input selector/Crossbar:"), plain), "labelSelectInput");
    auto *selectTuner = named(new QLabel(tr("Tuner input:"), plain), "labelSelectTunerInput");
    grid->addWidget(selectInput, 9, 0);
    grid->addWidget(selectTuner, 9, 1);
    m_crossbar = named(new QComboBox(plain), "comboBoxCrossbar");
    m_tuner = named(new QComboBox(plain), "comboBoxTuner");
    m_tuner->setEditable(true);
    grid->addWidget(m_crossbar, 10, 0);
    grid->addWidget(m_tuner, 10, 1);
    m_deviceSettings = named(new QCheckBox(tr("Show device settings"), plain), "checkBoxDeviceSettings");
    m_tunerSettings = named(new QCheckBox(tr("Show tvtuner settings"), plain), "checkBoxTunerSettings");
    grid->addWidget(m_deviceSettings, 11, 0);
    grid->addWidget(m_tunerSettings, 11, 1);
    grid->addWidget(named(new QLabel(tr("Custom FFmpeg parameters:\nname1=value1;name2=value2"), plain), "label_7"),
                    13, 0, 1, 2);
    m_custom = named(new QLineEdit(plain), "editCustomDShowParameters");
    grid->addWidget(m_custom, 15, 0, 1, 2);
    m_pages->addWidget(plain);

    auto *card = new QWidget(m_pages);
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->addWidget(named(new QLabel(tr("Input format:"), card), "labelInputFormat"));
    m_format = named(new QComboBox(card), "comboBoxFormat");
    m_format->setMaxVisibleItems(16);
    cardLayout->addWidget(m_format);
    m_tenBit = named(new QCheckBox(tr("10 bit"), card), "checkBox10bit_2");
    cardLayout->addWidget(m_tenBit);
    cardLayout->addStretch();
    m_pages->addWidget(card);

    auto *buttons = new QHBoxLayout();
    auto *save = named(new QPushButton(tr("Add"), this), "pushButtonSave");
    auto *cancel = named(new QPushButton(tr("Cancel"), this), "pushButtonCancel");
    for (QPushButton *b : {save, cancel}) {
        b->setFixedHeight(46);
        buttons->addWidget(b);
    }
    save->setDefault(true);
    layout->addLayout(buttons);

    // Both pages exist for every kind, so the slots and ffmpegOptions can use the fields of either
    // without a null check; only the chosen page is filled with the device's values.
    const int kind = m_device->kind;
    if (kind == CapDeviceInfo::DeckLink) {
        m_pages->setCurrentIndex(1);
        // The item data counts from 1, as the mode number in the device URL does, while modeIndex
        // takes the list index, which counts from 0.
        int n = 1;
        for (const DisplayModeFormat &mode : m_device->modes)
            m_format->addItem(mode.formatText(), n++);
        if (m_format->count())
            m_format->setCurrentIndex(0);
        // Connected after the list is filled, so that filling it does not write to the device.
        connect(m_format, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
            m_device->modeIndex = index;
            kMsg() << "cc:" << index;
        });
    } else {
        m_pages->setCurrentIndex(0);
        const bool screen = m_device->isScreen();
        const bool rated = kind == CapDeviceInfo::DirectShow || kind == CapDeviceInfo::AVFoundation || screen
                           || kind == CapDeviceInfo::Video4Linux2;
        m_frameRateLabel->setVisible(rated);
        m_frameRate->setVisible(rated);
        const bool directShow = kind == CapDeviceInfo::DirectShow;
        // The list type is spelled out because the pointers have different classes and a common
        // one could not be deduced.
        for (QWidget *w : std::initializer_list<QWidget *>{selectInput, selectTuner, m_crossbar, m_tuner,
                                                           m_deviceSettings, m_tunerSettings})
            w->setVisible(directShow);
        m_resolutions->setVisible(!screen);
        m_width->setEnabled(!screen);
        m_height->setEnabled(!screen);
        m_resolutions->setText(resolutionLinks());
        connect(m_resolutions, &QLabel::linkActivated, this, &CaptureSettingsForm::presetSelect);
        m_width->setValue(m_device->width);
        m_height->setValue(m_device->height);
        m_frameRate->addItem(QStringLiteral("Auto"), 0);
        for (const char *rate : {"10", "15", "23.976", "24", "25", "29.97", "30", "50", "59.94", "60"})
            m_frameRate->addItem(QLatin1String(rate), QString::fromLatin1(rate).toDouble());
        // Index 5 is 25, the fallback when no entry is near the device's rate. The tolerance of
        // 0.02 keeps neighbours apart, since 23.976 and 24 differ by 0.024, yet lets 29.97003 find
        // 29.97. A rate of 0 selects Auto.
        m_frameRate->setCurrentIndex(5);
        for (int i = 0; i < m_frameRate->count(); ++i)
            if (qAbs(m_frameRate->itemData(i).toDouble() - double(m_device->frameRate)) < 0.02)
                m_frameRate->setCurrentIndex(i);
        if (directShow) {
            // Default needs -1, since 0 is already the first numbered input.
            m_crossbar->addItem(QStringLiteral("Default"), -1);
            for (int i = 0; i <= 4; ++i)
                m_crossbar->addItem(QString::number(i), i);
            m_crossbar->setCurrentIndex(0);
            m_tuner->addItem(QStringLiteral("Default"), QString());
            m_tuner->addItem(QStringLiteral("Cable"), QStringLiteral("Cable"));
            m_tuner->addItem(QStringLiteral("Antenna"), QStringLiteral("Antenna"));
        }
        for (QWidget *w : std::initializer_list<QWidget *>{m_cropLeft, m_cropTop, m_posX, m_posY})
            w->setVisible(screen);
        if (screen) {
            m_fpsComment->setText(tr("Turn off Aero display manager to achieve higher FPS."));
            m_posX->setValue(0);
            m_posY->setValue(0);
        }
    }
    connect(save, &QPushButton::clicked, this, [this] { done(1); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(0); });
    connect(m_autodetect, &QCheckBox::toggled, this, &CaptureSettingsForm::autodetectToggled);
    // Must follow the connection: the change from unchecked runs autodetectToggled, which disables
    // the size, rate and position fields when the dialog opens.
    m_autodetect->setChecked(true);
}

CaptureSettingsForm::~CaptureSettingsForm() = default;

// Each link carries its size both as target and as text, since arg fills every place marked with
// the same number; presetSelect therefore receives the text of the preset. The device's own size
// comes first, unless its width is 0.
QString CaptureSettingsForm::resolutionLinks() const
{
    QString body;
    const QString link = QStringLiteral("<a href='%1' style='color:#B0B0B0'>%1</a>");
    if (m_device->width != 0)
        body += link.arg(QStringLiteral("%1x%2").arg(m_device->width).arg(m_device->height))
                + QStringLiteral("&nbsp;(preferred)&nbsp;&nbsp;&nbsp;");
    for (const char *preset : kPresets)
        body += link.arg(QLatin1String(preset)) + QStringLiteral("&nbsp;&nbsp;&nbsp;");
    return QStringLiteral("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0//EN\" "
                          "\"http://www.w3.org/TR/REC-html40/strict.dtd\">\n<html><head>"
                          "<meta name=\"qrichtext\" content=\"1\" /></head>"
                          "<body style=\"font-size:9pt;line-heigth:15pt;\"><p>%1</p></body></html>")
        .arg(body);
}

// Changes only whether fields are enabled; visibility stays as the constructor set it, so a
// camera's position fields remain hidden. The screen case must come after the loop, which would
// otherwise enable width and height again.
void CaptureSettingsForm::autodetectToggled(bool on)
{
    for (QWidget *w : std::initializer_list<QWidget *>{m_frameRateLabel, m_frameRate, m_resolutionLabel, m_width,
                                                       m_height, m_resolutions, m_posX, m_posY, m_cropLeft,
                                                       m_cropTop})
        w->setEnabled(!on);
    // Screens never take a typed size.
    if (!on && m_device->isScreen()) {
        m_width->setEnabled(false);
        m_height->setEnabled(false);
    }
}

// For 1024x768 followed by a space and a line break, the split at x gives 1024 and 768 with the
// rest, and cutting at the space leaves 768. The preferred link has no space and its second part
// is taken whole. Text without an x is ignored, and the spin boxes clamp the numbers to their
// range.
void CaptureSettingsForm::presetSelect(const QString &link)
{
    if (m_device->kind == CapDeviceInfo::DeckLink)
        return;
    const QStringList parts = link.split(QLatin1Char('x'));
    if (parts.size() < 2)
        return;
    m_width->setValue(parts.at(0).toInt());
    m_height->setValue(parts.at(1).section(QLatin1Char(' '), 0, 0).toInt());
}

// Builds three groups: avformat takes the options of the device kind plus the custom ones, while
// avcodec and avfilter take the custom ones alone. A kind without a case, such as a network
// stream, has just the custom options.
QHash<QString, QVariant> CaptureSettingsForm::ffmpegOptions() const
{
    QVariantHash a;
    const int kind = m_device->kind;
    float r = m_frameRate->currentData().toFloat();
    // Auto carries 0 and so becomes 24 here. A card's empty rate list gives 0 as well, but its
    // case does not use the rate.
    if (r <= 0)
        r = 24;
    // Six digits hide the rounding of the float: 23.976 is held as about 23.9759998 and still
    // written as 23.976.
    const QString rate = QString::number(double(r), 'g', 6);
    const QString size = QStringLiteral("%1x%2").arg(m_width->value()).arg(m_height->value());
    switch (kind) {
    case CapDeviceInfo::DeckLink:
        a.insert(QStringLiteral("bm_v210"), m_tenBit->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
        break;
    case CapDeviceInfo::Screen:
    case CapDeviceInfo::Screen2:
        a.insert(QStringLiteral("framerate"), rate);
        a.insert(QStringLiteral("video_size"), size);
        // The typed position is relative to the device's origin: originX 1920 and Position X 10
        // give an offset of 1930.
        a.insert(QStringLiteral("offset_x"), m_posX->value() + m_device->originX);
        a.insert(QStringLiteral("offset_y"), m_posY->value() + m_device->originY);
        a.insert(QStringLiteral("draw_mouse"), QStringLiteral("1"));
        break;
    case CapDeviceInfo::AVFoundation:
        a.insert(QStringLiteral("framerate"), rate);
        a.insert(QStringLiteral("video_size"), size);
        a.insert(QStringLiteral("pixel_format"), QStringLiteral("bgr0"));
        break;
    case CapDeviceInfo::DirectShow:
        a.insert(QStringLiteral("video_size"), size);
        a.insert(QStringLiteral("framerate"), rate);
        // The box is editable, so its text is read and not the item data: a typed name goes
        // through as it is, and Default leaves the option out.
        if (m_tuner->currentText() != QLatin1String("Default"))
            a.insert(QStringLiteral("video_pin_name"), m_tuner->currentText());
        a.insert(QStringLiteral("crossbar_video_input_pin_number"), m_crossbar->currentData().toInt());
        a.insert(QStringLiteral("show_video_device_dialog"), m_deviceSettings->isChecked() ? 1 : 0);
        a.insert(QStringLiteral("show_analog_tv_tuner_dialog"), m_tunerSettings->isChecked() ? 1 : 0);
        a.insert(QStringLiteral("show_video_crossbar_connection_dialog"), m_tunerSettings->isChecked() ? 1 : 0);
        break;
    case CapDeviceInfo::Video4Linux2:
        a.insert(QStringLiteral("video_size"), size);
        a.insert(QStringLiteral("framerate"), rate);
        break;
    default:
        break;
    }
    QVariantHash c;
    // Runs after the kind's options, so a typed framerate=30 replaces the one inserted above. Each
    // piece is cut at its first equals sign: a=b=c gives a the value b=c. Pieces without a name or
    // a sign are skipped, which covers empty text and a trailing semicolon. Spaces are not trimmed
    // and stay part of the name or value.
    for (const QString &piece : m_custom->text().split(QLatin1Char(';'))) {
        const int eq = piece.indexOf(QLatin1Char('='));
        if (eq < 1)
            continue;
        const QString name = piece.left(eq);
        const QString value = piece.mid(eq + 1);
        a.insert(name, value);
        c.insert(name, value);
    }
    return {{QStringLiteral("avformat"), a}, {QStringLiteral("avcodec"), c}, {QStringLiteral("avfilter"), c}};
}
