#!/usr/bin/env python3
"""serve_bus.py BUS_MASTER LIBMODBUS_SLAVE SCHEMA -- COMMAND...: a shared bus. A
relay joins three pseudo-terminals into one bus: libmodbus's master
(tests/serve/bus_master.c, polling slaves 17 and 18 in turn, every value
checked), libmodbus's slave 17 (tests/send/modbus_slave.c), and COMMAND
serving slave 18. Every answer of 17 passes unanswered by the tool, and
every request to 18 is answered, once and correctly: the relay keeps what
each terminal wrote, and the tool's bytes are 18's answers and nothing
else, one a request to 18. The tool's records (--json, each valid against
SCHEMA) show 17's answers as the answers they are, and each write to 18
with what it changed. Once as the protocol has it, after the silence, and
once with --turnaround 0, each request to 18 answered as soon as it is
whole.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import termios

import jsonschema

from serve_run import Relay, ServeRun, crc, fail, frame, options_and_command, raw_pty

VALUES = "107,0x022B\n108,0\n109,0x0064\n"
ROUNDS = 50


def frames_of(stream):
    """The answers a stream of answers to reads of registers (3, 4) and
    writes of one (6) holds, by their length rules; what is left, where
    they do not add up."""
    frames = []
    while len(stream) >= 5:
        length = 5 + stream[2] if stream[1] in (0x03, 0x04) else 8 if stream[1] == 0x06 else 5
        frames.append(stream[:length])
        stream = stream[length:]
    return frames, stream


def session(command, master_program, slave_program, schema, answering):
    """One session, the tool answering as answering (its options) says."""
    master_fd, _, master_path = raw_pty()
    slave_fd, slave_side, slave_path = raw_pty()
    tool_fd, _, tool_path = raw_pty()
    relay = Relay([master_fd, slave_fd, tool_fd], log=True)
    MASTER, SLAVE, TOOL = 0, 1, 2
    with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False) as values:
        values.write(VALUES)
    tool = ServeRun(command, tool_path, ["--slave", "18", "--registers", values.name, "--json"] + answering)
    slave = None
    try:
        tool.wait_ready(master_path, frame("12 08 00 00 00 00"))
        # libmodbus's slave takes the message after a request to another
        # slave for that slave's answer: it starts on a quiet line, not
        # behind the requests that found the tool ready.
        termios.tcflush(slave_side, termios.TCIFLUSH)
        slave = subprocess.Popen([slave_program, slave_path, "17", "19200"], stdout=subprocess.PIPE, text=True)
        if slave.stdout.readline().strip() != "ready":
            fail("libmodbus's slave did not start")
        relay.log.clear()
        master = subprocess.run([master_program, master_path, str(ROUNDS)], capture_output=True, text=True,
                                timeout=120)
        print(master.stdout.strip())
        if master.returncode != 0:
            fail("libmodbus's master: exit %d\n%s" % (master.returncode, tool.err()))
        status = tool.stop()
    finally:
        if tool.process.poll() is None:
            tool.stop()
        if slave:
            slave.kill()
            slave.wait()
        relay.stop()
        os.unlink(values.name)
    if status != 0:
        fail("exit %d on SIGTERM\n%s" % (status, tool.err()))

    sent = {source: b"".join(data for s, _, data in relay.log if s == source) for source in (MASTER, SLAVE, TOOL)}
    asked = int(re.search(r"(\d+) to 18", master.stdout).group(1))
    answers, left = frames_of(sent[TOOL])
    if left or any(a[0] != 18 or crc(a[:-2]) != a for a in answers):
        fail("the tool wrote more than 18's answers: %s" % sent[TOOL].hex(" "))
    if len(answers) != asked:
        fail("%d answers from the tool, %d requests to 18" % (len(answers), asked))
    seventeen, left = frames_of(sent[SLAVE])
    if left or any(a[0] != 17 for a in seventeen):
        fail("libmodbus's slave wrote %s" % sent[SLAVE].hex(" "))
    # The tool saw each of 17's answers, and took them as answers; each
    # write to 18 says what it changed.
    records = [json.loads(line) for line in tool.out().splitlines()]
    for record in records:
        schema.validate(record)
    heard = [r for r in records if r.get("slave") == 17 and r.get("role") == "answer"]
    if len(heard) != len(seventeen) or any(r["status"] != "ok" for r in heard):
        fail("the tool's records show %d of 17's %d answers as answers" % (len(heard), len(seventeen)))
    writes = [r for r in records if r.get("slave") == 18 and r.get("role") == "request" and r["function"] == 6]
    changed = [r["changes"][0]["after"] for r in writes if "changes" in r]
    # The first write changes 0 to 1, and each after it the one before.
    if changed != list(range(1, ROUNDS + 1)):
        fail("the writes to 18 changed %r" % changed[:10])
    print("ok%s: %d answers of 17 passed unanswered; %d requests to 18, each answered once" % (
        " (%s)" % " ".join(answering) if answering else "", len(seventeen), asked))


def main():
    options, command, _, _ = options_and_command(sys.argv[1:])
    master_program, slave_program, schema_path = options
    with open(schema_path) as f:
        schema = jsonschema.Draft202012Validator(json.load(f))
    # After the gap, and at once: a whole request to 18 is answered without
    # the silence, and still nothing else.
    for answering in ([], ["--turnaround", "0"]):
        session(command, master_program, slave_program, schema, answering)


main()
