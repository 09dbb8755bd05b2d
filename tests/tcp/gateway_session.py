#!/usr/bin/env python3
"""gateway_session.py SLAVE -- COMMAND...: dulmex-crc over RTU-over-TCP
against a transparent gateway (rtu_gateway.py) in front of a real RTU slave:
libmodbus's own (tests/send/modbus_slave.c, slave 17 at 19200) on one end
of a pseudo-terminal pair made by socat, the gateway on the other. One
connection sends (--send --rtu-over-tcp) and must see the slave's answers;
a second listens (--frames --rtu-over-tcp) and must recover every frame of
both directions, whether the gateway passes the line on as it reads it,
cuts it into 1-byte or 7-byte segments, or merges a request and its answer
into one. Then the faults of a connection: refused, a name that does not
resolve, a reset in the middle of a frame with and without --reconnect,
and a stop while connecting again.
"""
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "send"))
sys.path.insert(0, HERE)
from rtu_gateway import Gateway, Replay, serial_pair  # noqa: E402
from send_run import expect_lines, fail  # noqa: E402

ANSWERED = r".*, answered in [0-9.]+ ms$"
# The session the sender plays through the gateway, and what it must see.
SCRIPT = "11 03 00 00 00 02\n11 06 00 05 12 34\n11 03 00 05 00 01\n11 0F 00 02 00 03 01 05\n" \
         "11 01 00 00 00 08\n11 03 00 64 00 01\n11 04 00 00 00 1E\n"
SENT = [r"ok 11 03 00 00 00 02 C6 9B  slave 17 request read holding registers: start 0, quantity 2$",
        r"ok 11 03 04 00 64 00 65 .. ..  slave 17 answer read holding registers: 2 registers from 0: 0064 0065"
        + ANSWERED,
        r"ok .*request write single register: register 5 = 1234$",
        r"ok .*answer write single register: register 5 = 1234" + ANSWERED,
        r"ok .*request read holding registers: start 5, quantity 1$",
        r"ok .*answer read holding registers: 1 register from 5: 1234" + ANSWERED,
        r"ok .*request write multiple coils", r"ok .*answer write multiple coils: start 2, quantity 3" + ANSWERED,
        r"ok .*request read coils", r"ok .*answer read coils: 8 coils from 0: 00101000" + ANSWERED,
        r"ok .*request read holding registers: start 100",
        r"ok 11 83 02 .. ..  slave 17 exception read holding registers: illegal data address" + ANSWERED,
        r"ok .*request read input registers: start 0, quantity 30",
        r"ok 11 04 3C 00 C8 00 C9 .*answer read input registers: 30 registers from 0" + ANSWERED]
LISTENING = "which carries no line timing"


def started(program, args, until=None, stdin=None, timeout=10):
    """The program started with its output in files, given stdin where
    told; where until is given, once standard error says it."""
    out, err = tempfile.TemporaryFile(), tempfile.TemporaryFile()
    process = subprocess.Popen(program + args, stdin=subprocess.PIPE if stdin else subprocess.DEVNULL, stdout=out,
                               stderr=err)
    if stdin:
        process.stdin.write(stdin.encode())
        process.stdin.close()
    deadline = time.monotonic() + timeout
    while until and until not in read(err):
        if time.monotonic() > deadline or process.poll() is not None:
            fail("%s did not say %r: %s" % (" ".join(args), until, read(err)))
        time.sleep(0.02)
    return process, out, err


def read(f):
    f.seek(0)
    return f.read().decode()


def finished(process, out, err, stop=False, timeout=30):
    if stop:
        process.send_signal(signal.SIGINT)
    status = process.wait(timeout=timeout)
    return status, read(out), read(err)


def frames_of(text):
    """Each ok line's status and bytes, its time and description left out."""
    return [line[16:].split("  ")[0] for line in text.splitlines() if line[16:].startswith("ok ")]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def through_the_gateway(command, line_fd):
    for cut in ("as-read", "1", "7", "merged"):
        name = "the gateway passing the line on %s" % (cut if cut in ("as-read", "merged") else "in %s-byte segments" % cut)
        gateway = Gateway(line_fd, cut)
        address = "127.0.0.1:%d" % gateway.port
        try:
            listener = started(command, ["--frames", "--rtu-over-tcp", address], until=LISTENING)
            sender = started(command, ["--send", "--rtu-over-tcp", address, "--no-echo"], stdin=SCRIPT)
            sent_status, sent_out, sent_err = finished(*sender)
            expect_lines(name + ": the sender", sent_status, sent_out, sent_err, 1, SENT)
            time.sleep(0.3)
            status, out, err = finished(*listener, stop=True)
        finally:
            gateway.close()
        heard = frames_of(out)
        if heard != frames_of(sent_out) or "ok frames: %d, bad frames: 0, noise bytes: 0" % len(SENT) not in err:
            fail("%s: the listener heard\n%s%s\nnot the sender's\n%s" % (name, out, err, sent_out))
        print("%s: ok" % name)


