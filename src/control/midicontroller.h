#pragma once
#include <QHash>
#include <QMap>
#include <QMultiHash>
#include <QObject>
#include <QThread>
#include <QVariant>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <memory>
#include <vector>

#include "control/midimessage.h"
#include "control/operatesystemcontroller.h"
#include "core/lograte.h"

class JackMidiInput;
class RtMidiIn;
class RtMidiOut;

// One MIDI control mapped to one control address.
struct MidiMapItem
{
    enum Flag : quint32 {
        FlagIntegerTarget = 0x02,
        FlagToggle = 0x04,
        FlagRaw = 0x10,
        FlagInvert = 0x20,
        FlagFixedValue = 0x40,
    };

    MidiMapItem() = default;
    MidiMapItem(const QString &target, quint8 channel, quint8 controller, quint8 note, bool pitchBend,
                bool programChange);

    QString target;
    quint8 channel = 0;
    quint8 controller = 255;
    quint8 note = 255;
    bool pitchBend = false;
    bool programChange = false;
    QString label;
    quint32 flags = 0;
    double min = 0.0;
    double max = 1.0;
    QVariant fixedValue;
    qint32 value = 0;
    qint32 reserved = 0;

    quint32 key() const { return keyOf(channel, controller, note, pitchBend, programChange); }
    static quint32 keyOf(quint8 channel, quint8 controller, quint8 note, bool pitchBend, bool programChange)
    {
        return quint32(channel) << 16 | quint32(controller) << 8 | note | quint32(pitchBend ? 1 : 0) << 25 |
               quint32(programChange ? 1 : 0) << 24;
    }
    void makeLabel();
    // The argument a message gives this item; false when the item is not
    // executed (a note off of a toggle).
    bool valueFor(const MIDIMessage &message, QVariant *value) const;
};

// One RtMidi port, input or output.
class MidiDevice : public QObject
{
    Q_OBJECT
    Q_PROPERTY(quint32 id READ id CONSTANT)
    Q_PROPERTY(QString alias READ alias WRITE setAlias NOTIFY aliasChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(bool isOpen READ isOpen WRITE setOpen NOTIFY isOpenChanged)
    Q_PROPERTY(bool clock READ clock)
public:
    MidiDevice(quint32 index, const QString &name, RtMidiIn *input);
    MidiDevice(quint32 index, const QString &name, RtMidiOut *output);
    // An input on the JACK server through a port of our own.
    struct JackInput
    {
    };
    MidiDevice(quint32 index, const QString &name, JackInput);
    ~MidiDevice() override;

    quint32 id() const { return m_id; }
    QString alias() const { return m_alias; }
    QString name() const { return m_name; }
    bool isOpen() const { return m_open; }
    bool clock() const { return m_clock.load(); }
    // System-exclusive messages a status byte ended before their 0xF7.
    quint64 cutSysEx() const { return m_cutSysEx.load(); }
    // Messages on their way to the controller are bounded: a sender faster
    // than the controller loses what comes beyond the bound.
    static constexpr int kMaxQueued = 1000;
    quint64 dropped() const { return m_dropped.load(); }
    // The controller took one of this device's messages.
    void messageTaken()
    {
        int queued = m_queued.load();
        while (queued > 0 && !m_queued.compare_exchange_weak(queued, queued - 1)) {
        }
    }
    bool isInput() const { return m_input != nullptr || m_jackInput != nullptr; }

    // RtMidi's thread hands each received message here.
    static void inputCallback(double timeStamp, std::vector<unsigned char> *bytes, void *device);
    // Parses one received message on its own (no running status from the
    // one before; only a system-exclusive message goes on into the next)
    // and emits what it holds.
    void receive(const unsigned char *bytes, std::size_t size);

signals:
    void nameChanged(const QString &name);
    void isOpenChanged();
    void aliasChanged();
    void messageReady(MIDIMessage message);
    void clockMessage();

public slots:
    void setName(const QString &name);
    void setOpen(bool open);
    void setAlias(const QString &alias);

private:
    quint32 m_id;
    QString m_alias;
    QString m_name;
    std::unique_ptr<RtMidiOut> m_output;
    std::unique_ptr<RtMidiIn> m_input;
    std::unique_ptr<JackMidiInput> m_jackInput;
    bool m_open = false;
    std::atomic<bool> m_clock{false};
    std::atomic<quint64> m_cutSysEx{0};
    std::atomic<int> m_queued{0};
    std::atomic<quint64> m_dropped{0};
    MIDIParser m_parser;
};

// Owns every MIDI port of the machine and the MIDI map: mapped messages go
// to OperateSystemController::execute, learn makes new assignments. Runs its
// own thread, "MIDI-dev".
class MidiController : public QThread, public MidiSettingsKeeper
{
    Q_OBJECT
public:
    // The one controller, made and started on first use.
    static MidiController *instance();
    static MidiController *existing();
    // Stops the thread, bounded; at exit.
    static void shutdown();

