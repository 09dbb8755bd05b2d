#!/usr/bin/env python3
"""values_session.py SLAVE [--schema PATH] [--wine-prefix DIR --wine-port COMn] -- COMMAND...:
dulmex-crc --send with requests in words and values read, against a real
Modbus slave: SLAVE is libmodbus's own RTU server (tests/send/modbus_slave.c,
slave 17: 32 coils, inputs and registers) on one pseudo-terminal, COMMAND
(the tool, under Wine through the prefix's COMn if given) on another, the
two joined here as one line.
  - Words to frames: each request in words goes out as the frame --frame
    makes of the hex a master would send, and the slave answers it.
  - Refusals: words that make no request, or a value that does not fit its
    type, are refused before anything is sent, a script's too.
  - Values against pymodbus: every type in every order, its awkward values
    among a few random ones, written in words and read back: the registers
    written are those pymodbus's payload builder makes of the value, and the
    value read (lines and records) is pymodbus's decoder's reading of the
    registers the slave answers with.
  - A register map: names in place of addresses, values by name and unit in
    reads and writes, one straddling a read, and --stats's table of them.
With --schema, the records fit their JSON Schema.
"""
import json
import os
import random
import re
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "wine"))
sys.path.insert(0, os.path.join(HERE, "..", "modbus"))
sys.path.insert(0, os.path.join(HERE, "..", "pty"))
from rtu_pty import join, raw_pty  # noqa: E402
from send_run import expect_lines, fail, run_send  # noqa: E402
from values_reference import all_kinds, line_values, raw_number, value_right  # noqa: E402
from wine_port import link_com_port, start_wineserver, stop_wineserver, wine_options  # noqa: E402

RANDOM_VALUES = 3
rng = random.Random(35)

# The map of the named cases: addresses from 1, as many maps have them.
MAP = """# the slave's values by name
address_base,1
slave,table,address,type,name,unit,scale
17,holding,21,f32/CDAB,flow,l/min,
17,holding,23,u16,setpoint,\u00b0C,0.1
*,,300002,i16,temperature,\u00b0C,0.1
17,coil,4,,pump,,
"""

# Words, and the hex (without its CRC) of the request they make.
WORDS = [
    ("read 17 holding 3 2", "11 03 00 03 00 02"),
    ("read 17 input 0 f32/CDAB 4", "11 04 00 00 00 08"),
    ("read 17 coil 0 16", "11 01 00 00 00 10"),
    ("read 17 discrete 2 5", "11 02 00 02 00 05"),
    ("write 17 holding 4 f32 25.5", "11 10 00 04 00 02 04 41 CC 00 00"),
    ("write 17 holding 6 u16 215", "11 06 00 06 00 D7"),
    ("write 17 holding 7 i16 -2 3", "11 10 00 07 00 02 04 FF FE 00 03"),
    ("write 17 holding 12 str:3 \"A B\"", "11 10 00 0C 00 03 06 41 20 42 00 00 00"),
    ("write 17 coil 10 on", "11 05 00 0A FF 00"),
    ("write 17 coil 10 on off on", "11 0F 00 0A 00 03 01 05"),
    ("read 17 flow", "11 03 00 14 00 02"),
    ("write 17 setpoint 21.5", "11 06 00 16 00 D7"),
    ("write 17 pump on", "11 05 00 03 FF 00"),
    ("read 17 temperature 2", "11 04 00 01 00 02"),
]

# Words refused before anything is sent: the words, what is said.
REFUSED = [
    ("write 17 holding 1 u16 70000", "u16 takes 0 to 65535, not 70000"),
    ("write 17 holding 1 i16 -40000", "i16 takes -32768 to 32767, not -40000"),
    ("write 17 holding 1 f32 1e39", "f32 takes a decimal number up to 3.4028235e+38 in size, nan, inf or -inf, not 1e39"),
    ("write 17 setpoint 7000", "u16*0.1 takes 0 to 6553.5, not 7000"),
    ("read 17 level", "\"level\" is not coil, discrete, input or holding, nor a name the map gives slave 17"),
    ("write 17 temperature 1", "\"temperature\" is in the input table, which cannot be written: the protocol writes "
                               "coils and holding registers"),
    ("read 17 holding 0 126", "read holding registers takes 1 to 125 registers, not 126"),
    ("read 17 holding 3 2\nwrite 17 coil 1 maybe\n", "line 2: a bit takes on, off, 1 or 0, not maybe"),
]

# The named cases as the lines show them: the script, and each line.
NAMED_SCRIPT = "write 17 setpoint 21.5\nread 17 setpoint\nwrite 17 flow 25.5\nread 17 flow\nread 17 holding 21 2\n" \
               "read 17 temperature\nwrite 17 pump on\nread 17 pump\n"
