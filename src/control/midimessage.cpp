/*
 * Cuts a port's byte stream into short messages and renders a message as fixed-width text. The
 * parser keeps one partly filled message and a state number between calls, so bytes must arrive in
 * stream order, one parser per stream. The length table serves both sides: it tells the parser how
 * many data bytes follow a channel status, and the text how many data bytes to show.
 */
#include "control/midimessage.h"

#include <cstdio>
#include <cstring>

int MIDIMessage::lengthOf(quint8 status)
{
    if (status >= 0xF0) {
        static const quint8 system[16] = {255, 2, 3, 2, 0, 0, 1, 0, 1, 1, 1, 1, 1, 0, 1, 3};
        return system[status - 0xF0];
    }
    // Indexed by the high nibble: 0xC5 gives entry 12, so 2 bytes. Entries 0 to 7 are data bytes,
    // not statuses, and have length 0.
    static const quint8 channel[16] = {0, 0, 0, 0, 0, 0, 0, 0, 3, 3, 3, 3, 2, 2, 3, 255};
    return channel[status >> 4];
}

char *MIDIMessage::toText(char *buffer) const
{
    static const char *const kinds[16] = {"ERROR 00    ", "ERROR 10    ", "ERROR 20    ", "ERROR 30    ",
                                          "ERROR 40    ", "ERROR 50    ", "ERROR 60    ", "ERROR 70    ",
                                          "NOTE OFF    ", "NOTE ON     ", "POLY PRES.  ", "CTRL CHANGE ",
                                          "PG CHANGE   ", "CHAN PRES.  ", "BENDER      ", "SYSTEM      "};
    static const char *const systems[16] = {"SYSEX       ", "MTC         ", "SONG POS    ", "SONG SELECT ",
                                            "ERR - F4    ", "ERR - F5    ", "TUNE REQ.   ", "SYSEX END   ",
                                            "CLOCK       ", "MEASURE END ", "START       ", "CONTINUE    ",
                                            "STOP        ", "ERR - FD    ", "SENSE       ", "META-EVENT  "};
    const int size = kTextLength + 1;
    int n = 0;
    const auto add = [&](const char *format, auto... values) {
        if (n < size - 1)
            n += std::snprintf(buffer + n, size_t(size - n), format, values...);
        // snprintf returns the length the full text would have had, so a cut text would push n
        // past the buffer without this clamp.
        n = std::min(n, size - 1);
    };
    buffer[0] = 0;
    const int length = lengthOf(status);
    if (isControlChange() && data1 >= 122) {
        add("Ch %2d  All Notes Off  (ctrl=%3d)", channel() + 1, int(data1));
    } else {
        int kind = status >> 4;
        // A note on with velocity 0 is labelled as a note off, as in isNoteOff().
        if ((status & 0xF0) == 0x90 && data2 == 0)
            kind = 8;
        if (status < 0xF0)
            add("Ch %2d  ", channel() + 1);
        add("%s", kinds[kind]);
        if (status >= 0x80 && status < 0xF0) {
            switch (status & 0xF0) {
            case 0x80: add("Note %3d  Vel  %3d  ", int(data1), int(data2)); break;
            case 0x90:
                if (data2 == 0)
                    add("Note %3d", int(data1));
                else
                    add("Note %3d  Vel  %3d  ", int(data1), int(data2));
                break;
            case 0xA0: add("Note %3d  Pres %3d  ", int(data1), int(data2)); break;
            case 0xB0: add("Ctrl %3d  Val  %3d  ", int(data1), int(data2)); break;
            case 0xC0: add("PG   %3d  ", int(data1)); break;
            case 0xD0: add("Pres %3d  ", int(data1)); break;
            case 0xE0: add("Val %5d", int(benderValue())); break;
            default: break;
            }
        } else if (status >= 0xF0) {
            add("%s", systems[status - 0xF0]);
            // The variable length counts as -1 here.
            const int l = length == 255 ? -1 : length;
            if (l > 1)
                add("%02x", int(data1));
            if (l > 2)
                add(",%02x", int(data2));
            if (l > 3)
                add(",%02x", int(data3));
        }
    }
    // Padding to 45 characters keeps the width fixed; the terminator then lands on index 45, the
    // last the buffer must have.
    while (n < kTextLength)
        buffer[n++] = ' ';
    buffer[n] = 0;
    return buffer;
}

int MIDIMessage::registerType()
{
    // The static's initialiser runs on the first call only; later calls return the stored id.
    static const int id = qRegisterMetaType<MIDIMessage>("MIDIMessage");
    return id;
}

// States: 0 ignores data, 1 awaits a sole data byte, 2 and 3 the first and second of two, 4 a sole
// byte without running status, 5 skips system exclusive.
bool MIDIParser::parse(quint8 byte, MIDIMessage &out)
{
    if (byte & 0x80) {
        if (byte < 0xF0) {
            m_message.status = byte;
            const int length = MIDIMessage::lengthOf(byte);
            // Also leaves state 5, so a channel status ends an unfinished system-exclusive
            // message.
            m_state = length == 2 ? 1 : length == 3 ? 2 : m_state;
            return false;
        }
        switch (byte) {
        case 0xF0: m_state = 5; return false;
        case 0xF1: m_message.status = 0xF1; m_state = 4; return false;
        case 0xF2: m_message.status = 0xF2; m_state = 2; return false;
        case 0xF3: m_message.status = 0xF3; m_state = 1; return false;
        case 0xF7:
            if (m_state != 5)
                return false;
            m_state = 0;
            // Only the status reports the finished message; its content was skipped.
            out.status = 0xF0;
            return true;
        case 0xF6: case 0xF8: case 0xF9: case 0xFA: case 0xFB: case 0xFC: case 0xFE:
            // State and partial message stay untouched, so 90 3C F8 40 yields the clock, then the
            // complete note on.
            out.status = byte;
            return true;
        default: // 0xF4, 0xF5, 0xFD, 0xFF
            m_state = 0;
            return false;
        }
    }
    switch (m_state) {
    case 1:
        m_message.data1 = byte;
        out = m_message;
        return true;
    case 2:
        m_message.data1 = byte;
        m_state = 3;
        return false;
    case 3:
        m_message.data2 = byte;
        // Back to 2, not 0, for running status: 90 3C 40 3E 40 gives two note ons, 60 and 62.
        m_state = 2;
        out = m_message;
        return true;
    case 4:
        m_message.data1 = byte;
        m_state = 0;
        out = m_message;
        return true;
    case 0:
    case 5:
        return false;
    default:
        m_state = 0;
        return false;
    }
}
