#pragma once
#include <QMetaType>
#include <QtGlobal>

// One short MIDI message as it travels from an input port to the MIDI
// controller, across threads by value.
class MIDIMessage
{
public:
    MIDIMessage() = default;
    MIDIMessage(quint8 status, quint8 data1, quint8 data2 = 0, quint8 data3 = 0)
        : status(status), data1(data1), data2(data2), data3(data3)
    {
    }
    virtual ~MIDIMessage() = default;
    MIDIMessage(const MIDIMessage &) = default;
    MIDIMessage &operator=(const MIDIMessage &) = default;

    quint8 status = 0;
    quint8 data1 = 0;
    quint8 data2 = 0;
    quint8 data3 = 0;

    int channel() const { return status & 0x0F; }
    bool isNoteOn() const { return (status & 0xF0) == 0x90 && data2 != 0; }
    bool isNoteOff() const { return (status & 0xF0) == 0x80 || ((status & 0xF0) == 0x90 && data2 == 0); }
    bool isControlChange() const { return (status & 0xF0) == 0xB0; }
    bool isProgramChange() const { return (status & 0xF0) == 0xC0; }
    bool isChannelPressure() const { return (status & 0xF0) == 0xD0; }
    bool isPitchBend() const { return (status & 0xF0) == 0xE0; }
    bool isSysEx() const { return status == 0xF0; }
    bool isQuarterFrame() const { return status == 0xF1; }
    bool isClock() const { return status == 0xF8; }
    bool isMetaSequencerSpecific() const { return status == 0xFF && data1 == 0x7F; }
    bool isMetaTimeSignature() const { return status == 0xFF && data1 == 0x58; }
    qint16 benderValue() const { return qint16(((data2 << 7) | data1) - 8192); }

    static constexpr int kTextLength = 45;
    // Fills `buffer` (at least kTextLength + 1 characters) with the message's
    // fixed-width text and answers it.
    virtual char *toText(char *buffer) const;
    // Message length in bytes with the status; 255 for variable or unknown.
    static int lengthOf(quint8 status);

    // Registers the meta-type "MIDIMessage" once.
    static int registerType();
};

Q_DECLARE_METATYPE(MIDIMessage)

// Cuts the byte stream of one input port into messages: running status,
// real-time bytes inside other messages, system exclusive skipped.
class MIDIParser
{
public:
    virtual ~MIDIParser() = default;
    // True when `byte` completes a message; `out` then holds it.
    virtual bool parse(quint8 byte, MIDIMessage &out);
    void reset()
    {
        m_message = MIDIMessage();
        m_state = 0;
    }
    quint32 state() const { return m_state; }
    // Inside a system-exclusive message: data bytes are skipped.
    static constexpr quint32 kSysExState = 5;

private:
    MIDIMessage m_message;
    quint32 m_state = 0;
};
