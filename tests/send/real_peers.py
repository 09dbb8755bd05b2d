#!/usr/bin/env python3
"""real_peers.py LIBMODBUS_SLAVE [--wine-prefix DIR --wine-port COMn] -- COMMAND...:
dulmex-crc --send against peers nobody here wrote, as one table: pymodbus
3.0's serial server (slave 5, tests/send/pymodbus_slave.py) and libmodbus's
RTU server (slave 17, LIBMODBUS_SLAVE: tests/send/modbus_slave.c), each on
a pseudo-terminal of its own that a relay joins to the tool's; the same
relay reading back what the tool sends, as a 2-wire adapter does, with no
slave behind it and with libmodbus's; and a slave whose answer to one
request comes late, after the next went out, the right answer 0.6 ms behind
it. COMMAND (the tool, under Wine through the prefix's COMn if given) talks
on the tool's terminal. Each row: the peer, the command line, standard
input, the exit status, and the lines the user must see.
"""
import os
import re
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
from send_run import expect_lines, fail, run_send  # noqa: E402
from wine_port import link_com_port, start_wineserver, stop_wineserver, wine_options  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pty"))
from rtu_pty import crc, raw_pty  # noqa: E402

ECHO_ONLY = (r"only the request's echo came back: is slave %d there\? "
             r"\(--echo if the adapter echoes, --no-echo if it does not\)$")
ECHO_FOUND = r"the adapter reads back what it sends: its echo is dropped from now on$"


def relay(tool, device, echo, stop):
    """Carries the tool's bytes to the device (where there is one) and, for
    an adapter that reads back what it sends, back to the tool; and the
    device's to the tool. Until stop is set."""
    ends = [tool] + ([device] if device is not None else [])
    while not stop.is_set():
        ready, _, _ = select.select(ends, [], [], 0.05)
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue
            if fd == tool:
                if device is not None:
                    os.write(device, data)
                if echo:
                    os.write(tool, data)
            else:
                os.write(tool, data)


def late_slave(master, stop):
    """Slave 17, slow once: the first request gets nothing in its time;
    with the second, the first's answer (two registers), then 0.6 ms later
    the second's (three)."""
    requests = 0
    while not stop.is_set():
        if not select.select([master], [], [], 0.05)[0]:
            continue
        os.read(master, 256)
        while select.select([master], [], [], 0.005)[0]:
            os.read(master, 256)
        requests += 1
        if requests == 2:
            time.sleep(0.05)
            os.write(master, crc([0x11, 0x03, 0x04, 0x02, 0x2B, 0x00, 0x64]))
            time.sleep(0.0006)
            os.write(master, crc([0x11, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03]))


class Peers:
    """Each peer started once, at its first row, and kept for the rows
    after: its tool-side terminal, and what to stop at the end."""

    def __init__(self, libmodbus_slave, wine_prefix, wine_port, env):
        self.libmodbus_slave = libmodbus_slave
        self.wine_prefix, self.wine_port, self.env = wine_prefix, wine_port, env
        self.started = {}
        self.stop = threading.Event()
        self.processes = []
        self.fds = []

    def slave(self, argv):
        master, slave, path = raw_pty()
        self.fds += [master, slave]
        process = subprocess.Popen(argv(path), stdout=subprocess.PIPE, text=True)
        self.processes.append(process)
        if process.stdout.readline().strip() != "ready":
            fail("%s did not start" % argv(path)[0])
        return master

    def port(self, peer):
        if peer not in self.started:
            tool, tool_slave, path = raw_pty()
            self.fds += [tool, tool_slave]
            device, echo, target = None, False, relay
            if peer == "pymodbus":
                device = self.slave(lambda p: [sys.executable, os.path.join(HERE, "pymodbus_slave.py"), p, "5", "19200"])
            elif peer == "libmodbus":
                device = self.slave(lambda p: [self.libmodbus_slave, p, "17", "19200"])
            elif peer == "echo, no slave":
                echo = True
            elif peer == "echo, libmodbus":
                device, echo = self.slave(lambda p: [self.libmodbus_slave, p, "17", "19200"]), True
            elif peer == "late":
                target = late_slave
            args = (tool, self.stop) if target is late_slave else (tool, device, echo, self.stop)
            threading.Thread(target=target, args=args, daemon=True).start()
            self.started[peer] = path
        path = self.started[peer]
        return link_com_port(self.wine_prefix, self.wine_port, path) if self.wine_prefix else path

    def close(self):
        self.stop.set()
        for process in self.processes:
            process.kill()
            process.wait()
        time.sleep(0.1)
        for fd in self.fds:
            os.close(fd)


