/*
 * Shows the stored performance settings in a dialog and writes them back on Save. The constructor
 * builds the controls row by row, then fills them from the settings store, then connects the
 * buttons; save() reads the controls and stores them under the same keys. Two settings are also
 * passed on at once, the decoder thread count and the GPU power profile, while the others are only
 * stored. Cancel leaves the store untouched.
 */
#include "app/perfsettingsform.h"

#include "app/settingsstore.h"
#include "app/startupvalues.h"
#include "app/sysinformation.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpacerItem>
#include <QSpinBox>
#include <QThread>

namespace kovra {

namespace {

const char kHintStyle[] = "color: rgb(153, 153, 153);";

// The parent owns the label. Word wrap lets a long hint grow downwards and not widen the dialog.
QLabel *hint(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setStyleSheet(QLatin1String(kHintStyle));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    return label;
}

QLabel *caption(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// The box is found by its object name, for example from a style sheet, so the name is given apart
// from the translated text.
QCheckBox *checkBox(const char *name, const QString &text, QWidget *parent)
{
    auto *box = new QCheckBox(text, parent);
    box->setObjectName(QLatin1String(name));
    return box;
}

} // namespace

PerfSettingsForm::PerfSettingsForm(QWidget *parent, bool agentProject)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("PerfSettingsForm"));
    setWindowTitle(tr("Performance tuning"));
    resize(569, 614);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(8, 8, 8, 8);
    grid->setSizeConstraint(QLayout::SetMaximumSize);
    // Each setting takes three rows: a stretching gap, the control and its hint. The first has
    // rows 0, 1 and 2, the next starts at 3. The last control, in row 22, has no hint, so its
    // closing gap is row 23, above the buttons.
    for (int row : {0, 3, 6, 9, 12, 15, 18, 21, 23})
        grid->addItem(new QSpacerItem(20, 8, QSizePolicy::Minimum, QSizePolicy::Expanding), row, 0);

    m_msaa = new QComboBox(this);
    m_msaa->setObjectName(QStringLiteral("aamsComboBox"));
    // The index is what gets stored: 0 for auto, 1 for on, 2 for off. A change of order here would
    // change the meaning of settings already saved.
    m_msaa->addItems({tr("Auto (\"On\" for resolutions < FullHD)"), tr("On"), tr("Off")});
    grid->addWidget(caption(tr("Anti-aliasing:"), this), 1, 0);
    grid->addWidget(m_msaa, 1, 1);
    grid->addWidget(hint(tr("Anti-aliasing uses a lot of GPU memory, but it gets better image quality"), this), 2, 1);

    m_bezier = new QComboBox(this);
    m_bezier->setObjectName(QStringLiteral("comboBoxBezier"));
    // Stored as the number and not as the index, so the texts must stay plain digits that toInt()
    // can read; that is why they are not translated.
    m_bezier->addItems({QStringLiteral("64"), QStringLiteral("32"), QStringLiteral("16"), QStringLiteral("8")});
    // Selects 32, the same value the store lookup below falls back to.
    m_bezier->setCurrentIndex(1);
    grid->addWidget(caption(tr("Bezier quality:"), this), 4, 0);
    grid->addWidget(m_bezier, 4, 1);
    grid->addWidget(hint(tr("This is the quality for approximation of the bezier masks."), this), 5, 1);

    const QString threadsHint =
        tr("The number of concurrent streams for decoding video frames. Increase to play one large clip or decrease to "
           "play simultaneously a large number of small clips. It is actual for software decoders. \"Auto\" equal (CPU "
           "virt. cores) / 2");
    m_threads = new QSpinBox(this);
    m_threads->setObjectName(QStringLiteral("spinBoxThreads"));
    m_threads->setRange(0, 16);
    m_threads->setValue(0);
    // Shown in place of the minimum, so 0 reads as "Auto", without the suffix.
    m_threads->setSpecialValueText(tr("Auto"));
    m_threads->setSuffix(tr(" threads"));
    grid->addWidget(caption(tr("Use to decode video:"), this), 7, 0);
    grid->addWidget(m_threads, 7, 1);
    grid->addWidget(hint(threadsHint, this), 8, 1);

