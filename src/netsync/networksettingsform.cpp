/*
 * Shows the project's network settings and a table of the nodes the network controller knows, and
 * turns clicks into project changes or commands to those nodes. refreshTable() is the centre: it
 * reads project and controller afresh, builds one Row per node, sorts them and creates the cell
 * widgets anew. Click handlers in the cells therefore capture ids by value and go back to the
 * controller. Network changes arrive queued through networkChanged(), which puts the work off
 * while the form is hidden. The install file is held in memory by setInstallFile() and sent by
 * sendInstallFile().
 */
#include "netsync/networksettingsform.h"

#include "core/msglog.h"
#include "netsync/namedwidget.h"
#include "netsync/machineiddialog.h"
#include "netsync/projectsync.h"
#include "network/kovranetworkcontroller.h"
#include "core/networkcommand.h"
#include "params/widgets/buttonwidget.h"
#include "params/widgets/deckheaderwidget.h"
#include "project/project.h"
#include "core/workcontext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDataStream>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

using namespace kovra;

bool TableSortItem::operator<(const QTableWidgetItem &other) const
{
    const QVariant mine = data(NetworkSettingsForm::kSortRole);
    const QVariant theirs = other.data(NetworkSettingsForm::kSortRole);
    // The variant ordering is deprecated, not gone: it is what is asked.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return mine < theirs;
    QT_WARNING_POP
}

// Raw pointers to widgets owned by the form through their Qt parents. The names given with named()
// are part of the wiring: connectSlotsByName() finds slots such as on_pushButton_clicked() by
// them, so renaming a widget cuts its slot off.
struct NetworkSettingsForm::Ui
{
    QCheckBox *checkBoxEnable;
    QLineEdit *lineEditName;
    QComboBox *comboBox_IPaddr;
    QPushButton *pushButton;
    QLabel *labelMode;
    QRadioButton *radioButtonSlave;
    QRadioButton *radioButtonMaster;
    QPushButton *pushButtonWakeUpLan;
    QCheckBox *checkBoxAutoSendWOL;
    QLineEdit *lineEditUpdateFile;
    QPushButton *pushButtonBrowseUpdate;
    QTableWidget *tableWidget;

