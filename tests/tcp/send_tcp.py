#!/usr/bin/env python3
"""send_tcp.py SERVER SCHEMA -- COMMAND...: dulmex-crc --send --tcp against a
real Modbus/TCP server, libmodbus's own (tests/tcp/modbus_tcp_server.c,
built for this host), on the loopback address; COMMAND is the tool, under
Wine where the build is Windows'. Each case is a server's way of answering,
a command line and what the user must see: reads, writes read back,
exceptions, a script, polling, the records and Wireshark's packets; a server
that closes the connection, one that holds it open and never answers, one
that answers with another transaction id; a refused connection and a name
that does not resolve.
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "send"))
from send_run import expect_lines, fail  # noqa: E402

WIRESHARK = os.path.join(tempfile.gettempdir(), "dulmex-send-tcp-%d.pcapng" % os.getpid())
ANSWERED = r", answered in [0-9.]+ ms$"

# (name, the server's mode, arguments after --send --tcp ADDRESS, standard
# input, exit status, standard output line by line as regular expressions
# after the time stamp, what standard error says, in order, as regular
# expressions)
CASES = [
    ("read holding registers", "answer", ["11 03 00 00 00 02"], "", 0,
     [r"ok 11 03 00 00 00 02  tid 1  slave 17 request read holding registers: start 0, quantity 2$",
      r"ok 11 03 04 00 64 00 65  tid 1  slave 17 answer read holding registers: 2 registers from 0: 0064 0065"
      + ANSWERED],
     [r"ok frames: 2, bad frames: 0, noise bytes: 0",
      r"requests: 1, answered: 1, exceptions: 0, not answered as asked: 0, broadcasts: 0"]),
    ("read input registers and discrete inputs, a script", "answer", [], "11 04 00 01 00 01\n\n11 02 00 00 00 06\n",
     0, [r"ok 11 04 00 01 00 01  tid 1  slave 17 request read input registers: start 1, quantity 1$",
         r"ok 11 04 02 00 C9  tid 1  slave 17 answer read input registers: 1 register from 1: 00C9" + ANSWERED,
         r"ok 11 02 00 00 00 06  tid 2  slave 17 request read discrete inputs: start 0, quantity 6$",
         r"ok 11 02 01 09  tid 2  slave 17 answer read discrete inputs: 6 inputs from 0: 100100" + ANSWERED], []),
    ("a write read back", "answer", [], "11 06 00 05 12 34\n11 03 00 05 00 01\n", 0,
     [r"ok 11 06 00 05 12 34  tid 1  slave 17 request write single register: register 5 = 1234$",
      r"ok 11 06 00 05 12 34  tid 1  slave 17 answer write single register: register 5 = 1234" + ANSWERED,
      r"ok 11 03 00 05 00 01  tid 2  slave 17 request read holding registers: start 5, quantity 1$",
      r"ok 11 03 02 12 34  tid 2  slave 17 answer read holding registers: 1 register from 5: 1234" + ANSWERED], []),
    ("coils written, read back", "answer", [], "11 0F 00 02 00 03 01 05\n11 01 00 00 00 08\n", 0,
     [r"ok .* tid 1  slave 17 request write multiple coils",
      r"ok 11 0F 00 02 00 03  tid 1  slave 17 answer write multiple coils: start 2, quantity 3" + ANSWERED,
      r"ok .* tid 2  slave 17 request read coils",
      r"ok 11 01 01 14  tid 2  slave 17 answer read coils: 8 coils from 0: 00101000" + ANSWERED], []),
    ("an address outside the map", "answer", ["11 03 00 64 00 01"], "", 1,
     [r"ok 11 03 00 64 00 01  tid 1  slave 17 request read holding registers: start 100, quantity 1$",
      r"ok 11 83 02  tid 1  slave 17 exception read holding registers: illegal data address" + ANSWERED],
     [r"requests: 1, answered: 0, exceptions: 1, not answered as asked: 0, broadcasts: 0"]),
    ("an unknown function", "answer", ["11 41"], "", 1,
     [r"ok 11 41  tid 1  slave 17 function 65$",
      r"ok 11 C1 01  tid 1  slave 17 exception function 65: illegal function" + ANSWERED], []),
    ("polling, a new id each request", "answer", ["--count", "3", "--interval", "100", "11 04 00 00 00 01"], "", 0,
     [r"ok .* tid %d  slave 17 %s" % (i // 2 + 1, "request" if i % 2 == 0 else "answer") for i in range(6)], []),
    ("as soon as answered", "answer", ["--count", "50", "--interval", "0", "--stats", "11 03 00 00 00 01"], "", 0,
     [r"ok .* tid %d  slave 17 %s" % (i // 2 + 1, "request" if i % 2 == 0 else "answer") for i in range(100)],
     [r"   17  3 read holding registers +50 +50 +0 +0 +0 +0 ",
      r"requests: 50, answered: 50, exceptions: 0, not answered as asked: 0, broadcasts: 0"]),
    ("as JSON Lines", "answer", ["--json", "11 03 00 01 00 01"], "", 0,
     [r'\{"status":"ok","time":"[-0-9T:.]+Z","bytes":"11 03 00 01 00 01","transaction":1,"slave":17,'
      r'"role":"request"',
      r'\{"status":"ok","time":"[-0-9T:.]+Z","bytes":"11 03 02 00 65","transaction":1,.*"registers":\[101\],'
      r'"response_ms":'], []),
    ("as Wireshark's packets", "answer", ["--wireshark", WIRESHARK], "11 03 00 00 00 01\n11 04 00 00 00 01\n", 0,
     [r"ok .* tid 1 .*request", r"ok .* tid 1 .*answer.*" + ANSWERED, r"ok .* tid 2 .*request",
      r"ok .* tid 2 .*answer.*" + ANSWERED], []),
    # The faults of a server.
    ("a server that closes the connection", "close=1", [], "11 03 00 00 00 01\n11 03 00 01 00 01\n", 2,
     [r"ok .* tid 1 .*request", r"ok .* tid 1 .*answer.*" + ANSWERED],
     [r"dulmex-crc: 127\.0\.0\.1:[0-9]+ closed the connection$", r"ok frames: 2, bad frames: 0, noise bytes: 0"]),
    ("a server that never answers, asked again", "silent", ["--timeout", "200", "--retries", "1", "11 03 00 00 00 01"],
     "", 1, [r"ok 11 03 00 00 00 01  tid 1 ", r"no answer in 200 ms, sent again$",
             r"ok 11 03 00 00 00 01  tid 2 ", r"no answer in 200 ms$"],
     [r"requests: 1, answered: 0, exceptions: 0, not answered as asked: 1, broadcasts: 0"]),
    ("an answer of another id, shown", "other-id", ["--timeout", "200", "--json", "11 03 00 00 00 01"], "", 1,
     [r'\{"status":"ok",.*"bytes":"11 03 00 00 00 01","transaction":1,.*"role":"request"',
      r'\{"status":"ok",.*"bytes":"11 03 02 00 64","transaction":2,',
      r'\{"outcome":"another transaction","time":"[-0-9T:.]+Z","request":"11 03 00 00 00 01",'
      r'"transaction":1,"answered_transaction":2\}$'], []),
    ("an answer of another id, as a line", "other-id", ["--timeout", "200", "11 03 00 00 00 01"], "", 1,
     [r"ok 11 03 00 00 00 01  tid 1 ", r"ok 11 03 02 00 64  tid 2  slave 17 answer", r"answer with tid 2, asked 1$"],
     []),
]


def start_server(program, mode):
    server = subprocess.Popen([program, mode], stdout=subprocess.PIPE, text=True)
    words = server.stdout.readline().split()
    if len(words) != 2 or words[0] != "ready":
        fail("the server did not start")
    return server, int(words[1])


def run(command, args, stdin):
    """The tool's status, standard output and standard error; files, not
    pipes, as Wine's helpers may hold a pipe open after the program ends."""
    with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
        status = subprocess.run(command + args, input=stdin.encode(), stdout=out_file, stderr=err_file,
                                timeout=60).returncode
        out_file.seek(0)
        err_file.seek(0)
        return (status, out_file.read().decode().replace("\r\n", "\n"),
                err_file.read().decode().replace("\r\n", "\n"))


