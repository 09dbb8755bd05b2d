#!/usr/bin/env python3
"""extcap_session.py TOOL SLAVE POLL: dulmex-crc as Wireshark drives it.
TOOL is installed with --install-extcap into a fresh XDG_CONFIG_HOME; a
libmodbus master (POLL) and slave (SLAVE) talk over two pseudo-terminals
joined here, every byte of both directions also written to a third, the
bus the tool listens to, which DULMEX_EXTCAP_PORTS names. Then, with
Debian's tshark and nothing set up but the install:
  - tshark -D lists the bus as "Modbus RTU on /dev/pts/N";
  - a capture at 115200 (set with -o extcap.IFACE.baud), stopped by
    tshark's duration, SIGTERM coming while a frame is half written, holds
    exactly the bus's bytes, the half frame last, decoded and paired, and
    its interface tells the line's settings;
  - a capture with the baud rate and the parity at "Find by listening"
    (auto) finds the line (19200 8E1 on a pty, which drops parity bits and
    so flags none) and captures the exchanges at it;
  - the capture filter "slave 18" keeps none of slave 17's frames;
  - a filter that is not one is refused with its message.
"""
import os
import select
import subprocess
import sys
import tempfile
import threading
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
from rtu_pty import raw_pty  # noqa: E402


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


class Bus:
    """Carries bytes between the master's and the slave's ptys, and writes
    every one to the bus the tool hears, keeping a copy."""

    def __init__(self, a, b, tap):
        self.a, self.b, self.tap = a, b, tap
        self.heard = bytearray()
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.carry, daemon=True)
        self.thread.start()

    def carry(self):
        while not self.stop.is_set():
            ready, _, _ = select.select([self.a, self.b], [], [], 0.05)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    continue
                os.write(self.b if fd == self.a else self.a, data)
                self.write(data)

    def write(self, data):
        os.write(self.tap, data)
        self.heard += data


