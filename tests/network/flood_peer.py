#!/usr/bin/env python3
"""A hostile peer for the namespace tests: announces itself from --bind and
floods --target's data port with what a broken or forging sender might send,
for --seconds, then prints "flooded <datagrams>"."""
import argparse
import socket
import struct
import time
import uuid

ANNOUNCE_MAGIC = 0x9A5F3B42
DATA_MAGIC = 0xD6FF344C


def qt_uuid_bytes(u):
    # QUuid on the wire: data1..data3 little-endian, data4 as bytes.
    b = u.bytes
    return b[3::-1] + b[5:3:-1] + b[7:5:-1] + b[8:]


def announce(entity, ipv4, data_port, flags, name=b"flood"):
    out = bytearray(184)
    struct.pack_into("<I", out, 0, ANNOUNCE_MAGIC)
    out[4:20] = qt_uuid_bytes(entity)
    out[52:59] = b"2.3.2.0"
    struct.pack_into("<IHHI", out, 84, ipv4, data_port, 7555, flags)
    out[96:96 + len(name)] = name
    return bytes(out)


def fragment(sender, code, message, total, fsize, index, body):
    head = struct.pack("<IHH16sHHIIHHI", DATA_MAGIC, 44, 0, qt_uuid_bytes(sender), code, 0, message, total,
                       fsize, len(body), index)
    return head + body


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--bind", required=True)
    p.add_argument("--target", required=True)
    p.add_argument("--seconds", type=float, default=5)
    p.add_argument("--spoof", help="an identity to forge commands for")
    p.add_argument("--mode", choices=["forged", "cursor"], default="forged",
                   help="forged: the hostile mix; cursor: well-formed single cursor commands")
    args = p.parse_args()

    me = uuid.uuid4()
    ipv4 = struct.unpack(">I", socket.inet_aton(args.bind))[0]
    ann = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    ann.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
    ann.bind((args.bind, 0))
    data = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    data.bind((args.bind, 0))
    data.setblocking(False)
    dest = (args.target, 8363)

    def send(d):
        try:
            data.sendto(d, dest)
            return 1
        except BlockingIOError:
            time.sleep(0.0005)
            return 0

    sent = 0
    ann.sendto(announce(me, ipv4, data.getsockname()[1], 2), ("255.255.255.255", 8362))
    time.sleep(0.5)
    end = time.monotonic() + args.seconds
    next_announce = 0
    message = 1
    spoof = uuid.UUID(args.spoof) if args.spoof else None
    while time.monotonic() < end:
        now = time.monotonic()
        if now >= next_announce:
            next_announce = now + 0.2
            ann.sendto(announce(me, ipv4, data.getsockname()[1], 2), ("255.255.255.255", 8362))
            # Forged nodes, a fresh identity each.
            for _ in range(50 if args.mode == "forged" else 0):
                ann.sendto(announce(uuid.uuid4(), ipv4, 9, 1, b"forged"), ("255.255.255.255", 8362))
            if spoof:
                ann.sendto(announce(spoof, ipv4, data.getsockname()[1], 1, b"spoof"), ("255.255.255.255", 8362))
        if args.mode == "cursor":
            body = struct.pack(">dd", 0.25, 0.75)
            for i in range(400):
                sent += send(fragment(me, 32, 0, len(body), len(body), 0, body))
            message += 1
            continue
        for i in range(200):
            # One-byte pieces of 440-byte fragments of a 256 MiB message.
            sent += send(fragment(me, 257, 0x10000 + (i & 7), 256 << 20, 440, (message * 200 + i) % 600000, b"x"))
            # Whole one-byte fragments of a message claiming 256 MiB.
            sent += send(fragment(me, 257, 0x20000 + (message & 15), 256 << 20, 1, message * 200 + i, b"y"))
        # Whole 440-byte fragments, each of a new message.
        for i in range(20):
            sent += send(fragment(me, 258, 0x30000 + message * 20 + i, 64 << 20, 440, i, b"z" * 440))
        if spoof:
            sent += send(fragment(spoof, 257, 0, 12, 0, 0, b"spoofed body"))
            sent += send(fragment(spoof, 3, 0, 0, 0, 0, b""))
        message += 1
    print("flooded %d" % sent, flush=True)


if __name__ == "__main__":
    main()
