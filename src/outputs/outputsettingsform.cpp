/*
 * Builds a dialog that edits an output size and a window flag, and writes them into the project.
 * The size comes from two spin boxes, each with a multiplier, or from a preset link that fills the
 * boxes. The chosen client id decides which size is shown and where saving puts it: a null id
 * means the project's own target size, another id that client's property group. Sizes are written
 * only on Save, while the always-on-top flag takes effect on the click itself.
 */
#include "outputs/outputsettingsform.h"

#include "core/networknode.h"
#include "outputs/displayrecords.h"
#include "outputs/multidisplaydestination.h"
#include "project/project.h"
#include "core/workcontext.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The separator is the multiplication sign, the same character as kTimes, not the letter x. Each
// text becomes a link target that presetSelect() splits at that sign, so an entry written with a
// plain x would not be taken apart.
const char *const kPresets[] = {"320×240",   "640×480",   "800×600",   "1024×768",  "1280×720",  "1280×800",
                                "1280×1024", "1360×768",  "1440×1080", "1600×900",  "1690×1050", "1920×1080",
                                "1920×1200", "1920×1440", "2048×1536", "2560×1440", "3840×2160", "4096×2160"};

const QChar kTimes(0x00D7);

QSpinBox *sizeBox(QWidget *parent, const char *name)
{
    auto *box = new QSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    // setValue() clamps to this range, so a size of 0 or the -1 of an invalid QSize shows as 1.
    box->setRange(1, 16384);
    box->setAlignment(Qt::AlignCenter);
    box->setFixedHeight(32);
    QFont font = box->font();
    font.setBold(true);
    box->setFont(font);
    return box;
}

QSpinBox *multiplierBox(QWidget *parent, const char *name)
{
    auto *box = new QSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setRange(1, 256);
    // A factor of 1 leaves the typed size as it is.
    box->setValue(1);
    box->setMaximumWidth(46);
    return box;
}

QLabel *timesLabel(QWidget *parent, const char *name)
{
    auto *label = new QLabel(QStringLiteral("X"), parent);
    label->setObjectName(QLatin1String(name));
    label->setMaximumWidth(16);
    label->setAlignment(Qt::AlignCenter);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QSize wallSize(WorkContext *context)
{
    if (!context)
        return QSize();
    // The first multi-display destination decides. Without one the size is invalid and linksText()
    // leaves out the preferred entry.
    for (AreaDestination *d : context->destinations())
        if (auto *wall = qobject_cast<MultiDisplayDestination *>(d))
            return wall->outputSize();
    return QSize();
}

QString linksText(const QSize &preferred)
{
    QString text = QStringLiteral("<html><head><meta name=\"qrichtext\" content=\"1\" /></head>"
                                  "<body style=\"font-size:12px;line-heigth:20px;\"><p>");
    // The placeholder appears twice in the link, as target and as visible text, and a single arg()
    // fills both. A wall of 3840 by 1080 gives 3840×1080 in each place.
    if (preferred.isValid() && !preferred.isEmpty())
        text += QStringLiteral("<a href='%1' style='color:#B0B0B0;line-heigth:20px;'>%1</a>&nbsp;(preferred),&nbsp;&nbsp; ")
                    .arg(QStringLiteral("%1%2%3").arg(preferred.width()).arg(kTimes).arg(preferred.height()));
    for (const char *preset : kPresets)
        text += QStringLiteral("<a href='%1' style='color:#B0B0B0'>%1</a>,&nbsp;&nbsp; ").arg(QString::fromUtf8(preset));
    return text + QStringLiteral("</p></body></html>");
}

} // namespace

