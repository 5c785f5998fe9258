/*
 * Shows a ProcessActivity as widgets and writes edits back to it. The constructor builds the
 * widgets, fills them from the activity and only then connects their signals; after that a
 * finished edit or a toggle runs saveData, which copies the whole form and not just the changed
 * field. A new project path or a switched network choice also makes the activity attach its shared
 * memory again. The network start command takes the same route, through selectNetworkSlave and the
 * radio button.
 */
#include "observer/kovraactivityform.h"

#include "observer/processactivity.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kovra::observer {

KovraActivityForm::KovraActivityForm(ProcessActivity *activity, QWidget *parent)
    : QWidget(parent), m_activity(activity)
{
    setupUi();
    // The fields are filled before the connects below: setChecked emits toggled, and saveData
    // would then copy the still unfilled spin boxes over the activity.
    ui.lineEditProject->setText(m_activity->project);
    ui.checkBoxFPS->setChecked(m_activity->checkLowFps);
    ui.checkBoxHang->setChecked(m_activity->checkOnHang);
    ui.checkBoxProcess->setChecked(m_activity->checkProcess);
    ui.spinBoxPeriod->setValue(m_activity->checkPeriod);
    // The activity keeps milliseconds and the box whole seconds: 20500 shows as 20 and is stored
    // as 20000 at the next save. A value under the box's lower limit of 15 s shows as 15.
    ui.spinBoxStartupDelay->setValue(m_activity->startupDelay / 1000);
    ui.doubleSpinBox->setValue(m_activity->lowFPSThreshold);
    ui.lineEditParameters->setText(m_activity->parameters);
    // With false the Project button stays ticked, as setupUi left it; with true it is unticked,
    // since radio buttons of one parent exclude each other.
    ui.radioButtonNetwork->setChecked(m_activity->networkSlave);
    updateEnabling();

    connect(ui.lineEditProject, &QLineEdit::editingFinished, this, &KovraActivityForm::saveData);
    connect(ui.lineEditParameters, &QLineEdit::editingFinished, this, &KovraActivityForm::saveData);
    connect(ui.spinBoxPeriod, &QSpinBox::editingFinished, this, &KovraActivityForm::saveData);
    connect(ui.spinBoxStartupDelay, &QSpinBox::editingFinished, this, &KovraActivityForm::saveData);
    connect(ui.doubleSpinBox, &QDoubleSpinBox::editingFinished, this, &KovraActivityForm::saveData);
    connect(ui.checkBoxFPS, &QCheckBox::toggled, this, &KovraActivityForm::saveData);
    connect(ui.checkBoxHang, &QCheckBox::toggled, this, &KovraActivityForm::saveData);
    connect(ui.checkBoxProcess, &QCheckBox::toggled, this, &KovraActivityForm::saveData);
    // Listening to one of the two radio buttons is enough: they exclude each other, so ticking
    // either one toggles this one.
    connect(ui.radioButtonNetwork, &QRadioButton::toggled, this, [this] {
        updateEnabling();
        saveData();
    });
    // Connects the on_..._clicked slots to the buttons by object name, so it needs the names given
    // in setupUi; renaming only one side breaks the link without a compile error.
    QMetaObject::connectSlotsByName(this);
}