def expect_said(name, err, patterns):
    """Standard error holds a line of each pattern, in their order."""
    lines = iter(err.splitlines())
    for pattern in patterns:
        if not any(re.search(pattern, line) for line in lines):
            fail("%s: standard error does not say %r, after what came before:\n%s" % (name, pattern, err))


def check_records(name, out, schema):
    for line in out.splitlines():
        errors = list(schema.iter_errors(json.loads(line)))
        if errors:
            fail("%s: %s: %s" % (name, line, errors[0].message))


def check_wireshark(name):
    """Each exchange as the Modbus/TCP packets it was, with its ids: the
    requests outbound queries, the answers inbound and paired."""
    fields = subprocess.run(["tshark", "-r", WIRESHARK, "-T", "fields", "-E", "separator=;",
                             "-e", "frame.packet_flags_direction", "-e", "mbtcp.trans_id", "-e", "mbtcp.unit_id",
                             "-e", "modbus.func_code", "-e", "modbus.request_frame"],
                            capture_output=True, text=True).stdout
    rows = [line.split(";") for line in fields.splitlines() if line.strip()]
    want = [["0x00000002", "1", "17", "3", ""], ["0x00000001", "1", "17", "3", "1"],
            ["0x00000002", "2", "17", "4", ""], ["0x00000001", "2", "17", "4", "3"]]
    if rows != want:
        fail("%s: the packets read %r, not %r" % (name, rows, want))
    os.remove(WIRESHARK)


def main():
    args = sys.argv[1:]
    split = args.index("--")
    (server_program, schema_path), command = args[:split], args[split + 1:]
    import jsonschema
    with open(schema_path) as f:
        schema = jsonschema.Draft202012Validator(json.load(f))

    for name, mode, extra, stdin, status, expected, said in CASES:
        server, port = start_server(server_program, mode)
        try:
            returncode, out, err = run(command, ["--send", "--tcp", "127.0.0.1:%d" % port] + extra, stdin)
        finally:
            server.kill()
            server.wait()
        expect_lines(name, returncode, out, err, status, expected)
        expect_said(name, err, said)
        if "--json" in extra:
            check_records(name, out, schema)
        if "--wireshark" in extra:
            check_wireshark(name)
        print("%s: ok" % name)

    # No server: the port refuses; a name that does not resolve.
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        free = s.getsockname()[1]
    for name, address, message in [
            ("a refused connection", "127.0.0.1:%d" % free,
             r"^dulmex-crc: cannot connect to 127\.0\.0\.1:%d: connection refused\n$" % free),
            ("a name that does not resolve", "nosuch.invalid",
             r"^dulmex-crc: cannot find the host nosuch\.invalid: .+\n$")]:
        returncode, out, err = run(command, ["--send", "--tcp", address, "11 03 00 00 00 01"], "")
        if returncode != 2 or out or not re.match(message, err):
            fail("%s: exit %d, %r on standard error, %r on standard output" % (name, returncode, err, out))
        print("%s: ok" % name)


main()
