#!/usr/bin/env python3
"""Reads what the editor writes for decks, from the layouts alone.

  read_deck.py record FILE   a deck record (base record, then the deck block)
  read_deck.py kvl FILE      a deck playlist file whose clips are still images

Prints JSON. Every value is big-endian, as a Qt data stream writes it: QString
as a byte length and UTF-16 code units, floats as 8-byte doubles.
"""
import json
import struct
import sys

BLOCK_TAG = 0xBDEA


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, n):
        if self.at + n > len(self.data):
            raise ValueError("ends early at byte %d" % self.at)
        chunk = self.data[self.at:self.at + n]
        self.at += n
        return chunk

    def unpack(self, fmt):
        return struct.unpack(">" + fmt, self.take(struct.calcsize(">" + fmt)))[0]

    def qstring(self):
        n = self.unpack("I")
        if n == 0xFFFFFFFF:
            return None
        return self.take(n).decode("utf-16-be")

    def block(self):
        marker = self.unpack("I")
        if marker >> 16 != BLOCK_TAG:
            raise ValueError("no block marker at byte %d" % (self.at - 4))
        return Reader(self.take(self.unpack("I")))

    def variant(self):
        kind = self.unpack("I")
        self.unpack("B")  # null flag
        if kind == 1:
            return bool(self.unpack("B"))
        if kind == 6:
            return self.unpack("d")
        raise ValueError("variant kind %d not read here" % kind)


def deck_record(r):
    r.block()  # the base record: playback parameters
    b = r.block()
    d = {"current": b.unpack("i"), "name": b.qstring(), "audioMuted": bool(b.unpack("B")),
         "videoMuted": bool(b.unpack("B")), "solo": bool(b.unpack("B")),
         "volume": b.unpack("d"), "fader": b.unpack("d")}
    d["references"] = [b.unpack("i") for _ in range(b.unpack("i"))]
    d["channel"] = b.unpack("i")
    d["master"] = bool(b.unpack("B"))
    d["playlist"] = b.qstring()
    d["rest"] = len(b.data) - b.at
    return d


def image_record(r):
    base = r.block()
    duration = base.variant()
    return {"duration": duration, "smooth": r.variant()}


def kvl(r):
    out = {"magic": r.qstring(), "version": r.unpack("I"), "clips": []}
    for _ in range(r.unpack("i")):
        kind = r.unpack("i")
        key = r.qstring()
        if kind != 3:
            raise ValueError("clip kind %d not read here" % kind)
        clip = {"type": kind, "key": key}
        clip.update(image_record(r))
        out["clips"].append(clip)
    out["deckType"] = r.unpack("i")
    out["deckId"] = r.qstring()
    out["deck"] = deck_record(r)
    out["rest"] = len(r.data) - r.at
    return out


def main():
    with open(sys.argv[2], "rb") as f:
        r = Reader(f.read())
    if sys.argv[1] == "record":
        result = deck_record(r)
        result["after"] = len(r.data) - r.at
    else:
        result = kvl(r)
    json.dump(result, sys.stdout)


if __name__ == "__main__":
    main()
