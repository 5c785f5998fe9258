#!/usr/bin/env python3
"""Writes capture-device records byte by byte, as the project file holds them."""
import struct
import sys

MARKER = struct.pack('>I', 0xBDEAFFFF)


def block(content):
    return MARKER + struct.pack('>I', len(content)) + content


def qstring(text):
    raw = text.encode('utf-16-be')
    return struct.pack('>I', len(raw)) + raw


def device(name, path, width, height, kind, rate, x, y, mode_index, cache, modes, mode_count=None):
    body = qstring(name) + qstring(path)
    body += struct.pack('>ii?i', width, height, False, kind)
    body += struct.pack('>d', rate)
    body += struct.pack('>ii?i', x, y, False, mode_index)
    body += struct.pack('>d', cache)
    body += struct.pack('>i', len(modes) if mode_count is None else mode_count)
    for m in modes:
        body += block(struct.pack('>iiii??', *m))
    return block(body)


RECORDS = {
    # A card with a 1080i50 mode (fields counted) and a 59.94 progressive mode, the second chosen.
    'decklink_two_modes.rec': device('DeckLink Mini Recorder', '', 1920, 1080, 3, 60.0, 0, 0, 1, 1000.0,
                                     [(1920, 1080, 50000, 1000, True, True), (1920, 1080, 60000, 1001, False, False)]),
    # A screen at a desktop offset, and a link with caching off.
    'screen.rec': device('Display 2 [1280x1024]', 'HDMI-1', 1280, 1024, 4, 25.0, 1920, 0, 0, 1000.0, []),
    'link_nocache.rec': device('udp://127.0.0.1:5000', '', 0, 0, 5, 25.0, 0, 0, 0, -1.0, []),
    # Claims a million modes in a block that holds one.
    'forged_mode_count.rec': device('Card', '', 1920, 1080, 3, 60.0, 0, 0, 0, 1000.0,
                                    [(1280, 720, 50, 1, False, False)], mode_count=1000000),
}

if __name__ == '__main__':
    folder = sys.argv[1] if len(sys.argv) > 1 else '.'
    for name, data in RECORDS.items():
        with open(f'{folder}/{name}', 'wb') as f:
            f.write(data)
