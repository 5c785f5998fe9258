/*
 * Connects MIDI ports to the control system. MidiController runs a thread that lists the ports and
 * owns a MidiDevice for each; a device parses incoming bytes on the driver's thread and posts
 * whole messages to the controller's thread. There handleMessage() either binds the message to the
 * target being learnt or looks it up in the map and executes the target found. m_lock guards the
 * devices, the map and the learning state, and is released before targets are executed. Public
 * calls that need the port lists wait for the first refreshDevices(), and settings remember ports
 * by name.
 */
#include "control/midicontroller.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDataStream>
#include <QDebug>
#include <QLoggingCategory>
#include <QSet>
#include <QTimer>
#include <RtMidi.h>
#include <atomic>
#include <chrono>

#include "app/logging.h"
#include "control/jackmidiinput.h"
#include "core/lograte.h"
#include "core/msglog.h"
#include "core/streamcount.h"

namespace {

using Lock = std::unique_lock<std::recursive_mutex>;

// Changed only under g_instanceLock, but atomic so that existing() can read it without waiting.
std::atomic<MidiController *> g_controller{nullptr};
std::mutex g_instanceLock;
// RtMidi's threads parse under it, and opening a port takes it first: the
// device reaches those threads through RtMidi, which a thread checker does
// not see, so this lock is what publishes it.
std::mutex g_receiveLock;

// System-exclusive messages a status byte cut short, per input.
kovra::LogRate &sysexLog()
{
    static kovra::LogRate rate(1000);
    return rate;
}

// Messages dropped for a controller that is behind, per input.
kovra::LogRate &droppedLog()
{
    static kovra::LogRate rate(1000);
    return rate;
}

// False as well while there is no logging object.
bool debugLogging()
{
    const kovra::Logging *log = kovra::Logging::instance();
    return log && log->debugMode();
}

QString apiLabel(RtMidi::Api api)
{
    switch (api) {
    case RtMidi::MACOSX_CORE: return QStringLiteral("OS-X CoreMIDI");
    case RtMidi::LINUX_ALSA: return QStringLiteral("Linux ALSA");
    case RtMidi::UNIX_JACK: return QStringLiteral("Jack Client");
    case RtMidi::WINDOWS_MM: return QStringLiteral("Windows MultiMedia");
    case RtMidi::RTMIDI_DUMMY: return QStringLiteral("RtMidi Dummy");
    default: return QString::fromStdString(RtMidi::getApiName(api));
    }
}

// The interface of the last refresh, as logged.
std::mutex g_apiLock;
// Guarded by g_apiLock, since interfaceName() may read it from any thread while a refresh writes
// it.
QString g_apiName;

// A port on `api`. RtMidi's own choice (unspecified) takes the first
// compiled interface that lists ports, but throws outright without an ALSA
// sequencer instead of trying JACK: then the others are tried in turn.
template <typename Port>
Port *makePort(const std::string &client, unsigned int queue, RtMidi::Api api)
{
    // Only the input constructor takes a queue size, so for outputs `queue` goes unused.
    const auto make = [&](RtMidi::Api a) -> Port * {
        if constexpr (std::is_same_v<Port, RtMidiIn>)
            return new RtMidiIn(a, client, queue);
        else
            return new RtMidiOut(a, client);
    };
    // A named interface gets a single try. With UNSPECIFIED and, say, ALSA and JACK compiled in,
    // the tries are RtMidi's own choice, then those two in compiled order.
    std::vector<RtMidi::Api> tries{api};
    if (api == RtMidi::UNSPECIFIED) {
        std::vector<RtMidi::Api> compiled;
        RtMidi::getCompiledApi(compiled);
        tries.insert(tries.end(), compiled.begin(), compiled.end());
    }
    for (RtMidi::Api a : tries) {
        // RtMidi reports an unusable interface by throwing from the constructor; catching it
        // inside the loop is what lets the next one have its turn.
        try {
            return make(a);
        } catch (const RtMidiError &error) {
            qDebug() << "MIDI interface" << apiLabel(a) << "is not available:" << error.what();
        }
    }
    kWarn() << "No MIDI interface is available";
    // Callers have to expect null. A port that is returned belongs to the caller.
    return nullptr;
}

// The interface of the last refresh is kept while it lists ports; one that
// lists none is chosen again, so that ports that came up on another (ALSA
// after a start without any) are found. A port keeps its probe's
// interface, whose indexes it opens by.
std::atomic<int> g_api{RtMidi::UNSPECIFIED};

std::unique_ptr<RtMidiIn> probeInputs(const std::string &client, unsigned int queue)
{
    std::unique_ptr<RtMidiIn> probe{makePort<RtMidiIn>(client, queue, RtMidi::Api(g_api.load()))};
    // Asked again only if a particular interface was tried first, as a second unspecified probe
    // would just repeat the first. The result can still be null or list no ports.
    if ((!probe || probe->getPortCount() == 0) && g_api.load() != RtMidi::UNSPECIFIED)
        probe.reset(makePort<RtMidiIn>(client, queue, RtMidi::UNSPECIFIED));
    return probe;
}

// Stores the interface for the next probe and for the outputs of this refresh. The log line
// appears only when the name differs from the last one, so repeated refreshes stay quiet.
void noteInterface(RtMidi::Api api)
{
    g_api = api;
    std::lock_guard<std::mutex> lock(g_apiLock);
    const QString name = apiLabel(api);
    if (name != g_apiName) {
        g_apiName = name;
        kMsg() << "MIDI interface:" << name;
    }
}

} // namespace