READ_5 = r"ok 05 03 00 00 00 02 C5 8F  slave 5 request read holding registers: start 0, quantity 2"
WRITE_5 = r"ok 05 06 00 01 00 09 19 88  slave 5 request write single register: register 1 = 0009"
WRITE_17 = r"ok 11 06 00 05 12 34 96 2C  slave 17 request write single register: register 5 = 1234"

# (name, peer, arguments, standard input, exit status, the lines after their
# time stamps as regular expressions, what standard error must hold)
CASES = [
    ("a read", "pymodbus", ["05 03 00 00 00 02"], "", 0,
     [READ_5, r"ok 05 03 04 00 64 00 65 .. ..  slave 5 answer read holding registers: 2 registers from 0: 0064 0065, "
      r"answered in [0-9.]+ ms$"], None),
    ("a write first, the echo unknown: its copy may be its echo", "pymodbus", ["05 06 00 01 00 09"], "", 1,
     [WRITE_5, ECHO_ONLY % 5], r"not answered as asked: 1,"),
    ("a read first shows there is no echo: the write's copy after it is its answer", "pymodbus", [],
     "05 03 00 00 00 02\n05 06 00 01 00 09\n", 0,
     [READ_5, r"ok 05 03 04 .*answered in", WRITE_5, r"ok 05 06 00 01 00 09 19 88  slave 5 answer write single register.*"
      r"answered in"], r"answered: 2,"),
    ("told there is no echo, a write's copy is its answer", "pymodbus", ["--no-echo", "05 06 00 01 00 0A"], "", 0,
     [r"ok 05 06 00 01 00 0A .*request", r"ok 05 06 00 01 00 0A .*answer write single register: register 1 = 000A, "
      r"answered in"], None),
    ("force listen only is not awaited", "pymodbus", [], "05 08 00 04 00 00\n05 03 00 01 00 01\n", 0,
     [r"ok 05 08 00 04 00 00 A0 4E  slave 5 request diagnostics: sub-function 4, data 0000$",
      r"ok 05 03 00 01 00 01 .*request", r"ok 05 03 02 00 0A .*answer read holding registers: 1 register from 1: 000A, "
      r"answered in"], r"answered: 1, exceptions: 0, not answered as asked: 0, broadcasts: 0, no answer due: 1\n"),
    ("--interval 0 polls as soon as the line is quiet", "pymodbus", ["--count", "3", "--interval", "0", "05 04 00 00 00 01"],
     "", 0, [r"ok 05 04 00 00 00 01 .*request", r"ok 05 04 02 00 C8 .*answer read input registers.*answered in"] * 3,
     r"requests: 3, answered: 3,"),
    ("a write first, the echo unknown: its copy may be its echo", "libmodbus", ["11 06 00 05 12 34"], "", 1,
     [WRITE_17, ECHO_ONLY % 17], None),
    ("a read first shows there is no echo: the write's copy after it is its answer", "libmodbus", [],
     "11 03 00 05 00 01\n11 06 00 05 12 34\n", 0,
     [r"ok 11 03 00 05 00 01 .*request", r"ok 11 03 02 .*answered in", WRITE_17,
      r"ok 11 06 00 05 12 34 96 2C  slave 17 answer write single register: register 5 = 1234, answered in"], None),
    ("a write to an absent slave", "echo, no slave", ["--timeout", "300", "05 06 00 01 00 09"], "", 1,
     [WRITE_5, ECHO_ONLY % 5], r"not answered as asked: 1,"),
    ("a read of an absent slave shows the echo", "echo, no slave", ["--timeout", "300", "05 03 00 00 00 02"], "", 1,
     [READ_5, ECHO_FOUND, r"no answer in 300 ms$"], r"not answered as asked: 1,"),
    ("the echo a read showed holds for the write after it", "echo, no slave", ["--timeout", "300"],
     "05 03 00 00 00 02\n05 06 00 01 00 09\n", 1,
     [READ_5, ECHO_FOUND, r"no answer in 300 ms$", WRITE_5, r"no answer in 300 ms$"], r"not answered as asked: 2,"),
    ("a write's echo, then its answer", "echo, libmodbus", ["11 06 00 05 12 34"], "", 0,
     [WRITE_17, r"ok 11 06 00 05 12 34 96 2C  slave 17 answer write single register: register 5 = 1234, answered in",
      ECHO_FOUND], r"answered: 1,"),
    ("the answer after the last request's late one", "late", ["--timeout", "500"],
     "11 03 00 6B 00 02\n11 03 00 00 00 03\n", 1,
     [r"ok 11 03 00 6B 00 02 .*request", r"no answer in 500 ms$", r"ok 11 03 00 00 00 03 .*request",
      r"ok 11 03 04 02 2B 00 64 .. ..  slave 17 answer .*\(does not match its request: byte count 4, asked 6\)$",
      r"ok 11 03 06 00 01 00 02 00 03 .. ..  slave 17 answer read holding registers: 3 registers: 0001 0002 0003, answered in"],
     r"requests: 2, answered: 1, exceptions: 0, not answered as asked: 1,"),
]


