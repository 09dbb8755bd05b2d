#!/usr/bin/env python3
"""serve_peers.py -- COMMAND...: dulmex-crc --serve --map against masters
nobody here wrote: Debian's mbpoll and pymodbus 3.0's serial client, each on
a pseudo-terminal of its own joined to the tool's. The tool serves slave 17
from a register map; each row is a master's call and what it must get, then
what the tool's line said of the writes, and its packet files (--pcapng,
--wireshark, read by tshark): each request inbound and a query, each of
its answers outbound and a response. Last, --save-values writes the map
back with what the masters wrote.
"""
import os
import re
import subprocess
import sys
import tempfile

from pymodbus.client import ModbusSerialClient

from serve_run import Relay, ServeRun, fail, frame, options_and_command, raw_pty

MAP = """# slave 17, a pump
slave,table,address,type,name,unit,value
17,holding,107,f32,setpoint,\u00b0C,20.5
17,holding,109,u16,speed,rpm,1200
17,holding,110,u16,limit,rpm,3000
17,input,0,i16*0.1,temperature,\u00b0C,21.5
17,input,1,u16,level,,42
*,coil,0,,pump,,on
*,coil,1,,fan,,off
*,discrete,0,,door,,on
"""
ARROW = "\u2192"

# (what is done, mbpoll's arguments before the port, values to write after
# it, what its standard output must hold)
MBPOLL = [
    ("a float in two holding registers", ["-t", "4:float", "-B", "-r", "107"], [], r"\[107\]: \t20\.5\n"),
    ("holding registers", ["-t", "4", "-r", "109", "-c", "2"], [], r"\[109\]: \t1200\n\[110\]: \t3000\n"),
    ("a holding register written", ["-t", "4", "-r", "109"], ["1450"], r"Written 1 references\."),
    ("and read back", ["-t", "4", "-r", "109"], [], r"\[109\]: \t1450\n"),
    ("input registers", ["-t", "3", "-r", "0", "-c", "2"], [], r"\[0\]: \t215\n\[1\]: \t42\n"),
    ("coils", ["-t", "0", "-r", "0", "-c", "2"], [], r"\[0\]: \t1\n\[1\]: \t0\n"),
    ("a coil written", ["-t", "0", "-r", "1"], ["1"], r"Written 1 references\."),
    ("and read back", ["-t", "0", "-r", "0", "-c", "2"], [], r"\[0\]: \t1\n\[1\]: \t1\n"),
    ("a discrete input", ["-t", "1", "-r", "0"], [], r"\[0\]: \t1\n"),
    ("an address the map does not name", ["-t", "4", "-r", "500"], [], r"Illegal data address"),
]

# (what is done, the client's call, its arguments, what it must give: the
# registers or bits read, True for a write taken, or an exception code)
PYMODBUS = [
    ("holding registers", "read_holding_registers", (107, 4), [0x41A4, 0x0000, 1450, 3000]),
    ("a holding register written", "write_register", (110, 2800), True),
    ("holding registers written", "write_registers", (107, [0x41AC, 0x0000]), True),
    ("and read back", "read_holding_registers", (107, 4), [0x41AC, 0x0000, 1450, 2800]),
    ("input registers", "read_input_registers", (0, 2), [215, 42]),
    ("coils", "read_coils", (0, 2), [True, True]),
    ("a coil written", "write_coil", (0, False), True),
    ("and read back", "read_coils", (0, 2), [False, True]),
    ("a discrete input", "read_discrete_inputs", (0, 1), [True]),
    ("past the map's registers", "read_holding_registers", (109, 3), 2),
    ("a discrete input it does not have", "read_discrete_inputs", (1, 1), 2),
]

# What the tool's lines said of the writes, in order: the values the map
# names, then what each write changed.
SEEN = [
    r"slave 17 request write single register: register 109 = 05AA, speed = 1450 rpm; speed 1200 {0} 1450 rpm$".format(ARROW),
    r"slave 17 request write single coil: coil 1 on, fan = on; fan off {0} on$".format(ARROW),
    r"slave 17 exception read holding registers: illegal data address",
    r"slave 17 request write single register: register 110 = 0AF0, limit = 2800 rpm; limit 3000 {0} 2800 rpm$".format(ARROW),
    r"slave 17 request write multiple registers: start 107, quantity 2: 41AC 0000, setpoint = 21\.5 \u00b0C; "
    r"setpoint 20\.5 {0} 21\.5 \u00b0C$".format(ARROW),
    r"slave 17 request write single coil: coil 0 off, pump = off; pump on {0} off$".format(ARROW),
]

