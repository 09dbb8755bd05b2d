#!/usr/bin/env python3
"""listen_peers.py LIBMODBUS_SLAVE MBPOLL -- COMMAND...: dulmex-crc --frames
--port listening, as a sniffer on an RS-485 bus, to peers nobody here wrote.
A relay joins three pseudo-terminals as one bus: a master's, a slave's and
the listener's (COMMAND with --port and the listener's terminal). Each row:
the master (Debian's mbpoll, or requests the row writes itself), the slave
(libmodbus's RTU server LIBMODBUS_SLAVE, slave 17, or pymodbus 3.0's,
slave 5: tests/send/pymodbus_slave.py), and what the user must see: every
answer paired with its request and none answered in less than no time, a
long diagnostics answer taken whole, an unlisted function's exception as an
exception.
"""
import os
import re
import select
import signal
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pty"))
from rtu_pty import crc, raw_pty  # noqa: E402

SEND = os.path.join(HERE, "..", "send")
BAUD = "19200"
# Debian's python3, which has python3-pymodbus, whatever python3 is first on PATH.
PYTHON = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def relay(ends, stop):
    """Copies what each end's terminal carries to every other: a bus."""
    while not stop.is_set():
        for fd in select.select(ends, [], [], 0.05)[0]:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue
            for other in ends:
                if other != fd:
                    os.write(other, data)


class Bus:
    def __init__(self, slave_argv):
        self.master, self.master_slave, self.master_path = raw_pty()
        self.device, self.device_slave, self.device_path = raw_pty()
        self.listener, self.listener_slave, self.listener_path = raw_pty()
        self.stop = threading.Event()
        self.slave = subprocess.Popen(slave_argv(self.device_path), stdout=subprocess.PIPE, text=True)
        if self.slave.stdout.readline().strip() != "ready":
            fail("%s did not start" % slave_argv(self.device_path)[0])
        self.thread = threading.Thread(target=relay, args=([self.master, self.device, self.listener], self.stop),
                                       daemon=True)
        self.thread.start()

    def close(self):
        self.stop.set()
        self.thread.join()
        self.slave.kill()
        self.slave.wait()
        for fd in (self.master, self.master_slave, self.device, self.device_slave, self.listener,
                   self.listener_slave):
            os.close(fd)


def listen(command, bus, drive):
    """The listener's lines while drive() runs the master, stopped with
    SIGINT once the bus has been quiet a while."""
    tool = subprocess.Popen(command + ["--frames", "--port", bus.listener_path, "--baud", BAUD],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    time.sleep(0.5)
    drive(bus)
    time.sleep(0.5)
    tool.send_signal(signal.SIGINT)
    out, err = tool.communicate(timeout=20)
    return out.splitlines(), err


def mbpoll_reads(mbpoll, polls):
    def drive(bus):
        # mbpoll polls until stopped; -1 would open the line once a poll.
        poll = subprocess.Popen([mbpoll, "-m", "rtu", "-a", "17", "-b", BAUD, "-P", "even", "-t", "4", "-r", "1",
                                 "-c", "32", "-l", "20", "-o", "0.5", bus.master_path],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(polls * 0.05)
        poll.kill()
        poll.wait()
    return drive


def requests(*frames):
    def drive(bus):
        # Written on the master's terminal, as a master writes.
        for frame in frames:
            os.write(bus.master_slave, crc(frame))
            time.sleep(0.3)
        # What the slave answered reaches the master's terminal too: drop it.
        while select.select([bus.master_slave], [], [], 0.05)[0]:
            os.read(bus.master_slave, 4096)
    return drive


def answered(lines):
    return [float(m.group(1)) for m in (re.search(r", answered in (-?[0-9.]+) ms$", l) for l in lines) if m]


def main():
    libmodbus_slave, mbpoll = sys.argv[1], sys.argv[2]
    command = sys.argv[sys.argv.index("--") + 1:]
    libmodbus = lambda p: [libmodbus_slave, p, "17", BAUD]
    pymodbus = lambda p: [PYTHON, os.path.join(SEND, "pymodbus_slave.py"), p, "5", BAUD]
    rows = [
        ("mbpoll reading libmodbus's registers", libmodbus, mbpoll_reads(mbpoll, 20),
         lambda lines: len(answered(lines)) >= 10 and min(answered(lines)) >= 0 and
         all(l.split()[1] == "ok" for l in lines)),
        ("diagnostics' statistics from pymodbus, 118 bytes, taken whole", pymodbus,
         requests([0x05, 0x08, 0x00, 0x15, 0x00, 0x03]),
         lambda lines: any(re.search(r" ok 05 08 00 15 00 03 .* slave 5 answer diagnostics: sub-function 21, "
                                     r"data 0003: 108 bytes, answered in [0-9.]+ ms$", l) for l in lines) and
         not any(" noise " in l or " bad " in l for l in lines)),
        ("an unlisted function's exception from libmodbus", libmodbus, requests([0x11, 0x42]),
         lambda lines: any(re.search(r" ok 11 C2 01 [0-9A-F]{2} [0-9A-F]{2}  slave 17 exception function 66: "
                                     r"illegal function, answered in [0-9.]+ ms$", l) for l in lines)),
    ]
    for name, slave, drive, sees in rows:
        bus = Bus(slave)
        try:
            lines, err = listen(command, bus, drive)
        finally:
            bus.close()
        if not sees(lines):
            fail("%s: the listener saw\n  %s\nstandard error: %s" % (name, "\n  ".join(lines[-8:]), err))
        print("%s: %d lines, answered in %s ms" % (name, len(lines), answered(lines)[:3]))


main()
