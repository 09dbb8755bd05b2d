#!/usr/bin/env python3
"""scan_tcp.py RTU_SLAVE TCP_SERVER -- COMMAND...: dulmex-crc --scan over
TCP, against real peers on the loopback address:
  --rtu-over-tcp  through the tests' transparent gateway (tests/tcp) in
                  front of libmodbus's RTU slave 17 on a pseudo-terminal:
                  17 found among 15-20, its functions, 17's identity;
                  none among 1-5, exit 1;
  --tcp           libmodbus's Modbus/TCP server, which answers every unit:
                  1 to 3 found, each with its functions; no server there,
                  exit 2.
Each: the table the user sees, the exit status, and that the requests that
went were only reads (what --save wrote).
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import tty

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tcp"))
from rtu_gateway import Gateway, serial_pair  # noqa: E402

READS = {1, 2, 3, 4, 17, 43}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def table_rows(text):
    """The table's rows: id -> (setting, functions, identity)."""
    rows = {}
    for line in text.splitlines():
        m = re.match(r"\s*(\d+)\s+(\S+(?: \S+)?)\s+[\d.]+ ms\s+([\d ]+?)\s{2,}(.*)$", line)
        if m:
            rows[int(m.group(1))] = (m.group(2), m.group(3).strip(), m.group(4).strip())
    return rows


def scan(command, options, expected, status, packets):
    run = subprocess.run(command + ["--scan"] + options + ["--pcapng", packets], capture_output=True, text=True,
                         timeout=120)
    shown = "$ --scan %s\n%s%s" % (" ".join(options), run.stdout, run.stderr)
    print(shown)
    if run.returncode != status:
        fail("exit status %d, not %d" % (run.returncode, status))
    found = table_rows(run.stdout)
    if sorted(found) != sorted(expected):
        fail("found %s, not %s" % (sorted(found), sorted(expected)))
    for slave, functions in expected.items():
        if found[slave][1] != functions:
            fail("slave %d's functions %s, not %s" % (slave, found[slave][1], functions))
    # Only reads went out: the requests of the packets written, read back.
    with open(packets, "rb") as f:
        back = subprocess.run(command + ["--frames", "--pcap", "--json"], stdin=f, capture_output=True, text=True,
                              timeout=60)
    requests = [json.loads(line) for line in back.stdout.splitlines() if '"role":"request"' in line]
    if not requests:
        fail("no requests among the packets written")
    codes = {r["function"] for r in requests}
    if codes - READS or any(r["slave"] == 0 for r in requests):
        fail("requests other than reads: %s" % sorted(codes - READS))
    return run.stdout


def through_gateway(command, slave_program, folder):
    socat, slave_end, gateway_end = serial_pair(folder)
    slave = gateway = None
    try:
        slave = subprocess.Popen([slave_program, slave_end, "17", "19200"], stdout=subprocess.PIPE, text=True)
        if slave.stdout.readline().strip() != "ready":
            fail("the slave did not start")
        line_fd = os.open(gateway_end, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(line_fd)
        gateway = Gateway(line_fd)
        address = "127.0.0.1:%d" % gateway.port
        shown = scan(command, ["--rtu-over-tcp", address, "--slaves", "15-20"], {17: "1 2 3 4 17"}, 0,
                     os.path.join(folder, "gateway.pcapng"))
        if "server id 180" not in shown:
            fail("slave 17's identity is not shown")
        scan(command, ["--rtu-over-tcp", address, "--slaves", "1-5"], {}, 1, os.path.join(folder, "none.pcapng"))
    finally:
        if gateway:
            gateway.close()
        for process in (slave, socat):
            if process:
                process.kill()
                process.wait()


def modbus_tcp(command, server_program, folder):
    server = subprocess.Popen([server_program, "answer", "0"], stdout=subprocess.PIPE, text=True)
    try:
        words = server.stdout.readline().split()
        if len(words) != 2 or words[0] != "ready":
            fail("the server did not start")
        address = "127.0.0.1:" + words[1]
        # The server takes device identification, which it does not know,
        # for the start of a longer request, and answers it "illegal
        # function" only once its byte timeout (0.5 s) has passed; the
        # requests that come meanwhile are lost.
        every = {unit: "1 2 3 4 17" for unit in (1, 2, 3)}
        scan(command, ["--tcp", address, "--slaves", "1-3", "--timeout", "1000"], every, 0,
             os.path.join(folder, "tcp.pcapng"))
        # Nothing listens: refused, as a connection that cannot be made is.
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()
        run = subprocess.run(command + ["--scan", "--tcp", "127.0.0.1:%d" % port, "--slaves", "1"],
                             capture_output=True, text=True, timeout=60)
        if run.returncode != 2 or "127.0.0.1:%d" % port not in run.stderr:
            fail("a server not there: status %d, %r" % (run.returncode, run.stderr))
    finally:
        server.kill()
        server.wait()


def main():
    args = sys.argv[1:]
    split = args.index("--")
    rtu_slave, tcp_server = args[:split]
    command = args[split + 1:]
    folder = tempfile.mkdtemp()
    through_gateway(command, rtu_slave, folder)
    modbus_tcp(command, tcp_server, folder)
    print("scan over TCP: ok")


main()