// ------------------------------------------------------------ MidiMapItem

MidiMapItem::MidiMapItem(const QString &target, quint8 channel, quint8 controller, quint8 note, bool pitchBend,
                         bool programChange)
    : target(target), channel(channel), controller(controller), note(note), pitchBend(pitchBend),
      programChange(programChange)
{
    makeLabel();
}

void MidiMapItem::makeLabel()
{
    // Channels are stored from 0 and shown from 1, and 255 marks a missing note or controller.
    // Channel 0 with controller 7 reads "Ch:1 CC:7"; a note takes precedence over a controller.
    label = QStringLiteral("Ch:%1").arg(channel + 1);
    if (note != 255)
        label += QStringLiteral(" N:%1").arg(note);
    else if (controller == 255)
        label += pitchBend ? QStringLiteral(" PB") : programChange ? QStringLiteral(" PG") : QString();
    else
        label += QStringLiteral(" CC:%1").arg(controller);
}

// Works out the argument a message sends to its target, from the item's flags and its min and max.
// False means that nothing is to be executed, which happens only for the release of a toggling
// note.
bool MidiMapItem::valueFor(const MIDIMessage &m, QVariant *out) const
{
    const bool toggle = flags & FlagToggle;
    const bool fixed = flags & FlagFixedValue;
    const bool invert = flags & FlagInvert;
    const bool raw = flags & FlagRaw;
    const double range = max - min;
    // Toggle goes before the fixed value, and that before invert. Velocity plays no part: with min
    // 0 and max 1 a soft and a hard press both give 1, or 0 when inverted.
    if (m.isNoteOn()) {
        *out = toggle ? QVariant(-1) : fixed ? fixedValue : invert ? QVariant(raw ? 0.0 : min) : QVariant(raw ? 1.0 : max);
        return true;
    }
    if (m.isNoteOff()) {
        // The press has already sent the toggle; sending on release too would undo it at once.
        if (toggle)
            return false;
        *out = fixed ? fixedValue : invert ? QVariant(raw ? 1.0 : max) : QVariant(raw ? 0.0 : min);
        return true;
    }
    if (m.isControlChange()) {
        // Dividing by 127 lets both ends be reached: with min 0 and max 1, a v of 64 gives about
        // 0.504, or 0.496 inverted. Raw items and integer targets get 64 itself, or 63 inverted,
        // and only for them does toggle replace the value with -1.
        const int v = m.data2;
        if (fixed)
            *out = fixedValue;
        else if (!raw && !(flags & FlagIntegerTarget))
            *out = QVariant(invert ? max - v * range / 127.0 : min + v * range / 127.0);
        else if (toggle)
            *out = -1;
        else
            *out = invert ? 127 - v : v;
        return true;
    }
    if (m.isPitchBend()) {
        // With min 0 and max 1, a bend of 0 gives 8192 / 16384 = 0.5 and one of -8192 gives 0. Raw
        // keeps the sign and leaves min out: 4096 gives 0.5, or -0.5 inverted.
        const int b = m.benderValue();
        if (fixed) {
            *out = fixedValue;
        } else if (raw) {
            const double x = b * range / 8192.0;
            *out = QVariant(invert ? -x : x);
        } else {
            const double x = (b + 8192) / 16384.0 * range;
            *out = QVariant(invert ? max - x : min + x);
        }
        return true;
    }
    if (m.isProgramChange()) {
        // Unless fixed or raw, program 8 gives 8 * 0.0625 = 0.5.
        const int p = m.data1;
        if (fixed)
            *out = fixedValue;
        else if (raw)
            *out = invert ? 16 - p : p;
        else
            *out = QVariant(p * 0.0625);
        return true;
    }
    *out = QVariant();
    // Any other kind of message still counts as a hit: its target is executed with an invalid
    // variant.
    return true;
}

// ------------------------------------------------------------- MidiDevice

MidiDevice::MidiDevice(quint32 index, const QString &name, RtMidiIn *input)
    : m_id(index), m_alias(QStringLiteral("midi%1").arg(index + 1)), m_name(name), m_input(input)
{
    // The callback is set before any port is opened, so no message can arrive without a taker. It
    // holds the bare address of this device, which is why the destructor cancels it first.
    if (m_input) {
        m_input->setCallback(&MidiDevice::inputCallback, this);
        // System exclusive and active sensing never arrive; timing does.
        m_input->ignoreTypes(true, false, true);
    }
}

