#pragma once
#include <QDialog>
#include <QUuid>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;
class WorkContext;

namespace kovra {
class NetworkNode;
}

// The modal "Output settings" dialog: the project's render size (or, on a
// network master, a slave's, kept as "RESSLV" in the slave's group) and the
// output window's always-on-top flag.
class OutputSettingsForm : public QDialog
{
    Q_OBJECT
public:
    // Without a network controller the client choice stays hidden.
    OutputSettingsForm(WorkContext *context, kovra::NetworkNode *network, QWidget *parent = nullptr);

    void selectClient(const QUuid &id);
    QUuid clientId() const { return m_clientId; }

public slots:
    void presetSelect(const QString &link);
    void changedNetworkClient(int index);

private:
    void save();
    void toggleAlwaysOnTop();

    WorkContext *m_workContext;
    QUuid m_clientId;
    QComboBox *m_clients = nullptr;
    QSpinBox *m_width = nullptr;
    QSpinBox *m_widthMultiplier = nullptr;
    QSpinBox *m_height = nullptr;
    QSpinBox *m_heightMultiplier = nullptr;
    QLabel *m_resolutions = nullptr;
    QCheckBox *m_alwaysTop = nullptr;
    QPushButton *m_save = nullptr;
};
