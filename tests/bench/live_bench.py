#!/usr/bin/env python3
"""live_bench.py TOOL FRAMES latency|cpu|memory [AMOUNT]: how dulmex-crc
--frames --port keeps up with a real pseudo-terminal.

  latency N   N frames of the session (one a line, hex) written into the
              master side at 115200 baud, a character time a byte, with a
              poll's pause after each; the time from each frame's last byte
              to its line on the program's output. Prints the median and the
              largest in ms, and the target: the gap (1.75 ms) plus 5 ms.
  cpu MB      MB of the session written as fast as the pty takes them;
              prints the program's processor seconds (user + system) a MB.
  memory S    the session written over and over for S seconds, paced; prints
              the program's resident memory at the start and its largest.
"""
import os
import resource
import statistics
import subprocess
import sys
import threading
import time
import tty

BAUD = 115200
CHARACTER = 11 / BAUD
TARGET_MS = 1.75 + 5


def start(tool, slave_path, out=subprocess.PIPE):
    return subprocess.Popen([tool, "--frames", "--port", slave_path, "--baud", str(BAUD)],
                            stdout=out, stderr=subprocess.DEVNULL, bufsize=0)


def wait_character_times(n, since):
    end = since + n * CHARACTER
    while time.perf_counter() < end:
        pass
    return end


def latency(tool, frames, count):
    master, slave = os.openpty()
    tty.setraw(slave)
    program = start(tool, os.ttyname(slave))
    time.sleep(0.5)
    arrived = []
    lines = []

    def read_lines():
        for line in program.stdout:
            arrived.append(time.perf_counter())
            lines.append(line)

    reader = threading.Thread(target=read_lines, daemon=True)
    reader.start()
    sent = []
    for i in range(count):
        frame = frames[i % len(frames)]
        t = time.perf_counter()
        for b in frame:
            os.write(master, bytes([b]))
            t = wait_character_times(1, t)
        sent.append(time.perf_counter())
        time.sleep(0.005)  # the master's pause between polls
    deadline = time.time() + 10
    while len(arrived) < count and time.time() < deadline:
        time.sleep(0.01)
    program.send_signal(2)
    program.wait()
    os.close(master)
    os.close(slave)
    if len(arrived) < count:
        sys.exit("only %d of %d lines came" % (len(arrived), count))
    got = [bytes.fromhex(line.decode().split(" ", 2)[2].split("  ")[0]) for line in lines]
    if got != [frames[i % len(frames)] for i in range(count)] or any(b" ok " not in l for l in lines):
        sys.exit("the items are not exactly the frames written")
    ms = [1000 * (a - s) for a, s in zip(arrived, sent)]
    print("latency over %d frames at %d baud: median %.2f ms, largest %.2f ms; target %.2f ms: %s" % (
        count, BAUD, statistics.median(ms), max(ms), TARGET_MS, "met" if max(ms) <= TARGET_MS else "NOT met"))


def cpu(tool, frames, megabytes):
    master, slave = os.openpty()
    tty.setraw(slave)
    program = start(tool, os.ttyname(slave), subprocess.DEVNULL)
    time.sleep(0.5)
    stream = b"".join(frames)
    total = int(megabytes * 1e6)
    written = 0
    begin = time.perf_counter()
    while written < total:
        n = os.write(master, stream[: min(4096, total - written)] if written % len(stream) == 0 else
                     stream[written % len(stream):][:4096])
        written += n
    time.sleep(0.5)
    program.send_signal(2)
    _, status, usage = os.wait4(program.pid, 0)
    elapsed = time.perf_counter() - begin
    os.close(master)
    os.close(slave)
    seconds = usage.ru_utime + usage.ru_stime
    print("processor time at full pty speed: %.3f s for %.1f MB in %.1f s, %.3f s a MB" % (
        seconds, written / 1e6, elapsed, seconds / (written / 1e6)))


def resident_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def memory(tool, frames, seconds):
    master, slave = os.openpty()
    tty.setraw(slave)
    program = start(tool, os.ttyname(slave))
    drain = threading.Thread(target=lambda: [None for _ in program.stdout], daemon=True)
    drain.start()
    time.sleep(0.5)
    first = resident_kib(program.pid)
    largest = first
    end = time.time() + seconds
    i = 0
    next_sample = time.time() + 1
    written = 0
    while time.time() < end:
        frame = frames[i % len(frames)]
        os.write(master, frame)
        written += len(frame)
        time.sleep(len(frame) * CHARACTER + 0.002)
        i += 1
        if time.time() >= next_sample:
            largest = max(largest, resident_kib(program.pid))
            next_sample += 1
    program.send_signal(2)
    program.wait()
    os.close(master)
    os.close(slave)
    print("resident memory over %d s (%d frames, %.1f MB): %.1f MiB after start, %.1f MiB at most" % (
        seconds, i, written / 1e6, first / 1024, largest / 1024))


def main():
    tool, frames_path, what = sys.argv[1:4]
    amount = float(sys.argv[4]) if len(sys.argv) > 4 else None
    with open(frames_path) as f:
        frames = [bytes.fromhex(line) for line in f if line.strip()]
    if what == "latency":
        latency(tool, frames, int(amount or 2000))
    elif what == "cpu":
        cpu(tool, frames, amount or 20)
    elif what == "memory":
        memory(tool, frames, int(amount or 60))
    else:
        sys.exit(__doc__)


main()