def stamps(out):
    """The time stamps of the item lines, in microseconds of the day."""
    found = []
    for line in out.splitlines():
        m = re.match(r"(\d\d):(\d\d):(\d\d)\.(\d{6}) (ok|bad|noise) ", line)
        if m:
            h, mi, s, us = (int(g) for g in m.groups()[:4])
            found.append(((h * 60 + mi) * 60 + s) * 1000000 + us)
    return found


def poll_until_stopped(command, port, env):
    """--interval without --count polls until Ctrl-C: three answers, then
    SIGINT; the summary, and exit 0."""
    work = tempfile.mkdtemp()
    out_path, err_path = os.path.join(work, "out"), os.path.join(work, "err")
    with open(out_path, "w") as out, open(err_path, "w") as err:
        program = subprocess.Popen(command + ["--send", "--port", port, "--interval", "100", "05 04 00 00 00 01"],
                                   stdout=out, stderr=err, env=env)
    deadline = time.time() + 60
    while time.time() < deadline and open(out_path).read().count("answered in") < 3:
        time.sleep(0.05)
    program.send_signal(signal.SIGINT)
    status = program.wait(timeout=30)
    out, err = open(out_path).read(), open(err_path).read()
    answers = out.count("answered in")
    if status != 0 or answers < 3 or not re.search(r"requests: (\d+), answered: \1,", err):
        fail("--interval alone: exit %d, %d answers\n%s%s" % (status, answers, out, err))
    print("--interval without --count polls until Ctrl-C: ok, %d answers" % answers)


def main():
    args = sys.argv[1:]
    split = args.index("--")
    options, command = args[:split], args[split + 1:]
    wine_prefix, wine_port = wine_options(options)
    env = dict(os.environ)
    wineserver = None
    if wine_prefix:
        env["WINEPREFIX"] = wine_prefix
        wineserver = start_wineserver(env)
    peers = Peers(options[0], wine_prefix, wine_port, env)
    try:
        for name, peer, extra, stdin, status, expected, summary in CASES:
            returncode, out, err = run_send(command, peers.port(peer), extra, stdin, env)
            expect_lines("%s: %s" % (peer, name), returncode, out, err, status, expected)
            if summary and not re.search(summary, err):
                fail("%s: %s: the summary does not read %r:\n%s" % (peer, name, summary, err))
            times = stamps(out)
            if times != sorted(times):
                fail("%s: %s: items out of time order:\n%s" % (peer, name, out))
            print("%s: %s: ok" % (peer, name))
        poll_until_stopped(command, peers.port("pymodbus"), env)
    finally:
        peers.close()
        if wineserver:
            stop_wineserver(wineserver, env)


main()
