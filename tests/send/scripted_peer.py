#!/usr/bin/env python3
"""scripted_peer.py [--wine-prefix DIR --wine-port COMn] -- COMMAND...:
dulmex-crc --send against a scripted peer on a pseudo-terminal, for what a
good slave never does: an answer 800 ms late, a bad CRC, an answer cut
short, an answer from another slave, an answer in pieces with 16 ms gaps
inside, a long answer all at once, an adapter's echo found, told, and
garbled by a collision. Each case is the peer's behaviour, a command line,
and what the user must see. Then what became of a request (no answer,
another slave's, a cut answer) through each writer: JSON records that parse
and fit their schema (--schema PATH), a pcapng on standard output with the
lines beside it, or in a file with them in the request's comment; each file
read whole by capinfos and by --pcap.
"""
import json
import os
import re
import select
import subprocess
import sys
import tempfile
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
from send_run import expect_lines, fail, run_send  # noqa: E402
from wine_port import link_com_port, start_wineserver, stop_wineserver, wine_options  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
from rtu_pty import crc  # noqa: E402


ANSWER = crc([0x11, 0x03, 0x04, 0x02, 0x2B, 0x00, 0x64])  # two registers: 022B 0064
LONG_ANSWER = crc([0x11, 0x03, 0xFA] + [i % 256 for i in range(250)])  # 125 registers


def peer(master, behaviour, stop):
    """Answers each request as behaviour says: a list of (delay s, bytes)
    pieces a request, the last list used for all after it; bytes None are
    the request itself, as an adapter's echo."""
    answered = 0
    while not stop.is_set():
        ready, _, _ = select.select([master], [], [], 0.05)
        if not ready:
            continue
        try:
            request = os.read(master, 256)
        except OSError:
            return
        # The rest of the request, where it came in pieces.
        while select.select([master], [], [], 0.005)[0]:
            request += os.read(master, 256)
        pieces = behaviour[min(answered, len(behaviour) - 1)]
        answered += 1
        for delay, data in pieces:
            time.sleep(delay)
            os.write(master, request if data is None else data)


CASES = [
    ("an answer 800 ms late is waited for", [[(0.8, ANSWER)]], ["--timeout", "1000", "11 03 00 6B 00 02"], "", 0,
     [r"ok .*request", r"ok 11 03 04 02 2B 00 64 .. ..  slave 17 answer .*, answered in (7[5-9][0-9]|8[0-9][0-9])\.[0-9] ms"]),
    ("too late for the timeout, and shown before the next request", [[(0.8, ANSWER)], [(0.0, ANSWER)]],
     ["--timeout", "500", "--count", "2", "--interval", "1200", "11 03 00 6B 00 02"], "", 1,
     [r"ok .*request", r"no answer in 500 ms", r"ok 11 03 04 02 2B .*slave 17 answer", r"ok .*request",
      r"ok 11 03 04 02 2B .*slave 17 answer .*, answered in"]),
    ("a bad CRC", [[(0.01, ANSWER[:-1] + bytes([ANSWER[-1] ^ 0xFF]))]], ["11 03 00 6B 00 02"], "", 1,
     [r"ok .*request", r"bad 11 03 04 02 2B 00 64 .. ..  slave 17 read holding registers: CRC should be",
      r"answer with a bad CRC"]),
    ("an answer cut short", [[(0.01, ANSWER[:5])]], ["--timeout", "300", "11 03 00 6B 00 02"], "", 1,
     [r"ok .*request", r"noise 11 03 04 02 2B", r"answer cut after 5 of 9 bytes"]),
    ("an answer from another slave", [[(0.01, crc([0x12, 0x03, 0x04, 0x02, 0x2B, 0x00, 0x64]))]],
     ["11 03 00 6B 00 02"], "", 1,
     [r"ok .*request", r"ok 12 03 04 .*slave 18 answer", r"answer from slave 18, asked 17"]),
    ("an echo before the answer is found and dropped", [[(0.0, None), (0.01, ANSWER)]], ["11 03 00 6B 00 02"], "", 0,
     [r"ok .*request", r"ok 11 03 04 02 2B 00 64 .. ..  slave 17 answer .*, answered in",
      r"the adapter reads back what it sends: its echo is dropped from now on"]),
    ("told of the echo, a write's answer is still its answer",
     [[(0.0, None), (0.01, crc([0x11, 0x06, 0x00, 0x01, 0x00, 0x03]))]], ["--echo", "11 06 00 01 00 03"], "", 0,
     [r"ok 11 06 00 01 00 03 9A 9B  slave 17 request", r"ok 11 06 00 01 00 03 9A 9B  slave 17 answer .*answered in"]),
    ("an echo that differs from what was sent", [[(0.0, crc([0x11, 0x03, 0x00, 0x6B, 0x00, 0x03]))]],
     ["--echo", "11 03 00 6B 00 02"], "", 1,
     [r"ok .*request", r"(ok|bad|noise) 11 03 00 6B 00 03", r"the echo differs from what was sent"]),
    ("an answer in pieces with gaps inside", [[(0.01, ANSWER[:3]), (0.016, ANSWER[3:6]), (0.016, ANSWER[6:])]],
     ["11 03 00 6B 00 02"], "", 0,
     [r"ok .*request", r"ok 11 03 04 02 2B 00 64 .. ..  slave 17 answer .*, answered in"]),
    # A pseudo-terminal hands the 255 bytes over at once: worked back a
    # character a byte, the first would come before the request's end.
    ("a long answer 50 ms late, all at once", [[(0.05, LONG_ANSWER)]], ["11 03 00 00 00 7D"], "", 0,
     [r"ok .*request", r"ok 11 03 FA 00 01 .*slave 17 answer read holding registers: 125 registers .*, "
      r"answered in (5[0-9]|6[0-9])\.[0-9] ms$"]),
]

