/*
 * Builds two timecode inputs and two schedulers and ties them to widgets found by object name in
 * the console. Choices in the settings widgets flow through applyInput, which opens or closes an
 * input; the input's signals flow back through showStatus to its label. A Binding carries the
 * pointers both directions need. The device lists stay unfilled until refreshInputs runs, which
 * happens when the console's stack turns to page 1.
 */
#include "scheduler/consoleschedulers.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "console/mediamanagerform.h"
#include "core/msglog.h"
#include "scheduler/schedulerdevice.h"
#include "scheduler/smptedevice.h"

ConsoleSchedulers::ConsoleSchedulers(MediaManagerForm *console, std::function<void()> closeWindow)
    : QObject(console), m_console(console)
{
    // Inputs come first: the schedulers below receive this list, and bind looks inputs up by
    // position, so SMPTE 1 is at index 0.
    for (int n = 1; n <= 2; ++n)
        m_inputs << new SMPTEDevice(QStringLiteral("SMPTE %1").arg(n), this);
    const auto decks = [console](int position) { return console->deckAt(position); };
    for (const char *tab : {"tab_schedA", "tab_schedB"}) {
        auto *scheduler = new SchedulerDevice(decks, m_inputs, this);
        // The object name is the tab's name without its prefix: "tab_schedA" gives "schedA".
        scheduler->setObjectName(QString::fromLatin1(tab).replace(QLatin1String("tab_"), QString()));
        scheduler->setWindowCloser(closeWindow);
        // If the tab page is missing, the scheduler is still created and listed, but has no form.
        if (QWidget *page = console->findChild<QWidget *>(QString::fromLatin1(tab))) {
            auto *box = new QVBoxLayout(page);
            box->setContentsMargins(0, 0, 0, 0);
            box->addWidget(scheduler->createForm(page));
        }
        m_schedulers << scheduler;
    }
    for (int n = 1; n <= 2; ++n)
        bind(n);
    // The audio inputs are listed when the page is shown: the editor does not
    // reach the sound server before it is asked to.
    if (QStackedWidget *stack = console->stack())
        connect(stack, &QStackedWidget::currentChanged, this, [this](int page) {
            if (page == 1)
                refreshInputs();
        });
}

ConsoleSchedulers::~ConsoleSchedulers()
{
    // Rules go before the inputs their triggers watch.
    qDeleteAll(m_schedulers);
    m_schedulers.clear();
}

// Input n is bound completely or not at all. If a widget is missing, no Binding is stored, so
// refreshInputs skips that input and no choice in the console can open it.
void ConsoleSchedulers::bind(int n)
{
    Binding b;
    b.input = m_inputs.at(n - 1);
    b.group = m_console->findChild<QGroupBox *>(n == 1 ? QStringLiteral("groupBox") : QStringLiteral("groupBox_2"));
    b.device = m_console->findChild<QComboBox *>(QStringLiteral("comboBoxSMPTE%1AInput").arg(n));
    b.status = m_console->findChild<QLabel *>(QStringLiteral("label_SMPTE%1_status").arg(n));
    auto *rate = m_console->findChild<QComboBox *>(QStringLiteral("comboBoxSMPTE%1Framerate").arg(n));
    auto *offset = m_console->findChild<QSpinBox *>(QStringLiteral("spinBoxSMPTE%1Offset").arg(n));
    if (!b.group || !b.device || !b.status || !rate || !offset) {
        kWarn() << "The console has no LTC settings for SMPTE" << n;
        return;
    }
    SMPTEDevice *input = b.input;
    // The widgets' present values are copied once here, because the connections below report later
    // changes only.
    input->setFrameRate(rate->currentText().toDouble());
    input->setTimeOffset(offset->value());
    connect(rate, &QComboBox::currentTextChanged, input, [input](const QString &t) { input->setFrameRate(t.toDouble()); });
    connect(offset, qOverload<int>(&QSpinBox::valueChanged), input, &SMPTEDevice::setTimeOffset);
    // The lambdas keep their own copy of b, so its pointers must be filled in before this point.
    connect(b.device, &QComboBox::currentTextChanged, this, [this, b] { applyInput(b); });
    connect(b.group, &QGroupBox::toggled, this, [this, b] { applyInput(b); });
    connect(input, &SMPTEDevice::stateChanged, b.status, [this, b] { showStatus(b); });
    connect(input, &SMPTEDevice::newFrame, b.status, [this, b] { showStatus(b); });
    b.device->setStatusTip(QStringLiteral("The audio input that carries the linear timecode."));
    rate->setStatusTip(QStringLiteral("The frame rate of the timecode."));
    offset->setStatusTip(QStringLiteral("Added to the decoded timecode."));
    b.group->setStatusTip(QStringLiteral("Switch this timecode input on or off."));
    m_bindings << b;
}

void ConsoleSchedulers::refreshInputs()
{
    const QStringList names = SMPTEDevice::inputNames();
    for (const Binding &b : qAsConst(m_bindings)) {
        const QString chosen = b.device->currentText();
        // The blank first entry stands for no input; applyInput closes the input when it is
        // chosen.
        QStringList items{QString()};
        items += names;
        QStringList current;
        for (int i = 0; i < b.device->count(); ++i)
            current << b.device->itemText(i);
        if (current == items)
            continue;
        // Without the blocker, clear() would report an empty text and applyInput would close a
        // running input. If "Mic" was chosen and is still listed, it is selected again and its
        // input runs on undisturbed. If it is gone, findText gives -1, qMax turns that into the
        // blank entry, and applyInput is called by hand.
        const QSignalBlocker block(b.device);
        b.device->clear();
        b.device->addItems(items);
        b.device->setCurrentIndex(qMax(0, b.device->findText(chosen)));
        if (b.device->currentText() != chosen)
            applyInput(b);
    }
}

void ConsoleSchedulers::applyInput(const Binding &b)
{
    const QString name = b.group->isChecked() ? b.device->currentText() : QString();
    // Nothing to do if the name is unchanged, unless it names an input that is not open: then
    // opening is tried again.
    if (name == b.input->inputName() && (name.isEmpty() || b.input->isOpen()))
        return;
    if (name.isEmpty())
        b.input->closeInput();
    else if (b.input->openInput(name))
        kMsg() << "SMPTE input" << b.input->name() << "reads" << name;
    showStatus(b);
}

void ConsoleSchedulers::showStatus(const Binding &b)
{
    switch (b.input->state()) {
    case SMPTEDevice::Detected:
        b.status->setText(b.input->timeOfDay().toString(QStringLiteral("HH:mm:ss.zzz")));
        break;
    case SMPTEDevice::InputError:
        b.status->setText(QStringLiteral("Input error"));
        break;
    // Here an open input is waiting for timecode, while a closed one shows the placeholder.
    default:
        b.status->setText(b.input->isOpen() ? QStringLiteral("No signal") : QStringLiteral("___"));
        break;
    }
}