    void build(QWidget *form)
    {
        form->resize(1433, 561);
        form->setWindowTitle(QStringLiteral("Network control"));
        auto *outer = new QVBoxLayout(form);
        outer->setSpacing(8);
        outer->setContentsMargins(8, 8, 8, 8);

        auto *row1 = new QHBoxLayout;
        QMargins m = row1->contentsMargins();
        m.setTop(0);
        row1->setContentsMargins(m);
        checkBoxEnable = named(new QCheckBox(QStringLiteral("Run in the Network under the name:"), form), "checkBoxEnable");
        lineEditName = named(new QLineEdit(QStringLiteral("KovraNode1"), form), "lineEditName");
        lineEditName->setFixedHeight(46);
        lineEditName->setMaxLength(64);
        comboBox_IPaddr = named(new QComboBox(form), "comboBox_IPaddr");
        comboBox_IPaddr->setFixedHeight(46);
        pushButton = named(new QPushButton(QStringLiteral("Instance's ID"), form), "pushButton");
        pushButton->setMinimumHeight(46);
        labelMode = named(new QLabel(form), "labelMode");
        // The label shows names that come from other nodes; as plain text, angle brackets in a
        // name are displayed and not read as markup.
        labelMode->setTextFormat(Qt::PlainText);
        labelMode->setWordWrap(false);
        row1->addWidget(checkBoxEnable);
        row1->addWidget(lineEditName);
        row1->addWidget(comboBox_IPaddr);
        row1->addWidget(pushButton);
        row1->addSpacerItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
        row1->addWidget(labelMode);
        outer->addLayout(row1);

        auto *row2 = new QHBoxLayout;
        row2->setSpacing(8);
        auto *modeBox = named(new QGroupBox(QStringLiteral("Mode:"), form), "groupBox_2");
        auto *modeLayout = new QHBoxLayout(modeBox);
        modeLayout->setSpacing(16);
        radioButtonSlave = named(new QRadioButton(QStringLiteral("Slave"), modeBox), "radioButtonSlave");
        // Set before the slots are bound, so this default does not reach the project. Both radio
        // buttons share modeBox as parent, which makes them exclusive.
        radioButtonSlave->setChecked(true);
        radioButtonMaster = named(new QRadioButton(QStringLiteral("Master"), modeBox), "radioButtonMaster");
        modeLayout->addWidget(radioButtonSlave);
        modeLayout->addWidget(radioButtonMaster);
        modeLayout->addStretch();
        auto *wolBox = named(new QGroupBox(QStringLiteral("Wakeup on LAN"), form), "groupBox_3");
        auto *wolLayout = new QHBoxLayout(wolBox);
        pushButtonWakeUpLan = named(new QPushButton(QStringLiteral("Send WOL"), wolBox), "pushButtonWakeUpLan");
        pushButtonWakeUpLan->setMinimumSize(120, 32);
        pushButtonWakeUpLan->setStatusTip(QStringLiteral("Send WakeOnLAN magick packet to all offlines slaves."));
        checkBoxAutoSendWOL = named(new QCheckBox(QStringLiteral("Auto-send WOL on the project startup."), wolBox),
                                    "checkBoxAutoSendWOL");
        wolLayout->addWidget(pushButtonWakeUpLan);
        wolLayout->addWidget(checkBoxAutoSendWOL);
        wolLayout->addStretch();
        auto *updateBox = named(new QGroupBox(QStringLiteral("Update"), form), "groupBox_4");
        auto *updateLayout = new QHBoxLayout(updateBox);
        updateLayout->addWidget(named(new QLabel(QStringLiteral("Install file:"), updateBox), "label"));
        lineEditUpdateFile = named(new QLineEdit(updateBox), "lineEditUpdateFile");
        lineEditUpdateFile->setReadOnly(true);
        lineEditUpdateFile->setMinimumSize(250, 32);
        pushButtonBrowseUpdate = named(new QPushButton(QStringLiteral("Browse..."), updateBox), "pushButtonBrowseUpdate");
        pushButtonBrowseUpdate->setMinimumHeight(32);
        updateLayout->addWidget(lineEditUpdateFile);
        updateLayout->addWidget(pushButtonBrowseUpdate);
        updateLayout->addStretch();
        row2->addWidget(modeBox, 1);
        row2->addWidget(wolBox, 2);
        row2->addWidget(updateBox, 2);
        outer->addLayout(row2);

        auto *netBox = named(new QGroupBox(QStringLiteral("Network:"), form), "groupBox");
        auto *netLayout = new QVBoxLayout(netBox);
        netLayout->setSpacing(0);
        netLayout->setContentsMargins(0, 0, 0, 0);
        tableWidget = named(new QTableWidget(netBox), "tableWidget");
        tableWidget->setFrameShape(QFrame::NoFrame);
        tableWidget->setAutoScroll(false);
        tableWidget->setEditTriggers(QAbstractItemView::NoEditTriggers);
        tableWidget->setAlternatingRowColors(true);
        // The alternate colour is set on the table and on its viewport, and in each of the three
        // colour groups, the disabled one too, as refreshTable() disables the table when the
        // network is off.
        for (QWidget *w : {static_cast<QWidget *>(tableWidget), tableWidget->viewport()}) {
            QPalette p = w->palette();
            for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                p.setColor(group, QPalette::AlternateBase, Qt::black);
            w->setPalette(p);
        }
        tableWidget->setSelectionMode(QAbstractItemView::NoSelection);
        tableWidget->setSelectionBehavior(QAbstractItemView::SelectRows);
        tableWidget->viewport()->setBackgroundRole(QPalette::Window);
        tableWidget->setAutoFillBackground(false);
        tableWidget->horizontalHeader()->setVisible(false);
        tableWidget->verticalHeader()->setVisible(false);
        netLayout->addWidget(tableWidget);
        outer->addWidget(netBox);
    }
};

// What one table line needs, copied out of the controller so the rows can be sorted and drawn from
// one snapshot. The defaults describe a node that has announced nothing: refreshTable() relies on
// them for offline slaves, where it fills in only id, master, name and address.
struct NetworkSettingsForm::Row
{
    bool live = false;
    QUuid id;
    QUuid master;
    QString version;
    quint16 oscPort = 0;
    quint32 flags = 0;
    QString name;
    // IPv4 address as a number, the key that pairs an editor with the watchdog seen at the same
    // address.
    quint32 address = 0;
};