OutputSettingsForm::OutputSettingsForm(WorkContext *context, kovra::NetworkNode *network,
                                       QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_workContext(context)
{
    setObjectName(QStringLiteral("OutputSettingsForm"));
    setWindowTitle(QStringLiteral("Output settings"));
    resize(434, 323);
    setMinimumSize(363, 227);
    setMaximumSize(579, 420);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    m_clients = new QComboBox(this);
    m_clients->setObjectName(QStringLiteral("comboBoxNetworkNode"));
    layout->addWidget(m_clients);

    auto *captions = new QHBoxLayout;
    // Pairs of object name and caption, in the order shown from left to right.
    const char *const captionNames[][2] = {{"label_4", "Width"}, {"label", "Output resolution"}, {"label_5", "Height"}};
    for (const auto &c : captionNames) {
        auto *label = new QLabel(QString::fromLatin1(c[1]), this);
        label->setObjectName(QLatin1String(c[0]));
        label->setAlignment(Qt::AlignCenter);
        label->setMaximumHeight(40);
        captions->addWidget(label);
    }
    layout->addLayout(captions);

    auto *sizes = new QHBoxLayout;
    m_width = sizeBox(this, "spinBoxWidth");
    m_widthMultiplier = multiplierBox(this, "spinBoxWM");
    m_height = sizeBox(this, "spinBoxHeight");
    m_heightMultiplier = multiplierBox(this, "spinBoxHM");
    sizes->addWidget(m_width);
    sizes->addWidget(timesLabel(this, "label_2"));
    sizes->addWidget(m_widthMultiplier);
    sizes->addWidget(m_height);
    sizes->addWidget(timesLabel(this, "label_3"));
    sizes->addWidget(m_heightMultiplier);
    layout->addLayout(sizes);

    m_resolutions = new QLabel(this);
    m_resolutions->setObjectName(QStringLiteral("labelResolutions"));
    m_resolutions->setWordWrap(true);
    m_resolutions->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    QFont kerned = m_resolutions->font();
    kerned.setKerning(true);
    m_resolutions->setFont(kerned);
    m_resolutions->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    layout->addWidget(m_resolutions, 1);

    m_alwaysTop = new QCheckBox(QStringLiteral("Display window always on top"), this);
    m_alwaysTop->setObjectName(QStringLiteral("checkBoxAlwayTop"));
    layout->addWidget(m_alwaysTop);

    auto *buttons = new QHBoxLayout;
    m_save = new QPushButton(QStringLiteral("Save"), this);
    m_save->setObjectName(QStringLiteral("pushButtonSave"));
    m_save->setFixedHeight(46);
    m_save->setDefault(true);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("pushButtonCancel"));
    cancel->setFixedHeight(46);
    buttons->addWidget(m_save);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);

    m_resolutions->setText(linksText(wallSize(context)));

    if (network && network->isEnabled()) {
        m_clients->show();
        if (network->isMaster()) {
            m_clients->addItem(QStringLiteral("Local"), network->masterId());
            for (const auto &slave : network->slaveNames()) {
                // The entity's name comes first, then the name from the slave list, then a fixed
                // text, so an entry is never blank. The id travels as item data and is what later
                // identifies the client.
                QString name = network->entityName(slave.first);
                if (name.isEmpty())
                    name = slave.second;
                m_clients->addItem(name.isEmpty() ? QStringLiteral("Not found") : name, slave.first);
            }
            m_clients->setEnabled(true);
            // Connected after the list is filled, since the first added item becomes current and
            // would already call the slot. The client id therefore stays null until another entry
            // is selected, and saving before that writes the project's own size.
            connect(m_clients, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                    &OutputSettingsForm::changedNetworkClient);
        } else {
            m_clients->setEnabled(false);
        }
    } else {
        m_clients->hide();
    }

    Project *project = context ? context->project() : nullptr;
    if (project) {
        m_width->setValue(project->targetSize().width());
        m_height->setValue(project->targetSize().height());
        m_alwaysTop->setChecked(project->alwaysTop());
    }

    connect(m_resolutions, &QLabel::linkActivated, this, &OutputSettingsForm::presetSelect);
    // Cancel discards only the sizes; a change of the always-on-top flag has already been applied
    // by then.
    connect(cancel, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
    connect(m_save, &QPushButton::clicked, this, &OutputSettingsForm::save);
    // Uses clicked, which setChecked() does not emit, so only the user's own action reaches the
    // project.
    connect(m_alwaysTop, &QCheckBox::clicked, this, &OutputSettingsForm::toggleAlwaysOnTop);

    // With an agent key set, the dialog only displays. The multipliers stay usable, but with Save
    // disabled they have no effect.
    if (context && !context->agentKey().isEmpty()) {
        m_alwaysTop->setEnabled(false);
        m_resolutions->setEnabled(false);
        m_save->setEnabled(false);
        m_width->setReadOnly(true);
        m_height->setReadOnly(true);
    }
}

