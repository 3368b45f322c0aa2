#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora: hand-made drafts (the bundled example and
small edge cases), cut at many offsets and mutated; caption contents; time
values. Deterministic: running it again gives the same files."""
import os
import random
import struct

here = os.path.dirname(os.path.abspath(__file__))
rnd = random.Random(2026)


def put(kind, name, data):
    d = os.path.join(here, "corpus", kind)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), "wb") as f:
        f.write(data)


def seg(start, dur):
    return '{"target_timerange":{"start":%s,"duration":%s}}' % (start, dur)


def draft(segs, texts):
    return ('{"tracks":[{"segments":[]},{"segments":[%s]}],"materials":{"texts":[%s]}}'
            % (",".join(segs), ",".join('{"content":"%s"}' % t for t in texts)))


example = open(os.path.join(here, "..", "examples", "draft_content.json"), "rb").read()
bases = {
    "example": example,
    "typical": draft([seg(0, 1500000), seg(1500000, 2500000)],
                     ["<size=8.000000>今天</size>", "<size=8.000000>来聊</size>"]).encode(),
    "empty": draft([], []).encode(),
    "more_texts": draft([seg(0, 1)], ["000>A</size", "000>B</size"]).encode(),
    "fractions": draft([seg("1.5e6", "2500000.25"), seg("-0", "1E3"), seg("true", "false")],
                       ["000>A\\nB</size", "000>\\u4eca\\r</size"]).encode(),
    "dups": b'{"tracks":[],"tracks":[{},{"segments":{}}],"materials":{"texts":""},"materials":{"texts":[]}}',
    "three_tracks": b'{"materials":{"texts":[{"content":"000>x</size"}]},"tracks":[{},{"segments":['
                    + seg(5, 5).encode() + b']},{"segments":7}]}',
    "big_numbers": draft([seg("9223372036854775807", "0"), seg("-9223372036854775808", "1")], []).encode(),
}
for name, data in bases.items():
    put("draft", name, data)
    for k in range(6):
        cut = rnd.randrange(1, len(data))
        put("draft", "%s_cut%d" % (name, k), data[:cut])
    for k in range(6):
        b = bytearray(data)
        for _ in range(rnd.randrange(1, 4)):
            i = rnd.randrange(len(b))
            b[i] = rnd.choice(b'{}[]",:0123456789-.eE\\ntfu\xe4\xbb\x8a\xff\xc0') if rnd.random() < 0.7 else rnd.randrange(256)
        put("draft", "%s_mut%d" % (name, k), bytes(b))

captions = [
    "<size=8.000000>今天</size>",
    "<size=8.000000>A</size><size=9.000000>B</size>",
    "000>A</size\n000>B</size",
    "000>A\nB</size",
    "000>A\rB</size\r\n000></size",
    "</size000>x</size000>",
    "0000>>000>000></size</size",
    "",
]
for i, c in enumerate(captions):
    put("caption", "seed%d" % i, c.encode())

values = [0, 999, 999999, 59999999, 60000000, 3723004005, 360000000000, -1500000,
          2**63 - 1, -2**63]
for i, v in enumerate(values):
    put("time", "int%d" % i, b"\0" + struct.pack("<q", v) + struct.pack("<q", 1))
for i, d in enumerate([0.0, 1500.3, 999999.9, -1e-300, 4e6, 9.2e18, -0.0, 1e-320]):
    put("time", "double%d" % i, b"\1" + struct.pack("<d", d) + struct.pack("<q", 1))
