#!/usr/bin/env python3
"""pty_capture.py CASE FRAMES [--wine-prefix DIR --wine-port COMn] -- COMMAND...

Listens to a real pseudo-terminal with dulmex-crc: writes the frames of a bus
session (FRAMES: one frame a line as hex, from the bus-session generator)
into the master side as a line would carry them, each byte a character time
after the one before at 115200 baud, in bursts with gaps inside and between
frames, and checks what COMMAND (in which {port} stands for the slave side,
or for the Windows port name under Wine) makes of it. CASE is one of:

  count  --count N ends the run after exactly the session's N frames, all ok
  save   --save gives back every byte written
  stop   SIGINT in the middle: the items so far, the summary, exit as for a file
  gone   the master closed in the middle: the device-gone message, the items
         before it, exit 2
  pcapng --pcapng {save} beside the lines: a packet a frame, in order, each
         with its line as comment and its direction; the file read back
         with --pcap times every answer as the live lines did, at the
         line's settings its interface tells
  delay  a request, and 50 ms later its answer of 125 registers written at
         once, as a relay or a slave on a pty writes it: the answer is timed
         from the request's arrival, 50 ms and more, and the tool says once
         that response times are arrival times (under Wine, which cannot
         tell a pty, the answer is timed, never negative)

Under Wine the prefix's dosdevices/comN is linked to the slave side, and a
wineserver of our own keeps running while the master closes.
"""
import os
import random
import re
import select
import signal
import subprocess
import sys
import tempfile
import termios
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
from wine_port import link_com_port, start_wineserver, stop_wineserver, wine_options  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
from rtu_pty import crc  # noqa: E402

CHARACTER = 11 / 115200  # seconds a byte takes on the line


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def read_frames(path):
    with open(path) as f:
        return [bytes.fromhex(line) for line in f if line.strip()]


def feed(master, frames, rng, stop_after=None):
    """Writes the frames in bursts; returns how many frames it wrote whole."""
    stream = b"".join(frames)
    limit = len(stream) if stop_after is None else sum(len(f) for f in frames[:stop_after])
    at = 0
    while at < limit:
        n = min(limit - at, rng.randint(1, 40))
        os.write(master, stream[at:at + n])
        at += n
        # A character time a byte, and now and then a gap such as a USB
        # adapter's latency leaves, inside frames or between them.
        time.sleep(n * CHARACTER + (rng.choice([0, 0, 0, 0.002, 0.008, 0.016])))
    return at


def item_lines(text):
    """The item lines, without their time stamps."""
    lines = []
    for line in text.splitlines():
        m = re.match(r"^\d\d:\d\d:\d\d\.\d{6} (ok|bad|noise) (.*)$", line)
        if not m:
            fail("not a stamped item line: %r" % line)
        lines.append((m.group(1), m.group(2)))
    return lines


def read_pcapng(path):
    """(payload, comment, direction flags) of each enhanced packet block."""
    import struct
    data = open(path, "rb").read()
    packets, at = [], 0
    while at + 12 <= len(data):
        kind, length = struct.unpack_from("<II", data, at)
        if kind == 6:
            captured = struct.unpack_from("<I", data, at + 20)[0]
            payload = data[at + 28:at + 28 + captured]
            option, comment, flags = at + 28 + ((captured + 3) & ~3), "", 0
            while option + 4 <= at + length - 4:
                code, size = struct.unpack_from("<HH", data, option)
                if code == 0:
                    break
                value = data[option + 4:option + 4 + size]
                if code == 1:
                    comment = value.decode()
                elif code == 2:
                    flags = struct.unpack("<I", value)[0]
                option += 4 + ((size + 3) & ~3)
            packets.append((payload, comment, flags))
        at += length
    return packets


def frame_bytes(rest):
    return bytes.fromhex(rest.split("  ")[0])


def wait_for_lines(out_path, count, timeout):
    end = time.time() + timeout
    while time.time() < end:
        with open(out_path) as f:
            if len(f.read().splitlines()) >= count:
                return True
        time.sleep(0.05)
    return False


DELAY = 0.05  # seconds from the request to its answer


def delay_case(master, program, out_path, err_path, wine):
    request = crc(bytes([0x11, 0x03, 0x00, 0x00, 0x00, 0x7D]))
    answer = crc(bytes([0x11, 0x03, 0xFA]) + bytes(range(250)))
    os.write(master, request)
    time.sleep(DELAY)
    os.write(master, answer)
    if not wait_for_lines(out_path, 2, 30):
        fail("the request and its answer did not come")
    program.send_signal(signal.SIGINT)
    try:
        status = program.wait(timeout=30)
    except subprocess.TimeoutExpired:
        program.kill()
        fail("the program did not end")
    lines = item_lines(open(out_path).read())
    err = open(err_path).read()
    if status != 0 or [frame_bytes(rest) for _, rest in lines] != [request, answer]:
        fail("exit %s, items %r, standard error %r" % (status, lines, err))
    m = re.search(r", answered in (-?[0-9.]+) ms$", lines[1][1])
    if not m:
        fail("the answer is not timed: %r" % lines[1][1])
    answered = float(m.group(1))
    said = err.count("is a pseudo-terminal, which carries no line timing: response times are arrival times\n")
    if answered < 0 or (not wine and (answered < DELAY * 1000 - 5 or said != 1)):
        fail("answered in %.1f ms after a delay of %.0f ms; standard error %r" % (answered, DELAY * 1000, err))
    print("delay: answered in %.1f ms after %.0f ms%s" % (answered, DELAY * 1000, "" if wine else ", arrival times said once"))


