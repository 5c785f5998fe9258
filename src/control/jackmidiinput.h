#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

// A MIDI input port of our own on the JACK server, connected to one of the
// server's MIDI output ports. Every JACK event reaches the receiver whole and
// in order, in the server's process thread, with nothing held back: RtMidi's
// JACK input swallows every event after a system-exclusive start without
// its end, until some event ends in 0xF7.
class JackMidiInput
{
public:
    using Receiver = std::function<void(const unsigned char *bytes, std::size_t size)>;

    JackMidiInput(std::string clientName, Receiver receiver);
    ~JackMidiInput();
    JackMidiInput(const JackMidiInput &) = delete;
    JackMidiInput &operator=(const JackMidiInput &) = delete;

    // Connects a new port named `portName` to the `index`-th MIDI output port
    // the server lists (RtMidi's numbering). False with `error` set when the
    // server, the index or the connection fails; the input is closed then.
    bool open(unsigned int index, const std::string &portName, std::string *error);
    // No event reaches the receiver once this returns.
    void close();
    bool isOpen() const { return m_port.load() != nullptr; }

private:
    static int process(unsigned int frames, void *self);
    static void serverGone(void *self);

    std::string m_clientName;
    Receiver m_receiver;
    jack_client_t *m_client = nullptr;
    std::atomic<jack_port_t *> m_port{nullptr};
    std::atomic<bool> m_serverGone{false};
    // Taken by the process thread around each cycle and by open() before
    // the client is activated: the server's own hand-over is one a thread
    // checker does not see.
    std::mutex m_cycleLock;
};