REQUEST = "11 03 00 6B 00 02 B7 47"
# What became of the request: the peer's behaviour, the record's outcome,
# its figures, the line, and the packets of the items.
OUTCOMES = [
    ("no answer", [[]], {"outcome": "no answer", "timeout_ms": 300}, "no answer in 300 ms", 1),
    ("another slave's answer", [[(0.01, crc([0x12, 0x03, 0x04, 0x02, 0x2B, 0x00, 0x64]))]],
     {"outcome": "another slave", "answered_by": 18}, "answer from slave 18, asked 17", 2),
    ("a cut answer", [[(0.01, ANSWER[:5])]], {"outcome": "cut answer", "received": 5, "expected": 9},
     "answer cut after 5 of 9 bytes", 2),
]
FORMS = ["--json", "--pcapng -", "--wireshark -", "--pcapng FILE", "--wireshark FILE"]


def talk(behaviour, command, port, extra, env, binary=False):
    """One run of the tool against the peer behaving so."""
    master, slave = os.openpty()
    tty.setraw(slave)
    stop = threading.Event()
    thread = threading.Thread(target=peer, args=(master, behaviour, stop), daemon=True)
    thread.start()
    try:
        return run_send(command, port(os.ttyname(slave)), extra, "", env, binary)
    finally:
        stop.set()
        thread.join()
        os.close(master)
        os.close(slave)


def read_whole(name, path, command, env, packets):
    """capinfos counts every packet with no complaint, and --pcap reads the
    file to its end."""
    info = subprocess.run(["capinfos", "-c", path], capture_output=True, text=True)
    if info.returncode != 0 or info.stderr or not re.search(r"Number of packets:\s+%d\b" % packets, info.stdout):
        fail("%s: capinfos: %s%s" % (name, info.stdout, info.stderr))
    with open(path, "rb") as f:
        back = subprocess.run(command + ["--frames", "--pcap"], stdin=f, capture_output=True, env=env, timeout=60)
    err = back.stderr.decode()
    if back.returncode == 2 or "damaged" in err or REQUEST not in back.stdout.decode():
        fail("%s: --pcap: exit %d\n%s%s" % (name, back.returncode, back.stdout.decode(), err))


