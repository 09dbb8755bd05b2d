#!/usr/bin/env python3
"""make_pcap.py HEX_TEXT OUT.pcap [CUT]: the capture of a hex-text session
(as make_session writes it) as a timing sniffer records it: a pcap of link
type 147, a packet every CUT bytes (32 unless told), a millisecond apart."""
import struct
import sys

text, out = sys.argv[1], sys.argv[2]
cut = int(sys.argv[3]) if len(sys.argv) > 3 else 32
with open(text) as f:
    stream = bytes.fromhex(f.read())
with open(out, "wb") as f:
    f.write(struct.pack("<IHHiIII", 0xA1B2C3D4, 2, 4, 0, 0, 65535, 147))
    t = 1766102400 * 1000000
    for at in range(0, len(stream), cut):
        packet = stream[at:at + cut]
        f.write(struct.pack("<IIII", t // 1000000, t % 1000000, len(packet), len(packet)))
        f.write(packet)
        t += 1000
