"""A transparent serial gateway, as the tests and the bench use one: a TCP
server on the loopback address in front of a serial line (one end of a
pseudo-terminal pair), copying the line to every connected client as an
RS-485 gateway does: what the line carries (a slave's answers) goes to
every client, and what a client sends goes onto the line and, since the
bus carries it too, to every other client. How it cuts what it sends
shows what TCP does to frames:
  as-read   each read as one segment;
  1, 7      segments of that many bytes, a little apart;
  merged    held until the line has been quiet a while, then sent as one
            segment: a request and its answer together.
And a replay server: the same bytes to each client that connects, as
fast as TCP takes them."""
import os
import select
import socket
import struct
import subprocess
import threading
import time

# How far apart cut segments go, and how long the line must be quiet for
# merged segments to be sent: long enough that each is a read of its own.
SEGMENT_GAP_S = 0.002
MERGE_QUIET_S = 0.02


def serial_pair(folder):
    """Debian's socat's two pseudo-terminals joined as one serial line, as
    folder/slave and folder/gateway: the socat process and the two paths."""
    slave_end, gateway_end = os.path.join(folder, "slave"), os.path.join(folder, "gateway")
    socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=" + slave_end, "pty,raw,echo=0,link=" + gateway_end],
                             stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 10
    while not (os.path.exists(slave_end) and os.path.exists(gateway_end)):
        if time.monotonic() > deadline:
            socat.kill()
            raise RuntimeError("socat made no pseudo-terminals")
        time.sleep(0.05)
    return socat, slave_end, gateway_end


def listening_socket():
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", 0))
    server.listen(8)
    return server


class Gateway:
    def __init__(self, line_fd, cut="as-read"):
        self.line = line_fd
        self.cut = cut
        self.server = listening_socket()
        self.port = self.server.getsockname()[1]
        self.clients = []
        self.held = {}  # merged: what each client is still to get
        self.last_line_s = 0.0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def close(self):
        self.stop.set()
        self.thread.join()
        for c in self.clients:
            c.close()
        self.server.close()

    def send(self, client, data):
        try:
            if self.cut == "merged":
                self.held[client] = self.held.get(client, b"") + data
            elif self.cut == "as-read":
                client.sendall(data)
            else:
                size = int(self.cut)
                for at in range(0, len(data), size):
                    client.sendall(data[at:at + size])
                    time.sleep(SEGMENT_GAP_S)
        except OSError:
            self.drop(client)

    def drop(self, client):
        if client in self.clients:
            self.clients.remove(client)
            self.held.pop(client, None)
            client.close()

    def release_merged(self):
        if self.cut != "merged" or time.monotonic() - self.last_line_s < MERGE_QUIET_S:
            return
        for client, data in list(self.held.items()):
            if data:
                try:
                    client.sendall(data)
                except OSError:
                    self.drop(client)
                self.held[client] = b""

    def run(self):
        while not self.stop.is_set():
            ready, _, _ = select.select([self.server, self.line] + self.clients, [], [], 0.005)
            for r in ready:
                if r is self.server:
                    client, _ = self.server.accept()
                    client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                    self.clients.append(client)
                elif r is self.line:
                    data = os.read(self.line, 4096)
                    self.last_line_s = time.monotonic()
                    for c in list(self.clients):
                        self.send(c, data)
                elif r in self.clients:
                    try:
                        data = r.recv(4096)
                    except OSError:
                        data = b""
                    if not data:
                        self.drop(r)
                        continue
                    os.write(self.line, data)
                    self.last_line_s = time.monotonic()
                    for c in list(self.clients):
                        if c is not r:
                            self.send(c, data)
            self.release_merged()


class Replay:
    """Sends the bytes to each client that connects, as fast as TCP takes
    them, then closes; or, with reset_at, only that many of them, then
    resets the connection (an abortive close), as a gateway that loses
    power mid-frame. With clients, it serves that many, then takes no more
    connections and leaves them waiting, unanswered, as a host that has
    gone does."""

    def __init__(self, data, reset_at=None, clients=None):
        self.data = data
        self.reset_at = reset_at
        self.clients = clients
        self.server = listening_socket()
        self.port = self.server.getsockname()[1]
        self.served = 0
        self.waiting = []
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.clients is None or self.served < self.clients:
            try:
                client, _ = self.server.accept()
            except OSError:
                return
            try:
                if self.reset_at is None:
                    client.sendall(self.data)
                    client.shutdown(socket.SHUT_WR)
                    # The reader's end first, so that nothing is lost.
                    while client.recv(4096):
                        pass
                else:
                    client.sendall(self.data[:self.reset_at])
                    time.sleep(0.3)
                    client.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            except OSError:
                pass  # a client that went first
            client.close()
            self.served += 1
        # A queue of one, filled: the next connection's first packet goes
        # unanswered.
        self.server.listen(0)
        for _ in range(2):
            waiting = socket.socket()
            waiting.setblocking(False)
            waiting.connect_ex(("127.0.0.1", self.port))
            self.waiting.append(waiting)

    def close(self):
        self.server.close()
        for waiting in self.waiting:
            waiting.close()
