"""What the tests that talk on a line share: a pseudo-terminal in raw mode,
two of them joined as one wire, and an RTU frame with its CRC."""
import os
import select
import tty


def raw_pty():
    """A pseudo-terminal in raw mode: its master's fd, its slave's fd (kept
    open, so that the terminal stays while peers come and go), its path."""
    master, slave = os.openpty()
    tty.setraw(slave)
    return master, slave, os.ttyname(slave)


def join(a, b, stop):
    """Carries bytes between the two masters until stop is set."""
    while not stop.is_set():
        ready, _, _ = select.select([a, b], [], [], 0.05)
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue
            os.write(b if fd == a else a, data)


def crc(frame):
    """The frame with its CRC appended, low byte first."""
    frame = bytes(frame)
    value = 0xFFFF
    for byte in frame:
        value ^= byte
        for _ in range(8):
            value = (value >> 1) ^ 0xA001 if value & 1 else value >> 1
    return frame + bytes([value & 0xFF, value >> 8])
