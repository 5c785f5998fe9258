/*
 * Asks for a network link and its cache time, and turns the answer into a CapDeviceInfo. The
 * constructor takes the link history out of the context's startup options, and the destructor
 * writes it back with the latest link in front. The caller therefore has to read deviceInfo()
 * while the dialog still exists. The static functions build the same kind of description, and the
 * options for opening a link, without a dialog.
 */
#include "sources/openlinkform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "core/workcontext.h"

namespace {
// Numbered from 0, the latest link first, so LATEST_MRL_0 is the one shown on opening.
QString historyKey(int n) { return QStringLiteral("LATEST_MRL_%1").arg(n); }
const QString kCachingKey = QStringLiteral("NETWORK-CACHING");
} // namespace

OpenLinkForm::OpenLinkForm(WorkContext *context, QWidget *parent)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
    , m_context(context)
{
    setObjectName(QStringLiteral("OpenLinkForm"));
    setWindowTitle(tr("Media source"));
    resize(435, 217);
    auto *vertical = new QVBoxLayout(this);
    vertical->setObjectName(QStringLiteral("verticalLayout"));
    auto *form = new QFormLayout();
    form->setObjectName(QStringLiteral("formLayout"));
    form->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto *label = new QLabel(tr("Link (MRL):"), this);
    label->setObjectName(QStringLiteral("label"));
    label->setFixedHeight(32);
    m_link = new QComboBox(this);
    m_link->setObjectName(QStringLiteral("comboBoxLink"));
    m_link->setEditable(true);
    m_link->setFixedHeight(32);
    m_link->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    form->addRow(label, m_link);
    m_enableCache = new QCheckBox(tr("Enable caching"), this);
    m_enableCache->setObjectName(QStringLiteral("checkBoxEnableCache"));
    m_enableCache->setChecked(true);
    // Placed in the field column of row 1, so the box lines up with the link above it and has no
    // label.
    form->setWidget(1, QFormLayout::FieldRole, m_enableCache);
    auto *cacheRow = new QHBoxLayout();
    cacheRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    cacheRow->setContentsMargins(0, 0, 0, 0);
    auto *cacheLabel = new QLabel(tr("Network cache:"), this);
    cacheLabel->setObjectName(QStringLiteral("label_3"));
    cacheLabel->setFixedHeight(32);
    m_cache = new QSpinBox(this);
    m_cache->setObjectName(QStringLiteral("spinBoxNetworkCaching"));
    // The range also guards the kept value: the spin box pulls anything outside it to the nearer
    // end.
    m_cache->setRange(300, 10000);
    m_cache->setSingleStep(100);
    m_cache->setValue(1000);
    m_cache->setSuffix(tr(", msec"));
    m_cache->setFixedHeight(32);
    cacheRow->addWidget(cacheLabel);
    cacheRow->addWidget(m_cache);
    form->setLayout(2, QFormLayout::FieldRole, cacheRow);
    vertical->addLayout(form);
    auto *buttons = new QHBoxLayout();
    buttons->setObjectName(QStringLiteral("horizontalLayout"));
    buttons->setSpacing(8);
    auto *save = new QPushButton(tr("Add"), this);
    save->setObjectName(QStringLiteral("pushButtonSave"));
    save->setFixedHeight(46);
    save->setAutoDefault(true);
    save->setDefault(true);
    auto *cancel = new QPushButton(tr("Cancel"), this);
    cancel->setObjectName(QStringLiteral("pushButtonCancel"));
    cancel->setFixedHeight(46);
    buttons->addWidget(save);
    buttons->addWidget(cancel);
    vertical->addLayout(buttons);
    // 1 and 0 are the values of QDialog::Accepted and QDialog::Rejected, so exec() can be tested
    // in the usual way.
    connect(save, &QPushButton::clicked, this, [this] { done(1); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(0); });

    // Without a context the dialog works, but has no history and saves none.
    if (!m_context)
        return;
    QVariantMap &map = m_context->startupOptions();
    for (int i = 0; i < kHistoryKeys; ++i) {
        const QString key = historyKey(i);
        // The entries are taken out of the options, not copied, so old numbers can't remain beside
        // the list the destructor writes. Gaps in the numbering are allowed.
        if (map.contains(key))
            m_history.insert(i, map.take(key).toString());
    }
    for (const QString &link : qAsConst(m_history))
        m_link->addItem(link);
    if (!m_history.isEmpty())
        m_link->setCurrentIndex(0);
    // Text that is no number reads as 0, which the spin box raises to 300.
    if (map.contains(kCachingKey))
        m_cache->setValue(map.value(kCachingKey).toString().toInt());
}

// Saves the history and the cache time however the dialog was closed, Cancel included. The widgets
// can still be read here, since Qt deletes child widgets only later, in the base class destructor.
OpenLinkForm::~OpenLinkForm()
{
    if (!m_context)
        return;
    const QString current = m_link->currentText();
    // An earlier copy of the link is removed, so a link used again moves to the front instead of
    // appearing twice.
    for (auto it = m_history.begin(); it != m_history.end();) {
        if (it.value() == current)
            it = m_history.erase(it);
        else
            ++it;
    }
    // Key -1 sorts ahead of the kept entries, which count from 0. With A, B, C and B chosen, the
    // order becomes B, A, C.
    m_history.insert(-1, current);
    QVariantMap &map = m_context->startupOptions();
    int n = 0;
    // Numbers the links anew from 0, which closes the gap left by a removed entry.
    for (const QString &link : qAsConst(m_history))
        map.insert(historyKey(n++), link);
    map.insert(kCachingKey, QString::number(m_cache->value()));
}

CapDeviceInfo OpenLinkForm::deviceInfo() const
{
    // A cache time of -1 stands for caching switched off; the spin box itself can't give a
    // negative value.
    return linkDeviceInfo(m_link->currentText(), m_enableCache->isChecked() ? float(m_cache->value()) : -1.0f);
}

// Also usable without a dialog. The link serves as the device name, and the frame rate is a fixed
// 25, as nothing has been opened yet that could tell the real one.
CapDeviceInfo OpenLinkForm::linkDeviceInfo(const QString &link, float cacheMs)
{
    CapDeviceInfo info;
    info.name = link;
    info.kind = CapDeviceInfo::NetworkStream;
    info.frameRate = 25.0f;
    info.cacheMs = cacheMs;
    return info;
}

QHash<QString, QVariant> OpenLinkForm::networkLinkOptions()
{
    // The values are strings, as FFmpeg takes its options as text, and they sit in a map of their
    // own under "avformat".
    QVariantHash format{{QStringLiteral("overrun_nonfatal"), QStringLiteral("1")},
                        {QStringLiteral("fifo_size"), QStringLiteral("8192")}};
    return {{QStringLiteral("avformat"), format}};
}
