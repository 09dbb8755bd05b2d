#!/usr/bin/env python3
"""wireshark_interop.py CASE TOOL FRAMES [SCHEMA]: dulmex-crc and Wireshark's
own tools read each other's files. FRAMES is a bus session from the
generator, one frame a line as hex. CASE is one of:

  tshark      our pcapng, read by tshark with Modbus RTU on user link type 0
              and CRC checks on: every ok packet decodes with our unit and
              function code and no CRC error, every bad one shows its CRC
              error, and comments and direction flags read back
  sniffers    captures made by text2pcap from a hex dump cut every 32 bytes,
              as a timing sniffer cuts, and their editcap conversions (pcap,
              pcapng, nanosecond pcap) come back as exactly the frames, all
              ok; a pcap of link type 1 is refused; a file cut short gives
              the damaged message after the packets before the cut
  roundtrip   --pcap on our own pcapng gives the items of the run that wrote it;
              a pcapng written from a capture file carries the line's speed and
              settings, which capinfos reads, and which --pcap takes for the
              character time again
  json        --json on a session validates against SCHEMA, jq reads it back,
              and every item and value is there in full
  decoded     --wireshark on a timed capture, read by tshark with no
              preference at all: every ok frame decodes with our unit and
              function as a query or response by its role, every answer we
              paired points to our request with the packets' time apart,
              bad frames carry the CRC-error flag, noise its column, and every
              comment the exact bytes; --pcap reads the file back to the same
              items; and how much Wireshark decodes of --pcapng with its
              User DLTs entry, for comparison
"""
import json
import struct
import os
import random
import re
import subprocess
import sys
import tempfile

USER_DLT = ['-o', 'uat:user_dlts:"User 0 (DLT=147)","mbrtu","0","","0",""', '-o', 'mbrtu.crc_verification:TRUE']


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def run(argv, stdin=b""):
    p = subprocess.run(argv, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    return p.returncode, p.stdout, p.stderr.decode(errors="replace")


def items(text):
    """(status, bytes) of each item line, with or without a time stamp."""
    out = []
    for line in text.decode().splitlines():
        m = re.match(r"^(?:\d\d:\d\d:\d\d\.\d{6} )?(ok|bad|noise) ([0-9A-F ]+?)(?:  (.*))?$", line)
        if not m:
            fail("not an item line: %r" % line)
        # An answer's response time comes only where the input has times.
        description = re.sub(r", answered in -?[0-9.]+ ms$", "", m.group(3) or "")
        out.append((m.group(1), bytes.fromhex(m.group(2)), description))
    return out


def timed_pcapng(packets):
    """A pcapng of link type 147, a packet a (time in us, bytes)."""
    def block(kind, body):
        body += b"\0" * (-len(body) % 4)
        return struct.pack("<II", kind, 12 + len(body)) + body + struct.pack("<I", 12 + len(body))
    out = block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1)) + block(1, struct.pack("<HHI", 147, 0, 0))
    for us, data in packets:
        out += block(6, struct.pack("<IIIII", 0, us >> 32, us & 0xFFFFFFFF, len(data), len(data)) + data)
    return out


def damaged_packets(frames):
    """The damaged session as a sniffer at 19200 8E1 records it: a packet a
    frame (with the noise before it), each after the last one's end and a
    pause that alternates between 3 and 9 ms."""
    stream = damaged_stream(frames, None)
    packets, us, at = [], 1700000000 * 1000000, 0
    for i, frame in enumerate(frames):
        start = stream.find(frame[:-1], at)
        length = start + len(frame) - at
        packets.append((us, stream[at:at + length]))
        at += length
        us += length * 573 + (3000 if i % 2 else 9000)
    if at != len(stream):
        fail("the packets do not cover the stream")
    return packets


def damaged_stream(frames, rng):
    """The session with a burst of noise and a hurt frame now and then."""
    stream = bytearray()
    for i, frame in enumerate(frames):
        if i % 37 == 5:
            stream += bytes([0xFF, 0xFF, 0x00])
        if i % 41 == 7:
            hurt = bytearray(frame)
            hurt[-1] ^= 0x10
            stream += hurt
        else:
            stream += frame
    return bytes(stream)


def hex_dump(stream, cut):
    """text2pcap's input: a packet every cut bytes, each from offset 0."""
    lines = []
    for at in range(0, len(stream), cut):
        packet = stream[at:at + cut]
        lines.append("000000 " + " ".join("%02x" % b for b in packet))
    return ("\n".join(lines) + "\n").encode()


