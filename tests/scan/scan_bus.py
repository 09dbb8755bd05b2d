#!/usr/bin/env python3
"""scan_bus.py LIBMODBUS_SLAVE [--wine-prefix DIR --wine-port COMn] -- COMMAND...:
dulmex-crc --scan on a bus of
pseudo-terminals joined by a relay that copies every byte read from one to
all the others, as an RS-485 bus carries it: libmodbus's RTU server as
slave 17 (32 of each table) and as slave 42 (8 of each), the tool's own
--serve as slave 99 with an identity, and the tool scanning.
Each row: the command line's scan options, whether noise is put on the bus
between probes, and what the user must see: the slaves in the table and
their functions, the exit status. On the relay's own clock: no request of
the tool starts before the bus has been quiet for 3.5 characters, and the
scan takes about what its ids' probes and timeouts add up to. Under Wine
the scanning tool's end is the prefix's COMn and the served slave's the
port after it.
"""
import os
import random
import re
import select
import subprocess
import sys
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
from wine_port import link_com_port, start_wineserver, stop_wineserver, wine_options  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "serve"))
from serve_run import frame  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
from rtu_pty import raw_pty  # noqa: E402

BAUD = 19200
CHARACTER_S = 11.0 / BAUD           # 8E1
GAP_S = 0.00175                     # the protocol's 3.5 characters above 19200 baud: 1.75 ms
# A pseudo-terminal carries no timing: bytes the relay reads late may look
# closer to the next request than they were sent.
CLOCK_SLACK_S = 0.0005
# A probe of read holding registers and its longest answer: 8 and 7 bytes;
# the default timeout is their time on the line and 50 ms.
PROBE_S = 8 * CHARACTER_S
TIMEOUT_S = (8 + 7) * CHARACTER_S + 0.05
# A silent bus takes one pass, each id its probe and the timeout: within so
# much of it (the 3.5 characters before each, and a pseudo-terminal's delays).
PASS_MARGIN = 1.2
NOISE = bytes([0x00, 0xFF, 0x55, 0xAA, 0x7E])  # no frame's start of an id asked

# The command line's scan options, noise between probes, the slaves the
# table shows with their functions, the exit status.
EVERY = {17: "1 2 3 4 17", 42: "1 2 3 4 17", 99: "1 2 3 4 17 43/14"}
IDENTITY = "Dulmex,Bench slave,1.0"
ROWS = [
    (["--slaves", "1-120"], False, EVERY, 0),
    (["--slaves", "1-120"], True, EVERY, 0),
    (["--slaves", "18-41,43-60"], False, {}, 1),
    (["--slaves", "42", "--probe", "04 00 00 00 01"], False, {42: "1 2 3 4 17"}, 0),
]


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


class Bus:
    """Copies each end's bytes to every other end; the tool's end first.
    Records when each read came, by whom, on its own clock."""

    def __init__(self, ends):
        self.ends = ends
        self.stop = threading.Event()
        self.noise = threading.Event()
        self.reads = []  # (time, end index, bytes)
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def put(self, source, data):
        now = time.monotonic()
        with self.lock:
            self.reads.append((now, source, data))
        for i, fd in enumerate(self.ends):
            if i != source:
                os.write(fd, data)

    def run(self):
        rng = random.Random(36)
        while not self.stop.is_set():
            ready, _, _ = select.select(self.ends, [], [], 0.01)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    continue
                self.put(self.ends.index(fd), data)
            # Noise only while the bus has been quiet a while: between probes.
            with self.lock:
                last = self.reads[-1][0] if self.reads else 0
            if self.noise.is_set() and not ready and time.monotonic() - last > 0.02 and rng.random() < 0.3:
                self.put(len(self.ends), bytes(rng.choice(NOISE) for _ in range(rng.randint(1, 4))))


def check_quiet_before_requests(reads, slaves):
    """Each burst of the tool's bytes (index 0) starts at least the protocol's
    gap after the slaves' bytes (the relay's own noise may come as the tool
    sends: neither can know of the other)."""
    last_other = None
    tool_sending = False
    for at, source, data in reads:
        if source > slaves:
            continue
        if source == 0:
            if not tool_sending and last_other is not None and at - last_other < GAP_S - CLOCK_SLACK_S:
                fail("a request started %.2f ms after the bus's last byte" % ((at - last_other) * 1000))
            tool_sending = True
        else:
            last_other = at
            tool_sending = False


