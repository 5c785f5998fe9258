#pragma once
#include <QDialog>
#include <memory>

class QLineEdit;

// "Instance's ID": the editor's and the watchdog's network identities on
// this computer, typed or generated anew.
class MachineIDDialog : public QDialog
{
    Q_OBJECT
public:
    explicit MachineIDDialog(QWidget *parent = nullptr);
    ~MachineIDDialog() override;

    QString kovraId() const;
    QString observerId() const;
    void setKovraId(const QString &text);
    void setObserverId(const QString &text);

    // Fills the dialog from the editor's default store, runs it and, on
    // Save, stores the fields that hold UUIDs.
    static void editStoredIds();

public slots:
    void on_pushButton_kovra_clicked();
    void on_pushButton_obs_clicked();

private:
    struct Ui;
    std::unique_ptr<Ui> m_ui;
};
