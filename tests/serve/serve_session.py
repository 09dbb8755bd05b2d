#!/usr/bin/env python3
"""serve_session.py SLAVE MASTER: the answering core against a real master.
SLAVE is tests/serve/test_slave, answering as slaves 17 and 18 on one
pseudo-terminal; MASTER is libmodbus's own client calls
(tests/serve/modbus_master.c) on another, the two joined here as one line.
Then the functions libmodbus's client has no call for are asked here, as
bytes on the same line: diagnostics and its counters, get comm event
counter, read exception status and read device identification, and a
request to a slave nobody plays.
"""
import os
import select
import subprocess
import sys
import tempfile
import threading
import tty

VALUES = """# the values the master reads
107,0x022B
108,0
109,0x0064
4,0x12
input,8,10
input,9,0xBEEF
discrete,196,1
discrete,198,1
coil,0,1
"""
IDENTITY = "Dulmex,Pump,1.2"


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def raw_pty():
    master, slave = os.openpty()
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


def join(a, b, stop):
    """Carries bytes between the two masters until stop is set."""
    while not stop.is_set():
        ready, _, _ = select.select([a, b], [], [], 0.05)
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue
            os.write(b if fd == a else a, data)


def crc(frame):
    value = 0xFFFF
    for byte in frame:
        value ^= byte
        for _ in range(8):
            value = (value >> 1) ^ 0xA001 if value & 1 else value >> 1
    return bytes([value & 0xFF, value >> 8])


def frame(text):
    body = bytes.fromhex(text)
    return body + crc(body)


def text_hex(text):
    return text.encode().hex(" ")


# (what is asked, the request without its CRC, the answer without its CRC or
# None for none), in order: the counters count what came before.
EXCHANGES = [
    ("return query data", "11 08 00 00 A5 37", "11 08 00 00 A5 37"),
    ("clear counters", "11 08 00 0A 00 00", "11 08 00 0A 00 00"),
    ("a read", "11 03 00 6B 00 01", "11 03 02 02 2B"),
    ("a slave nobody plays", "13 03 00 00 00 01", None),
    ("slave messages: the read and this", "11 08 00 0E 00 00", "11 08 00 0E 00 02"),
    ("bus messages: slave 19's request too", "11 08 00 0B 00 00", "11 08 00 0B 00 04"),
    ("exceptions", "11 08 00 0D 00 00", "11 08 00 0D 00 00"),
    ("events: not this one", "11 0B", "11 0B 00 00 00 04"),
    ("read exception status", "11 07", "11 07 00"),
    ("read device identification", "11 2B 0E 01 00",
     "11 2B 0E 01 81 00 00 03 00 06 " + text_hex("Dulmex") + " 01 04 " + text_hex("Pump") + " 02 03 " + text_hex("1.2")),
    ("slave 18's product", "12 2B 0E 04 01", "12 2B 0E 04 81 00 00 01 01 04 " + text_hex("Pump")),
    ("an object slave 18 does not have", "12 2B 0E 04 05", "12 AB 02"),
]

SILENCE_S = 0.3


def ask(port, request):
    """Writes the request on the line, reads what comes back until it falls
    silent."""
    os.write(port, request)
    answer = b""
    while True:
        ready, _, _ = select.select([port], [], [], SILENCE_S)
        if not ready:
            return answer
        answer += os.read(port, 512)


def main():
    slave_program, master_program = sys.argv[1:3]
    master_fd, master_slave_fd, master_path = raw_pty()
    device_fd, device_slave_fd, device_path = raw_pty()
    stop = threading.Event()
    wire = threading.Thread(target=join, args=(master_fd, device_fd, stop), daemon=True)
    wire.start()
    with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False) as values:
        values.write(VALUES)
    slave = subprocess.Popen([slave_program, device_path, "17,18", values.name, IDENTITY], stdout=subprocess.PIPE,
                             text=True)
    try:
        if slave.stdout.readline().strip() != "ready":
            fail("the slave did not start")
        master = subprocess.run([master_program, master_path], capture_output=True, text=True, timeout=60)
        sys.stdout.write(master.stdout)
        if master.returncode != 0:
            fail("libmodbus's master: exit %d\n%s" % (master.returncode, master.stderr))

        port = os.open(master_path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(port)
        for name, request, answer in EXCHANGES:
            got = ask(port, frame(request))
            want = frame(answer) if answer else b""
            if got != want:
                fail("%s: answered %s, not %s" % (name, got.hex(" ").upper() or "nothing", want.hex(" ").upper() or "nothing"))
            print("ok %s" % name)
        os.close(port)
    finally:
        stop.set()
        slave.kill()
        slave.wait()
        os.unlink(values.name)


main()
