#pragma once
#include <QByteArray>
#include <QTableWidgetItem>
#include <QUuid>
#include <QVector>
#include <QWidget>
#include <memory>

#include "platform/netiface_list.h"

class WorkContext;

// Orders by the value under role 289, so that names and addresses sort by
// their own meaning.
class TableSortItem : public QTableWidgetItem
{
public:
    using QTableWidgetItem::QTableWidgetItem;
    bool operator<(const QTableWidgetItem &other) const override;
};

// "Network control": switches the project's network, names this node, picks
// the interface and the role, and drives the nodes that announce themselves.
class NetworkSettingsForm : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSortRole = Qt::UserRole + 33;

    NetworkSettingsForm(WorkContext *context, QWidget *parent = nullptr);
    ~NetworkSettingsForm() override;

    // Takes the installer to send; a file that cannot be read or is too
    // large for one message is refused with the reason shown.
    void setInstallFile(const QString &path);
    // The held installer to the watchdog `watchdog`, after asking for one
    // when none is held; nothing is sent while none is chosen.
    void sendInstallFile(const QUuid &watchdog);
    QString installName() const { return m_installName; }
    QByteArray installBytes() const { return m_installBytes; }

public slots:
    void refreshTable();
    void on_checkBoxEnable_toggled(bool on);
    void on_lineEditName_editingFinished();
    void on_radioButtonMaster_toggled(bool on);
    void currentItemChanged(QTableWidgetItem *current, QTableWidgetItem *previous);
    void on_pushButtonWakeUpLan_clicked();
    void on_checkBoxAutoSendWOL_clicked();
    void on_pushButtonBrowseUpdate_clicked();
    void on_pushButton_clicked();

public:
    // One row of the table, from an announce or made up for an offline slave.
    struct Row;

private:
    struct Ui;
    void fillInterfaces();
    void interfaceChosen(int index);
    QWidget *actionCell(const Row &row, const QUuid &watchdog);
    // A change of the network while the window is hidden is shown when it
    // opens: a flood of node changes rebuilds no hidden table.
    void networkChanged();
    void showEvent(QShowEvent *event) override;

    WorkContext *m_context;
    QByteArray m_installBytes;
    QString m_installName;
    std::unique_ptr<Ui> m_ui;
    QVector<kovra::platform::NetInterfaceEntry> m_interfaces;
    bool m_fillingInterfaces = false;
    bool m_tableStale = false;
};