    m_gpuMaxPower = checkBox("gpuMaxPowerCheckBox", tr("Force maximum GPU power"), this);
    grid->addWidget(m_gpuMaxPower, 10, 1);
    grid->addWidget(
        hint(tr("Enable it to turn off  GPU power management to reach the maximum clocks (not overclock)"), this), 11, 1);
    m_gpuCodec = checkBox("gpuVideoCodecCheckBox", tr("Use GPU acceleration"), this);
    grid->addWidget(m_gpuCodec, 13, 1);
    grid->addWidget(hint(tr("Enable it to use GPU acceleration features in FFmpeg"), this), 14, 1);
    m_forceFps = checkBox("forceFPSCheckBox", tr("Force maximum FPS"), this);
    grid->addWidget(m_forceFps, 16, 1);
    grid->addWidget(hint(tr("Generate maximum FPS even if this is not necessary for smooth playback."), this), 17, 1);
    m_maskCache = checkBox("checkBoxMaskCache", tr("Masks cache"), this);
    grid->addWidget(m_maskCache, 19, 1);
    grid->addWidget(hint(tr("Cache uses a lot of GPU memory but gets more FPS"), this), 20, 1);
    m_noNativeDialogs = checkBox("checkBoxNoNativeDialogs", tr("Don't use native file dialogs"), this);
    grid->addWidget(m_noNativeDialogs, 22, 1);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_save = new QPushButton(tr("Save"), this);
    m_save->setObjectName(QStringLiteral("pushButtonSave"));
    // Makes Enter in the dialog press Save.
    m_save->setDefault(true);
    m_cancel = new QPushButton(tr("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("pushButtonCancel"));
    buttons->addWidget(m_save);
    buttons->addWidget(m_cancel);
    // Spans both columns, as does the restart note below it.
    grid->addLayout(buttons, 24, 0, 1, 2);
    auto *restart = new QLabel(tr("Application should be restarted to apply this settings."), this);
    QFont bold = restart->font();
    bold.setWeight(75);
    restart->setFont(bold);
    restart->setStyleSheet(QLatin1String(kHintStyle));
    restart->setMaximumHeight(22);
    grid->addWidget(restart, 25, 0, 1, 2);
    setTabOrder(m_msaa, m_bezier);
    setTabOrder(m_bezier, m_gpuCodec);
    setTabOrder(m_gpuCodec, m_maskCache);
    setTabOrder(m_maskCache, m_save);
    setTabOrder(m_save, m_cancel);

    SettingsStore *store = SettingsStore::instance();
    m_msaa->setCurrentIndex(store->value(QStringLiteral("MSAA"), 0).toInt());
    // Finds the entry by its text: a stored 16 gives index 2. A number that is not in the list,
    // such as 24, gives -1, and the 32 chosen above stays.
    const int bezierIndex = m_bezier->findText(QString::number(store->value(QStringLiteral("BEZIERQ"), 32).toInt()));
    if (bezierIndex >= 0)
        m_bezier->setCurrentIndex(bezierIndex);
    m_maskCache->setChecked(store->value(QStringLiteral("MASKCACHE"), false).toBool());
    m_gpuCodec->setChecked(store->value(QStringLiteral("GPUACCEL"), true).toBool());
    // The fallback is true, in line with what applyGpuProfile() stores at a first start.
    m_gpuMaxPower->setChecked(store->value(QStringLiteral("FORCE_MAX_GPU_POWER"), true).toBool());
    m_forceFps->setChecked(store->value(QStringLiteral("FORCEFPS"), false).toBool());
    m_threads->setValue(store->value(QStringLiteral("VTHREADS"), 0).toInt());
    // Leaves one thread of the machine out: with 8 threads the limit is 7, and a stored 12 is
    // lowered to 7. Where Qt reports a single thread the limit is 0, which leaves only "Auto".
    m_threads->setMaximum(qMax(0, QThread::idealThreadCount() - 1));
    m_threads->setStatusTip(threadsHint);
    m_noNativeDialogs->setChecked(store->value(QStringLiteral("DONT_USE_NATIVE_DIALOGS"), false).toBool());

    // For an agent's project these six controls are shown but cannot be changed; the bezier
    // quality and the file dialog choice stay open. save() still writes the values of the disabled
    // controls.
    if (agentProject) {
        for (QWidget *w : std::initializer_list<QWidget *>{m_msaa, m_maskCache, m_gpuCodec, m_gpuMaxPower, m_threads,
                                                           m_forceFps})
            w->setEnabled(false);
    }

    connect(m_save, &QPushButton::clicked, this, &PerfSettingsForm::save);
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Writes every setting, changed or not, so after the first Save the fallbacks in the constructor
// no longer apply.
void PerfSettingsForm::save()
{
    SettingsStore *store = SettingsStore::instance();
    store->setValue(QStringLiteral("MSAA"), m_msaa->currentIndex());
    // The text and not the index, to match the findText() lookup in the constructor.
    store->setValue(QStringLiteral("BEZIERQ"), m_bezier->currentText().toInt());
    store->setValue(QStringLiteral("MASKCACHE"), m_maskCache->isChecked());
    store->setValue(QStringLiteral("GPUACCEL"), m_gpuCodec->isChecked());
    store->setValue(QStringLiteral("FORCE_MAX_GPU_POWER"), m_gpuMaxPower->isChecked());
    store->setValue(QStringLiteral("VTHREADS"), m_threads->value());
    store->setValue(QStringLiteral("DONT_USE_NATIVE_DIALOGS"), m_noNativeDialogs->isChecked());
    store->setValue(QStringLiteral("FORCEFPS"), m_forceFps->isChecked());
    // Updates the running program's value as well as the store; 0 stands for "Auto" here too.
    decoderThreadCount = m_threads->value();
    SysInformation::setupNvidiaProfile(m_gpuMaxPower->isChecked());
    // Comes last, so whoever waits for the dialog's result finds the new values already in the
    // store.
    accept();
}

} // namespace kovra
