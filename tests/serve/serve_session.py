#!/usr/bin/env python3
"""serve_session.py MASTER [--gateway] [--wine-prefix DIR --wine-port COMn] -- COMMAND...:
dulmex-crc --serve against a real master. COMMAND (the tool, under Wine
through the prefix's COMn where given) serves slaves 17 and 18 from a values
file on one pseudo-terminal; MASTER is libmodbus's own client calls
(tests/serve/modbus_master.c, every value checked) on another, the two
joined here as one line. With --gateway, the tool serves through a
transparent RTU-over-TCP gateway in front of the master's line
(tests/tcp/rtu_gateway.py), connecting out to it (--rtu-over-tcp). Then the functions libmodbus's client has no call
for are asked here, as bytes on the same line: diagnostics and its
counters, get comm event counter, read exception status and read device
identification, and a request to a slave nobody plays. Last, what the
person at the tool saw: each write's changes on its request's line, the
broadcast both slaves took, no answer to slave 19; SIGTERM (under Wine,
Ctrl-C) ends it with its summary, exit 0, and the line's settings as they
were.
"""
import os
import re
import subprocess
import sys
import tempfile
import termios

from serve_run import Relay, ServeRun, ask, fail, frame, options_and_command, raw_pty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tcp"))
from rtu_gateway import Gateway  # noqa: E402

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
ARROW = "\u2192"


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

# What the person at the tool reads, after the lines' time stamps: a line
# that matches each, in this order (others between them).
SEEN = [
    r"ok 11 10 00 C8 00 05 0A 00 01 .*  slave 17 request write multiple registers: start 200, quantity 5: "
    r"0001 0002 0003 0004 0005; holding 200 0000 {0} 0001, holding 201 0000 {0} 0002, holding 202 0000 {0} 0003, "
    r"holding 203 0000 {0} 0004, holding 204 0000 {0} 0005$".format(ARROW),
    r"ok 11 10 00 C8 00 05 83 64  slave 17 answer write multiple registers: start 200, quantity 5, answered in",
    r"ok .* slave 17 request mask write register: register 4, AND mask 00F2, OR mask 0025; "
    r"holding 4 0012 {0} 0017$".format(ARROW),
    r"ok .* slave 17 request write single coil: coil 3 on; coil 3 off {0} on$".format(ARROW),
    r"ok .* slave 0 request write single register: register 400 = 4242; slave 17 holding 400 0000 {0} 4242, "
    r"slave 18 holding 400 0000 {0} 4242$".format(ARROW),
    r"ok 13 03 00 00 00 01 .*  slave 19 request read holding registers: start 0, quantity 1$",
    r"ok .* slave 17 request diagnostics: sub-function 11, data 0000$",
]


def stamped(out):
    """The item lines after their time stamps."""
    lines = []
    for line in out.splitlines():
        m = re.match(r"^\d\d:\d\d:\d\d\.\d{6} (.*)$", line)
        if not m:
            fail("not a stamped line: %r" % line)
        lines.append(m.group(1))
    return lines


def main():
    options, command, wine_prefix, wine_port = options_and_command(sys.argv[1:])
    master_program = options[0]
    through_gateway = "--gateway" in options
    master_fd, _, master_path = raw_pty()
    tool_fd, tool_slave_fd, tool_path = raw_pty()
    if through_gateway:
        relay = Gateway(master_fd)
        gateway = "127.0.0.1:%d" % relay.port
    else:
        relay = Relay([master_fd, tool_fd])
        gateway = None
    kept = termios.CSIZE | termios.PARENB | termios.PARODD | termios.CSTOPB | termios.CRTSCTS
    attributes = termios.tcgetattr(tool_slave_fd)
    before = (attributes[2] & kept, attributes[4], attributes[5])
    with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False) as values:
        values.write(VALUES)
    tool = ServeRun(command, tool_path, ["--slave", "17,18", "--registers", values.name, "--identity", IDENTITY],
                    wine_prefix, wine_port, gateway)
    try:
        tool.wait_ready(master_path, frame("12 08 00 00 00 00"))
        master = subprocess.run([master_program, master_path], capture_output=True, text=True, timeout=120)
        sys.stdout.write(master.stdout)
        if master.returncode != 0:
            fail("libmodbus's master: exit %d\n%s%s" % (master.returncode, master.stderr, tool.err()))
        for name, request, answer in EXCHANGES:
            got = ask(master_path, frame(request))
            want = frame(answer) if answer else b""
            if got != want:
                fail("%s: answered %s, not %s" % (name, got.hex(" ").upper() or "nothing", want.hex(" ").upper() or "nothing"))
            print("ok %s" % name)
        status = tool.stop()
    finally:
        if tool.process.poll() is None:
            tool.stop()
        if through_gateway:
            relay.close()
        else:
            relay.stop()
        os.unlink(values.name)

    out, err = tool.out(), tool.err()
    if status != 0:
        fail("exit %d when stopped\n%s" % (status, err))
    lines = stamped(out)
    at = 0
    for pattern in SEEN:
        while at < len(lines) and not re.match(pattern, lines[at]):
            at += 1
        if at == len(lines):
            fail("no line reads %r after the ones before it:\n%s" % (pattern, out))
        print("seen: %s" % lines[at][:100])
    # Slave 19's request is followed by the next request, no answer.
    for i, line in enumerate(lines):
        if line.startswith("ok 13 03") and not lines[i + 1].startswith("ok 11 08"):
            fail("slave 19's request is followed by %r" % lines[i + 1])
    # Probes that waited for the tool to listen may come in one read, one
    # behind another: the first is not answered then. None after them.
    first = next(i for i, line in enumerate(lines) if line.startswith("ok 11 03 00 6B 00 03"))
    busy = [line for line in lines[first:] if line.startswith("not answered")]
    if busy:
        fail("answers not sent in the session: %r" % busy)
    summary = re.search(r"requests: (\d+), answered: (\d+), exceptions: (\d+), broadcasts: 1, with a fault: 0, "
                        r"line busy: \d+\n", err)
    if not summary or "ok frames: " not in err:
        fail("no summary on standard error: %r" % err)
    attributes = termios.tcgetattr(tool_slave_fd)
    after = (attributes[2] & kept, attributes[4], attributes[5])
    if after != before and not through_gateway:
        fail("the port's settings were %r, and %r after serving" % (before, after))
    print("stopped: exit 0, %s requests, %s answered%s" % (summary.group(1), summary.group(2),
                                                          "" if through_gateway else ", the line as it was"))


main()