namespace {

NetworkSettingsForm::Row rowOf(const NetworkEntityInfo &e)
{
    NetworkSettingsForm::Row r;
    r.live = e.announced();
    r.id = e.entity();
    r.master = e.masterId();
    r.version = QString::fromLocal8Bit(net::getText(e.announce.constData() + net::ann::Version, net::kVersionField));
    r.oscPort = e.oscPort();
    r.flags = e.flags();
    r.name = e.nodeName();
    r.address = e.sourceAddress;
    return r;
}

ButtonWidget *actionButton(const QString &text, QWidget *parent, QLayout *layout)
{
    auto *b = new ButtonWidget(text, parent);
    b->setFixedHeight(30);
    b->setMinimumWidth(70);
    b->setSmallFont(true);
    layout->addWidget(b);
    return b;
}

} // namespace

NetworkSettingsForm::NetworkSettingsForm(WorkContext *context, QWidget *parent)
    : QWidget(parent), m_context(context), m_ui(std::make_unique<Ui>())
{
    // Order matters: build() creates and names the children, then connectSlotsByName() can bind
    // them, and only then may fillInterfaces() and refreshTable() use them.
    m_ui->build(this);
    QMetaObject::connectSlotsByName(this);
    KovraNetworkController *net = KovraNetworkController::instance();
    // Queued, so the table is rebuilt from the event loop and not in the middle of the controller
    // code that emitted the signal.
    connect(net, &KovraNetworkController::networkChanged, this, &NetworkSettingsForm::networkChanged,
            Qt::QueuedConnection);
    connect(net, &KovraNetworkController::availableNetworksChanged, this, &NetworkSettingsForm::fillInterfaces,
            Qt::QueuedConnection);
    fillInterfaces();
    // Connected after the first fill, so opening the form does not choose an interface. Later
    // fills are kept out by m_fillingInterfaces.
    connect(m_ui->comboBox_IPaddr, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &NetworkSettingsForm::interfaceChosen);
    connect(m_ui->tableWidget, &QTableWidget::currentItemChanged, this, &NetworkSettingsForm::currentItemChanged);
    if (Project *project = m_context->project()) {
        connect(project, &Project::networkNameChanged, this,
                [this, project] { m_ui->lineEditName->setText(project->networkName()); });
        // actionCell() disables Detach, Re-Attach, Stop and Update during show mode, so a switch
        // needs new cells.
        connect(project, &Project::liveModeChanged, this, &NetworkSettingsForm::refreshTable);
    }
    refreshTable();
}

NetworkSettingsForm::~NetworkSettingsForm() = default;

void NetworkSettingsForm::fillInterfaces()
{
    KovraNetworkController *net = KovraNetworkController::instance();
    // clear(), the first addItem() and setCurrentIndex() can each change the current index; the
    // flag keeps interfaceChosen() from taking these for the user's choice and switching the
    // interface.
    m_fillingInterfaces = true;
    m_interfaces = net->interfaces();
    m_ui->comboBox_IPaddr->clear();
    const QHostAddress host = net->hostAddress();
    int current = -1;
    for (int i = 0; i < m_interfaces.size(); ++i) {
        const platform::NetInterfaceEntry &e = m_interfaces[i];
        // Added in the order of m_interfaces, since interfaceChosen() passes the box's index on as
        // the interface index.
        m_ui->comboBox_IPaddr->addItem(e.address.toString() + QStringLiteral(" [") + e.macText + QStringLiteral("]"));
        if (e.address == host)
            current = i;
    }
    if (current >= 0)
        m_ui->comboBox_IPaddr->setCurrentIndex(current);
    m_fillingInterfaces = false;
}

void NetworkSettingsForm::interfaceChosen(int index)
{
    if (m_fillingInterfaces || index < 0 || index >= m_interfaces.size())
        return;
    KovraNetworkController::instance()->selectInterface(index);
}

void NetworkSettingsForm::on_checkBoxEnable_toggled(bool on)
{
    kMsg() << "Enable Network toggled:" << on;
    if (Project *project = m_context->project())
        project->setNetworkEnabled(on);
}

// editingFinished comes on Enter or when the field loses focus, so the project gets whole names
// and not each keystroke. setText() does not raise it, so refreshTable() can write the field
// without calling back here.
void NetworkSettingsForm::on_lineEditName_editingFinished()
{
    if (Project *project = m_context->project())
        project->setNetworkName(m_ui->lineEditName->text());
}

