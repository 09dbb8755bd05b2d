#!/usr/bin/env python3
"""race.py PAIRS INPUT_A CMD_A INPUT_B CMD_B: times two commands as whole
processes, in turn (A B A B ...), PAIRS times each after one warm-up run of
each; each reads its INPUT on standard input and writes to /dev/null.

Prints one line: the median seconds of A and of B, the median of the ratios
B/A pair by pair (so that a drift of the machine's speed cancels out), and
the largest resident memory of each in KiB, as /usr/bin/time tells it: a
child of this script would count the script's own pages, which it held
until it became the command.
"""
import os
import shlex
import statistics
import sys
import tempfile
import time


def run(command, path):
    """Seconds and peak resident KiB of one run."""
    with open(path, "rb") as stdin, open(os.devnull, "wb") as devnull, tempfile.NamedTemporaryFile("r") as peak:
        start = time.perf_counter()
        pid = os.fork()
        if pid == 0:
            os.dup2(stdin.fileno(), 0)
            os.dup2(devnull.fileno(), 1)
            os.dup2(devnull.fileno(), 2)
            try:
                os.execv("/usr/bin/time", ["/usr/bin/time", "-f", "%M", "-o", peak.name] + command)
            finally:
                os._exit(127)
        os.waitpid(pid, 0)
        seconds = time.perf_counter() - start
        return seconds, int(peak.read().split()[-1])


def main():
    pairs = int(sys.argv[1])
    a_input, a_command = sys.argv[2], shlex.split(sys.argv[3])
    b_input, b_command = sys.argv[4], shlex.split(sys.argv[5])
    run(a_command, a_input)
    run(b_command, b_input)
    a_times, b_times, ratios = [], [], []
    a_rss = b_rss = 0
    for _ in range(pairs):
        a, rss = run(a_command, a_input)
        a_rss = max(a_rss, rss)
        b, rss = run(b_command, b_input)
        b_rss = max(b_rss, rss)
        a_times.append(a)
        b_times.append(b)
        ratios.append(b / a)
    print(f"{statistics.median(a_times):.4f} {statistics.median(b_times):.4f} "
          f"{statistics.median(ratios):.3f} {a_rss} {b_rss}")


main()
