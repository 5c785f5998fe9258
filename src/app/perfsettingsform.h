#pragma once
#include <QDialog>

class QCheckBox;
class QComboBox;
class QPushButton;
class QSpinBox;

namespace kovra {

// "Performance tuning": eight per-user settings that trade quality and
// memory for speed. Save writes all eight; Cancel and Escape write nothing.
class PerfSettingsForm : public QDialog
{
    Q_OBJECT
public:
    // An agent's project keeps the settings its agent set: those stay fixed.
    PerfSettingsForm(QWidget *parent, bool agentProject);

public slots:
    void save();

private:
    QComboBox *m_msaa = nullptr;
    QComboBox *m_bezier = nullptr;
    QSpinBox *m_threads = nullptr;
    QCheckBox *m_gpuMaxPower = nullptr;
    QCheckBox *m_gpuCodec = nullptr;
    QCheckBox *m_forceFps = nullptr;
    QCheckBox *m_maskCache = nullptr;
    QCheckBox *m_noNativeDialogs = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_cancel = nullptr;
};

} // namespace kovra
