#!/usr/bin/env python3
"""A TCP relay between an engine-protocol client and hlvsrvr, on loopback only, that cuts or delays a connection
where a test asks for it.

    hlvrelay.py TARGET_PORT

prints "port N" (the relay's own ephemeral port on 127.0.0.1) and then reads commands, one a line, from standard
input, answering each with "ok" (or a number):

    cut-request CODE      the next frame the client sends with this request code is dropped and the connection
                          cut: the request never reaches the server
    cut-reply CODE        the next request with this code reaches the server, but its reply is dropped and the
                          connection cut: the server ran it, the client never hears
    delay-reply CODE S    the reply to the next request with this code is held S seconds
    cut                   every open connection is cut now
    connections           the number of connections accepted so far
    frames CODE           how many client frames with this code have passed to the server

The relay reads whole frames (32-byte header: 16 bytes digest, Int32 aligned size, unaligned size, compression,
code) so it knows each frame's code. It ends when its standard input closes.
"""
import socket
import struct
import sys
import threading
import time

HEADER = 32


class Relay:
    def __init__(self, target_port):
        self.target_port = target_port
        self.lock = threading.Lock()
        self.rules = {}  # "cut-request"/"cut-reply"/"delay-reply" -> (code, seconds)
        self.pairs = []
        self.accepted = 0
        self.passed = {}
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)

    def port(self):
        return self.listener.getsockname()[1]

    def take_rule(self, kind, code):
        with self.lock:
            rule = self.rules.get(kind)
            if rule is not None and rule[0] == code:
                del self.rules[kind]
                return rule
        return None

    def accept_loop(self):
        while True:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            server = socket.create_connection(("127.0.0.1", self.target_port), timeout=10)
            server.settimeout(None)
            for s in (client, server):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            pair = {"client": client, "server": server, "last": 0, "cut_reply": False, "delay": 0.0}
            with self.lock:
                self.accepted += 1
                self.pairs.append(pair)
            threading.Thread(target=self.pump, args=(pair, True), daemon=True).start()
            threading.Thread(target=self.pump, args=(pair, False), daemon=True).start()

    @staticmethod
    def read_exact(sock, count):
        data = b""
        while len(data) < count:
            chunk = sock.recv(count - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def cut(self, pair):
        for key in ("client", "server"):
            try:
                pair[key].shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            try:
                pair[key].close()
            except OSError:
                pass
        with self.lock:
            if pair in self.pairs:
                self.pairs.remove(pair)

    def pump(self, pair, upstream):
        source = pair["client"] if upstream else pair["server"]
        target = pair["server"] if upstream else pair["client"]
        try:
            while True:
                header = self.read_exact(source, HEADER)
                aligned, _, _, code = struct.unpack_from("<iiii", header, 16)
                body = self.read_exact(source, aligned - HEADER) if aligned > HEADER else b""
                if upstream:
                    if self.take_rule("cut-request", code):
                        self.cut(pair)
                        return
                    if self.take_rule("cut-reply", code):
                        pair["cut_reply"] = True
                    rule = self.take_rule("delay-reply", code)
                    if rule:
                        pair["delay"] = rule[1]
                    pair["last"] = code
                    with self.lock:
                        self.passed[code] = self.passed.get(code, 0) + 1
                else:
                    # Callback frames (9000-9005) are not the reply; the reply ends the exchange.
                    if not 9000 <= code <= 9005:
                        if pair["cut_reply"]:
                            self.cut(pair)
                            return
                        if pair["delay"]:
                            time.sleep(pair["delay"])
                            pair["delay"] = 0.0
                target.sendall(header + body)
        except (OSError, ConnectionError):
            self.cut(pair)

    def command(self, line):
        words = line.split()
        if not words:
            return "ok"
        if words[0] in ("cut-request", "cut-reply"):
            with self.lock:
                self.rules[words[0]] = (int(words[1]), 0)
        elif words[0] == "delay-reply":
            with self.lock:
                self.rules["delay-reply"] = (int(words[1]), float(words[2]))
        elif words[0] == "cut":
            with self.lock:
                pairs = list(self.pairs)
            for pair in pairs:
                self.cut(pair)
        elif words[0] == "connections":
            with self.lock:
                return str(self.accepted)
        elif words[0] == "frames":
            with self.lock:
                return str(self.passed.get(int(words[1]), 0))
        else:
            return "unknown command"
        return "ok"


def main():
    relay = Relay(int(sys.argv[1]))
    threading.Thread(target=relay.accept_loop, daemon=True).start()
    print("port %d" % relay.port(), flush=True)
    for line in sys.stdin:
        print(relay.command(line), flush=True)
    relay.listener.close()
    with relay.lock:
        pairs = list(relay.pairs)
    for pair in pairs:
        relay.cut(pair)


if __name__ == "__main__":
    main()
