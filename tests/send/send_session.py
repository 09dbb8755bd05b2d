#!/usr/bin/env python3
"""send_session.py SLAVE [--wine-prefix DIR --wine-port COMn] -- COMMAND...:
dulmex-crc --send against a real Modbus slave: SLAVE is libmodbus's own RTU
server (tests/send/modbus_slave.c), slave 17 at 19200 8E1, on one
pseudo-terminal; COMMAND (the tool, under Wine through the prefix's COMn if
given) talks on another, the two joined here as a line that carries every
byte both ways. Each case is a command line and what the user must see:
reads of every kind, a write read back, exceptions, another slave's
silence, a broadcast applied and not awaited, polling, and a script on
standard input.
"""
import os
import re
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
from send_run import expect_lines, fail, run_send  # noqa: E402
from wine_port import link_com_port, start_wineserver, stop_wineserver, wine_options  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
from rtu_pty import join, raw_pty  # noqa: E402


# (name, extra arguments, standard input, exit status, what standard output
# must hold, line by line as regular expressions, after the time stamp)
CASES = [
    ("read holding registers", ["11 03 00 00 00 02"], "", 0,
     [r"ok 11 03 00 00 00 02 C6 9B  slave 17 request read holding registers: start 0, quantity 2",
      r"ok 11 03 04 00 64 00 65 .. ..  slave 17 answer read holding registers: 2 registers from 0: 0064 0065, "
      r"answered in [0-9.]+ ms"]),
    ("read input registers", ["11 04 00 01 00 01"], "", 0,
     [r"ok .*request read input registers: start 1, quantity 1",
      r"ok .*answer read input registers: 1 register from 1: 00C9, answered in"]),
    ("read discrete inputs", ["11 02 00 00 00 06"], "", 0,
     [r"ok .*request read discrete inputs", r"ok .*answer read discrete inputs: 6 inputs from 0: 100100, answered in"]),
    # Told there is no echo: a write's copy, the first thing sent, is its answer.
    ("a write read back, a script", ["--no-echo"], "11 06 00 05 12 34\n\n11 03 00 05 00 01\n", 0,
     [r"ok .*request write single register: register 5 = 1234",
      r"ok .*answer write single register: register 5 = 1234, answered in",
      r"ok .*request read holding registers: start 5, quantity 1",
      r"ok .*answer read holding registers: 1 register from 5: 1234, answered in"]),
    ("coils written, read back", [], "11 0F 00 02 00 03 01 05\n11 01 00 00 00 08\n", 0,
     [r"ok .*request write multiple coils", r"ok .*answer write multiple coils: start 2, quantity 3",
      r"ok .*request read coils", r"ok .*answer read coils: 8 coils from 0: 00101000, answered in"]),
    ("an address outside the map", ["11 03 00 64 00 01"], "", 1,
     [r"ok .*request read holding registers: start 100", r"ok 11 83 02 .. ..  slave 17 exception read holding "
      r"registers: illegal data address, answered in"]),
    ("an unknown function", ["11 41"], "", 1,
     [r"ok 11 41 .. ..  slave 17 function 65", r"ok 11 C1 01 .. ..  slave 17 exception function 65: illegal function"]),
    ("a broadcast is applied and not awaited", [], "00 06 00 07 00 09\n11 03 00 07 00 01\n", 0,
     [r"ok 00 06 00 07 00 09 .. ..  slave 0 request write single register: register 7 = 0009",
      r"ok .*request read holding registers: start 7, quantity 1",
      r"ok .*answer read holding registers: 1 register from 7: 0009, answered in"]),
    ("polling", ["--count", "3", "--interval", "200", "11 04 00 00 00 01"], "", 0,
     [r"ok .*request", r"ok .*answer.*answered in"] * 3),
    ("polling summed up on standard error", ["--stats", "--count", "2", "11 04 00 00 00 01"], "", 0,
     [r"ok .*request", r"ok .*answer.*answered in"] * 2),
    ("as pcapng with the directions as sent", ["--pcapng", os.path.join(tempfile.gettempdir(), "dulmex-send.pcapng"),
                                                "11 03 00 01 00 01"], "", 0,
     [r"ok .*request", r"ok .*answer.*answered in"]),
    ("an unknown function's request goes out, in Wireshark's form", ["--wireshark", os.path.join(
        tempfile.gettempdir(), "dulmex-send-wireshark.pcapng"), "11 41"], "", 1,
     [r"ok 11 41 .. ..  slave 17 function 65", r"ok 11 C1 01 .. ..  slave 17 exception function 65: illegal function"]),
    ("as JSON Lines", ["--json", "11 03 00 01 00 01"], "", 0,
     [r'\{"status":"ok","time":"[-0-9T:.]+Z","bytes":"11 03 00 01 00 01 .. ..","slave":17,"role":"request"',
      r'\{"status":"ok","time":"[-0-9T:.]+Z","bytes":"11 03 02 00 65 .. ..",.*"registers":\[101\],"response_ms":']),
    # Last: libmodbus takes the next frame after a request to another
    # slave for that slave's answer, and ignores it.
    ("another slave does not answer", ["--timeout", "300", "12 03 00 00 00 01"], "", 1,
     [r"ok 12 03 .*request", r"no answer in 300 ms"]),
    ("sent again where no answer came", ["--timeout", "200", "--retries", "2", "12 03 00 00 00 01"], "", 1,
     [r"ok 12 03 .*request", r"no answer in 200 ms, sent again"] * 2 + [r"ok 12 03 .*request", r"no answer in 200 ms$"]),
]


