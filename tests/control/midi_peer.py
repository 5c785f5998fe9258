#!/usr/bin/python3
# A MIDI peer on the interface the program takes: the ALSA sequencer where
# it can be opened, else the JACK server the environment names. Opens one
# virtual output port per name given, each on a client "peer-<name>",
# prints "api <RtMidi interface number>", then "port <name>" per port as an
# input lists it, then "ready"; then per input line sends
# "<port> <hex bytes>" as one message, or
# "burst <port> <count> <hex bytes>" that message count times, or
# "timed <port> <count> <gap µs> <hex bytes>" that message count times that
# far apart, answering the monotonic send times in ns; "quit" ends it.
import os
import sys
import time

import rtmidi


def interface():
    if os.access("/dev/snd/seq", os.R_OK | os.W_OK):
        try:
            rtmidi.MidiOut(rtapi=rtmidi.API_LINUX_ALSA).delete()
            return rtmidi.API_LINUX_ALSA
        except Exception:
            pass
    return rtmidi.API_UNIX_JACK


api = interface()
ports = []
for name in sys.argv[1:]:
    out = rtmidi.MidiOut(rtapi=api, name="peer-" + name)
    out.open_virtual_port(name)
    ports.append(out)
print("api %d" % api)
# ALSA's names end in the client and port numbers.
listed = rtmidi.MidiIn(rtapi=api, name="peer-lister").get_ports()
for name in sys.argv[1:]:
    prefix = "peer-%s:%s" % (name, name)
    found = [p for p in listed if p == prefix or p.startswith(prefix + " ")]
    if not found:
        sys.exit("port %s is not listed: %s" % (prefix, listed))
    print("port " + found[0])
print("ready", flush=True)
for line in sys.stdin:
    words = line.split()
    if not words:
        continue
    if words[0] == "quit":
        break
    if words[0] == "timed":
        message = bytes.fromhex("".join(words[4:]))
        gap = int(words[3]) / 1e6
        sent = []
        for _ in range(int(words[2])):
            sent.append(time.monotonic_ns())
            ports[int(words[1])].send_message(message)
            time.sleep(gap)
        print("sent " + " ".join(str(t) for t in sent), flush=True)
        continue
    if words[0] == "burst":
        message = bytes.fromhex("".join(words[3:]))
        for _ in range(int(words[2])):
            ports[int(words[1])].send_message(message)
        print("sent", flush=True)
        continue
    ports[int(words[0])].send_message(bytes.fromhex("".join(words[1:])))
    print("sent", flush=True)
