"""The run of one dulmex-crc --send case and its checks, shared by the
sessions against libmodbus's server and against the scripted peer."""
import re
import subprocess
import sys
import tempfile


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run_send(command, port, extra, stdin, env, binary=False):
    """Runs the tool's --send on the port; returns its status, standard
    output (as bytes where binary, a pcapng stream) and standard error.
    Files, not pipes: Wine's own helper processes may hold a pipe open
    after the program has ended."""
    with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
        status = subprocess.run(command + ["--send", "--port", port] + extra, input=stdin.encode(),
                                stdout=out_file, stderr=err_file, timeout=60, env=env).returncode
        out_file.seek(0)
        err_file.seek(0)
        out = out_file.read()
        err = err_file.read().decode().replace("\r\n", "\n")
        return status, out if binary else out.decode().replace("\r\n", "\n"), err


def expect_lines(name, status, out, err, want_status, expected):
    """The status, and each line (after its "HH:MM:SS.ffffff ", but for a
    JSON record) read as its pattern."""
    lines = [l if l.startswith("{") else l[16:] for l in out.splitlines()]
    if status != want_status:
        fail("%s: exit %d, not %d\n%s%s" % (name, status, want_status, out, err))
    if len(lines) != len(expected):
        fail("%s: %d lines, not %d:\n%s%s" % (name, len(lines), len(expected), out, err))
    for line, pattern in zip(lines, expected):
        if not re.match(pattern, line):
            fail("%s: %r does not read %r" % (name, line, pattern))
