#!/usr/bin/env python3
"""command_lines.py CASES EXPECTED [--write] -- COMMAND...:
each command line of CASES (one a line, split as a shell splits it; # for
comments) given to COMMAND, the tool (under Wine, through its emulator),
with nothing on standard input and DULMEX_EXTCAP_PORTS=/dev/ttyS0; what it
wrote and its exit status, as one transcript, must be EXPECTED byte for
byte (line ends compared as LF, since a Windows console program writes
CR LF). --write writes the transcript to EXPECTED instead."""
import os
import shlex
import subprocess
import sys
import tempfile


def stream(label, data):
    """The lines of one stream, each after its label; a last line cut short
    is marked so."""
    if not data:
        return []
    lines = data.split("\n")
    cut = lines.pop()
    shown = ["%s| %s" % (label, line) for line in lines]
    if cut:
        shown.append("%s| %s  [no line end]" % (label, cut))
    return shown


def answer(case, command):
    """One command line's part of the transcript."""
    env = dict(os.environ, DULMEX_EXTCAP_PORTS="/dev/ttyS0")
    # Files, not pipes: Wine's own helper processes hold a pipe open for
    # seconds after the program has ended.
    with tempfile.TemporaryFile() as out_file, tempfile.TemporaryFile() as err_file:
        run = subprocess.run(command + shlex.split(case), stdin=subprocess.DEVNULL, stdout=out_file,
                             stderr=err_file, env=env, timeout=60)
        out_file.seek(0)
        err_file.seek(0)
        out, err = (f.read().decode("utf-8", "replace").replace("\r\n", "\n") for f in (out_file, err_file))
    return ["$ dulmex-crc " + case, "status %d" % run.returncode] + stream("out", out) + stream("err", err)


def transcript(cases, command, expected=None):
    """The transcript of every command line. Where expected parts are given,
    a line whose part differs is run once more, as Wine on a loaded machine
    now and then fails to start a program at all; a real difference shows
    twice."""
    shown = []
    for case in cases:
        part = answer(case, command)
        if expected is not None and part != expected.get(case):
            print("ran again: dulmex-crc " + case)
            part = answer(case, command)
        shown += part
    return "\n".join(shown) + "\n"


def parts(transcript_text):
    """The expected transcript's part of each command line."""
    found, case = {}, None
    for line in transcript_text.split("\n"):
        if line.startswith("$ dulmex-crc "):
            case = line[len("$ dulmex-crc "):]
            found[case] = []
        if case is not None and line:
            found[case].append(line)
    return found


def main():
    args = sys.argv[1:]
    if "--" not in args:
        sys.exit(__doc__)
    split = args.index("--")
    files, command = args[:split], args[split + 1:]
    write = "--write" in files
    files = [f for f in files if f != "--write"]
    if len(files) != 2 or not command:
        sys.exit(__doc__)
    with open(files[0], encoding="utf-8") as f:
        cases = [line.strip() for line in f if line.strip() and not line.startswith("#")]
    if write:
        with open(files[1], "w", encoding="utf-8", newline="\n") as f:
            f.write(transcript(cases, command))
        return
    with open(files[1], encoding="utf-8", newline="") as f:
        expected = f.read()
    got = transcript(cases, command, parts(expected))
    if got == expected:
        print("%d command lines answered as expected" % len(cases))
        return
    got_lines, expected_lines = got.split("\n"), expected.split("\n")
    for i, (g, e) in enumerate(zip(got_lines, expected_lines)):
        if g != e:
            # The command line the first difference belongs to.
            case = next((l for l in reversed(expected_lines[:i + 1]) if l.startswith("$ ")), "")
            sys.exit("FAIL: %s\n  expected: %s\n  got:      %s" % (case, e, g))
    sys.exit("FAIL: the transcript is %d lines, expected %d" % (len(got_lines), len(expected_lines)))


if __name__ == "__main__":
    main()