NAMED_LINES = [
    r"ok 11 06 00 16 00 D7 .. ..  slave 17 request write single register: register 22 = 00D7, setpoint = 21.5 \u00b0C$",
    r"ok 11 06 00 16 00 D7 .. ..  slave 17 answer write single register: register 22 = 00D7, answered in [0-9.]+ ms$",
    r"ok .*request read holding registers: start 22, quantity 1$",
    r"ok .*answer read holding registers: 1 register from 22: 00D7, setpoint = 21.5 \u00b0C, answered in",
    r"ok .*request write multiple registers: start 20, quantity 2: 0000 41CC, flow = 25.5 l/min$",
    r"ok .*answer write multiple registers: start 20, quantity 2, answered in",
    r"ok .*request read holding registers: start 20, quantity 2$",
    r"ok .*answer read holding registers: 2 registers from 20: 0000 41CC, flow = 25.5 l/min, answered in",
    r"ok .*request read holding registers: start 21, quantity 2$",
    r"ok .*answer read holding registers: 2 registers from 21: 41CC 00D7, flow: 1 of its 2 registers read, "
    r"setpoint = 21.5 \u00b0C, answered in",
    r"ok .*request read input registers: start 1, quantity 1$",
    r"ok .*answer read input registers: 1 register from 1: 00C9, temperature = 20.1 \u00b0C, answered in",
    r"ok .*request write single coil: coil 3 on, pump = on$",
    r"ok .*answer write single coil: coil 3 on, answered in",
    r"ok .*request read coils: start 3, quantity 1$",
    r"ok .*answer read coils: 1 coil from 3: 1, pump = on, answered in",
]
# --stats beside them: the table of the values seen, after the bus's.
NAMED_STATS = [
    r"slave  value +type +seen  changes  last +least +most$",
    r" +17  pump \(coil 3\) +bit +2 +0  on +on +on$",
    r" +17  temperature \(input 1\) +i16\*0.1 +1 +0  20.1 \u00b0C +20.1 \u00b0C +20.1 \u00b0C$",
    r" +17  flow \(holding 20\) +f32/CDAB +2 +0  25.5 l/min +25.5 l/min +25.5 l/min$",
    r" +17  setpoint \(holding 22\) +u16\*0.1 +3 +0  21.5 \u00b0C +21.5 \u00b0C +21.5 \u00b0C$",
]


SCHEMA = None  # the records' validator, where --schema names it


def records(out):
    if SCHEMA:
        for line in out.splitlines():
            SCHEMA.validate(json.loads(line))
    return [json.loads(line, parse_float=raw_number, parse_int=raw_number) for line in out.splitlines()]


def words_to_frames(send, frame_of):
    script = "".join(words + "\n" for words, _ in WORDS)
    status, out, err = send(["--json"], script)
    requests = [r for r in records(out) if r.get("role") == "request"]
    answers = [r for r in records(out) if r.get("role") == "answer"]
    if status != 0 or len(requests) != len(WORDS) or len(answers) != len(WORDS):
        fail("words to frames: exit %d, %d requests and %d answers for %d:\n%s%s" %
             (status, len(requests), len(answers), len(WORDS), out, err))
    for (words, hex_text), record in zip(WORDS, requests):
        made = frame_of(hex_text)
        if record["bytes"] != made:
            fail("%r went out as %s, not as --frame %s makes it: %s" % (words, record["bytes"], hex_text, made))
    print("words to frames: %d requests as --frame makes them, each answered" % len(WORDS))


def refusals(send):
    for words, said in REFUSED:
        # One on the command line, a script on standard input.
        status, out, err = send([], words) if "\n" in words else send([words], "")
        if status != 2 or out or err != "dulmex-crc: %s\n" % said:
            fail("%r: exit %d, not 2, with %r and %r; expected %r and nothing sent" % (words, status, out, err, said))
    print("refusals: %d, each before anything was sent" % len(REFUSED))