    void refreshDevices();
    void openInput(const QString &key);
    void closeInput(const QString &key);
    bool hasOpenInput() const;
    QString defaultInput() const;
    QString defaultOutput() const;
    // Aliases and port names, in key order.
    QList<QPair<QString, QString>> inputDevices() const;
    QList<QPair<QString, QString>> outputDevices() const;
    MidiDevice *inputDevice(const QString &key) const;
    MidiDevice *outputDevice(const QString &key) const;

    void addMapItem(const MidiMapItem &item);
    void clearMap();
    bool mapItem(quint32 key, MidiMapItem *item) const;
    QList<MidiMapItem> mapItemsForTarget(const QString &target) const;
    QList<MidiMapItem> mapItems() const;
    void removeMapItem(quint32 key);
    // Replaces a stored item in place (its order kept); false when it is gone.
    bool updateMapItem(const MidiMapItem &item);
    void removeTargetItems(const QString &target);
    bool isLearning() const;
    QString learnTarget() const;

    QByteArray saveSettings() override;
    void restoreSettings(const QByteArray &bytes, quint32 version) override;

    // The interface RtMidi's ports go through, as logged.
    static QString interfaceName();

signals:
    void inputsChanged();
    void outputsChanged();
    void defaultOutputChanged();
    void defaultInputChanged();
    void learnForTargetChanged(const QString &target);
    void clockMessage();
    void haveMessage();
    void learnNewItem(const QString &target, quint32 hash);

public slots:
    void setDefaultOutput(const QString &key);
    void setDefaultInput(const QString &key);
    void setLearnForTarget(const QString &target);
    void messageReady(MIDIMessage message);

protected:
    void run() override;

private slots:
    // Summaries of the "Midi message:" lines held back in the last second.
    void flushMessageLog();

private:
    MidiController();
    ~MidiController() override;
    static QString pickDefaultDevice(const QMap<QString, MidiDevice *> &devices, const QString &current);
    void addMapItemLocked(const MidiMapItem &item);
    void clearMapLocked();
    void stopThread();
    void setInputOpen(const QString &key, bool open);
    // `messageReady` for the input named `device`.
    void handleMessage(const MIDIMessage &message, const QString &device);

    // The devices are listed on the controller's thread; what asks for
    // them first waits for that.
    void waitForDevices() const;

    // Standard mutexes, so that thread checkers see every hand-over.
    mutable std::recursive_mutex m_lock;
    mutable std::mutex m_readyLock;
    mutable std::condition_variable m_readyCondition;
    bool m_ready = false;
    QMap<QString, MidiDevice *> m_outputs;
    QMap<QString, MidiDevice *> m_inputs;
    QString m_defaultInput;
    QString m_defaultOutput;
    QHash<quint32, MidiMapItem> m_items;
    QMultiHash<QString, quint32> m_targetIndex;
    bool m_learning = false;
    QString m_learnTarget;
    // Outside debug mode a flood of messages logs one line per second and
    // input, and a summary of the rest.
    std::unique_ptr<kovra::LogRate> m_messageLog;
    std::mutex m_lastTextLock;
    QHash<QString, QString> m_lastText; // by input: the last message held back
};
