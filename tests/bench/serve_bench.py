#!/usr/bin/env python3
"""serve_bench.py TOOL SLAVE POLL [REQUESTS [SECONDS]]: dulmex-crc --serve
against libmodbus's own RTU slave (SLAVE, tests/send/modbus_slave.c) and
pymodbus 3.0's serial server (tests/send/pymodbus_slave.py), side by side
in one run, each on a pseudo-terminal a relay joins to a libmodbus master's
(POLL, tests/bench/modbus_poll.c, reading two holding registers):
  turnaround  on the relay's own clock, from the read that brought a
              request's last byte to the one that brought its answer's
              first, over REQUESTS requests (1,000 unless told) at 19200 and
              115200 baud, in rounds of 100 taken in turn: median, 99th
              percentile and maximum of each; the tool also with
              --turnaround 0, answering a whole request without waiting for
              the silence
  polling     the master polling back to back for SECONDS (10 unless told),
              answers a second from each, at 19200
A figure, not a test.
"""
import os
import select
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "pty"))
from rtu_pty import raw_pty  # noqa: E402

SLAVE = 17
ROUND = 100


class Relay:
    """Carries bytes between a master's terminal and a slave's, keeping the
    time of each read: of the master's last before an answer, and of the
    answer's first."""

    def __init__(self, master, slave):
        self.master, self.slave = master, slave
        self.turnarounds = []
        self.last_request = None
        self.answering = False
        self.stop = threading.Event()
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while not self.stop.is_set():
            ready, _, _ = select.select([self.master, self.slave], [], [], 0.05)
            now = time.monotonic()
            for fd in ready:
                data = os.read(fd, 4096)
                os.write(self.slave if fd == self.master else self.master, data)
                if fd == self.master:
                    self.last_request, self.answering = now, False
                elif self.last_request is not None and not self.answering:
                    self.turnarounds.append(now - self.last_request)
                    self.answering = True


class Server:
    def __init__(self, name, argv_of):
        self.name = name
        master, _, self.master_path = raw_pty()
        slave, _, slave_path = raw_pty()
        self.relay = Relay(master, slave)
        self.process = subprocess.Popen(argv_of(slave_path), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def close(self):
        self.relay.stop.set()
        self.process.terminate()
        self.process.wait()


def poll(program, server, baud, count):
    run = subprocess.run([program, server.master_path, str(SLAVE), str(baud), str(count)], capture_output=True,
                         text=True, timeout=600)
    seconds, failed = run.stdout.split()
    return float(seconds), int(failed)


def servers(tool, slave_program, baud):
    serve = [tool, "--serve", "--baud", str(baud), "--slave", str(SLAVE), "--port"]
    found = [
        Server("dulmex-crc --serve", lambda p: serve + [p]),
        # The same without the protocol's silence before an answer: what it costs.
        Server("dulmex-crc --serve --turnaround 0", lambda p: serve + [p, "--turnaround", "0"]),
        Server("libmodbus's slave", lambda p: [slave_program, p, str(SLAVE), str(baud)]),
        Server("pymodbus's server", lambda p: ["/usr/bin/python3", os.path.join(HERE, "..", "send", "pymodbus_slave.py"),
                                               p, str(SLAVE), str(baud)]),
    ]
    time.sleep(2)  # each is listening
    return found


def main():
    tool, slave_program, poll_program = sys.argv[1:4]
    requests = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    seconds = float(sys.argv[5]) if len(sys.argv) > 5 else 10
    for baud in (19200, 115200):
        running = servers(tool, slave_program, baud)
        try:
            for server in running:
                poll(poll_program, server, baud, 10)  # warmed up
                server.relay.turnarounds.clear()
            for _ in range(requests // ROUND):
                for server in running:
                    poll(poll_program, server, baud, ROUND)
            for server in running:
                times = sorted(t * 1000 for t in server.relay.turnarounds)
                print("turnaround at %d, %s: %d answers, median %.2f ms, 99th percentile %.2f ms, max %.2f ms" % (
                    baud, server.name, len(times), statistics.median(times), times[len(times) * 99 // 100],
                    times[-1]), flush=True)
            if baud == 19200:
                for server in running[:3]:
                    # How many it answers in a second, then that many for the seconds asked.
                    rate = 200 / poll(poll_program, server, baud, 200)[0]
                    count = int(rate * seconds)
                    took, failed = poll(poll_program, server, baud, count)
                    print("polling at %d, %s: %d requests in %.1f s, %.0f answers a second, %d failed" % (
                        baud, server.name, count, took, (count - failed) / took, failed), flush=True)
        finally:
            for server in running:
                server.close()


main()