def faults(command):
    # Two frames, then a third cut after three bytes.
    frames = bytes.fromhex("11 03 00 00 00 02 C6 9B 11 03 04 00 64 00 65 6A 06")
    cut = frames + bytes.fromhex("11 06 00")
    lines = [r"ok 11 03 00 00 00 02 C6 9B  slave 17 request", r"ok 11 03 04 00 64 00 65 6A 06  slave 17 answer",
             r"noise 11 06 00$"]

    for name, address, message in [
            ("a refused connection", "127.0.0.1:%d" % free_port(), r"cannot connect to 127\.0\.0\.1:\d+: connection refused"),
            ("a name that does not resolve", "nosuch.invalid:502", r"cannot find the host nosuch\.invalid: .+")]:
        status, out, err = finished(*started(command, ["--frames", "--rtu-over-tcp", address]))
        if status != 2 or out or not re.match(r"^dulmex-crc: %s\n$" % message, err):
            fail("%s: exit %d, %r, %r" % (name, status, out, err))
        print("%s: ok" % name)

    name = "a reset in the middle of a frame"
    replay = Replay(cut, reset_at=len(cut))
    status, out, err = finished(*started(command, ["--frames", "--rtu-over-tcp", "127.0.0.1:%d" % replay.port]))
    replay.close()
    expect_lines(name, status, out, err, 2, lines)
    if not re.search(r"\ndulmex-crc: the connection to 127\.0\.0\.1:\d+ was reset\n"
                     r"ok frames: 2, bad frames: 0, noise bytes: 3\n$", err):
        fail("%s: %r" % (name, err))
    print("%s: ok" % name)

    name = "a reset in the middle of a frame, connected again"
    replay = Replay(cut, reset_at=len(cut))
    status, out, err = finished(*started(command, ["--frames", "--rtu-over-tcp", "127.0.0.1:%d" % replay.port,
                                                   "--reconnect", "--count", "4"]))
    replay.close()
    expect_lines(name, status, out, err, 1, lines + lines[:2])
    said = [r"dulmex-crc: .* is a TCP connection, " + LISTENING + ".*",
            r"dulmex-crc: the connection to 127\.0\.0\.1:\d+ was reset: connecting again every second \(--reconnect\)",
            r"dulmex-crc: connected again to 127\.0\.0\.1:\d+", r"ok frames: 4, bad frames: 0, noise bytes: 3"]
    told = err.splitlines()
    if len(told) != len(said) or not all(re.fullmatch(p, l) for p, l in zip(said, told)):
        fail("%s: %r" % (name, err))
    print("%s: ok" % name)

    # The host is gone after the reset: the connection waits unanswered
    # when Ctrl-C comes, and the capture ends as it would, with nothing
    # held lost and no word of the interrupted wait.
    name = "a stop while connecting again"
    replay = Replay(frames, reset_at=len(frames), clients=1)
    listener = started(command, ["--frames", "--rtu-over-tcp", "127.0.0.1:%d" % replay.port, "--reconnect"],
                       until="connecting again every second")
    time.sleep(2)
    status, out, err = finished(*listener, stop=True)
    replay.close()
    expect_lines(name, status, out, err, 0, lines[:2])
    if "nterrupt" in err or not err.endswith("\nok frames: 2, bad frames: 0, noise bytes: 0\n"):
        fail("%s: %r" % (name, err))
    print("%s: ok" % name)


def main():
    args = sys.argv[1:]
    split = args.index("--")
    slave_program, command = args[0], args[split + 1:]
    folder = tempfile.mkdtemp()
    socat, slave_end, gateway_end = serial_pair(folder)
    slave = None
    try:
        slave = subprocess.Popen([slave_program, slave_end, "17", "19200"], stdout=subprocess.PIPE, text=True)
        if slave.stdout.readline().strip() != "ready":
            fail("the slave did not start")
        line_fd = os.open(gateway_end, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(line_fd)
        through_the_gateway(command, line_fd)
        faults(command)
    finally:
        if slave:
            slave.kill()
            slave.wait()
        socat.kill()
        socat.wait()


main()
