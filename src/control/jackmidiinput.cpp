/*
 * Receives MIDI events from one JACK source port and passes them to a callback. open() makes or
 * reuses the client, registers an input port, activates the client and connects the source; from
 * then on JACK calls process() on its own thread. close() drops the port but keeps the client for
 * the next open(). The threads share the port pointer and the flag that tells of a server
 * shutdown.
 */
#include "control/jackmidiinput.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <cerrno>

JackMidiInput::JackMidiInput(std::string clientName, Receiver receiver)
    : m_clientName(std::move(clientName)), m_receiver(std::move(receiver))
{
}

JackMidiInput::~JackMidiInput()
{
    close();
    if (m_client)
        jack_client_close(m_client);
}

// The index counts from 0 among JACK's MIDI output ports, which are the ones that can be read
// from. With two ports listed, index 2 leaves the name empty and fails.
bool JackMidiInput::open(unsigned int index, const std::string &portName, std::string *error)
{
    const auto fail = [&](const std::string &why) {
        if (error)
            *error = why;
        close();
        return false;
    };
    close();
    // A client whose server has shut down cannot be used again, so it is replaced; a live one is
    // kept.
    if (m_client && m_serverGone.load()) {
        jack_client_close(m_client);
        m_client = nullptr;
    }
    if (!m_client) {
        m_serverGone = false;
        m_client = jack_client_open(m_clientName.c_str(), JackNoStartServer, nullptr);
        if (!m_client)
            return fail("the JACK server is not running");
        jack_set_process_callback(m_client, &JackMidiInput::process, this);
        jack_on_shutdown(m_client, &JackMidiInput::serverGone, this);
    }
    const char **ports = jack_get_ports(m_client, nullptr, JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput);
    std::string source;
    for (unsigned int i = 0; ports && ports[i]; ++i) {
        if (i == index) {
            source = ports[i];
            break;
        }
    }
    if (ports)
        jack_free(ports);
    if (source.empty())
        return fail("port " + std::to_string(index) + " is not listed");
    jack_port_t *port = jack_port_register(m_client, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    if (!port)
        return fail("the input port cannot be made");
    {
        // Stored before activation so the first cycle finds the port, and so that a later failure
        // lets close() unregister it.
        std::lock_guard<std::mutex> publish(m_cycleLock);
        m_port = port;
    }
    if (jack_activate(m_client) != 0)
        return fail("the JACK client cannot be activated");
    const int connected = jack_connect(m_client, source.c_str(), jack_port_name(port));
    // EEXIST means the ports are already connected, which is as good as success.
    if (connected != 0 && connected != EEXIST)
        return fail("cannot connect to " + source);
    return true;
}

void JackMidiInput::close()
{
    jack_port_t *port = m_port.load();
    if (!m_client || !port)
        return;
    // Deactivation returns once the process thread has left the client.
    if (!m_serverGone.load())
        jack_deactivate(m_client);
    m_port = nullptr;
    jack_port_unregister(m_client, port);
}

int JackMidiInput::process(unsigned int frames, void *arg)
{
    auto *self = static_cast<JackMidiInput *>(arg);
    std::lock_guard<std::mutex> cycle(self->m_cycleLock);
    jack_port_t *port = self->m_port.load();
    if (!port)
        return 0;
    void *buffer = jack_port_get_buffer(port, frames);
    const uint32_t count = jack_midi_get_event_count(buffer);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t event;
        // The event's bytes lie in this cycle's port buffer, so the receiver must copy what it
        // keeps. It runs under the lock and must not call open(), which takes it too.
        if (jack_midi_event_get(&event, buffer, i) == 0 && event.size > 0)
            self->m_receiver(event.buffer, event.size);
    }
    return 0;
}

// Only raises the flag; the next open() or the destructor closes the client.
void JackMidiInput::serverGone(void *arg)
{
    static_cast<JackMidiInput *>(arg)->m_serverGone = true;
}