void NetworkSettingsForm::on_radioButtonMaster_toggled(bool)
{
    // One slot serves both radio buttons: choosing Slave unchecks Master, which toggles too.
    if (Project *project = m_context->project())
        project->setNetworkMaster(m_ui->radioButtonMaster->isChecked());
}

void NetworkSettingsForm::currentItemChanged(QTableWidgetItem *, QTableWidgetItem *) {}

void NetworkSettingsForm::on_pushButtonWakeUpLan_clicked()
{
    KovraNetworkController *net = KovraNetworkController::instance();
    if (!net->isEnabled() || !net->isMaster())
        return;
    const QHash<QUuid, NetworkSlaveInfo> slaves = net->slaves();
    for (const NetworkSlaveInfo &s : slaves) {
        if (!s.connected)
            net->sendWakeOnLan(s.macText, QHostAddress(QHostAddress::Broadcast));
    }
}

// Bound to clicked and not toggled: refreshTable() sets this box without a signal blocker, and
// setChecked() emits toggled but not clicked, so a refresh does not write the value back.
void NetworkSettingsForm::on_checkBoxAutoSendWOL_clicked()
{
    const bool on = m_ui->checkBoxAutoSendWOL->isChecked();
    if (Project *project = m_context->project())
        project->properties().current()->values.insert(QStringLiteral("AUTO_SEND_WOL"), on);
    KovraNetworkController::instance()->setAutoWakeOnLan(on);
}

void NetworkSettingsForm::on_pushButtonBrowseUpdate_clicked()
{
    setInstallFile(QFileDialog::getOpenFileName(this, QStringLiteral("Choice the KOVRA 2 update file."), QString(),
                                                QStringLiteral("MSI (*.msi)")));
}

void NetworkSettingsForm::on_pushButton_clicked()
{
    MachineIDDialog::editStoredIds();
}

// Reads the whole file into memory, so an Update click sends the bytes as they were when chosen,
// even if the file has changed since. A failure to open or an oversized file clears m_installName,
// and sendInstallFile() takes that alone as no file chosen.
void NetworkSettingsForm::setInstallFile(const QString &path)
{
    // A cancelled file dialog gives an empty path; it ends here and the earlier choice stays.
    if (!QFileInfo::exists(path))
        return;
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        m_ui->lineEditUpdateFile->setText(QStringLiteral("can't open file..."));
        m_installName.clear();
        return;
    }
    // The receivers refuse a message larger than their bound: refused here
    // rather than sent for nothing.
    const quint64 limit = KovraNetworkController::instance()->maxMessageSize();
    // Size of what sendInstallFile() streams: QDataStream writes a 4-byte length before the name
    // and another before the bytes, and 2 bytes per UTF-16 unit of the name. For setup.msi, 9
    // characters, that is 8 + 18 = 26 bytes on top of the file.
    const quint64 payloadSize = quint64(file.size()) + 8 + quint64(name.size()) * 2;
    if (payloadSize > limit) {
        m_ui->lineEditUpdateFile->setText(QStringLiteral("file too large (%1 MB at most)...").arg(limit >> 20));
        m_installName.clear();
        kWarn() << "Install file" << name << "is too large to send:" << file.size() << "bytes";
        return;
    }
    m_installName = name;
    m_installBytes = file.readAll();
    kMsg() << "Set install file '" << m_installName << "', size:" << m_installBytes.size();
    m_ui->lineEditUpdateFile->setText(m_installName);
}

// Asks for a file when none is held, then checks again, since the dialog may have been cancelled
// or the chosen file refused.
void NetworkSettingsForm::sendInstallFile(const QUuid &watchdog)
{
    if (m_installName.isEmpty() || m_installBytes.isEmpty())
        on_pushButtonBrowseUpdate_clicked();
    // An empty package would only make the watchdog stop the editor.
    if (m_installName.isEmpty() || m_installBytes.isEmpty()) {
        kMsg() << "No install file is chosen; no update is sent.";
        return;
    }
    QByteArray payload;
    QDataStream out(&payload, QIODevice::WriteOnly);
    out << m_installName << m_installBytes;
    KovraNetworkController *net = KovraNetworkController::instance();
    net->sendCommand(watchdog, net->command(CmdInstallUpdate), payload, false);
}