def served_ready(bus, served):
    """Waits for the tool's slave 99 to answer a read on the bus."""
    request = frame("63 03 00 00 00 01")
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        bus.put(len(bus.ends), request)
        time.sleep(0.3)
        with bus.lock:
            if any(source == served for _, source, _ in bus.reads):
                bus.reads.clear()
                return
    fail("the served slave 99 did not answer")


def main():
    args = sys.argv[1:]
    split = args.index("--")
    options, command = args[:split], args[split + 1:]
    slave_program = options[0]
    env, wineserver = dict(os.environ), None
    tool, tool_end, tool_path = raw_pty()
    ends, processes = [tool], []
    for slave, size in ((17, 32), (42, 8)):
        master, end, path = raw_pty()
        process = subprocess.Popen([slave_program, path, str(slave), str(BAUD), str(size)],
                                   stdout=subprocess.PIPE, text=True)
        processes.append(process)
        if process.stdout.readline().strip() != "ready":
            fail("slave %d did not start" % slave)
        ends.append(master)
    master, end, path = raw_pty()
    prefix, port = wine_options(options)
    if prefix:
        tool_path = link_com_port(prefix, port, tool_path)
        path = link_com_port(prefix, "COM%d" % (int(port[3:]) + 1), path)
        env["WINEPREFIX"] = prefix
        wineserver = start_wineserver(env)
    processes.append(subprocess.Popen(command + ["--serve", "--port", path, "--slave", "99", "--baud", str(BAUD),
                                                 "--identity", IDENTITY], stdout=subprocess.DEVNULL, env=env))
    ends.append(master)
    bus = Bus(ends)
    try:
        served_ready(bus, len(ends) - 1)
        for options, noise, slaves, status in ROWS:
            # Each row opens the port afresh: as a pseudo-terminal keeps its
            # settings, and Wine will not set one that holds parity again.
            tty.setraw(tool_end)
            (bus.noise.set if noise else bus.noise.clear)()
            with bus.lock:
                bus.reads.clear()
            line = command + ["--scan", "--port", tool_path] + options
            started = time.monotonic()
            run = subprocess.run(line, capture_output=True, text=True, timeout=120, env=env)
            if not run.stdout and not run.stderr:
                # Wine on a loaded machine now and then does not start a
                # program at all: it says nothing. A scan always says something.
                print("ran again, as nothing was said: " + " ".join(options))
                tty.setraw(tool_end)
                run = subprocess.run(line, capture_output=True, text=True, timeout=120, env=env)
            took = time.monotonic() - started
            shown = "$ %s\n%s%s" % (" ".join(options), run.stdout, run.stderr)
            if run.returncode != status:
                fail("exit %d, not %d\n%s" % (run.returncode, status, shown))
            found = {int(m.group(1)): m.group(2) for m in
                     re.finditer(r"^(\d+)\s+19200 8E1\s+\S+ ms\s+([\d /]+?)\s{2}", run.stdout, re.M)}
            # Noise may hide a slave from both its asks (a libmodbus slave
            # that read noise before a request waits its byte timeout out),
            # but never makes one up.
            if set(found) != set(slaves) and not (noise and set(found) <= set(slaves)):
                fail("slaves %s, not %s\n%s" % (sorted(found), sorted(slaves), shown))
            for slave, functions in slaves.items():
                if slave in found and found[slave].strip() != functions:
                    fail("slave %d's functions %s, not %s\n%s" % (slave, found[slave], functions, shown))
            if 99 in found and not re.search(r"^99 .*Dulmex Bench slave 1\.0", run.stdout, re.M):
                fail("slave 99's identity is not shown\n" + shown)
            held = re.search(r"the scan held the line ([\d.]+) s$", run.stdout, re.M)
            if not held:
                fail("the table does not say how long the scan held the line\n" + shown)
            ids = int(re.search(r"of (\d+) ids?", run.stdout).group(1))
            one_pass = ids * (PROBE_S + TIMEOUT_S)
            if not slaves and not noise and float(held.group(1)) > PASS_MARGIN * one_pass:
                fail("a silent bus held %s s, not within %.1f x %.2f s\n%s" % (held.group(1), PASS_MARGIN, one_pass, shown))
            with bus.lock:
                check_quiet_before_requests(list(bus.reads), len(ends) - 1)
            print("%s%s: %.1f s" % (" ".join(options), ", noise" if noise else "", took))
            print(run.stdout, end="")
    finally:
        bus.stop.set()
        for process in processes:
            process.kill()
            process.wait()
        if wineserver:
            stop_wineserver(wineserver, env)
    print("ok")


main()