# The map as --save-values writes it back.
SAVED = [
    "17,holding,107,f32,setpoint,\u00b0C,21.5",
    "17,holding,109,u16,speed,rpm,1450",
    "17,holding,110,u16,limit,rpm,2800",
    "17,input,0,i16*0.1,temperature,\u00b0C,21.5",
    "*,coil,0,,pump,,off",
    "*,coil,1,,fan,,on",
]


def bits_or_registers(result, count):
    if hasattr(result, "registers"):
        return result.registers
    return result.bits[:count]


def main():
    _, command, _, _ = options_and_command(sys.argv[1:])
    work = tempfile.mkdtemp()
    map_path, saved_path = os.path.join(work, "pump.csv"), os.path.join(work, "saved.csv")
    pcapng_path, wireshark_path = os.path.join(work, "serve.pcapng"), os.path.join(work, "serve-wireshark.pcapng")
    with open(map_path, "w", encoding="utf-8") as f:
        f.write(MAP)
    tool_fd, _, tool_path = raw_pty()
    mbpoll_fd, _, mbpoll_path = raw_pty()
    client_fd, _, client_path = raw_pty()
    relay = Relay([tool_fd, mbpoll_fd, client_fd])
    tool = ServeRun(command, tool_path, ["--slave", "17", "--map", map_path, "--save-values", saved_path,
                                         "--pcapng", pcapng_path, "--wireshark", wireshark_path])
    try:
        tool.wait_ready(mbpoll_path, frame("11 08 00 00 00 00"))
        for name, arguments, values, expected in MBPOLL:
            run = subprocess.run(["mbpoll", "-m", "rtu", "-a", "17", "-b", "19200", "-0", "-1"] + arguments +
                                 [mbpoll_path] + values, capture_output=True, text=True, timeout=30)
            if not re.search(expected, run.stdout + run.stderr):
                fail("mbpoll: %s: %r does not hold %r" % (name, run.stdout + run.stderr, expected))
            print("mbpoll: %s: ok" % name)
        client = ModbusSerialClient(client_path, baudrate=19200, timeout=1)
        if not client.connect():
            fail("pymodbus: no connection")
        for name, call, arguments, expected in PYMODBUS:
            result = getattr(client, call)(*arguments, slave=17)
            if isinstance(expected, int) and not isinstance(expected, bool):
                got = getattr(result, "exception_code", None) if result.isError() else "an answer"
            elif result.isError():
                got = result
            elif expected is True:
                got = True
            else:
                got = bits_or_registers(result, len(expected))
            if got != expected:
                fail("pymodbus: %s: %r, not %r" % (name, got, expected))
            print("pymodbus: %s: ok" % name)
        client.close()
        status = tool.stop()
    finally:
        if tool.process.poll() is None:
            tool.stop()
        relay.stop()
    out = tool.out()
    if status != 0:
        fail("exit %d on SIGTERM\n%s" % (status, tool.err()))
    at = 0
    lines = out.splitlines()
    for pattern in SEEN:
        while at < len(lines) and not re.search(pattern, lines[at]):
            at += 1
        if at == len(lines):
            fail("no line reads %r after the ones before it:\n%s" % (pattern, out))
        print("seen: %s" % lines[at][16:])
    # The roles of the lines, in order: the master's requests, the tool's answers.
    roles = [re.search(r"  slave \d+ (request|answer|exception) ", line).group(1) for line in lines]
    inbound, outbound = "0x00000001", "0x00000002"
    for path, name in ((pcapng_path, "--pcapng"), (wireshark_path, "--wireshark")):
        fields = subprocess.run(["tshark", "-r", path, "-T", "fields", "-e", "frame.packet_flags_direction",
                                 "-e", "_ws.col.Info"], capture_output=True, text=True).stdout
        rows = [row.split("\t") for row in fields.splitlines() if row.strip()]
        directions = [row[0] for row in rows]
        if directions != [inbound if role == "request" else outbound for role in roles]:
            fail("%s: directions %r for %r" % (name, directions[:8], roles[:8]))
        if name == "--wireshark":
            sides = [row[1].strip().split(":")[0] for row in rows]
            if sides != ["Query" if role == "request" else "Response" for role in roles]:
                fail("%s: %r for %r" % (name, sides[:8], roles[:8]))
        print("%s: %d packets, requests inbound, the answers outbound" % (name, len(rows)))
    saved = open(saved_path, encoding="utf-8").read().splitlines()
    for row in SAVED:
        if row not in saved:
            fail("--save-values: no row %r in\n%s" % (row, "\n".join(saved)))
    if saved[0] != "# slave 17, a pump":
        fail("--save-values: the comment went: %r" % saved[0])
    print("--save-values: the map with the values written")


main()