def opened_by_another(path):
    """Whether a process other than this one has path open."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit() or int(pid) == os.getpid():
            continue
        try:
            for fd in os.listdir("/proc/%s/fd" % pid):
                if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == path:
                    return True
        except OSError:
            continue
    return False


def wait_for_listener(path, capture):
    deadline = time.time() + 20
    while not opened_by_another(path):
        if capture.poll() is not None or time.time() > deadline:
            fail("the capture never opened %s: %s" % (path, capture.communicate()[1]))
        time.sleep(0.02)


def tshark(env, *args, **kwargs):
    return subprocess.Popen(["tshark"] + list(args), env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True, **kwargs)


def main():
    tool, slave_program, poll_program = sys.argv[1:4]
    work = tempfile.mkdtemp()
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"))
    installed = subprocess.run([tool, "--install-extcap"], env=env, capture_output=True, text=True)
    link = os.path.join(work, "config", "wireshark", "extcap", "dulmex-crc")
    if installed.returncode != 0 or not os.path.islink(link) or link not in installed.stdout:
        fail("--install-extcap: %r %r" % (installed.stdout, installed.stderr))

    master_pty, _, master_path = raw_pty()
    device_pty, _, device_path = raw_pty()
    tap, _, bus_path = raw_pty()
    env["DULMEX_EXTCAP_PORTS"] = bus_path
    interface = "dulmex-" + bus_path[len("/dev/"):].replace("/", "-")
    pref = "extcap." + interface.replace("-", "_") + ".baud:115200"

    listed = tshark(env, "-D").communicate()[0]
    if "%s (Modbus RTU on %s)" % (interface, bus_path) not in listed:
        fail("tshark -D does not list %s:\n%s" % (bus_path, listed))

    slave = subprocess.Popen([slave_program, device_path, "17", "115200"], stdout=subprocess.PIPE, text=True)
    if slave.stdout.readline().strip() != "ready":
        fail("the slave did not start")
    bus = Bus(master_pty, device_pty, tap)
    try:
        out = os.path.join(work, "bus.pcapng")
        capture = tshark(env, "-i", interface, "-o", pref, "-a", "duration:3", "-w", out)
        wait_for_listener(bus_path, capture)
        time.sleep(0.2)  # the line's settings made
        polled = subprocess.run([poll_program, master_path, "17", "115200", "40"], capture_output=True, text=True)
        if polled.returncode != 0:
            fail("the master: %s %s" % (polled.stdout, polled.stderr))
        time.sleep(0.2)
        bus.write(bytes.fromhex("11 03 00 00"))  # half a request when the stop comes
        _, err = capture.communicate(timeout=30)
        if capture.returncode != 0:
            fail("tshark: %s" % err)
        heard = bytes(bus.heard)

        back = subprocess.run([tool, "--frames", "--pcap"], stdin=open(out, "rb"), capture_output=True, text=True)
        lines = back.stdout.splitlines()
        got = bytes.fromhex(" ".join(" ".join(line.split("  ")[0].split()[2:]) for line in lines))
        if got != heard:
            fail("the capture holds %d bytes, the bus carried %d:\n%s" % (len(got), len(heard), back.stdout[-2000:]))
        ok = [line for line in lines if " ok " in line]
        if len(ok) != 80 or "noise 11 03 00 00" not in lines[-1]:
            fail("%d ok frames for 40 exchanges; last item %r" % (len(ok), lines[-1]))

        fields = subprocess.run(["tshark", "-r", out, "-T", "fields", "-e", "mbtcp.unit_id", "-e", "modbus.func_code",
                                 "-e", "modbus.request_frame"], capture_output=True, text=True).stdout.splitlines()
        decoded = [row.split("\t") for row in fields[:80]]
        if any(unit != "17" or code != "3" for unit, code, _ in decoded) or \
                sum(1 for _, _, request in decoded if request) != 40:
            fail("tshark decodes the capture as %r" % decoded[:6])
        info = subprocess.run(["capinfos", out], capture_output=True, text=True).stdout
        if "Description = 115200 8E1" not in info:
            fail("the interface does not tell the line:\n" + info)

        found = os.path.join(work, "found.pcapng")
        prefs = ["-o", pref.replace("115200", "auto"), "-o", pref.replace("baud:115200", "parity:auto")]
        capture = tshark(env, "-i", interface, *prefs, "-a", "duration:4", "-w", found)
        wait_for_listener(bus_path, capture)
        # A master polling 10 times a second for as long as the capture runs.
        while capture.poll() is None:
            subprocess.run([poll_program, master_path, "17", "115200", "1"], capture_output=True)
            time.sleep(0.1)
        _, err = capture.communicate(timeout=30)
        if not os.path.exists(found):
            fail("a capture finding its line wrote nothing: exit %d, %r" % (capture.returncode, err))
        info = subprocess.run(["capinfos", found], capture_output=True, text=True).stdout
        back = subprocess.run([tool, "--frames", "--pcap"], stdin=open(found, "rb"), capture_output=True, text=True)
        if capture.returncode != 0 or "Description = 19200 8E1" not in info or " ok " not in back.stdout:
            fail("a capture finding its line: exit %d, %r\n%s" % (capture.returncode, err, info))

        filtered = os.path.join(work, "filtered.pcapng")
        capture = tshark(env, "-i", interface, "-f", "slave 18", "-a", "duration:2", "-w", filtered)
        wait_for_listener(bus_path, capture)
        subprocess.run([poll_program, master_path, "17", "115200", "10"], capture_output=True)
        capture.communicate(timeout=30)
        kept = subprocess.run(["tshark", "-r", filtered], capture_output=True, text=True).stdout
        if capture.returncode != 0 or kept.strip():
            fail("the filter slave 18 kept %r" % kept)

        refused = tshark(env, "-i", interface, "-f", "port 502", "-a", "duration:2", "-w", filtered)
        _, err = refused.communicate(timeout=30)
        message = 'the capture filter takes slave N[,M...] with N from 0 to 255, not "port 502"'
        if refused.returncode == 0 or message not in err:
            fail("a bad filter: exit %d, %r" % (refused.returncode, err))
    finally:
        bus.stop.set()
        slave.kill()
        slave.wait()
    print("extcap: installed and listed; %d bytes of 40 exchanges and a half frame captured exactly, decoded and "
          "paired; a capture found its line by listening; a filter kept only its slaves, a bad one was refused"
          % len(heard))


main()