// Index 0 gives the alias "midi1". Inputs and outputs are numbered alike, so the same alias can
// stand for one of each; the controller keeps them in separate maps.
MidiDevice::MidiDevice(quint32 index, const QString &name, RtMidiOut *output)
    : m_id(index), m_alias(QStringLiteral("midi%1").arg(index + 1)), m_name(name), m_output(output)
{
}

MidiDevice::MidiDevice(quint32 index, const QString &name, JackInput)
    : m_id(index), m_alias(QStringLiteral("midi%1").arg(index + 1)), m_name(name),
      m_jackInput(std::make_unique<JackMidiInput>(
          "RtMidi Input Client", [this](const unsigned char *bytes, std::size_t size) { receive(bytes, size); }))
{
}

MidiDevice::~MidiDevice()
{
    // No callback may reach a device on its way out.
    if (m_input)
        m_input->cancelCallback();
    // Closes the port through the usual path, so an open device still reports isOpenChanged. The
    // ports are then released by hand while the parser and the other members used by receive()
    // still exist.
    setOpen(false);
    m_jackInput.reset();
    m_input.reset();
    m_output.reset();
}

void MidiDevice::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    emit nameChanged(name);
}

void MidiDevice::setAlias(const QString &alias)
{
    if (alias == m_alias)
        return;
    m_alias = alias;
    emit aliasChanged();
}

// Opens or closes whichever kind of port the device has. A failed opening leaves it closed and
// emits nothing; a failed closing is logged and still counts as closed. Asking for the present
// state does nothing.
void MidiDevice::setOpen(bool open)
{
    if (open == m_open)
        return;
    if (open) {
        {
            // Drops what an earlier opening may have left half parsed. The lock is let go before
            // the port opens, since receive() takes it on the driver's thread.
            std::lock_guard<std::mutex> receiving(g_receiveLock);
            m_parser.reset();
        }
        // A port that went away or is taken stays closed.
        try {
            if (m_output)
                m_output->openPort(m_id, "RtMidi Output");
            if (m_input)
                m_input->openPort(m_id, "RtMidi Input");
            std::string why;
            // JACK failures come back as a return value; throwing them as RtMidi's error sends
            // them through the same report and clean-up.
            if (m_jackInput && !m_jackInput->open(m_id, "RtMidi Input", &why))
                throw RtMidiError(why, RtMidiError::DRIVER_ERROR);
        } catch (const RtMidiError &error) {
            kWarn().noquote() << "Midi port '" + m_name + "' cannot be opened:" << error.what();
            // Closing after a failed opening can throw too; the first error has been logged, so
            // this one is swallowed.
            try {
                if (m_output)
                    m_output->closePort();
                if (m_input)
                    m_input->closePort();
            } catch (const RtMidiError &) {
            }
            return;
        }
        kMsg().noquote() << "Midi port '" + m_name + "' is opened.";
        m_open = true;
    } else {
        // Cleared before the ports are closed, so an exception below cannot leave the device
        // marked open.
        m_open = false;
        try {
            if (m_output)
                m_output->closePort();
            if (m_input)
                m_input->closePort();
            if (m_jackInput)
                m_jackInput->close();
        } catch (const RtMidiError &error) {
            kWarn() << "Midi port '" + m_name + "' closing failed:" << error.what();
        }
        kMsg().noquote() << "Midi port '" + m_name + "' is closed.";
    }
    emit isOpenChanged();
}

// RtMidi calls this on its own thread, with the device given to setCallback() as the last
// argument.
void MidiDevice::inputCallback(double, std::vector<unsigned char> *bytes, void *device)
{
    if (bytes && device)
        static_cast<MidiDevice *>(device)->receive(bytes->data(), bytes->size());
}