def against_pymodbus(send):
    """Every type in every order, written and read back: (what, got) for each
    value that differs from pymodbus's."""
    script = []
    cases = []
    for kind, awkward in all_kinds():
        for words in awkward + [[rng.randrange(65536) for _ in range(kind.size)] for _ in range(RANDOM_VALUES)]:
            text, built = kind.writing(words)
            script += ["write 17 holding 0 %s %s" % (kind.type_text, text), "read 17 holding 0 %s" % kind.type_text]
            cases.append((kind, words, text, built))
    script_text = "".join(line + "\n" for line in script)
    status, out, err = send(["--json"], script_text)
    items = [r for r in records(out) if "status" in r]
    status_lines, lines, _ = send([], script_text)
    lines = [l[16:] for l in lines.splitlines()]
    if status != 0 or status_lines != 0 or len(items) != 4 * len(cases) or len(lines) != 4 * len(cases):
        fail("against pymodbus: exit %d and %d, %d records and %d lines for %d values:\n%s" %
             (status, status_lines, len(items), len(lines), len(cases), err))
    failures = []
    for i, (kind, words, text, built) in enumerate(cases):
        write, _, read, answer = items[4 * i:4 * i + 4]
        write_line, answer_line = lines[4 * i], lines[4 * i + 3]
        what = "%s %s" % (kind.type_text, text)
        # The registers a write of one (6) or of several (16) carries.
        data = bytes.fromhex(write["bytes"])[:-2]
        data = data[4:] if data[1] == 6 else data[7:]
        written = [int.from_bytes(data[i:i + 2], "big") for i in range(0, len(data), 2)]
        if not built(written):
            failures.append((what + ": written as %r" % written, write["bytes"]))
            continue
        texts = line_values(write_line, kind, 0, 1, False)
        if not texts or not value_right(kind, written, 0, texts[0], (write.get("values") or [{}])[0]):
            failures.append((what + ": the write's value", write_line))
        registers = [int(w[1]) for w in answer.get("registers", [])]
        texts = line_values(re.sub(r", answered in [0-9.]+ ms$", "", answer_line), kind, 0, 1, False)
        if registers != written or not texts or \
                not value_right(kind, registers, 0, texts[0], (answer.get("values") or [{}])[0]):
            failures.append((what + ": read back as pymodbus reads %r" % (kind.right(registers)[1],), answer_line))
    for what, got in failures[:20]:
        print("MISMATCH %s\n  got: %s" % (what, got))
    print("against pymodbus: %d values of %d types and orders written and read back; %d differ" %
          (len(cases), len(all_kinds()), len(failures)))
    return not failures


def named(send):
    status, out, err = send(["--stats"], NAMED_SCRIPT)
    expect_lines("named", status, out, err, 0, NAMED_LINES)
    table = err[err.find("\nslave  value"):].strip("\n").splitlines()
    if len(table) < len(NAMED_STATS) or not all(re.match(p, l) for p, l in zip(NAMED_STATS, table)):
        fail("named: the values' table on standard error:\n%s" % err)
    print("named: %d lines, the table of %d values" % (len(NAMED_LINES), len(NAMED_STATS) - 1))


def main():
    args = sys.argv[1:]
    split = args.index("--")
    options, command = args[:split], args[split + 1:]
    global SCHEMA
    if "--schema" in options:
        import jsonschema
        with open(options[options.index("--schema") + 1]) as f:
            SCHEMA = jsonschema.Draft202012Validator(json.load(f))
    wine_prefix, wine_port = wine_options(options)

    tool_master, tool_slave, tool_path = raw_pty()
    device_master, device_slave, device_path = raw_pty()
    stop = threading.Event()
    threading.Thread(target=join, args=(tool_master, device_master, stop), daemon=True).start()
    slave = subprocess.Popen([options[0], device_path, "17", "19200"], stdout=subprocess.PIPE, text=True)
    if slave.stdout.readline().strip() != "ready":
        fail("the slave did not start")

    port = tool_path
    wineserver = None
    env = dict(os.environ)
    if wine_prefix:
        port = link_com_port(wine_prefix, wine_port, tool_path)
        env["WINEPREFIX"] = wine_prefix
        wineserver = start_wineserver(env)
    with tempfile.NamedTemporaryFile("w", suffix=".csv", delete=False, encoding="utf-8") as f:
        f.write(MAP)
    map_path = f.name
    if wine_prefix:
        map_path = "Z:" + map_path.replace("/", "\\")

    def send(extra, stdin):
        return run_send(command, port, ["--no-echo", "--map", map_path] + extra, stdin, env)

    def frame_of(hex_text):
        done = subprocess.run(command + ["--frame", hex_text], capture_output=True, text=True, env=env, timeout=60)
        return done.stdout.strip()

    try:
        words_to_frames(send, frame_of)
        refusals(send)
        named(send)
        if not against_pymodbus(lambda extra, stdin: run_send(command, port, ["--no-echo"] + extra, stdin, env)):
            sys.exit(1)
    finally:
        stop.set()
        slave.kill()
        slave.wait()
        os.unlink(f.name)
        if wineserver:
            stop_wineserver(wineserver, env)


main()