def outcome_through(form, outcome, command, port, env, schema):
    """What became of the request, through one writer."""
    name, behaviour, record, line, packets = outcome
    name = "%s, %s" % (name, form)
    work = tempfile.mkdtemp()
    path = os.path.join(work, "out.pcapng")
    option, target = form.split()[0], form.split()[1:]
    extra = ["--timeout", "300"] + ([option, path if target == ["FILE"] else "-"] if target else [option])
    status, out, err = talk(behaviour, command, port, extra + ["11 03 00 6B 00 02"], env, binary=target == ["-"])
    if status != 1:
        fail("%s: exit %d\n%s" % (name, status, err))
    stamped = r"^\d\d:\d\d:\d\d\.\d{6} " + re.escape(line) + "$"
    if form == "--json":
        records = [json.loads(l) for l in out.splitlines()]
        if schema:
            for r in records:
                schema.validate(r)
        if records[0].get("bytes") != REQUEST or records[0].get("role") != "request":
            fail("%s: the first record: %r" % (name, records[0]))
        last = dict(records[-1])
        if not re.match(r"^[0-9-]+T[0-9:.]+Z$", last.pop("time", "")) or last != dict(record, request=REQUEST):
            fail("%s: the outcome's record: %r" % (name, records[-1]))
    elif target == ["-"]:
        with open(path, "wb") as f:
            f.write(out)
        if not re.search(stamped, err, re.M):
            fail("%s: the line beside the packets: %r" % (name, err))
        read_whole(name, path, command, env, packets)
    else:
        if not re.search(stamped, out.splitlines()[-1]):
            fail("%s: the last line: %r" % (name, out))
        comments = subprocess.run(["tshark", "-r", path, "-T", "fields", "-e", "frame.comment"],
                                  capture_output=True, text=True).stdout.splitlines()
        if not comments or not comments[0].endswith("request read holding registers: start 107, quantity 2; " + line):
            fail("%s: the request's comment: %r" % (name, comments))
        read_whole(name, path, command, env, packets)
    print("%s: ok" % name)


def main():
    args = sys.argv[1:]
    split = args.index("--")
    options, command = args[:split], args[split + 1:]
    wine_prefix, wine_port = wine_options(options)
    schema = None
    if "--schema" in options:
        import jsonschema
        with open(options[options.index("--schema") + 1]) as f:
            schema = jsonschema.Draft202012Validator(json.load(f))
    env = dict(os.environ)
    wineserver = None
    try:
        for name, behaviour, extra, stdin, status, expected in CASES:
            master, slave = os.openpty()
            tty.setraw(slave)
            port = os.ttyname(slave)
            if wine_prefix:
                port = link_com_port(wine_prefix, wine_port, port)
                if not wineserver:
                    env["WINEPREFIX"] = wine_prefix
                    wineserver = start_wineserver(env)
            stop = threading.Event()
            thread = threading.Thread(target=peer, args=(master, behaviour, stop), daemon=True)
            thread.start()
            returncode, out, err = run_send(command, port, extra, stdin, env)
            stop.set()
            thread.join()
            os.close(master)
            os.close(slave)
            expect_lines(name, returncode, out, err, status, expected)
            print("%s: ok" % name)
        def port(path):
            return link_com_port(wine_prefix, wine_port, path) if wine_prefix else path
        for outcome in OUTCOMES:
            for form in FORMS:
                outcome_through(form, outcome, command, port, env, schema)
        # The kernel's RS-485 mode: a pseudo-terminal's driver has none, and
        # the message says what to use instead. (Windows toggles RTS in its
        # own driver, which a pseudo-terminal under Wine cannot show.)
        if wine_prefix:
            print("--rs485 on a pseudo-terminal: the kernel's mode, checked natively only")
        else:
            master, slave = os.openpty()
            with tempfile.TemporaryFile() as err_file:
                returncode = subprocess.run(command + ["--send", "--rs485", "--port", os.ttyname(slave), "11 03 00 6B 00 02"],
                                            stdout=subprocess.DEVNULL, stderr=err_file, timeout=30).returncode
                err_file.seek(0)
                err = err_file.read().decode()
            os.close(master)
            os.close(slave)
            if returncode != 2 or "cannot turn on RS-485 mode on" not in err or "no RS-485 mode" not in err:
                fail("--rs485 on a pseudo-terminal: exit %d, %r" % (returncode, err))
            print("--rs485 on a pseudo-terminal: refused, %s" % err.strip())
    finally:
        if wineserver:
            stop_wineserver(wineserver, env)


main()