// Parses the bytes of one driver call and posts each finished message. It runs on the driver's
// thread under a lock shared by all devices, so inputs are parsed one at a time. A system
// exclusive message may span calls; any other unfinished message is dropped when the next call
// begins.
void MidiDevice::receive(const unsigned char *bytes, std::size_t size)
{
    std::lock_guard<std::mutex> receiving(g_receiveLock);
    MIDIMessage message;
    // Each message stands alone: no running status across them.
    if (m_parser.state() != MIDIParser::kSysExState)
        m_parser.reset();
    for (std::size_t i = 0; i < size; ++i) {
        // Example: F0 01 02 90 3C 40. At 90 the parser is still inside the system exclusive
        // message, so it is reset and 90 3C 40 comes out as a note of its own. An F8 in the same
        // place would pass without ending anything.
        const unsigned char byte = bytes[i];
        // Any status byte but a real-time one or its own end ends a system
        // exclusive message, so a sender that never ends one silences
        // nothing after it.
        if (byte >= 0x80 && byte < 0xF8 && byte != 0xF7 && m_parser.state() == MIDIParser::kSysExState) {
            ++m_cutSysEx;
            int heldBack = 0;
            if (sysexLog().allow(m_alias, &heldBack)) {
                kWarn().noquote() << QStringLiteral("Midi port '%1': a system exclusive message ended without "
                                                    "0xF7 at status byte 0x%2%3")
                                         .arg(m_name)
                                         .arg(byte, 2, 16, QLatin1Char('0'))
                                         .arg(heldBack ? QStringLiteral(" (%1 more since the last line)")
                                                             .arg(heldBack)
                                                       : QString());
            }
            // Has to come before parse(), so that this very byte starts the new message.
            m_parser.reset();
        }
        if (!m_parser.parse(byte, message))
            continue;
        // Clock ticks are signalled apart and not counted, so a steady clock cannot use up the
        // queue's limit.
        if (message.isClock()) {
            m_clock = true;
            emit clockMessage();
        } else if (message.status == 0xFE) { // active sensing is not taken
            continue;
        } else if (m_queued.load() >= kMaxQueued) {
            // Beyond the limit new messages are lost and those already queued stay. The log counts
            // this one too: 4 held back since the last line reads as 5 dropped.
            ++m_dropped;
            int heldBack = 0;
            if (droppedLog().allow(m_alias, &heldBack))
                kWarn().noquote() << QStringLiteral("Midi port '%1': messages come faster than they are handled, "
                                                    "%2 dropped")
                                         .arg(m_name)
                                         .arg(heldBack + 1);
        } else {
            // Counted before it is sent; otherwise the controller's thread could take the message
            // before it was counted.
            ++m_queued;
            emit messageReady(message);
        }
    }
}

// --------------------------------------------------------- MidiController

MidiController *MidiController::instance()
{
    // Creation is serialised, so two first callers share one controller. The mutex is not
    // recursive: the constructor must not call instance(), or it would block itself.
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (!g_controller.load()) {
        auto *controller = new MidiController;
        // Published before the thread starts, so code running on that thread already finds it
        // through existing().
        g_controller = controller;
        controller->start();
    }
    return g_controller.load();
}

// Unlike instance(), starts nothing: null before the first use and after shutdown().
MidiController *MidiController::existing()
{
    return g_controller.load();
}

void MidiController::shutdown()
{
    std::lock_guard<std::mutex> lock(g_instanceLock);
    // The pointer is taken away first, so existing() hands out nothing from here on. Then the
    // settings link is cut, and only after the thread has ended is the object deleted, because a
    // QThread must not be destroyed while it runs.
    if (MidiController *controller = g_controller.exchange(nullptr)) {
        if (OperateSystemController::instance()->midiSettings() == controller)
            OperateSystemController::instance()->setMidiSettingsKeeper(nullptr);
        controller->stopThread();
        delete controller;
    }
}

MidiController::MidiController() : m_messageLog(std::make_unique<kovra::LogRate>(1000))
{
    setObjectName(QStringLiteral("MidiController"));
    // Needed for messages to travel through a queued connection.
    MIDIMessage::registerType();
    // The object lives in the thread it represents, so queued slots such as messageReady() run
    // inside run()'s loop instead of on the creator's thread.
    moveToThread(this);
}

MidiController::~MidiController()
{
    // run() empties both maps when it ends in good order; this clears what remains after a forced
    // stop.
    Lock lock(m_lock);
    qDeleteAll(m_outputs);
    qDeleteAll(m_inputs);
    m_outputs.clear();
    m_inputs.clear();
}

void MidiController::stopThread()
{
    // The flag is set before the wake-up: the loop sleeps until an event comes and would go back
    // to sleep if it woke without seeing it.
    requestInterruption();
    // There is no dispatcher until the thread has started, hence the check.
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(this))
        dispatcher->wakeUp();
    if (!wait(2000)) {
        kWarn() << "MIDI controller thread did not stop in time";
        // A last resort after two seconds, as a terminated thread does not unwind and may leave
        // locks held.
        terminate();
        wait(1000);
    }
}

QString MidiController::interfaceName()
{
    std::lock_guard<std::mutex> lock(g_apiLock);
    return g_apiName;
}

void MidiController::run()
{
    setProperty("log_thread_name", QStringLiteral("MIDI-dev"));
    kMsg() << "Start MIDI controller:" << QThread::currentThreadId();
    // The first listing happens on this thread before any event is handled; waitForDevices() holds
    // other threads back until it is done.
    refreshDevices();
    QTimer summaries;
    connect(&summaries, &QTimer::timeout, this, &MidiController::flushMessageLog);
    // Ticks each second so that a summary of held-back messages appears even when the input falls
    // silent.
    summaries.start(1000);
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    while (!isInterruptionRequested()) {
        dispatcher->processEvents(QEventLoop::ExcludeUserInputEvents | QEventLoop::ExcludeSocketNotifiers |
                                  QEventLoop::WaitForMoreEvents);
        if (isInterruptionRequested())
            break;
        // Limits the loop to about a hundred rounds a second, so bursts are handled together at
        // the price of up to 10 ms of delay.
        msleep(10);
    }
    // Devices made on this thread go with it.
    Lock lock(m_lock);
    qDeleteAll(m_outputs);
    qDeleteAll(m_inputs);
    m_outputs.clear();
    m_inputs.clear();
}