def case_tshark(tool, frames, work):
    stream = damaged_stream(frames, random.Random(1))
    pcapng = os.path.join(work, "ours.pcapng")
    status, out, err = run([tool, "--frames", "--binary", "--pcapng", pcapng], stream)
    ours = items(out)
    status, fields, err = run(["tshark", "-r", pcapng] + USER_DLT + [
        "-T", "fields", "-E", "separator=|", "-e", "mbrtu.unit_id", "-e", "modbus.func_code", "-e", "frame.comment",
        "-e", "frame.packet_flags_direction", "-e", "_ws.expert.message", "-e", "frame.len"])
    if status != 0:
        fail("tshark: " + err)
    rows = fields.decode().splitlines()
    if len(rows) != len(ours):
        fail("%d packets for %d items" % (len(rows), len(ours)))
    if b"".join(b for _, b, _ in ours) != stream:
        fail("the items do not hold every byte once")
    for (status_word, data, description), row in zip(ours, rows):
        unit, code, comment, direction, expert, length = row.split("|")
        if int(length) != len(data):
            fail("a packet of %s bytes for an item of %d" % (length, len(data)))
        if comment != (status_word + " " + description).strip() and not (status_word == "noise" and comment == "noise"):
            fail("comment %r for %s %s" % (comment, status_word, description))
        crc_error = "Incorrect CRC" in expert
        if status_word == "ok":
            # Wireshark's dissector leaves frames of the broadcast address,
            # and those under five bytes, alone; every other must decode.
            if data[0] != 0 and len(data) >= 5 and (unit == "" or int(unit) != data[0] or code == "" or int(code) != (data[1] & 0x7F)):
                fail("packet %r decodes as unit %r, function %r" % (description, unit, code))
            if crc_error:
                fail("a CRC error on an ok packet: %r" % description)
            role = description.split()[2]
            expected = {"request": "0x00000002", "answer": "0x00000001", "exception": "0x00000001"}.get(role, "")
            if direction != expected:
                fail("direction %r for a %s" % (direction, role))
        elif status_word == "bad" and len(data) >= 5:
            if not crc_error:
                fail("no CRC error on a bad packet: %r (%r)" % (description, expert))
        if status_word != "ok" and direction:
            fail("a direction on a %s packet" % status_word)
    print("tshark: %d packets decoded, %d bad ones with their CRC error" % (
        len(rows), sum(1 for s, _, _ in ours if s == "bad")))


def expect_frames(tool, path, frames, what):
    with open(path, "rb") as f:
        status, out, err = run([tool, "--frames", "--pcap"], f.read())
    got = items(out)
    if status != 0 or [b for _, b, _ in got] != frames or any(s != "ok" for s, _, _ in got):
        fail("%s: exit %d, %d items for %d frames; %s" % (what, status, len(got), len(frames), err))


def case_sniffers(tool, frames, work):
    stream = b"".join(frames)
    dump = os.path.join(work, "dump.txt")
    with open(dump, "wb") as f:
        f.write(hex_dump(stream, 32))
    made = os.path.join(work, "sniffer.pcapng")
    if run(["text2pcap", "-q", "-l", "147", dump, made])[0] != 0:
        fail("text2pcap")
    expect_frames(tool, made, frames, "text2pcap's pcapng")
    for kind in ("pcap", "pcapng", "nsecpcap"):
        converted = os.path.join(work, "sniffer." + kind)
        if run(["editcap", "-F", kind, made, converted])[0] != 0:
            fail("editcap -F " + kind)
        expect_frames(tool, converted, frames, "editcap -F " + kind)

    ethernet = os.path.join(work, "ethernet.pcap")
    run(["text2pcap", "-q", "-F", "pcap", "-l", "1", dump, ethernet])
    with open(ethernet, "rb") as f:
        status, out, err = run([tool, "--frames", "--pcap"], f.read())
    if status != 2 or "link type 1" not in err or out:
        fail("link type 1: exit %d, %r" % (status, err))

    pcap = os.path.join(work, "sniffer.pcap")
    with open(pcap, "rb") as f:
        whole = f.read()
    packets = (len(stream) + 31) // 32
    keep = packets // 2
    cut = 24 + keep * (16 + 32) + 20  # inside the next packet
    status, out, err = run([tool, "--frames", "--pcap"], whole[:cut])
    got = items(out)
    held = b"".join(b for _, b, _ in got)
    if status != 2 or not re.search(r"capture damaged at byte %d: " % (24 + keep * 48), err):
        fail("a cut file: exit %d, %r" % (status, err))
    if held != stream[:keep * 32]:
        fail("a cut file: the items hold %d bytes, not the %d before the cut" % (len(held), keep * 32))
    print("sniffers: text2pcap's pcapng and its pcap, pcapng and nanosecond pcap conversions: %d frames each; "
          "link type 1 refused; a cut file damaged after %d packets" % (len(frames), keep))


