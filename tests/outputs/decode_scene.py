#!/usr/bin/env python3
"""Decodes one agent scene message (the editor's scene for the FFGL plug-in)
into JSON, checking every size, offset and array index on the way.

usage: decode_scene.py MESSAGE_FILE  -> JSON on stdout; exit 1 with a reason on stderr
"""
import hashlib
import json
import struct
import sys

HEADER_SIZE = 128
VERSION = 0x20102
RECORD_SIZE = 641
ARRAY_HEADER = 12


class Bad(Exception):
    pass


def i32(b, o):
    return struct.unpack_from("<i", b, o)[0]


def f32(b, o):
    return struct.unpack_from("<f", b, o)[0]


def f64(b, o):
    return struct.unpack_from("<d", b, o)[0]


def points(b, o, n=4):
    return [[f64(b, o + 16 * k), f64(b, o + 16 * k + 8)] for k in range(n)]


def need(cond, why):
    if not cond:
        raise Bad(why)


def decode_header(m):
    need(len(m) >= HEADER_SIZE, "message shorter than its header")
    h = {
        "header_size": i32(m, 0),
        "version": i32(m, 4),
        "output": [i32(m, 8), i32(m, 12)],
        "render": [i32(m, 16), i32(m, 20)],
        "records": i32(m, 24),
        "arrays": i32(m, 28),
        "mouse": [f32(m, 32), f32(m, 36)],
        "reserved40": i32(m, 40),
        "blend_changed": i32(m, 44),
        "reserved48": i32(m, 48),
        "order_changed": i32(m, 52),
        "view_flags": i32(m, 56),
        "corners": points(m, 60),
        "reserved124": i32(m, 124),
    }
    need(h["header_size"] == HEADER_SIZE, "header size %d" % h["header_size"])
    need(h["version"] == VERSION, "version %#x" % h["version"])
    need(h["records"] >= 0 and h["arrays"] >= 3, "counts %d/%d" % (h["records"], h["arrays"]))
    need(h["view_flags"] & ~0x3D == 0, "view flags %#x" % h["view_flags"])
    return h


def decode_record(m, o):
    need(o + RECORD_SIZE <= len(m), "record at %d past the end" % o)
    need(i32(m, o) == RECORD_SIZE, "record size %d" % i32(m, o))
    r = {
        "points_per_side": i32(m, o + 4),
        "geometry_updated": i32(m, o + 8),
        "current": i32(m, o + 12),
        "input_polygon": points(m, o + 16),
        "quality": i32(m, o + 80),
        "mesh_bytes": i32(m, o + 88),
        "quality_again": i32(m, o + 92),
        "mesh_array": i32(m, o + 96),
        "inputs": i32(m, o + 104),
        "input_records": [
            {
                "texture": i32(m, o + 108 + 32 * k),
                "target": i32(m, o + 112 + 32 * k),
                "width": i32(m, o + 116 + 32 * k),
                "height": i32(m, o + 120 + 32 * k),
                "fade": f32(m, o + 124 + 32 * k),
                "mix": f32(m, o + 128 + 32 * k),
                "flipped": m[o + 136 + 32 * k],
            }
            for k in range(4)
        ],
        "real_size": [f64(m, o + 236), f64(m, o + 244)],
        "split_mix": m[o + 252],
        "textures": [i32(m, o + 253 + 4 * k) for k in range(4)],
        "colour": dict(zip(
            ["opacity", "gamma", "red_gamma", "green_gamma", "blue_gamma", "saturation", "contrast",
             "brightness", "white", "black"],
            [f32(m, o + 269 + 4 * k) for k in range(10)])),
        "agent_id": i32(m, o + 309),
        "fill_bgra": list(m[o + 313:o + 317]),
        "outline_one": f32(m, o + 317),
        "outline_vertex_array": i32(m, o + 321),
        "outline_vertex_bytes": i32(m, o + 325),
        "outline_index_array": i32(m, o + 329),
        "outline_index_bytes": i32(m, o + 333),
        "ramp_present": [i32(m, o + 337 + 4 * k) for k in range(4)],
        "ramps": [points(m, o + 353 + 64 * k) for k in range(4)],
        "blend_gamma": f32(m, o + 617),
        "blend_centre": f32(m, o + 621),
        "blend_curvature": f32(m, o + 625),
        "adjusting_pattern": i32(m, o + 629),
        "masks": i32(m, o + 633),
        "picture_array": i32(m, o + 637),
    }
    need(0 <= r["inputs"] <= 4, "inputs %d" % r["inputs"])
    need(r["masks"] >= 0, "mask count %d" % r["masks"])
    need(r["outline_one"] == 1.0, "outline marker %r" % r["outline_one"])
    need(r["quality"] in (0, 1, 2) and r["quality_again"] == r["quality"], "quality %d/%d" % (r["quality"], r["quality_again"]))
    need(r["points_per_side"] == (4, 16, 64)[r["quality"]] + 1, "points per side %d" % r["points_per_side"])
    return r


