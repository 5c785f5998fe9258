#!/usr/bin/python3
'''Runs the keep-awake probe against a mock screen saver on this session bus
and prints what the mock saw; run inside dbus-run-session.

usage: keepawake_bus.py PROBE TEMPLATE
'''
import subprocess
import sys
import time

import dbus

NAME = 'org.freedesktop.ScreenSaver'
PATH = '/org/freedesktop/ScreenSaver'


def start_mock(bus, template):
    mock = subprocess.Popen([sys.executable, '-m', 'dbusmock', '--template', template],
                            stdout=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while not bus.name_has_owner(NAME):
        if mock.poll() is not None or time.monotonic() > deadline:
            sys.exit('mock screen saver did not start')
        time.sleep(0.02)
    obj = bus.get_object(NAME, PATH)
    return mock, dbus.Interface(obj, NAME), dbus.Interface(obj, 'org.freedesktop.DBus.Mock')


def stop_mock(bus, mock):
    mock.terminate()
    mock.wait(timeout=30)
    deadline = time.monotonic() + 30
    while bus.name_has_owner(NAME):
        if time.monotonic() > deadline:
            sys.exit('mock screen saver did not stop')
        time.sleep(0.02)


def calls(control, method):
    return [list(c[2]) for c in control.GetCalls() if c[1] == method]


def command(probe, word):
    probe.stdin.write(word + '\n')
    probe.stdin.flush()
    return probe.stdout.readline().strip()


def main():
    probe_path, template = sys.argv[1], sys.argv[2]
    bus = dbus.SessionBus()
    mock, saver, control = start_mock(bus, template)
    probe = subprocess.Popen([probe_path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    for _ in range(3):
        command(probe, 'request')
    print('held:', int(saver.HeldInhibits()))
    print('inhibit calls:', len(calls(control, 'Inhibit')))

    # A restarted screen saver knows no hold: the next request takes one.
    stop_mock(bus, mock)
    mock, saver, control = start_mock(bus, template)
    command(probe, 'request')
    command(probe, 'request')
    print('held after restart:', int(saver.HeldInhibits()))
    inhibits = calls(control, 'Inhibit')
    print('inhibit calls after restart:', len(inhibits))

    probe.stdin.write('quit\n')
    probe.stdin.close()
    print('probe exit:', probe.wait(timeout=30))
    print('held after exit:', int(saver.HeldInhibits()))
    print('uninhibit cookies:', [int(args[0]) for args in calls(control, 'UnInhibit')])
    stop_mock(bus, mock)


main()