def case_roundtrip(tool, frames, work):
    stream = damaged_stream(frames, random.Random(2))
    pcapng = os.path.join(work, "ours.pcapng")
    _, first, _ = run([tool, "--frames", "--binary", "--pcapng", pcapng], stream)
    with open(pcapng, "rb") as f:
        _, again, err = run([tool, "--frames", "--pcap"], f.read())
    if items(first) != items(again):
        fail("the items read back differ from those written")
    line = os.path.join(work, "line.pcapng")
    with open(pcapng, "rb") as f:
        run([tool, "--frames", "--pcap", "--baud", "115200", "--parity", "none", "--pcapng", line], f.read())
    _, info, _ = run(["capinfos", line])
    for want in ("Description = 115200 8N1", "Speed = 115200"):
        if want not in info.decode():
            fail("capinfos does not show %r:\n%s" % (want, info.decode()))
    with open(line, "rb") as f:
        data = f.read()
    _, told, _ = run([tool, "--frames", "--pcap", "--stats", "--json"], data)
    _, given, _ = run([tool, "--frames", "--pcap", "--stats", "--json", "--baud", "115200", "--parity", "none"], data)
    if told != given:
        fail("--stats on the file's own line differs from --stats told that line")
    print("roundtrip: %d items; the line's settings through the file" % len(items(first)))


def case_json(tool, frames, work, schema_path):
    import jsonschema
    stream = damaged_stream(frames, random.Random(3))
    status, out, err = run([tool, "--frames", "--binary", "--json"], stream)
    records = [json.loads(line) for line in out.decode().splitlines()]
    with open(schema_path) as f:
        schema = json.load(f)
    validator = jsonschema.Draft202012Validator(schema)
    for record in records:
        errors = list(validator.iter_errors(record))
        if errors:
            fail("%s: %s" % (record, errors[0].message))
    _, text, _ = run([tool, "--frames", "--binary"], stream)
    lines = items(text)
    if len(lines) != len(records):
        fail("%d records for %d items" % (len(records), len(lines)))
    for (status_word, data, _), record in zip(lines, records):
        if record["status"] != status_word or bytes.fromhex(record["bytes"]) != data:
            fail("record %r for item %s %s" % (record, status_word, data.hex()))
        # Values in full: a read's registers or bits are all there.
        for key, per in (("registers", 2), ("coils", 1 / 8), ("inputs", 1 / 8)):
            if key in record and "quantity" in record and record.get("role") == "answer":
                if len(record[key]) != record["quantity"]:
                    fail("%d %s of %d" % (len(record[key]), key, record["quantity"]))
    # jq reads the lines back.
    status, count, err = run(["jq", "-s", "map(select(.status == \"ok\")) | length"], out)
    if status != 0 or int(count) != sum(1 for s, _, _ in lines if s == "ok"):
        fail("jq: %s %s" % (count, err))
    print("json: %d records valid, every value in full, jq counts %d ok" % (len(records), int(count)))


