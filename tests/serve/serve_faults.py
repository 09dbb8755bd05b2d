#!/usr/bin/env python3
"""serve_faults.py FAULT_MASTER -- COMMAND...: faults on demand, each seen
by libmodbus's master (tests/serve/fault_master.c, one read of three
registers of slave 17) as that fault; and no fault on a line whose adapter
reads back what it sends (the relay echoing the tool's bytes, told with
--echo). Each row: the tool's arguments, what libmodbus made of the answer,
the bytes it received (its debug output's <XX>), and what the tool's line
said of the request.
"""
import os
import re
import subprocess
import sys
import tempfile

from serve_run import Relay, ServeRun, fail, frame, options_and_command, raw_pty

VALUES = "107,0x022B\n108,0\n109,0x0064\n"

ECHO = "--echo"

# (what the master sees, the tool's arguments, libmodbus's result, the bytes
# received, the request's line's end)
CASES = [
    ("no fault", [], "ok 022B 0000 0064", 11, r"start 107, quantity 3$"),
    ("no fault from an adapter that reads back what it sends", [ECHO], "ok 022B 0000 0064", 11,
     r"start 107, quantity 3$"),
    ("a timeout", ["--fault", "function 3: silent"], "timeout", 0, r"; not answered, a fault: silent$"),
    ("a timeout, the answer too late", ["--fault", "function 3: delay 800"], "timeout", 0,
     r"; answered with a fault: delayed 800 ms$"),
    ("an exception code", ["--fault", "function 3: exception 6"], "exception 6", 5,
     r"; answered with a fault: exception 6 \(server device busy\)$"),
    ("a CRC error", ["--fault", "function 3: bad-crc"], "bad crc", 11, r"; answered with a fault: bad CRC$"),
    ("a short read", ["--fault", "function 3: cut 5"], "timeout", 5, r"; answered with a fault: cut after 5 bytes$"),
    ("a wrong slave", ["--fault", "function 3: wrong-slave"], "wrong slave", 11, r"; answered with a fault: as slave 18$"),
    ("a rule for other addresses leaves the read alone", ["--fault", "address 300-400: silent"], "ok 022B 0000 0064", 11,
     r"start 107, quantity 3$"),
]


def main():
    options, command, _, _ = options_and_command(sys.argv[1:])
    master_program = options[0]
    with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False) as values:
        values.write(VALUES)
    try:
        for name, arguments, result, received, said in CASES:
            master_fd, _, master_path = raw_pty()
            tool_fd, _, tool_path = raw_pty()
            relay = Relay([master_fd, tool_fd], echo=tool_fd if ECHO in arguments else None)
            tool = ServeRun(command, tool_path, ["--slave", "17", "--registers", values.name] + arguments)
            try:
                tool.wait_ready(master_path, frame("11 08 00 00 00 00"))
                master = subprocess.run([master_program, master_path], capture_output=True, text=True, timeout=30)
                got = re.search(r"^result: (.*)$", master.stdout, re.M)
                bytes_in = len(re.findall(r"<[0-9A-F]{2}>", master.stdout))
                if not got or got.group(1) != result or bytes_in != received:
                    fail("%s: libmodbus got %r after %d bytes, not %r after %d\n%s" % (
                        name, got.group(1) if got else master.stdout, bytes_in, result, received, tool.err()))
                status = tool.stop()
            finally:
                if tool.process.poll() is None:
                    tool.stop()
                relay.stop()
                for fd in (master_fd, tool_fd):
                    os.close(fd)
            lines = tool.out().splitlines()
            request = [l for l in lines if " request read holding registers: start 107" in l]
            if status != 0 or len(request) != 1 or not re.search(said, request[0]):
                fail("%s: exit %d, the request's line %r does not end %r" % (name, status, request, said))
            # Unspoiled, the request and its answer are all the line holds
            # after it: an echo taken off the input is as none.
            if result.startswith("ok") and len(lines) - lines.index(request[0]) != 2:
                fail("%s: more than the request and its answer:\n%s" % (name, "\n".join(lines)))
            # Told of the echo, the tool takes it as such, and says nothing.
            if ECHO in arguments and any("came back at once" in line for line in lines):
                fail("%s: the echo taken for one untold:\n%s" % (name, "\n".join(lines)))
            print("%s: libmodbus got %s after %d bytes; the line says %s" % (
                name, result, received, request[0].split("quantity 3", 1)[1] or "nothing more"))
    finally:
        os.unlink(values.name)


main()