// Builds the Action cell of one row and returns it without a parent; setCellWidget() in
// refreshTable() makes the table its owner. The watchdog argument is the id of the watchdog at the
// row's address, null if there is none. Start slave, Restart, Stop, PC Rst, PC Off and Update go
// to that watchdog and not to the editor, so without one they are disabled; Attach, Detach,
// Re-Attach and Refresh work with the row's own id.
QWidget *NetworkSettingsForm::actionCell(const Row &row, const QUuid &watchdog)
{
    KovraNetworkController *net = KovraNetworkController::instance();
    Project *project = m_context->project();
    const bool live = project && project->showMode();
    const bool isWatchdog = row.flags & net::kFlagWatchdog;
    const bool isMaster = row.flags & net::kFlagMaster;
    const bool watchdogPresent = !watchdog.isNull();
    const QUuid self = net->entityId();
    const QUuid id = row.id;

    auto *cell = new QWidget;
    cell->setMinimumWidth(510);
    cell->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *layout = new QHBoxLayout(cell);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    // Returns a click handler for one command code. It captures by value, as it runs long after
    // this method and its row are gone.
    auto toWatchdog = [net, watchdog](quint16 code) {
        return [net, watchdog, code] { net->sendCommand(watchdog, net->command(code), QByteArray(), false); };
    };
    auto tip = [watchdogPresent](ButtonWidget *b, const char *text) {
        if (!watchdogPresent)
            b->setStatusTip(QString::fromLatin1(text));
    };

    // Three cases by the slave's master: none gives Attach, this instance gives Detach, another
    // master gives Re-Attach, which makes the same attachSlave() call as Attach. The last two are
    // barred in show mode. Master nodes and watchdogs get none of them.
    if (!isMaster && !isWatchdog) {
        if (row.master.isNull()) {
            connect(actionButton(QStringLiteral("Attach"), cell, layout), &ButtonWidget::clicked, this,
                    [net, id] { net->attachSlave(id); });
        } else if (row.master == self) {
            ButtonWidget *b = actionButton(QStringLiteral("Detach"), cell, layout);
            b->setEnabled(!live);
            connect(b, &ButtonWidget::clicked, this, [net, id] { net->detachSlave(id); });
        } else {
            ButtonWidget *b = actionButton(QStringLiteral("Re-Attach"), cell, layout);
            b->setEnabled(!live);
            connect(b, &ButtonWidget::clicked, this, [net, id] { net->attachSlave(id); });
        }
    }
    if (isWatchdog) {
        ButtonWidget *b = actionButton(QStringLiteral("Start slave"), cell, layout);
        // Takes the place of Refresh, Restart and Stop: 3 buttons of 70 px plus 2 gaps of 2 px
        // make 214.
        b->setMinimumWidth(214);
        b->setEnabled(watchdogPresent);
        connect(b, &ButtonWidget::clicked, this, toWatchdog(CmdStartEditor));
    } else {
        ButtonWidget *refresh = actionButton(QStringLiteral("Refresh"), cell, layout);
        // Project data goes only to a slave of this instance that has announced itself; an offline
        // slave's row has live false.
        refresh->setEnabled(row.master == self && row.live);
        connect(refresh, &ButtonWidget::clicked, this, [this, id] {
            if (ProjectSync *sync = m_context->projectSync())
                sync->sendProjectData(id);
        });
        ButtonWidget *restart = actionButton(QStringLiteral("Restart"), cell, layout);
        restart->setEnabled(watchdogPresent);
        tip(restart, "KOVRA Observer is not running");
        connect(restart, &ButtonWidget::clicked, this, toWatchdog(CmdRestartEditor));
        ButtonWidget *stop = actionButton(QStringLiteral("Stop"), cell, layout);
        stop->setEnabled(watchdogPresent && !live);
        tip(stop, "KOVRA Observer is not running");
        connect(stop, &ButtonWidget::clicked, this, toWatchdog(CmdFinishEditor));
    }
    layout->addSpacing(4);
    ButtonWidget *reboot = actionButton(QStringLiteral("PC Rst"), cell, layout);
    reboot->setEnabled(watchdogPresent);
    tip(reboot, "KOVRA Observer is not running.");
    connect(reboot, &ButtonWidget::clicked, this, toWatchdog(CmdRebootSystem));
    ButtonWidget *off = actionButton(QStringLiteral("PC Off"), cell, layout);
    off->setEnabled(watchdogPresent);
    tip(off, "KOVRA Observer is not running.");
    connect(off, &ButtonWidget::clicked, this, toWatchdog(CmdShutdownSystem));
    layout->addSpacing(4);
    ButtonWidget *update = actionButton(QStringLiteral("Update"), cell, layout);
    update->setEnabled(watchdogPresent && !live);
    tip(update, "KOVRA Observer is not running.");
    // From the event loop: a refresh while the file dialog is open deletes
    // the button, which must not be inside its own click then.
    connect(update, &ButtonWidget::clicked, this,
            [this, watchdog] { QTimer::singleShot(0, this, [this, watchdog] { sendInstallFile(watchdog); }); });
    return cell;
}