def case_decoded(tool, frames, work):
    capture = timed_pcapng(damaged_packets(frames))
    decoded = os.path.join(work, "decoded.pcapng")
    _, text, _ = run([tool, "--frames", "--pcap"], capture)
    status, _, err = run([tool, "--frames", "--pcap", "--wireshark", decoded], capture)
    if status != 1:  # bad and noise items: exit 1
        fail("--wireshark: exit %d %s" % (status, err))
    ours = items(text)
    status, fields, err = run(["tshark", "-r", decoded, "-T", "fields", "-E", "separator=|", "-e", "frame.number",
                               "-e", "frame.time_epoch", "-e", "mbtcp.unit_id", "-e", "modbus.func_code",
                               "-e", "modbus.request_frame", "-e", "modbus.response_time",
                               "-e", "frame.packet_flags_crc_error", "-e", "frame.packet_flags_direction",
                               "-e", "_ws.col.Protocol", "-e", "_ws.col.Info", "-e", "frame.protocols", "-e", "data.data",
                               "-e", "frame.comment"])
    if status != 0:
        fail("tshark: " + err)
    rows = [row.split("|") for row in fields.decode().splitlines()]
    if len(rows) != len(ours):
        fail("%d packets for %d items" % (len(rows), len(ours)))
    request_row, paired, short, broadcast, claimed = None, 0, 0, 0, 0
    for (word, data, description), row in zip(ours, rows):
        number, when, unit, code, request, response, crc_error, direction, protocol, info, layers, noise, comment = row
        what = "%s %s" % (word, data.hex(" "))
        if word == "noise":
            if protocol != "Modbus RTU noise" or bytes.fromhex(noise) != data:
                fail("noise packet %s: column %r, data %r" % (what, protocol, noise))
            continue
        if bytes.fromhex(comment.split("  ")[0][len(word) + 1:]) != data or not comment.startswith(word + " "):
            fail("comment %r for %s" % (comment, what))
        if word == "bad":
            if crc_error != "1":
                fail("no CRC-error flag on %s" % what)
            continue
        role = description.split()[2]
        if unit == "" or int(unit) != data[0] or code == "" or int(code) != (data[1] & 0x7F) or crc_error != "0":
            fail("%s decodes as unit %r, function %r, CRC error %r" % (what, unit, code, crc_error))
        side = "Query" if role == "request" else "Response"
        if "mbtcp:modbus" not in layers:
            fail("%s decodes as %r" % (what, layers))
        # Wireshark's openSAFETY heuristic may claim a frame's data and
        # write its own Info; the frame is decoded all the same.
        if "opensafety" in layers:
            claimed += 1
        elif not info.strip().startswith(side + ":"):
            fail("%s (%s) shows as %r" % (what, role, info))
        short += len(data) == 4
        broadcast += data[0] == 0
        if role == "request":
            request_row = row
        elif role == "answer" and ", answered in" in comment:
            if request != request_row[0]:
                fail("%s points to packet %r, not to our request %s" % (what, request, request_row[0]))
            apart = float(when) - float(request_row[1])
            if abs(float(response) - apart) > 1e-6:
                fail("%s: response time %s, the packets %.6f s apart" % (what, response, apart))
            paired += 1
    if not (paired and short and broadcast and any(w == "bad" for w, _, _ in ours)):
        fail("the session lacks a case: %d paired, %d of 4 bytes, %d broadcasts" % (paired, short, broadcast))
    with open(decoded, "rb") as f:
        _, again, err = run([tool, "--frames", "--pcap"], f.read())
    if items(again) != ours:
        fail("--pcap on the --wireshark file gives other items: " + err)

    # The same session as --pcapng, decoded by Wireshark's RTU dissector.
    exact = os.path.join(work, "exact.pcapng")
    run([tool, "--frames", "--pcap", "--pcapng", exact], capture)
    _, fields, _ = run(["tshark", "-r", exact] + USER_DLT + ["-T", "fields", "-e", "mbrtu.unit_id", "-e", "modbus.func_code"])
    ok = [(data, row.split("\t")) for (word, data, _), row in zip(ours, fields.decode().splitlines()) if word == "ok"]
    rtu = sum(1 for data, (u, c) in ok if u != "" and c != "" and int(u) == data[0] and int(c) == data[1] & 0x7F)
    print("decoded: %d packets, every one of %d ok frames decoded with no setup (%d answers paired and timed, "
          "%d of 4 bytes, %d broadcasts, %d also claimed by openSAFETY); --pcapng with the User DLTs entry: "
          "%d of them (%.0f %%)" % (len(rows), len(ok), paired, short, broadcast, claimed, rtu, 100.0 * rtu / len(ok)))


def main():
    case, tool, frames_path = sys.argv[1:4]
    with open(frames_path) as f:
        frames = [bytes.fromhex(line) for line in f if line.strip()]
    work = tempfile.mkdtemp()
    if case == "tshark":
        case_tshark(tool, frames, work)
    elif case == "sniffers":
        case_sniffers(tool, frames, work)
    elif case == "roundtrip":
        case_roundtrip(tool, frames, work)
    elif case == "decoded":
        case_decoded(tool, frames, work)
    elif case == "json":
        case_json(tool, frames, work, sys.argv[4])
    else:
        sys.exit(__doc__)


main()