// Throws away all devices, lists the ports afresh and reopens those that were open. Pointers from
// inputDevice() and outputDevice() are invalid afterwards.
void MidiController::refreshDevices()
{
    QString apis = QStringLiteral("\nCompiled APIs:");
    std::vector<RtMidi::Api> compiled;
    RtMidi::getCompiledApi(compiled);
    for (RtMidi::Api api : compiled)
        apis += QStringLiteral("\n    ") + apiLabel(api);
    kMsg().noquote() << apis;

    Lock lock(m_lock);
    // Remembered by name because aliases follow the port index: a new port listed first turns the
    // old midi1 into midi2. Ports that share a name are reopened together.
    QSet<QString> openOutputs, openInputs;
    for (MidiDevice *d : qAsConst(m_outputs))
        if (d->isOpen())
            openOutputs << d->name();
    for (MidiDevice *d : qAsConst(m_inputs))
        if (d->isOpen())
            openInputs << d->name();
    qDeleteAll(m_outputs);
    m_outputs.clear();
    for (MidiDevice *d : qAsConst(m_inputs)) {
        // Disconnected first, so that whatever still arrives while the device closes is not
        // posted.
        disconnect(d, &MidiDevice::messageReady, this, &MidiController::messageReady);
        delete d;
    }
    m_inputs.clear();

    if (std::unique_ptr<RtMidiIn> probe = probeInputs("RtMidi Input Client", 100)) {
        const RtMidi::Api api = probe->getCurrentApi();
        // Has to precede the output part, which reads g_api to use the same interface.
        noteInterface(api);
        const unsigned int count = probe->getPortCount();
        kMsg().noquote() << QStringLiteral("There are %1 MIDI input sources available.").arg(count);
        for (unsigned int i = 0; i < count; ++i) {
            const QString name = QString::fromStdString(probe->getPortName(i));
            MidiDevice *device = nullptr;
            // RtMidi's own JACK input holds back everything after an
            // unterminated system exclusive message.
            if (api == RtMidi::UNIX_JACK) {
                device = new MidiDevice(i, name, MidiDevice::JackInput{});
            } else if (RtMidiIn *port = makePort<RtMidiIn>("RtMidi Input Client", 100, api)) {
                device = new MidiDevice(i, name, port);
            } else {
                continue;
            }
            m_inputs.insert(device->alias(), device);
            // Queued explicitly, since the signal is emitted on a driver thread and the slot
            // belongs on the controller's own.
            connect(device, &MidiDevice::messageReady, this, &MidiController::messageReady, Qt::QueuedConnection);
            kMsg().noquote() << QStringLiteral("  Input Port #%1: %2").arg(i + 1).arg(name);
        }
    }
    // Outputs on the interface the inputs took.
    if (std::unique_ptr<RtMidiOut> probe{
            makePort<RtMidiOut>("RtMidi Output Client", 0, RtMidi::Api(g_api.load()))}) {
        const RtMidi::Api api = probe->getCurrentApi();
        const unsigned int count = probe->getPortCount();
        kMsg().noquote() << QStringLiteral("\nThere are %1 MIDI output ports available.").arg(count);
        for (unsigned int i = 0; i < count; ++i) {
            const QString name = QString::fromStdString(probe->getPortName(i));
            kMsg().noquote() << QStringLiteral("  Output Port #%1: %2").arg(i + 1).arg(name);
            RtMidiOut *port = makePort<RtMidiOut>("RtMidi Output Client", 0, api);
            if (!port)
                continue;
            auto *device = new MidiDevice(i, name, port);
            m_outputs.insert(device->alias(), device);
        }
    }
    for (MidiDevice *d : qAsConst(m_outputs))
        if (openOutputs.contains(d->name()))
            d->setOpen(true);
    for (MidiDevice *d : qAsConst(m_inputs))
        if (openInputs.contains(d->name()))
            d->setOpen(true);
    // Released before the signals, so that slots on other threads can query the device lists
    // without waiting for this function.
    lock.unlock();
    {
        std::lock_guard<std::mutex> ready(m_readyLock);
        // Set even if no interface was found: waiting callers then go on with empty lists. It is
        // not cleared by later refreshes.
        m_ready = true;
    }
    m_readyCondition.notify_all();
    emit inputsChanged();
    emit outputsChanged();
    kMsg() << "MIDI initializing is complete";
}

void MidiController::waitForDevices() const
{
    // This thread is the one that sets m_ready, so waiting here would only run into the time
    // limit.
    if (QThread::currentThread() == this)
        return;
    std::unique_lock<std::mutex> ready(m_readyLock);
    // Gives up after ten seconds, or as soon as a check finds the thread not running. Callers then
    // carry on with the lists as they are.
    m_readyCondition.wait_for(ready, std::chrono::seconds(10), [this] { return m_ready || !isRunning(); });
}

