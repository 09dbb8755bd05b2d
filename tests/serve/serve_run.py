"""What the --serve sessions share: pseudo-terminals, a relay that joins
them into one bus (every byte read from one written to all the others, each
chunk kept with its source and the relay's own time), the CRC, and a run of
dulmex-crc --serve on one terminal (under Wine through the prefix's COMn
where asked), found ready by a request it answers, and ended by SIGTERM as a
service manager ends it (under Wine by Ctrl-C)."""
import os
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "wine"))
from wine_port import link_com_port, start_wineserver, stop_wineserver, wine_options  # noqa: E402,F401
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "pty"))
from rtu_pty import crc, raw_pty  # noqa: E402,F401


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def frame(text):
    return crc(bytes.fromhex(text))


class Relay:
    """Joins the masters of pseudo-terminals into one bus until stopped. With
    log, every chunk read is kept as (source, time.monotonic(), bytes); with
    echo, what the terminal of that master writes comes back to it too, as
    a 2-wire adapter reads back what it sends."""

    def __init__(self, masters, log=False, echo=None):
        self.masters = list(masters)
        self.log = [] if log else None
        self.echo = echo
        self.stop_event = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stop_event.is_set():
            ready, _, _ = select.select(self.masters, [], [], 0.05)
            for fd in ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    continue
                if self.log is not None:
                    self.log.append((self.masters.index(fd), time.monotonic(), data))
                for other in self.masters:
                    if other != fd or fd == self.echo:
                        os.write(other, data)

    def stop(self):
        self.stop_event.set()
        self.thread.join()


def ask(path, request, wait=0.3):
    """Writes the request on the terminal at path and reads what comes back
    until the line falls silent for wait seconds."""
    port = os.open(path, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(port)
    try:
        os.write(port, request)
        answer = b""
        while select.select([port], [], [], wait)[0]:
            answer += os.read(port, 512)
        return answer
    finally:
        os.close(port)


class ServeRun:
    """dulmex-crc --serve on the terminal at tool_path (or, where gateway
    names a HOST:PORT, through that RTU-over-TCP gateway) with the arguments
    given; its standard output and error in files, not pipes (Wine's own
    helper processes may hold a pipe open after the program has ended)."""

    def __init__(self, command, tool_path, arguments, wine_prefix=None, wine_port=None, gateway=None):
        self.env = dict(os.environ)
        self.wineserver = None
        line = ["--rtu-over-tcp", gateway] if gateway else ["--port", tool_path]
        if wine_prefix:
            self.env["WINEPREFIX"] = wine_prefix
            self.wineserver = start_wineserver(self.env)
            if not gateway:
                line = ["--port", link_com_port(wine_prefix, wine_port, tool_path)]
        work = tempfile.mkdtemp()
        self.out_path, self.err_path = os.path.join(work, "out"), os.path.join(work, "err")
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.process = subprocess.Popen(command + ["--serve"] + line + arguments, stdout=out, stderr=err,
                                            env=self.env)

    def wait_ready(self, peer_path, probe, timeout=30):
        """Until probe (a request to a served slave) is answered on the
        terminal at peer_path."""
        end = time.time() + timeout
        while time.time() < end:
            if self.process.poll() is not None:
                fail("--serve ended at once: exit %d\n%s" % (self.process.returncode, self.err()))
            if ask(peer_path, probe, 0.2):
                return
        fail("--serve did not answer in %d s\n%s" % (timeout, self.err()))

    def out(self):
        return open(self.out_path, encoding="utf-8").read().replace("\r\n", "\n")

    def err(self):
        return open(self.err_path, encoding="utf-8").read().replace("\r\n", "\n")

    def stop(self):
        """SIGTERM, as a service manager ends it; under Wine, where Windows
        has no such signal, Ctrl-C (SIGINT) as a console's user does. Its
        exit status."""
        self.process.send_signal(signal.SIGINT if self.wineserver else signal.SIGTERM)
        try:
            return self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            fail("--serve did not end on SIGTERM")
        finally:
            if self.wineserver:
                stop_wineserver(self.wineserver, self.env)
                self.wineserver = None


def options_and_command(argv):
    """The script's own arguments before --, the command after it, and the
    Wine prefix and port where given."""
    split = argv.index("--")
    options, command = argv[:split], argv[split + 1:]
    wine_prefix, wine_port = wine_options(options)
    if wine_prefix:
        at = options.index("--wine-prefix")
        del options[at:at + 4]
    return options, command, wine_prefix, wine_port
