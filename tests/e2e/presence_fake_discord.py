#!/usr/bin/env python3
"""A stand-in for the Discord desktop client's local IPC endpoint, for end-to-end tests.

    python3 tests/e2e/presence_fake_discord.py --socket PATH --record FILE [--reply ok|error|silent] [--snapshot]

Listens on the Unix socket PATH (a stale socket file there is replaced; the folder is created). Speaks
the IPC framing (little-endian uint32 opcode, uint32 length, JSON body): answers a handshake with READY,
a SET_ACTIVITY with success (evt null, same nonce), an error or nothing as --reply says, and a ping with
a pong. Every frame received is appended to FILE as one JSON line {"op": N, "body": <parsed body>}.
Frames above 64 KiB or with an unknown opcode end that connection. When ready it prints one line
"listening PATH". Ends on SIGTERM or SIGINT and removes the socket file.

With --snapshot, the first SET_ACTIVITY is answered only after one more line is appended to FILE,
{"op": "snapshot", "body": {"windows": [...], "children": [...]}}: the visible X windows on $DISPLAY of the
pid the activity names (xdotool) and the command names of that pid's child processes, as they are while
the sender waits for the answer.
"""
import argparse
import json
import os
import signal
import socket
import stat
import struct
import subprocess
import sys
import threading

MAX_FRAME = 64 * 1024
HANDSHAKE, FRAME, CLOSE, PING, PONG = 0, 1, 2, 3, 4


def child_names(pid):
    names = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat_text = f.read()
            with open(f"/proc/{entry}/comm") as f:
                name = f.read().strip()
        except OSError:
            continue
        if int(stat_text[stat_text.rfind(")") + 2:].split()[1]) == pid:
            names.append(name)
    return sorted(names)


def snapshot(pid):
    if not isinstance(pid, int):
        return {"windows": [], "children": []}
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                           text=True, timeout=10).stdout.split()
    return {"windows": [int(w) for w in found], "children": child_names(pid)}


def frame(op, body):
    data = body if isinstance(body, bytes) else json.dumps(body).encode()
    return struct.pack("<II", op, len(data)) + data


def read_exact(conn, n):
    out = b""
    while len(out) < n:
        chunk = conn.recv(n - len(out))
        if not chunk:
            return None
        out += chunk
    return out


class Server:
    def __init__(self, path, record, reply, take_snapshot=False):
        self.path = path
        self.record = record
        self.reply = reply
        self.take_snapshot = take_snapshot
        self.lock = threading.Lock()

    def log(self, op, body):
        try:
            parsed = json.loads(body)
        except ValueError:
            parsed = body.decode("utf-8", "replace")
        with self.lock, open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"op": op, "body": parsed}) + "\n")

    def serve(self, conn):
        with conn:
            while True:
                header = read_exact(conn, 8)
                if header is None:
                    return
                op, length = struct.unpack("<II", header)
                if op > PONG or length > MAX_FRAME - 8:
                    return
                body = read_exact(conn, length)
                if body is None:
                    return
                self.log(op, body)
                if op == HANDSHAKE:
                    conn.sendall(frame(FRAME, {"cmd": "DISPATCH", "evt": "READY", "nonce": None,
                                               "data": {"v": 1, "user": {"id": "1", "username": "e2e"}}}))
                elif op == PING:
                    conn.sendall(frame(PONG, body))
                elif op == CLOSE:
                    return
                elif op == FRAME:
                    try:
                        request = json.loads(body)
                        nonce = request.get("nonce")
                    except (ValueError, AttributeError):
                        request, nonce = {}, None
                    if self.take_snapshot and isinstance(request, dict) and request.get("cmd") == "SET_ACTIVITY":
                        self.take_snapshot = False
                        pid = (request.get("args") or {}).get("pid")
                        with self.lock, open(self.record, "a", encoding="utf-8") as out:
                            out.write(json.dumps({"op": "snapshot", "body": snapshot(pid)}) + "\n")
                    if self.reply == "ok":
                        conn.sendall(frame(FRAME, {"cmd": "SET_ACTIVITY", "evt": None, "nonce": nonce, "data": {}}))
                    elif self.reply == "error":
                        conn.sendall(frame(FRAME, {"cmd": "SET_ACTIVITY", "evt": "ERROR", "nonce": nonce,
                                                   "data": {"code": 4000, "message": "refused by the fake"}}))

    def run(self):
        folder = os.path.dirname(self.path)
        if folder:
            os.makedirs(folder, exist_ok=True)
        try:
            if stat.S_ISSOCK(os.lstat(self.path).st_mode):
                os.unlink(self.path)
        except FileNotFoundError:
            pass
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.path)
        listener.listen(8)
        print("listening " + self.path, flush=True)
        try:
            while True:
                conn, _ = listener.accept()
                threading.Thread(target=self.serve, args=(conn,), daemon=True).start()
        finally:
            listener.close()
            try:
                os.unlink(self.path)
            except FileNotFoundError:
                pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--socket", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--reply", choices=["ok", "error", "silent"], default="ok")
    parser.add_argument("--snapshot", action="store_true")
    args = parser.parse_args()

    def stop(*_):
        raise KeyboardInterrupt

    signal.signal(signal.SIGTERM, stop)
    try:
        Server(args.socket, args.record, args.reply, args.snapshot).run()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