def decode_mask(m, o):
    need(o + 12 <= len(m), "mask at %d past the end" % o)
    size = i32(m, o)
    kind = i32(m, o + 4)
    need((kind, size) in ((1, 108), (2, 124)), "mask kind %d size %d" % (kind, size))
    need(o + size <= len(m), "mask at %d past the end" % o)
    k = {
        "size": size,
        "kind": kind,
        "image_array": i32(m, o + 8),
        "picture": [i32(m, o + 12), i32(m, o + 16)],
        "channel": i32(m, o + 20),
        "changed": i32(m, o + 24),
        "flags": i32(m, o + 28),
        "matrix": [f32(m, o + 32 + 4 * j) for j in range(16)],
        "contrast": f32(m, o + 96),
        "threshold": f32(m, o + 100),
        "offset": f32(m, o + 104),
    }
    return k, o + size


def decode(m):
    h = decode_header(m)
    o = HEADER_SIZE
    records = []
    for _ in range(h["records"]):
        r = decode_record(m, o)
        o += RECORD_SIZE
        r["mask_records"] = []
        for _ in range(r["masks"]):
            k, o = decode_mask(m, o)
            r["mask_records"].append(k)
        records.append(r)
    arrays = []
    for index in range(h["arrays"]):
        need(o + ARRAY_HEADER <= len(m), "array %d header past the end" % index)
        need(i32(m, o) == ARRAY_HEADER, "array header size %d" % i32(m, o))
        need(i32(m, o + 4) == index, "array %d numbered %d" % (index, i32(m, o + 4)))
        n = i32(m, o + 8)
        need(n >= 0 and o + ARRAY_HEADER + n <= len(m), "array %d of %d bytes past the end" % (index, n))
        data = m[o + ARRAY_HEADER:o + ARRAY_HEADER + n]
        arrays.append({"size": n, "md5": hashlib.md5(data).hexdigest()})
        o += ARRAY_HEADER + n
    need(o == len(m), "%d bytes after the last array" % (len(m) - o))
    for k in range(3):
        need(arrays[k]["size"] == 0, "array %d is not empty" % k)

    def index_ok(i, what, size=None):
        need(0 <= i < len(arrays), "%s names array %d of %d" % (what, i, len(arrays)))
        if size is not None:
            need(arrays[i]["size"] == size, "%s: array %d holds %d bytes, record says %d" % (what, i, arrays[i]["size"], size))

    for n, r in enumerate(records):
        index_ok(r["mesh_array"], "record %d mesh" % n, r["mesh_bytes"])
        need(r["mesh_bytes"] in (0, 16 * r["points_per_side"] ** 2), "record %d mesh of %d bytes" % (n, r["mesh_bytes"]))
        index_ok(r["outline_vertex_array"], "record %d outline vertices" % n, r["outline_vertex_bytes"])
        index_ok(r["outline_index_array"], "record %d outline indices" % n, r["outline_index_bytes"])
        index_ok(r["picture_array"], "record %d picture" % n)
        for j, k in enumerate(r["mask_records"]):
            index_ok(k["image_array"], "record %d mask %d" % (n, j))
    return {"header": h, "records": records, "array_list": arrays}


def main():
    with open(sys.argv[1], "rb") as f:
        m = f.read()
    try:
        print(json.dumps(decode(m)))
    except (Bad, struct.error, IndexError) as e:
        print("bad scene: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