void KovraActivityForm::setupUi()
{
    setObjectName(QStringLiteral("KovraActivityForm"));
    resize(708, 570);
    auto *layout = new QVBoxLayout(this);
    ui.radioButtonProject = new QRadioButton(QStringLiteral("Project"), this);
    ui.radioButtonProject->setObjectName(QStringLiteral("radioButtonProject"));
    ui.radioButtonProject->setChecked(true);
    ui.radioButtonNetwork = new QRadioButton(QStringLiteral("Network slave"), this);
    ui.radioButtonNetwork->setObjectName(QStringLiteral("radioButtonNetwork"));
    layout->addWidget(ui.radioButtonProject);
    layout->addWidget(ui.radioButtonNetwork);

    ui.frame = new QFrame(this);
    ui.frame->setObjectName(QStringLiteral("frame"));
    ui.frame->setFrameShape(QFrame::StyledPanel);
    ui.frame->setFrameShadow(QFrame::Raised);
    auto *frameLayout = new QFormLayout(ui.frame);
    ui.lineEditParameters = new QLineEdit(ui.frame);
    ui.lineEditParameters->setObjectName(QStringLiteral("lineEditParameters"));
    frameLayout->addRow(QStringLiteral("Parameters:"), ui.lineEditParameters);
    ui.lineEditProject = new QLineEdit(ui.frame);
    ui.lineEditProject->setObjectName(QStringLiteral("lineEditProject"));
    ui.lineEditProject->setMinimumWidth(400);
    frameLayout->addRow(QStringLiteral("Project file:"), ui.lineEditProject);
    ui.pushButton = new QPushButton(QStringLiteral("Select project"), ui.frame);
    ui.pushButton->setObjectName(QStringLiteral("pushButton"));
    ui.pushButton->setMaximumWidth(200);
    frameLayout->addRow(QString(), ui.pushButton);
    layout->addWidget(ui.frame);

    ui.groupBox_2 = new QGroupBox(QStringLiteral("Settings"), this);
    ui.groupBox_2->setObjectName(QStringLiteral("groupBox_2"));
    auto *settings = new QFormLayout(ui.groupBox_2);
    settings->setFieldGrowthPolicy(QFormLayout::FieldsStayAtSizeHint);
    ui.spinBoxStartupDelay = new QSpinBox(ui.groupBox_2);
    ui.spinBoxStartupDelay->setObjectName(QStringLiteral("spinBoxStartupDelay"));
    ui.spinBoxStartupDelay->setSuffix(QStringLiteral(" seconds"));
    ui.spinBoxStartupDelay->setRange(15, 99999);
    ui.spinBoxStartupDelay->setMaximumWidth(200);
    settings->addRow(QStringLiteral("Startup delay:"), ui.spinBoxStartupDelay);
    ui.spinBoxPeriod = new QSpinBox(ui.groupBox_2);
    ui.spinBoxPeriod->setObjectName(QStringLiteral("spinBoxPeriod"));
    ui.spinBoxPeriod->setSuffix(QStringLiteral(" seconds"));
    // The lower end of 1 keeps the form from saving a period of 0.
    ui.spinBoxPeriod->setRange(1, 360);
    settings->addRow(QStringLiteral("Check period:"), ui.spinBoxPeriod);
    ui.checkBoxProcess = new QCheckBox(QStringLiteral("Check process"), ui.groupBox_2);
    ui.checkBoxProcess->setObjectName(QStringLiteral("checkBoxProcess"));
    ui.checkBoxProcess->setMinimumWidth(400);
    settings->addRow(ui.checkBoxProcess);
    ui.checkBoxHang = new QCheckBox(QStringLiteral("Check hang"), ui.groupBox_2);
    ui.checkBoxHang->setObjectName(QStringLiteral("checkBoxHang"));
    settings->addRow(ui.checkBoxHang);
    ui.checkBoxFPS = new QCheckBox(QStringLiteral("Check FPS"), ui.groupBox_2);
    ui.checkBoxFPS->setObjectName(QStringLiteral("checkBoxFPS"));
    settings->addRow(ui.checkBoxFPS);
    ui.doubleSpinBox = new QDoubleSpinBox(ui.groupBox_2);
    ui.doubleSpinBox->setObjectName(QStringLiteral("doubleSpinBox"));
    ui.doubleSpinBox->setDecimals(1);
    // With one decimal, 0.1 is the smallest value above zero, so the form cannot save a threshold
    // of 0.
    ui.doubleSpinBox->setMinimum(0.1);
    settings->addRow(QStringLiteral("FPS threshold:"), ui.doubleSpinBox);
    layout->addWidget(ui.groupBox_2);

    ui.pushButtonClose = new QPushButton(QStringLiteral("Hide"), this);
    ui.pushButtonClose->setObjectName(QStringLiteral("pushButtonClose"));
    ui.pushButtonClose->setMinimumHeight(32);
    ui.pushButtonClose->setDefault(true);
    ui.pushButtonQuit = new QPushButton(QStringLiteral("Finish Observer"), this);
    ui.pushButtonQuit->setObjectName(QStringLiteral("pushButtonQuit"));
    ui.pushButtonQuit->setMinimumHeight(32);
    // Not the window's default too: Return in a field would end the watchdog.
    layout->addWidget(ui.pushButtonClose);
    layout->addWidget(ui.pushButtonQuit);
}

// The parameters stay editable in both modes; only the project path and its button depend on the
// choice.
void KovraActivityForm::updateEnabling()
{
    const bool project = ui.radioButtonProject->isChecked();
    ui.lineEditProject->setEnabled(project);
    ui.pushButton->setEnabled(project);
}

void KovraActivityForm::selectNetworkSlave()
{
    // If the button is already ticked, no signal fires and nothing is saved again.
    ui.radioButtonNetwork->setChecked(true);
}

void KovraActivityForm::setProject(const QString &path)
{
    // An unchanged path returns here, so saving some other field does not attach the shared memory
    // anew.
    if (path == m_activity->project)
        return;
    m_activity->project = path;
    m_activity->attachSharedMemory();
}

void KovraActivityForm::saveData()
{
    setProject(ui.lineEditProject->text());
    m_activity->checkLowFps = ui.checkBoxFPS->isChecked();
    m_activity->checkOnHang = ui.checkBoxHang->isChecked();
    m_activity->checkProcess = ui.checkBoxProcess->isChecked();
    m_activity->checkPeriod = ui.spinBoxPeriod->value();
    m_activity->startupDelay = ui.spinBoxStartupDelay->value() * 1000;
    m_activity->lowFPSThreshold = float(ui.doubleSpinBox->value());
    m_activity->parameters = ui.lineEditParameters->text();
    const bool slave = ui.radioButtonNetwork->isChecked();
    // A change of both path and choice attaches twice, the second time with both new values
    // stored.
    if (slave != m_activity->networkSlave) {
        m_activity->networkSlave = slave;
        m_activity->attachSharedMemory();
    }
    // MainWindow takes the new check period from this signal, before save() runs.
    emit activityChanged();
    m_activity->save();
}

void KovraActivityForm::on_pushButton_clicked()
{
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Open KOVRA 2 project..."), QString(),
                                                      QStringLiteral("KOVRA 2 files (*.kva);;All files(*.*)"));
    // A cancelled dialog gives an empty name and leaves the project as it was.
    if (file.isEmpty())
        return;
    // saveData below finds this path already set and does not attach again for it. It is called by
    // hand because setText emits no editingFinished.
    setProject(file);
    ui.lineEditProject->setText(file);
    saveData();
}

void KovraActivityForm::on_pushButtonClose_clicked()
{
    // hide() sends no close event, so MainWindow::closeEvent is not involved and the checks go on.
    window()->hide();
}

void KovraActivityForm::on_pushButtonQuit_clicked()
{
    // Ends app.exec() in main, which then deletes the window and flushes the logs.
    QApplication::quit();
}

} // namespace kovra::observer