void NetworkSettingsForm::networkChanged()
{
    // A hidden form only notes that it is out of date; showEvent() then makes up for any number of
    // changes with one rebuild.
    if (isVisible())
        refreshTable();
    else
        m_tableStale = true;
}

void NetworkSettingsForm::showEvent(QShowEvent *event)
{
    if (m_tableStale)
        refreshTable();
    QWidget::showEvent(event);
}

// Rebuilds the whole view from project and controller. Painting is off from
// setUpdatesEnabled(false) on, so each way out after it must turn it on again, as the early return
// for a disabled network does.
void NetworkSettingsForm::refreshTable()
{
    Project *project = m_context->project();
    if (!project)
        return;
    // Cleared only once a project is there, so a stale form without one tries again at the next
    // show.
    m_tableStale = false;
    KovraNetworkController *net = KovraNetworkController::instance();
    const bool enabled = project->isNetworkEnabled();
    const bool masterProperty = project->properties().boolValue(QStringLiteral("NETWORK_MASTER"), false);
    {
        // Reading the project back is no operator's change.
        const QSignalBlocker b1(m_ui->checkBoxEnable), b2(m_ui->radioButtonMaster), b3(m_ui->radioButtonSlave);
        m_ui->checkBoxEnable->setChecked(enabled);
        m_ui->lineEditName->setText(project->networkName());
        // setChecked(false) has no effect on the checked button of an exclusive pair, so on a
        // switch to slave mode it is the following call that unchecks Master. b2 then holds back
        // the toggled signal this causes.
        m_ui->radioButtonMaster->setChecked(masterProperty);
        m_ui->radioButtonSlave->setChecked(!masterProperty);
    }
    QTableWidget *table = m_ui->tableWidget;
    const int currentRow = table->currentRow(), currentColumn = table->currentColumn();
    m_ui->checkBoxAutoSendWOL->setChecked(project->properties().boolValue(QStringLiteral("AUTO_SEND_WOL"), true));
    table->setUpdatesEnabled(false);
    table->clearContents();

    // Only a master has the Action column, which shifts IP, OSC port and Version one to the right;
    // ipColumn below follows this.
    const bool master = net->isMaster();
    const QStringList labels = master
        ? QStringList{"Server name", "Status", "Action", "IP", "OSC port", "Version"}
        : QStringList{"Server name", "Status", "IP", "OSC port", "Version"};
    table->setColumnCount(labels.size());
    table->setHorizontalHeaderLabels(labels);
    table->horizontalHeader()->setVisible(true);
    table->setEnabled(enabled);
    m_ui->labelMode->setVisible(enabled);
    if (!enabled) {
        table->setRowCount(0);
        table->setUpdatesEnabled(true);
        table->repaint();
        return;
    }

    const QUuid self = net->entityId();
    const QHash<QUuid, NetworkEntityInfo> entities = net->entities();
    const QHash<QUuid, NetworkSlaveInfo> slaveTable = master ? net->slaves() : QHash<QUuid, NetworkSlaveInfo>();
    // Working copy from which the loop strikes each slave that is present; what is left and not
    // connected becomes an offline row. slaveTable stays whole for the count in the label.
    QHash<QUuid, NetworkSlaveInfo> slaves = slaveTable;
    QHash<quint32, QUuid> watchdogs, editors;
    QVector<Row> rows;
    for (auto it = entities.constBegin(); it != entities.constEnd(); ++it) {
        if (it->flags() & net::kFlagWatchdog) {
            watchdogs.insert(it->sourceAddress, it.key());
            continue;
        }
        Row r = rowOf(*it);
        r.id = it.key();
        rows << r;
        slaves.remove(it.key());
        editors.insert(it->sourceAddress, it.key());
    }
    for (auto it = watchdogs.constBegin(); it != watchdogs.constEnd(); ++it) {
        if (editors.contains(it.key()))
            continue;
        Row r = rowOf(net->entityInfo(it.value()));
        r.id = it.value();
        rows << r;
    }
    for (const NetworkSlaveInfo &s : slaves) {
        if (s.connected)
            continue;
        // The flags stay 0, so the row is shown as Slave and, its master being this instance,
        // offers Detach.
        Row r;
        r.id = s.uuid;
        r.master = self;
        r.name = s.name + QStringLiteral("(offline)");
        r.address = s.address.toIPv4Address();
        rows << r;
    }
    auto key = [&self](const Row &r) {
        return (r.id == self ? quint64(1) << 36 : 0) + (r.flags & net::kFlagMaster ? quint64(1) << 33 : 0)
            + quint64(~r.address);
    };
    std::stable_sort(rows.begin(), rows.end(), [&key](const Row &a, const Row &b) { return key(a) > key(b); });

    // With sorting on, setItem() could move the row being filled, and i would then point at
    // another node.
    table->setSortingEnabled(false);
    table->setRowCount(rows.size());
    const int ipColumn = master ? 3 : 2;
    for (int i = 0; i < rows.size(); ++i) {
        const Row &r = rows[i];
        const bool own = r.id == self;
        const bool isWatchdog = r.flags & net::kFlagWatchdog;
        const QUuid watchdog = watchdogs.value(r.address);

        auto *nameItem = new TableSortItem;
        nameItem->setData(kSortRole, r.name);
        table->setItem(i, 0, nameItem);
        auto *header = new DeckHeaderWidget(r.name, nullptr);
        header->setFixedHeight(30);
        header->setState(DeckHeaderWidget::NoBackground);
        header->setStatusTip(QStringLiteral("The node name. Can be edited. Use mouse click to send a flash into the output."));
        header->setEnabled(!own && !isWatchdog);
        const QUuid id = r.id;
        connect(header, &DeckHeaderWidget::mouseClick, this, [net, id] {
            net->sendCommand(id, net->command(CmdFlashOutput), QByteArray(), false);
        });
        connect(header, &DeckHeaderWidget::textChanged, this, [this, id](const QString &text) {
            Project *p = m_context->project();
            if (!p)
                return;
            // The name is kept in this project under the node's id, then goes out to that node
            // with the project data.
            p->properties().setValue(id, QStringLiteral("NETWORK_NAME"), text);
            if (ProjectSync *sync = m_context->projectSync())
                sync->sendProjectData(id);
        });
        table->setCellWidget(i, 0, header);

        const QString status = own ? QStringLiteral("Current")
            : isWatchdog           ? QStringLiteral("Observer")
            : r.flags & net::kFlagMaster ? QStringLiteral("Master")
                                         : QStringLiteral("Slave");
        table->setItem(i, 1, new QTableWidgetItem(status));
        if (master && !own)
            table->setCellWidget(i, 2, actionCell(r, watchdog));
        auto *ip = new TableSortItem(QHostAddress(r.address).toString());
        ip->setData(kSortRole, r.address);
        table->setItem(i, ipColumn, ip);
        if (r.live) {
            table->setItem(i, ipColumn + 1,
                           new QTableWidgetItem(r.oscPort ? QString::number(r.oscPort) : QStringLiteral("N/A")));
            table->setItem(i, ipColumn + 2, new QTableWidgetItem(r.version));
        }
        table->setRowHeight(i, 36);
    }
    QHeaderView *h = table->horizontalHeader();
    table->resizeColumnsToContents();
    table->setColumnWidth(0, 200);
    if (master)
        table->setColumnWidth(2, 512);
    h->setSectionResizeMode(QHeaderView::Interactive);
    h->setStretchLastSection(true);

    if (master) {
        m_ui->labelMode->setText(QStringLiteral("The number of attached slaves: %1").arg(slaveTable.size()));
    } else if (net->masterId().isNull()) {
        m_ui->labelMode->setText(QStringLiteral("Not attached"));
    } else {
        const QUuid m = net->masterId();
        // The master's id can be known while the node itself is absent from the entity list; then
        // the label says Not found.
        const QString name = entities.contains(m) ? net->entityName(m) : QStringLiteral("Not found");
        m_ui->labelMode->setText(QStringLiteral("Attached to: %1").arg(name));
    }
    table->setCurrentCell(currentRow, currentColumn);
    table->setUpdatesEnabled(true);
}