def main():
    args = sys.argv[1:]
    split = args.index("--")
    options, command = args[:split], args[split + 1:]
    slave_program = options[0]
    wine_prefix, wine_port = wine_options(options)

    tool_master, tool_slave, tool_path = raw_pty()
    device_master, device_slave, device_path = raw_pty()
    stop = threading.Event()
    wire = threading.Thread(target=join, args=(tool_master, device_master, stop), daemon=True)
    wire.start()
    slave = subprocess.Popen([slave_program, device_path, "17", "19200"], stdout=subprocess.PIPE, text=True)
    if slave.stdout.readline().strip() != "ready":
        fail("the slave did not start")

    port = tool_path
    wineserver = None
    env = dict(os.environ)
    if wine_prefix:
        port = link_com_port(wine_prefix, wine_port, tool_path)
        env["WINEPREFIX"] = wine_prefix
        wineserver = start_wineserver(env)

    try:
        for name, extra, stdin, status, expected in CASES:
            returncode, out, err = run_send(command, port, extra, stdin, env)
            expect_lines(name, returncode, out, err, status, expected)
            for form in ("--pcapng", "--wireshark"):
                if form not in extra:
                    continue
                # Every packet's direction as sent: requests out, answers in,
                # whatever their function; Wireshark's form shows the
                # request as a query.
                fields = subprocess.run(["tshark", "-r", extra[extra.index(form) + 1], "-T", "fields",
                                         "-e", "frame.packet_flags_direction", "-e", "_ws.col.Info"],
                                        capture_output=True, text=True).stdout
                rows = [l.split("\t") for l in fields.splitlines() if l.strip()]
                directions = [r[0] for r in rows]
                if directions != ["0x00000002", "0x00000001"]:
                    fail("%s: directions %r" % (name, directions))
                if form == "--wireshark" and not rows[0][1].strip().startswith("Query"):
                    fail("%s: the request is no query: %r" % (name, rows[0]))
            if "--stats" in extra and not re.search(r"\n   17  4 read input registers +2 +2 ", err):
                fail("%s: no summary of the two requests on standard error:\n%s" % (name, err))
            print("%s: ok" % name)
    finally:
        stop.set()
        slave.kill()
        slave.wait()
        if wineserver:
            stop_wineserver(wineserver, env)


main()
