#!/usr/bin/env python3
"""tcp_bench.py PAIRS TOOL SERVER POLL STREAM: dulmex-crc over TCP on the
loopback address, each pair of whole processes alternated PAIRS times
(tests/bench/race.py), medians quoted:
  polling   --send --tcp --count 10000 --interval 0 against libmodbus's
            Modbus/TCP server (SERVER), against POLL, libmodbus's own client
            doing the same reads in a loop;
  listening --frames --rtu-over-tcp on a gateway replaying the bench
            session (STREAM, its hex text as raw bytes) as fast as TCP
            takes it, against --frames --binary on the same bytes.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tcp"))
from rtu_gateway import Replay  # noqa: E402

REQUESTS = 10000
READ = "11 03 00 00 00 02"  # two holding registers, as the client reads them


def race(pairs, a, b, a_input=os.devnull, b_input=os.devnull):
    out = subprocess.run([sys.executable, os.path.join(HERE, "race.py"), str(pairs), a_input, a, b_input, b],
                         capture_output=True, text=True, check=True).stdout.split()
    return float(out[0]), float(out[1]), float(out[2])


def main():
    pairs, tool, server_program, poll, stream = sys.argv[1:]
    server = subprocess.Popen([server_program, "answer", "0"], stdout=subprocess.PIPE, text=True)
    port = int(server.stdout.readline().split()[1])
    try:
        ours, theirs, ratio = race(pairs, "%s --send --tcp 127.0.0.1:%d --count %d --interval 0 %s"
                                   % (tool, port, REQUESTS, READ), "%s 127.0.0.1 %d 17 %d" % (poll, port, REQUESTS))
    finally:
        server.kill()
        server.wait()
    print("--send --tcp, %d reads as fast as answered: %.0f requests/s; libmodbus's client %.0f/s: %.2fx libmodbus's "
          "rate" % (REQUESTS, REQUESTS / ours, REQUESTS / theirs, ratio))

    with open(stream) as f:
        data = bytes.fromhex(f.read())
    with tempfile.NamedTemporaryFile(suffix=".bin", delete=False) as f:
        f.write(data)
        binary = f.name
    replay = Replay(data)
    try:
        local, remote, ratio = race(pairs, "%s --frames --binary" % tool,
                                    "%s --frames --rtu-over-tcp 127.0.0.1:%d" % (tool, replay.port), binary)
    finally:
        replay.close()
        os.remove(binary)
    mb = len(data) / 1e6
    print("--frames --rtu-over-tcp on a replay of the session (%.1f MB raw): %.3f s, %.0f MB/s; --frames --binary "
          "%.3f s, %.0f MB/s: %.2fx the time" % (mb, remote, mb / remote, local, mb / local, ratio))


main()