def main():
    args = sys.argv[1:]
    split = args.index("--")
    options, command = args[:split], args[split + 1:]
    case, frames_path = options[0], options[1]
    wine_prefix, wine_port = wine_options(options)
    frames = read_frames(frames_path)
    rng = random.Random(16)

    master, slave = os.openpty()
    tty.setraw(slave)  # raw from the start: no echo, no line editing
    termios_before = termios.tcgetattr(slave)
    slave_path = os.ttyname(slave)
    port = slave_path
    wineserver = None
    if wine_prefix:
        port = link_com_port(wine_prefix, wine_port, slave_path)
        wineserver = start_wineserver(dict(os.environ, WINEPREFIX=wine_prefix))

    work = tempfile.mkdtemp()
    out_path = os.path.join(work, "out")
    save_path = os.path.join(work, "saved")
    argv = [a.replace("{port}", port).replace("{count}", str(len(frames))).replace("{save}", save_path)
            for a in command]
    with open(out_path, "w") as out, open(os.path.join(work, "err"), "w") as err:
        program = subprocess.Popen(argv, stdout=out, stderr=err)
    # Let it open the port before the line starts.
    time.sleep(3 if wine_prefix else 0.5)

    status = None
    if case == "delay":
        try:
            delay_case(master, program, out_path, os.path.join(work, "err"), wine_prefix is not None)
        finally:
            os.close(master)
            os.close(slave)
            if wineserver:
                stop_wineserver(wineserver, dict(os.environ, WINEPREFIX=wine_prefix))
        return
    try:
        if case in ("count", "save", "pcapng"):
            feed(master, frames, rng)
            if case in ("save", "pcapng"):
                wait_for_lines(out_path, len(frames), 30)
                program.send_signal(signal.SIGINT)
            status = program.wait(timeout=60)
        elif case in ("stop", "gone"):
            half = len(frames) // 2
            feed(master, frames, rng, stop_after=half)
            # Unread bytes are lost when the master closes: wait for the
            # program to have decided them, then stop it or hang up.
            if not wait_for_lines(out_path, half, 30):
                fail("the items before the %s did not come" % case)
            if case == "stop":
                program.send_signal(signal.SIGINT)
            else:
                os.close(master)
                master = None
            status = program.wait(timeout=30)
    except subprocess.TimeoutExpired:
        program.kill()
        fail("the program did not end")
    finally:
        # (A hung-up line has no settings left to read.)
        termios_after = termios.tcgetattr(slave) if status is not None and case != "gone" else None
        if master is not None:
            os.close(master)
        os.close(slave)
        if wineserver:
            stop_wineserver(wineserver, dict(os.environ, WINEPREFIX=wine_prefix))

    out = open(out_path).read()
    err = open(os.path.join(work, "err")).read()
    lines = item_lines(out)
    summary = re.search(r"ok frames: (\d+), bad frames: (\d+), noise bytes: (\d+)", err)
    if not summary:
        fail("no summary on standard error: %r" % err)
    expected = frames if case in ("count", "save", "pcapng") else frames[:len(frames) // 2]
    got = [frame_bytes(rest) for status_word, rest in lines]
    if any(status_word != "ok" for status_word, _ in lines):
        fail("items that are not ok: %r" % [l for l in lines if l[0] != "ok"][:3])
    if got != expected:
        fail("%d items, %d frames sent; first difference at %d" % (
            len(got), len(expected), next((i for i, (a, b) in enumerate(zip(got, expected)) if a != b), -1)))
    if int(summary.group(1)) != len(expected):
        fail("the summary counts %s frames" % summary.group(1))
    if case == "gone":
        if status != 2 or "went away" not in err:
            fail("exit %s, standard error %r" % (status, err))
    elif status != 0:
        fail("exit %s, standard error %r" % (status, err))
    if case == "save":
        saved = open(save_path, "rb").read()
        if saved != b"".join(frames):
            fail("--save holds %d bytes of %d, or others" % (len(saved), len(b"".join(frames))))
    if case == "pcapng":
        packets = read_pcapng(save_path)
        if [p for p, _, _ in packets] != expected:
            fail("the pcapng holds %d packets, not the %d frames" % (len(packets), len(expected)))
        for (data, comment, flags), (_, rest) in zip(packets, lines):
            if comment != "ok " + rest.split("  ", 1)[1]:
                fail("comment %r for %r" % (comment, rest))
            role = rest.split("  ", 1)[1].split()[2]
            if flags != {"request": 2, "answer": 1, "exception": 1}.get(role, 0):
                fail("flags %r for a %s" % (flags, role))
        reread = os.path.join(work, "reread")
        with open(save_path, "rb") as f, open(reread, "w") as o:
            subprocess.run(argv[:argv.index("--frames")] + ["--frames", "--pcap"], stdin=f, stdout=o,
                           stderr=subprocess.DEVNULL)
        def answered(items):
            return [m.group(1) for m in (re.search(r", answered in (-?[0-9.]+) ms$", rest) for _, rest in items) if m]
        live, recorded = answered(lines), answered(item_lines(open(reread).read()))
        if not live or recorded != live:
            fail("response times live %r, read back %r" % (live[:5], recorded[:5]))
    # The listener puts the port's settings back as it found them: its rate
    # and character (a pty keeps them, though it ignores them).
    if case != "gone":
        kept = termios.CSIZE | termios.PARENB | termios.PARODD | termios.CSTOPB | termios.CRTSCTS
        before = (termios_before[2] & kept, termios_before[4], termios_before[5])
        after = (termios_after[2] & kept, termios_after[4], termios_after[5])
        if after != before:
            fail("the port's settings were %r, and %r after listening" % (before, after))
    print("%s: %d frames, exit %s" % (case, len(got), status))


main()