void OutputSettingsForm::selectClient(const QUuid &id)
{
    // Selecting a different entry runs changedNetworkClient() through the signal, which loads that
    // client's size. An unknown id changes nothing, and selecting the entry that is already
    // current emits no signal.
    for (int i = 0; i < m_clients->count(); ++i)
        if (m_clients->itemData(i).toUuid() == id)
            m_clients->setCurrentIndex(i);
}

void OutputSettingsForm::presetSelect(const QString &link)
{
    // The link 1920×1080 gives the parts 1920 and 1080. The multipliers are left alone, so with a
    // width factor of 2 Save would still write a width of 3840. A link without the sign changes
    // only the width.
    const QStringList parts = link.split(kTimes);
    m_width->setValue(parts.value(0).toInt());
    if (parts.size() > 1)
        m_height->setValue(parts.at(1).toInt());
}

void OutputSettingsForm::changedNetworkClient(int index)
{
    // An index of -1 has no item data and yields a null id, which leads back to the project's own
    // size.
    m_clientId = m_clients->itemData(index).toUuid();
    Project *project = m_workContext ? m_workContext->project() : nullptr;
    if (!project)
        return;
    QSize size = project->targetSize();
    if (!m_clientId.isNull()) {
        const PropertyGroup &group = project->properties().group(m_clientId);
        const QString key = QString::fromLatin1(kovra::kSlaveResolutionKey);
        // A client without a stored size gets an invalid QSize of -1 by -1, which the boxes clamp,
        // so both show 1.
        size = group.datas.contains(key) ? kovra::decodeSlaveResolution(group.datas.value(key)) : QSize();
    }
    m_width->setValue(size.width());
    m_height->setValue(size.height());
}

void OutputSettingsForm::save()
{
    // Boxes of 1920 and 1080 with factors 2 and 1 give 3840 by 1080. The product may exceed the
    // 16384 limit of a box; the largest, 16384 times 256, is 4194304 and fits an int.
    const QSize size(m_width->value() * m_widthMultiplier->value(), m_height->value() * m_heightMultiplier->value());
    Project *project = m_workContext ? m_workContext->project() : nullptr;
    if (project) {
        if (m_clientId.isNull()) {
            project->setTargetSize(size);
        } else {
            project->properties().group(m_clientId).datas.insert(QString::fromLatin1(kovra::kSlaveResolutionKey),
                                                                 kovra::encodeSlaveResolution(size));
            // Called after the insert, so the client's update can include the new size.
            m_workContext->updateProjectForClient(m_clientId);
        }
    }
    // The dialog closes as accepted even without a project, in which case nothing was written.
    done(QDialog::Accepted);
}

void OutputSettingsForm::toggleAlwaysOnTop()
{
    Project *project = m_workContext ? m_workContext->project() : nullptr;
    // Skips a click that leaves the flag as the project already has it, so listeners are not told
    // of a change that did not happen.
    if (!project || m_alwaysTop->isChecked() == project->alwaysTop())
        return;
    project->setAlwaysTop(m_alwaysTop->isChecked());
    // Emitted once the value is stored, so a directly connected listener reads the new flag.
    emit project->alwaysTopChanged();
}
