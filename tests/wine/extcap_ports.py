#!/usr/bin/env python3
"""extcap_ports.py PREFIX -- COMMAND...: the Windows program offers Wireshark
the COM ports the system lists in HKLM\\HARDWARE\\DEVICEMAP\\SERIALCOMM: a
port added there (in the prefix's own wineserver, where that key lives) is
listed by --extcap-interfaces, and DULMEX_EXTCAP_PORTS replaces the list;
--install-extcap copies the program into the user's
%APPDATA%\\Wireshark\\extcap, and says where."""
import glob
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from wine_port import start_wineserver, stop_wineserver  # noqa: E402

KEY = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def listed(command, env):
    """--extcap-interfaces's lines, through a file as Wine's console wants."""
    with tempfile.TemporaryFile() as out:
        status = subprocess.run(command + ["--extcap-interfaces"], env=env, stdout=out, stderr=subprocess.DEVNULL).returncode
        out.seek(0)
        lines = out.read().decode().splitlines()
    if status != 0:
        fail("--extcap-interfaces: exit %d" % status)
    return lines


def install(command, env, prefix):
    with tempfile.TemporaryFile() as out:
        status = subprocess.run(command + ["--install-extcap"], env=env, stdout=out, stderr=subprocess.DEVNULL).returncode
        out.seek(0)
        said = out.read().decode()
    copies = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Roaming", "Wireshark", "extcap",
                                    "dulmex-crc.exe"))
    if status != 0 or "copied to C:\\users\\" not in said or len(copies) != 1 or \
            os.path.getsize(copies[0]) != os.path.getsize(command[-1]):
        fail("--install-extcap: exit %d, %r, copies %r" % (status, said, copies))
    return copies[0]


def main():
    split = sys.argv.index("--")
    prefix, command = sys.argv[1], sys.argv[split + 1:]
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    env.pop("DULMEX_EXTCAP_PORTS", None)
    server = start_wineserver(env)
    try:
        loader = env.get("WINELOADER", "wine")
        if subprocess.run([loader, "reg", "add", KEY, "/v", r"\Device\DulmexTest", "/t", "REG_SZ", "/d", "COM17", "/f"],
                          env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
            fail("reg add")
        lines = listed(command, env)
        if "interface {value=dulmex-COM17}{display=Modbus RTU on COM17}" not in lines:
            fail("COM17 is not listed: %r" % lines)
        env["DULMEX_EXTCAP_PORTS"] = "COM5"
        told = listed(command, env)
        if told[1:] != ["interface {value=dulmex-COM5}{display=Modbus RTU on COM5}"]:
            fail("DULMEX_EXTCAP_PORTS=COM5 lists %r" % told)
        copy = install(command, env, prefix)
    finally:
        stop_wineserver(server, env)
    print("extcap ports: the registry's COM17 among %d interfaces; DULMEX_EXTCAP_PORTS lists COM5 alone; "
          "installed as %s" % (len(lines) - 1, copy))


main()