QString MidiController::pickDefaultDevice(const QMap<QString, MidiDevice *> &devices, const QString &current)
{
    // The current choice stays as long as its device is open. Otherwise the first open one in key
    // order is taken, which is text order: midi10 comes before midi2. With none open the default
    // is empty.
    if (!current.isEmpty() && devices.contains(current) && devices.value(current)->isOpen())
        return current;
    for (auto it = devices.cbegin(); it != devices.cend(); ++it)
        if (it.value()->isOpen())
            return it.key();
    return QString();
}

void MidiController::openInput(const QString &key)
{
    setInputOpen(key, true);
}

void MidiController::closeInput(const QString &key)
{
    setInputOpen(key, false);
}

void MidiController::setInputOpen(const QString &key, bool open)
{
    // Waits before taking m_lock: refreshDevices() needs that lock, and holding it here would keep
    // the awaited listing from finishing.
    waitForDevices();
    Lock lock(m_lock);
    MidiDevice *device = m_inputs.value(key);
    if (!device) {
        kMsg() << "Midi device activate - device:" << key << " not found";
        return;
    }
    device->setOpen(open);
    m_defaultInput = pickDefaultDevice(m_inputs, m_defaultInput);
    lock.unlock();
    // Emitted even if the default stayed the same.
    emit defaultInputChanged();
}

bool MidiController::hasOpenInput() const
{
    waitForDevices();
    Lock lock(m_lock);
    for (MidiDevice *d : m_inputs)
        if (d->isOpen())
            return true;
    return false;
}

QString MidiController::defaultInput() const
{
    Lock lock(m_lock);
    return m_defaultInput;
}

QString MidiController::defaultOutput() const
{
    Lock lock(m_lock);
    return m_defaultOutput;
}

QList<QPair<QString, QString>> MidiController::inputDevices() const
{
    waitForDevices();
    Lock lock(m_lock);
    QList<QPair<QString, QString>> list;
    for (auto it = m_inputs.cbegin(); it != m_inputs.cend(); ++it)
        list.append({it.key(), it.value()->name()});
    return list;
}

QList<QPair<QString, QString>> MidiController::outputDevices() const
{
    waitForDevices();
    Lock lock(m_lock);
    QList<QPair<QString, QString>> list;
    for (auto it = m_outputs.cbegin(); it != m_outputs.cend(); ++it)
        list.append({it.key(), it.value()->name()});
    return list;
}

// Null for an unknown key. The device remains the controller's and lasts only until the next
// refresh.
MidiDevice *MidiController::inputDevice(const QString &key) const
{
    Lock lock(m_lock);
    return m_inputs.value(key);
}

MidiDevice *MidiController::outputDevice(const QString &key) const
{
    Lock lock(m_lock);
    return m_outputs.value(key);
}

void MidiController::setDefaultOutput(const QString &key)
{
    Lock lock(m_lock);
    if (key == m_defaultOutput)
        return;
    // The key is stored as given, without a check that such a device exists.
    m_defaultOutput = key;
    lock.unlock();
    emit defaultOutputChanged();
}

void MidiController::setDefaultInput(const QString &key)
{
    Lock lock(m_lock);
    if (key == m_defaultInput)
        return;
    // Not final: the next setInputOpen() picks another default if this device is not open then.
    m_defaultInput = key;
    lock.unlock();
    emit defaultInputChanged();
}

// Starts learning for a target, or ends it when the target is empty. Learning goes on after the
// first hit, so every new control moved is bound to the same target until this is called again.
void MidiController::setLearnForTarget(const QString &target)
{
    Lock lock(m_lock);
    if (target == m_learnTarget)
        return;
    m_learnTarget = target;
    kMsg() << "Start midi learn for:" << target;
    m_learning = !target.isEmpty();
    lock.unlock();
    emit learnForTargetChanged(target);
}

bool MidiController::isLearning() const
{
    Lock lock(m_lock);
    return m_learning;
}

QString MidiController::learnTarget() const
{
    Lock lock(m_lock);
    return m_learnTarget;
}

void MidiController::messageReady(MIDIMessage message)
{
    // The device may be gone by the time its message is handled: it is
    // only compared, never used.
    const QObject *from = sender();
    QString device;
    // A message whose device is gone is still handled, only with an empty device name.
    if (from) {
        Lock lock(m_lock);
        for (MidiDevice *d : qAsConst(m_inputs)) {
            if (d == from) {
                device = d->name();
                // Reports the message back to its device, whose limit on waiting messages depends
                // on it.
                d->messageTaken();
            }
        }
    }
    handleMessage(message, device);
}

void MidiController::flushMessageLog()
{
    const QHash<QString, int> due = m_messageLog->takeDue();
    for (auto it = due.cbegin(); it != due.cend(); ++it) {
        QString last;
        {
            std::lock_guard<std::mutex> lock(m_lastTextLock);
            // Taken out, so the same text is not reported twice. The lock covers only this step
            // and not the logging.
            last = m_lastText.take(it.key());
        }
        kMsg().noquote() << QStringLiteral("Midi messages from '%1': %2 more in the last second, the last:")
                                .arg(it.key())
                                .arg(it.value())
                         << last.trimmed();
    }
}

