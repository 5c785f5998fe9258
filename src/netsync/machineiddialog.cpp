/*
 * Shows two UUID fields in a modal dialog and writes them to the settings store when the user
 * saves. editStoredIds() drives it all: storedId() turns each stored value into text, exec() lets
 * the user type or generate another, and storeId() checks each text before writing it. The
 * Generate buttons change only the field, so Cancel leaves the store as it was.
 */
#include "netsync/machineiddialog.h"

#include "app/settingsstore.h"
#include "core/msglog.h"
#include "netsync/namedwidget.h"

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUuid>
#include <QVBoxLayout>

using namespace kovra;

// Plain pointers to the form's widgets; the dialog owns them through the Qt parent chain, so
// nothing here deletes them. build() must run before any accessor, as the pointers are null until
// then.
struct MachineIDDialog::Ui
{
    QLineEdit *lineEditKovra;
    QLineEdit *lineEdit_Obs;
    QPushButton *pushButton_kovra;
    QPushButton *pushButton_obs;
    QDialogButtonBox *buttonBox;

    void build(QDialog *dialog)
    {
        dialog->resize(400, 410);
        dialog->setWindowTitle(QStringLiteral("Instance's ID"));
        auto *outer = new QVBoxLayout(dialog);
        auto *group = named(new QGroupBox(QStringLiteral("The globally unique ID of the instance:"), dialog), "groupBox");
        group->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        auto *box = new QVBoxLayout(group);
        box->setSpacing(2);
        box->setContentsMargins(0, 8, 0, 0);
        auto generateRow = [&](const char *name, int spacing) {
            auto *row = new QHBoxLayout;
            row->setSizeConstraint(QLayout::SetMinimumSize);
            row->setSpacing(spacing);
            row->setContentsMargins(0, 0, 0, 8);
            row->addStretch();
            auto *button = named(new QPushButton(QStringLiteral("Generate new"), group), name);
            button->setMinimumSize(150, 32);
            // Push buttons in a dialog are auto-default; left so, Enter in a text field could
            // press Generate new and replace the ID instead of reaching Save.
            button->setAutoDefault(false);
            row->addWidget(button);
            box->addLayout(row);
            return button;
        };
        box->addWidget(named(new QLabel(QStringLiteral("Kovra ID:"), group), "label"));
        lineEditKovra = named(new QLineEdit(group), "lineEditKovra");
        box->addWidget(lineEditKovra);
        pushButton_kovra = generateRow("pushButton_kovra", 8);
        box->addSpacerItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        box->addWidget(named(new QLabel(QStringLiteral("Observer ID:"), group), "label_2"));
        lineEdit_Obs = named(new QLineEdit(group), "lineEdit_Obs");
        box->addWidget(lineEdit_Obs);
        pushButton_obs = generateRow("pushButton_obs", 0);
        box->addSpacerItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
        auto *note = named(new QLabel(QStringLiteral("Once it is changed, you should restart Kovra and Observer."), group),
                           "label_3");
        QFont bold = note->font();
        bold.setPointSize(11);
        bold.setBold(true);
        note->setFont(bold);
        box->addWidget(note);
        outer->addWidget(group);
        buttonBox = named(new QDialogButtonBox(QDialogButtonBox::Save | QDialogButtonBox::Cancel, dialog), "buttonBox");
        buttonBox->setMinimumHeight(46);
        QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
        QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
        outer->addWidget(buttonBox);
    }
};

MachineIDDialog::MachineIDDialog(QWidget *parent) : QDialog(parent), m_ui(std::make_unique<Ui>())
{
    m_ui->build(this);
    // Needs the object names given in build(): it ties on_pushButton_kovra_clicked() to the child
    // named pushButton_kovra, and likewise for obs. Run before build(), it would find no children
    // to bind.
    QMetaObject::connectSlotsByName(this);
}

// Defined here because deleting m_ui needs the complete Ui type, which the header only declares.
MachineIDDialog::~MachineIDDialog() = default;

QString MachineIDDialog::kovraId() const { return m_ui->lineEditKovra->text(); }
QString MachineIDDialog::observerId() const { return m_ui->lineEdit_Obs->text(); }
void MachineIDDialog::setKovraId(const QString &text) { m_ui->lineEditKovra->setText(text); }
void MachineIDDialog::setObserverId(const QString &text) { m_ui->lineEdit_Obs->setText(text); }

void MachineIDDialog::on_pushButton_kovra_clicked() { setKovraId(QUuid::createUuid().toString()); }
void MachineIDDialog::on_pushButton_obs_clicked() { setObserverId(QUuid::createUuid().toString()); }

namespace {

QString storedId(SettingsStore *store, const QString &key)
{
    if (!store->contains(key))
        return QString();
    const QVariant v = store->value(key);
    // The value may be held as a QUuid or as text. Text that does not parse becomes the null UUID,
    // so the field shows zeros in braces rather than the bad text; storeId() refuses that null if
    // it is saved unchanged.
    const QUuid id = v.userType() == QMetaType::QUuid ? v.toUuid() : QUuid::fromString(v.toString());
    return id.toString();
}

// A text that is no UUID would store the null UUID, and the node would go
// silent: such a field keeps the stored value.
void storeId(SettingsStore *store, const QString &key, const QString &text, const char *line)
{
    // Spaces around the text and missing braces are accepted; what is stored is the form QUuid
    // writes, with braces. An empty field parses to the null UUID and so counts as invalid.
    const QUuid id = QUuid::fromString(text.trimmed());
    if (id.isNull()) {
        kWarn().noquote() << "Not a valid UUID, the stored" << key << "is kept:" << text;
        return;
    }
    store->setValue(key, id.toString());
    kMsg().noquote() << line << text;
}

} // namespace

void MachineIDDialog::editStoredIds()
{
    SettingsStore *store = SettingsStore::instance();
    const QString kovraKey = QStringLiteral("KovraNetworkEntityUuid");
    const QString observerKey = QStringLiteral("ObserverNetworkEntityUuid");
    MachineIDDialog dialog;
    dialog.setKovraId(storedId(store, kovraKey));
    dialog.setObserverId(storedId(store, observerKey));
    if (dialog.exec() != QDialog::Accepted)
        return;
    // The two fields are judged apart: a bad first one does not stop the second from being stored.
    storeId(store, kovraKey, dialog.kovraId(), "Instance ID of KOVRA 2 is changed to:");
    storeId(store, observerKey, dialog.observerId(), "Instance ID of Observer is changed to:");
}
