#pragma once
#include <QDialog>
#include <QHash>
#include <QVariant>

class CapDeviceInfo;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QSpinBox;
class QStackedWidget;
class WorkContext;

// "Capture device settings": the size, rate and options of a device before
// a capture source is made of it, turned into the source's FFmpeg options.
class CaptureSettingsForm : public QDialog
{
    Q_OBJECT
public:
    CaptureSettingsForm(WorkContext *context, QWidget *parent, CapDeviceInfo *device);
    ~CaptureSettingsForm() override;

    QHash<QString, QVariant> ffmpegOptions() const;

    // The widgets by their object names, for the dialog's callers and tests.
    template <class W> W *widget(const char *name) const { return findChild<W *>(QLatin1String(name)); }

public slots:
    void presetSelect(const QString &link);

private:
    void autodetectToggled(bool on);
    QString resolutionLinks() const;

    CapDeviceInfo *m_device;
    QStackedWidget *m_pages = nullptr;
    QCheckBox *m_autodetect = nullptr;
    QLabel *m_resolutionLabel = nullptr;
    QSpinBox *m_width = nullptr;
    QSpinBox *m_height = nullptr;
    QLabel *m_cropLeft = nullptr;
    QLabel *m_cropTop = nullptr;
    QSpinBox *m_posX = nullptr;
    QSpinBox *m_posY = nullptr;
    QLabel *m_resolutions = nullptr;
    QLabel *m_frameRateLabel = nullptr;
    QComboBox *m_frameRate = nullptr;
    QLabel *m_fpsComment = nullptr;
    QComboBox *m_crossbar = nullptr;
    QComboBox *m_tuner = nullptr;
    QCheckBox *m_deviceSettings = nullptr;
    QCheckBox *m_tunerSettings = nullptr;
    QLineEdit *m_custom = nullptr;
    QComboBox *m_format = nullptr;
    QCheckBox *m_tenBit = nullptr;
};