void MidiController::handleMessage(const MIDIMessage &message, const QString &device)
{
    // These kinds are neither logged nor mapped, and they cannot be learnt.
    if (message.isQuarterFrame() || message.isSysEx() || message.isMetaSequencerSpecific() ||
        message.isMetaTimeSignature())
        return;
    const bool noteMessage = message.isNoteOn() || message.isNoteOff();
    // Data bytes end at 127, so 255 can safely mean that there is none. Note on and note off give
    // the same key, which lets one item serve press and release.
    const quint8 note = noteMessage ? message.data1 : 255;
    const quint8 controller = message.isControlChange() ? message.data1 : 255;
    const quint8 channel = quint8(message.channel());
    const quint32 key =
        MidiMapItem::keyOf(channel, controller, note, message.isPitchBend(), message.isProgramChange());
    char text[MIDIMessage::kTextLength + 1];
    const QString line = "Midi message:" + QString::fromLatin1(message.toText(text)) + " hash:" + QString::number(key);
    int heldBack = 0;
    if (debugLogging()) {
        kMsg().noquote() << line;
    } else if (m_messageLog->allow(device, &heldBack)) {
        {
            std::lock_guard<std::mutex> lock(m_lastTextLock);
            // The kept text is older than the line about to be logged and would otherwise turn up
            // in a later summary as the last message.
            m_lastText.remove(device);
        }
        if (heldBack)
            kMsg().noquote() << line << QStringLiteral("(%1 more before it)").arg(heldBack);
        else
            kMsg().noquote() << line;
    } else {
        std::lock_guard<std::mutex> lock(m_lastTextLock);
        // Overwrites the previous text: the summary shows only the latest of the messages held
        // back.
        m_lastText.insert(device, line);
    }

    QString target;
    QVariant value;
    bool run = false;
    {
        Lock lock(m_lock);
        if (m_learning) {
            MidiMapItem item(m_learnTarget, channel, controller, note, message.isPitchBend(),
                             message.isProgramChange());
            const auto ids = m_targetIndex.values(m_learnTarget);
            // A moving fader sends many messages with the same key. The first one binds it and the
            // rest stop here, without signals. Range and flags are not compared, so settings
            // already changed on the item are kept.
            for (quint32 id : ids) {
                const MidiMapItem &old = m_items[id];
                if (old.channel == item.channel && old.controller == item.controller && old.note == item.note &&
                    old.target == item.target && old.value == item.value && old.pitchBend == item.pitchBend &&
                    old.programChange == item.programChange)
                    return;
            }
            addMapItemLocked(item);
            // Copied while locked, because another thread may change the learn target before the
            // signal goes out.
            const QString learnt = m_learnTarget;
            lock.unlock();
            emit learnNewItem(learnt, key);
            emit haveMessage();
            // A message used for learning does not also run a target.
            return;
        }
        auto it = m_items.constFind(key);
        if (it != m_items.constEnd()) {
            // Value and target are copied out under the lock, so the item may be changed or
            // removed while the target executes.
            run = it->valueFor(message, &value);
            target = it->target;
        }
    }
    // The control lock is taken outside the map's lock.
    if (run)
        OperateSystemController::instance()->execute(target, {value});
    emit haveMessage();
}

// Expects m_lock to be held. A key has a single item: if controller 7 moves from target A to
// target B, the key leaves A's index entry before B's is added, and both containers stay in step.
void MidiController::addMapItemLocked(const MidiMapItem &item)
{
    const quint32 key = item.key();
    auto old = m_items.constFind(key);
    if (old != m_items.constEnd())
        m_targetIndex.remove(old->target, key);
    m_items.insert(key, item);
    m_targetIndex.insert(item.target, key);
    kMsg() << "add midi map item for target:" << item.target;
}

void MidiController::addMapItem(const MidiMapItem &item)
{
    Lock lock(m_lock);
    addMapItemLocked(item);
}

// Expects m_lock to be held; the two containers have to be emptied together.
void MidiController::clearMapLocked()
{
    m_items.clear();
    m_targetIndex.clear();
}

void MidiController::clearMap()
{
    {
        Lock lock(m_lock);
        clearMapLocked();
    }
    // Called after the map's lock is released, in keeping with handleMessage(), which does not
    // enter OperateSystemController while holding it.
    OperateSystemController::instance()->invalidCache();
}

// Hands out a copy, so the caller needs no lock. With a null `item` it only tells whether the key
// is mapped.
bool MidiController::mapItem(quint32 key, MidiMapItem *item) const
{
    Lock lock(m_lock);
    auto it = m_items.constFind(key);
    if (it == m_items.constEnd())
        return false;
    if (item)
        *item = *it;
    return true;
}

