#!/usr/bin/env python3
"""pty_detect.py FRAMES [--wine-prefix DIR --wine-port COMn] -- COMMAND...:
--baud auto on a real pseudo-terminal.
A pty ignores the rate it is set to and drops the parity bit, so what it can
show is what the program asks of the port: the rates in turn (read from the
master side, where the pty reports them) with the UART's error reports off,
then the parities at the rate found with them on (the INPCK and PARMRK a
second open of the slave side reads), all on one open of the port (inotify
counts the opens), and the listening that follows, at what was found, its
first line saying so. The pty's parity trials all come out clean, as no
UART is there to flag a byte: the first, even, wins. Then --detect-only
--json: the one object, and no listening. COMMAND is the tool; under Wine,
through the prefix's COMn linked to the pty, where Wine's own termios for
a COM port shows the rates but not the error reports."""
import ctypes
import json
import os
import re
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
from wine_port import link_com_port, start_wineserver, stop_wineserver, wine_options  # noqa: E402

IN_OPEN = 0x20
RATES = {getattr(termios, "B%d" % r): r for r in (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200)}


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def watch_opens(path):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init1(os.O_NONBLOCK)
    if fd < 0 or libc.inotify_add_watch(fd, path.encode(), IN_OPEN) < 0:
        fail("inotify on %s" % path)
    return fd


def count_opens(fd):
    opens = 0
    try:
        data = os.read(fd, 65536)
    except BlockingIOError:
        return 0
    at = 0
    while at < len(data):
        _, mask, _, length = struct.unpack_from("iIII", data, at)
        opens += bool(mask & IN_OPEN)
        at += 16 + length
    return opens


def run(command, frames, extra, wine):
    """Runs the tool with --baud auto and extra on a fresh pty fed the
    frames over and over; returns (exit, stdout, stderr, settings seen,
    opens of the port, settings before, settings after)."""

    master, slave = os.openpty()
    tty.setraw(slave)
    path = os.ttyname(slave)
    before = termios.tcgetattr(slave)
    opens = watch_opens(path)
    port, wineserver, env = path, None, dict(os.environ)
    if wine:
        port = link_com_port(wine[0], wine[1], path)
        env["WINEPREFIX"] = wine[0]
        wineserver = start_wineserver(env)

    # What the program asks of the port, as it changes.
    seen = []
    done = threading.Event()

    def watch():
        while not done.is_set():
            speed = RATES.get(termios.tcgetattr(master)[4])
            iflag = termios.tcgetattr(slave)[0]
            reports = bool(iflag & termios.INPCK) and bool(iflag & termios.PARMRK)
            if not seen or seen[-1] != (speed, reports):
                seen.append((speed, reports))
            time.sleep(0.002)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    work = tempfile.mkdtemp()
    out_path, err_path = os.path.join(work, "out"), os.path.join(work, "err")
    argv = command + ["--frames", "--port", port, "--baud", "auto"] + extra
    with open(out_path, "w") as out, open(err_path, "w") as err:
        program = subprocess.Popen(argv, stdout=out, stderr=err, env=env)

    try:
        # A session at a steady pace, over and over, until the program ends.
        deadline = time.time() + 60
        while program.poll() is None and time.time() < deadline:
            for frame in frames:
                os.write(master, frame)
                time.sleep(0.02)
                if program.poll() is not None:
                    break
        status = program.wait(timeout=10)
    except subprocess.TimeoutExpired:
        program.kill()
        fail("the program did not end")
    finally:
        done.set()
        watcher.join()
        if wineserver:
            stop_wineserver(wineserver, env)
    after = termios.tcgetattr(slave)
    return status, open(out_path).read(), open(err_path).read(), seen, count_opens(opens), before, after


def main():
    split = sys.argv.index("--")
    options, command = sys.argv[1:split], sys.argv[split + 1:]
    frames_path = options[0]
    wine_prefix, wine_port = wine_options(options)
    wine = (wine_prefix, wine_port) if wine_prefix else None
    with open(frames_path) as f:
        frames = [bytes.fromhex(line) for line in f if line.strip()][:40]

    status, out, err, seen, tool_opens, before, after = run(command, frames, ["--count", "6"], wine)
    # As the pty was, then the trials in order: 19200 8N1 found at once (the
    # pty carries any rate), then even, odd and none with error reports on
    # (which the pty shows as one, as it drops parity), the listening at
    # even; then as it was again.
    was = (RATES.get(before[4]), False)
    asked = seen[1:-1]
    expected = [(19200, False)] if wine else [(19200, False), (19200, True)]
    if seen[0] != was or seen[-1] != was or asked != expected:
        fail("the port was asked for %r" % seen)
    if tool_opens != 1:
        fail("the port was opened %d times" % tool_opens)
    for expected in (r"^19200 8N1: \d+ bytes, \d+ frames in [0-9.]+ s: 4 frames in a row$",
                     r"^19200 8E1, parity checked: \d+ bytes, \d+ frames, 0 errors in [0-9.]+ s: no errors$",
                     r"^19200 8O1, parity checked: ", r"^19200 8N1, parity checked: ",
                     r"^found: 19200 8E1; [0-9.]+ s of listening$",
                     r"^listening at 19200 8E1, found by listening: \d+ frames, no errors$"):
        if not re.search(expected, err, re.M):
            fail("standard error lacks %r:\n%s" % (expected, err))
    lines = out.splitlines()
    if status != 0 or len(lines) != 6 or not all(re.match(r"^\d\d:\d\d:\d\d\.\d{6} ok ", l) for l in lines):
        fail("exit %d, the listening gave %r" % (status, lines))
    # Its rate and character as they were (a pty keeps them, though it
    # ignores them).
    kept = termios.CSIZE | termios.PARENB | termios.PARODD | termios.CSTOPB | termios.CRTSCTS
    if (after[2] & kept, after[4], after[5]) != (before[2] & kept, before[4], before[5]):
        fail("the port's settings were %r, and %r after" % ((before[2] & kept, before[4]), (after[2] & kept, after[4])))

    status, out, err, _, _, _, _ = run(command, frames, ["--detect-only", "--json"], wine)
    lines = out.splitlines()
    detection = json.loads(lines[0])["detection"] if len(lines) == 1 else {}
    if status != 0 or detection.get("found") != "19200 8E1" or len(detection.get("trials", [])) != 4 or \
            detection.get("stop_bits") != 1 or "listening at" in err:
        fail("--detect-only --json: exit %d, %r, %r" % (status, out, err))
    print("pty detect: settings asked %r on one open; found 19200 8E1; 6 frames listened to; "
          "--detect-only --json gave the one object" % asked)


main()
