#!/usr/bin/env python3
"""send_bench.py TOOL SLAVE POLL SECONDS: dulmex-crc --send against
libmodbus's RTU server (SLAVE, slave 17 at 115200 8E1) on a pseudo-terminal
joined to the tool's, the join stamping every byte it carries:
  latency     from an answer's last byte to its line, over 1,000 requests
  throughput  500 requests as fast as each master goes, against POLL, a
              libmodbus client of the same request, in turn, 3 times each;
              and both as a share of the line's ideal rate (the frames'
              characters and the two silences of 1.75 ms around them)
  memory      resident memory while polling every 20 ms for SECONDS
"""
import os
import select
import statistics
import subprocess
import sys
import threading
import time
import tty

BAUD = 115200
CHARACTER = 11 / BAUD  # 8E1
REQUEST = "11 03 00 00 00 02"
FRAMES = 8 + 9  # the request and its answer, in characters


def raw_pty():
    master, slave = os.openpty()
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


class Wire:
    """Carries bytes between the two masters, stamping each answer's end."""

    def __init__(self, tool, device):
        self.tool, self.device = tool, device
        self.answer_ends = []
        self.stop = threading.Event()
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while not self.stop.is_set():
            ready, _, _ = select.select([self.tool, self.device], [], [], 0.05)
            for fd in ready:
                data = os.read(fd, 4096)
                os.write(self.device if fd == self.tool else self.tool, data)
                if fd == self.device:
                    self.answer_ends.append(time.monotonic())


def main():
    tool, slave_program, poll_program, seconds = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
    tool_master, tool_slave, tool_path = raw_pty()
    device_master, device_slave, device_path = raw_pty()
    wire = Wire(tool_master, device_master)
    slave = subprocess.Popen([slave_program, device_path, "17", str(BAUD)], stdout=subprocess.PIPE, text=True)
    slave.stdout.readline()
    send = [tool, "--send", "--port", tool_path, "--baud", str(BAUD)]

    # Latency: each answer line's arrival against its last byte's.
    wire.answer_ends.clear()
    program = subprocess.Popen(send + ["--count", "1000", "--interval", "0.001", REQUEST], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               bufsize=0)
    arrivals = []
    pending = b""
    while True:
        chunk = program.stdout.read(65536)
        if not chunk:
            break
        now = time.monotonic()
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            if b" answer " in line:
                arrivals.append(now)
    program.wait()
    ends = wire.answer_ends[:len(arrivals)]
    delays = sorted((a - e) * 1000 for a, e in zip(arrivals, ends))
    print("latency over %d answers: median %.2f ms, largest %.2f ms; goal under 2 ms median: %s" % (
        len(delays), statistics.median(delays), delays[-1], "met" if statistics.median(delays) < 2 else "NOT met"))

    # Throughput, in turn with the libmodbus client.
    ideal = 1 / (FRAMES * CHARACTER + 2 * 0.00175)
    ours, theirs = [], []
    for _ in range(3):
        start = time.monotonic()
        subprocess.run(send + ["--count", "500", "--interval", "0.001", REQUEST], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ours.append(500 / (time.monotonic() - start))
        out = subprocess.run([poll_program, tool_path, "17", str(BAUD), "500"], capture_output=True, text=True).stdout
        theirs.append(500 / float(out.split()[0]))
    o, t = statistics.median(ours), statistics.median(theirs)
    print("polling at %d baud: dulmex-crc %.0f requests/s, libmodbus client %.0f requests/s (%.2fx); "
          "the line's ideal %.0f/s: %.0f %% and %.0f %%" % (BAUD, o, t, o / t, ideal, 100 * o / ideal, 100 * t / ideal))

    # Memory over a long poll.
    program = subprocess.Popen(send + ["--count", str(int(seconds * 50)), "--interval", "20", REQUEST],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    samples = []
    while program.poll() is None:
        try:
            with open("/proc/%d/status" % program.pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        samples.append(int(line.split()[1]))
        except OSError:
            pass
        time.sleep(1)
    if samples:
        print("resident memory polling every 20 ms for %.0f s: %.1f MiB after start, %.1f MiB at most" % (
            seconds, samples[min(2, len(samples) - 1)] / 1024, max(samples) / 1024))
    wire.stop.set()
    slave.kill()


main()