QList<MidiMapItem> MidiController::mapItemsForTarget(const QString &target) const
{
    Lock lock(m_lock);
    QList<MidiMapItem> list;
    const auto ids = m_targetIndex.values(target);
    for (quint32 id : ids)
        list.append(m_items.value(id));
    return list;
}

QList<MidiMapItem> MidiController::mapItems() const
{
    Lock lock(m_lock);
    return m_items.values();
}

void MidiController::removeMapItem(quint32 key)
{
    Lock lock(m_lock);
    auto it = m_items.find(key);
    if (it == m_items.end())
        return;
    // Goes before the erase, which would destroy the target it reads.
    m_targetIndex.remove(it->target, key);
    m_items.erase(it);
}

bool MidiController::updateMapItem(const MidiMapItem &item)
{
    Lock lock(m_lock);
    auto it = m_items.find(item.key());
    // An item with another target is refused, because the target index is not touched here. Moving
    // a key to a new target goes through addMapItem().
    if (it == m_items.end() || it->target != item.target)
        return false;
    *it = item;
    return true;
}

void MidiController::removeTargetItems(const QString &target)
{
    Lock lock(m_lock);
    const auto ids = m_targetIndex.values(target);
    for (quint32 id : ids)
        m_items.remove(id);
    m_targetIndex.remove(target);
}

// Writes the names of the open inputs, those of the open outputs, then the map. restoreSettings()
// reads the same order, so the two must change together.
QByteArray MidiController::saveSettings()
{
    waitForDevices();
    Lock lock(m_lock);
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    const auto names = [](const QMap<QString, MidiDevice *> &devices) {
        QStringList open;
        for (MidiDevice *d : devices)
            if (d->isOpen())
                open << d->name();
        return open;
    };
    for (const QStringList &list : {names(m_inputs), names(m_outputs)}) {
        // The fixed four-byte size is what readCount() expects on the way back.
        out << qint32(list.size());
        for (const QString &name : list)
            out << name;
    }
    out << qint32(m_items.size());
    // The order Qt streams a hash in.
    for (auto it = m_items.cend(); it != m_items.cbegin();) {
        --it;
        const MidiMapItem &item = it.value();
        // The label is not written, since restoreSettings() builds it again from the other fields.
        out << it.key() << item.reserved << item.channel << item.controller << item.note << item.pitchBend
            << item.programChange << item.min << item.max << item.target << qint32(item.flags) << item.value
            << item.fixedValue;
    }
    return bytes;
}

// Reads everything into local lists first and applies it only at the end, so damaged data leaves
// the open ports and the map as they were. Ports not named in the data are closed, and the map is
// replaced, not merged.
void MidiController::restoreSettings(const QByteArray &bytes, quint32)
{
    QDataStream in(bytes);
    // Index 0 holds the inputs and 1 the outputs, in the order saveSettings() writes them.
    QStringList lists[2];
    for (QStringList &list : lists) {
        quint32 count = 0;
        // A streamed text takes at least its 4-byte length.
        if (!kovra::readCount(in, count, 4)) {
            kWarn() << "MIDI settings are damaged: a port list count does not fit";
            return;
        }
        for (quint32 i = 0; i < count; ++i) {
            QString name;
            in >> name;
            list << name;
        }
    }
    quint32 count = 0;
    // Key, reserved, five bytes, two doubles, the target's length, flags,
    // value and a variant's type.
    if (!kovra::readCount(in, count, 4 + 4 + 5 + 16 + 4 + 4 + 4 + 4)) {
        kWarn() << "MIDI settings are damaged: the item count does not fit";
        return;
    }
    QList<MidiMapItem> items;
    for (quint32 i = 0; i < count && in.status() == QDataStream::Ok; ++i) {
        // Read only to move past it: addMapItemLocked() computes the key again from the item's
        // fields.
        quint32 key = 0;
        MidiMapItem item;
        qint32 flags = 0;
        in >> key >> item.reserved >> item.channel >> item.controller >> item.note >> item.pitchBend >>
            item.programChange >> item.min >> item.max >> item.target >> flags >> item.value;
        if (in.status() != QDataStream::Ok || !kovra::variantFits(in))
            break;
        in >> item.fixedValue;
        item.flags = quint32(flags);
        item.makeLabel();
        items.append(item);
    }
    if (in.status() != QDataStream::Ok) {
        kWarn() << "MIDI settings are damaged; ports and map are kept";
        return;
    }

    // Ports can only be matched by name once they are listed, and as elsewhere the wait comes
    // before the lock.
    waitForDevices();
    Lock lock(m_lock);
    // setOpen() ignores a device already in the wanted state, so ports that stay open are not
    // interrupted.
    for (MidiDevice *d : qAsConst(m_outputs))
        d->setOpen(lists[1].contains(d->name()));
    for (MidiDevice *d : qAsConst(m_inputs))
        d->setOpen(lists[0].contains(d->name()));
    clearMapLocked();
    for (const MidiMapItem &item : qAsConst(items))
        addMapItemLocked(item);
    lock.unlock();
    OperateSystemController::instance()->invalidCache();
}
