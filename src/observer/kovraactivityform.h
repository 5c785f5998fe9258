/*
 * Lets the user edit a ProcessActivity handed in from outside. The widgets live in the Ui struct,
 * which setupUi fills; saveData copies their values into the activity, tells listeners and then
 * saves.
 */
#pragma once
#include <QWidget>

class QCheckBox;
class QDoubleSpinBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace kovra::observer {

class ProcessActivity;

// The "Launcher" tab: edits the watched editor's configuration and saves
// every change at once.
class KovraActivityForm : public QWidget
{
    Q_OBJECT
public:
    KovraActivityForm(ProcessActivity *activity, QWidget *parent = nullptr);

    ProcessActivity *activity() const { return m_activity; }
    // The form's network-slave choice, as the network start command sets it.
    void selectNetworkSlave();

signals:
    // Emitted by saveData once the activity holds the new values, before they are saved.
    void activityChanged();

public slots:
    // connectSlotsByName matches the on_ names to the buttons' object names.
    void on_pushButton_clicked();
    void saveData();
    void on_pushButtonClose_clicked();
    void on_pushButtonQuit_clicked();

private:
    struct Ui
    {
        QRadioButton *radioButtonProject;
        QRadioButton *radioButtonNetwork;
        QFrame *frame;
        QLineEdit *lineEditParameters;
        QLineEdit *lineEditProject;
        QPushButton *pushButton;
        QGroupBox *groupBox_2;
        QSpinBox *spinBoxStartupDelay;
        QSpinBox *spinBoxPeriod;
        QCheckBox *checkBoxProcess;
        QCheckBox *checkBoxHang;
        QCheckBox *checkBoxFPS;
        QDoubleSpinBox *doubleSpinBox;
        QPushButton *pushButtonClose;
        QPushButton *pushButtonQuit;
    };
    void setupUi();
    void updateEnabling();
    void setProject(const QString &path);

    Ui ui{};
    // Not owned by the form, and used without a null test.
    ProcessActivity *m_activity;
};

} // namespace kovra::observer
