#!/usr/bin/env python3
"""A small local pack server: plain HTTP on 127.0.0.1, for the tests and for playing offline.

It serves the pack folders under --root (each folder holding a "bpm.txt" is a pack, zipped on
the fly and kept until its files change), answers the pack-server calls the game makes and can
record every request it receives (one JSON object a line) so tests can check what the game sent.
For tests it can also be told to answer with a failure status, a server "message", a raw body or
a delay, or to cut off or damage its replies.

    tools/packserver/packserver.py [--port N] [--root DIR] [--record FILE]
                                   [--status CODE] [--message TEXT | --body TEXT]
                                   [--location URL] [--delay SECONDS] [--only PATH]
                                   [--cut status|BYTES] [--damage] [--stall SECONDS]
                                   [--latest-version V] [--packs-as-text]
                                   [--generated N] [--uploads DIR] [--uploads-limit BYTES]
                                   [--head-deadline SECONDS] [--mailbox-budget BYTES]
                                   [--max-connections N] [--memory-budget BYTES]
                                   [--upload-floor BYTES_PER_SECOND] [--exit-with-stdin]

Uploaded packs are kept as archives in a folder of their own (--uploads; by default a temporary
folder removed when the server stops), never among the served packs, up to --uploads-limit bytes
in all (507 past it); an upload that arrives slower than --upload-floor bytes a second on average
gives its room back and is cut off. A client must send a request's whole head within
--head-deadline seconds, however it drips it. When all --max-connections are taken, the one that
has waited longest without sending a whole request makes room for a newcomer. Request bodies and
replies not yet sent hold at most --memory-budget bytes together (503 past it). One thread reads
every request and sends every answer, so clients that send or read slowly hold buffers, never
threads; a few worker threads work out the answers. The temporary folder goes when the server
stops: by SIGTERM, by --exit-with-stdin or by Ctrl-C.

It prints "packserver: listening on http://127.0.0.1:PORT" on its standard output once it
accepts connections; --port 0 takes a free port. Point the game at it with KELMORAN_API.
"""

import argparse
import atexit
import http.client
import io
import json
import os
import random
import re
import resource
import selectors
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time
import zipfile
from concurrent.futures import ThreadPoolExecutor
from email.utils import formatdate
from http.server import BaseHTTPRequestHandler
from urllib.parse import parse_qsl, urlsplit

import lobby

# The game's built-in pack-server address names this port.
DEFAULT_PORT = 8765
# The largest request body read into memory.
MAX_BODY = 1 << 20
# The largest upload, written to disk as it arrives.
MAX_UPLOAD = 256 << 20
# What all the uploads kept together may take by default.
MAX_UPLOADS_TOTAL = 1 << 30
# How long a client may take to send a request's line and headers, however it drips them.
HEAD_DEADLINE = 20.0
# The longest pack name a rating is kept under.
MAX_NAME_BYTES = 256
# Connections served at once (each costs a descriptor and its buffers, never a thread); past it a
# newcomer takes the place of the connection that has waited longest for its request.
MAX_CONNECTIONS = 2048
# Connections the kernel queues before they are accepted.
REQUEST_QUEUE = 1024
# The longest request head (its line and headers).
MAX_HEAD = 32 << 10
# Request bodies and replies all connections together may hold in memory until they are answered
# and sent; past it a request or its reply is refused with 503. A share per connection would not
# do: 64 MiB over 2,048 connections is less than one full mailbox's poll.
MAX_PENDING = 64 << 20
# Threads that work out answers; reading requests and sending answers takes none.
WORKERS = 8
# What the kernel may queue of one connection's replies. Left to grow by itself it reaches about
# 4 MiB over loopback, so 2,000 clients that ask and never read would want more than the machine's
# whole TCP memory, where every program's connections stall; held fixed, the rest of a reply waits
# in the server's own buffers, where the budget above counts it. Downloads over loopback keep
# their speed (about 1 GB/s).
SEND_BUFFER = 64 << 10
# How often the loop checks deadlines when nothing happens.
TICK = 0.05
# A connection that sends or takes nothing for this long is dropped.
IDLE_TIMEOUT = 30.0
# The slowest average rate, from its first moment, at which an upload keeps the room it reserved
# (its whole declared size, at once). The game sends an upload from memory in one request, so it
# arrives as fast as the link carries it: hundreds of MiB a second over loopback, and more than
# 500 KiB a second over the slowest LAN still in use (802.11b, 10 Mbit Ethernet). The game
# itself gives up on an upload after 600 s, so its largest (256 MiB) needs 437 KiB a second to
# succeed at all. 64 KiB a second is far under all of these, and still makes an upload that
# reserves room pay for it in bytes that arrive.
UPLOAD_FLOOR = 64 << 10
# Seconds an upload runs before its average rate is judged (a client busy for a moment, a
# connection still opening its window).
UPLOAD_GRACE = 5.0
# The key of the game's entry in the "/versions" reply.
GAME_ID = "kelmoran"
# Files that are compressed already are stored as they are.
STORED_SUFFIXES = (".ogg", ".mp3", ".flac", ".opus", ".zip")
CHUNK = 1 << 16
BUSY = "the server is busy; try again later"
CONTINUE = b"HTTP/1.1 100 Continue\r\n\r\n"


def checkout_version():
    """The version of the checkout this script belongs to, so a local game sees no update."""
    cmake = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")
    try:
        with open(cmake, encoding="utf-8") as f:
            found = re.search(r"project\(\s*kelmoran\s+VERSION\s+([0-9.]+)", f.read())
    except OSError:
        return None
    return found.group(1) if found else None


def plain_name(name):
    """A name that is one visible folder directly under the root."""
    if not name or name in (".", "..") or name.startswith("."):
        return False
    return not any(c in name for c in "/\\\0")


def level_count(bpm_text):
    """Levels in a "bpm.txt": its comma-separated entries but the first (and a blank last one)."""
    pieces = bpm_text.split(",")
    if pieces[-1].strip():
        return len(pieces) - 1
    return max(0, len(pieces) - 2)


def generated_entries(count):
    """Catalogue entries of packs that exist only in the catalogue (for measuring a large shop):
    varied names (cases, accents, shared beginnings), level counts and ratings, the same every run."""
    rng = random.Random(20261213)
    words = ["Night", "ocean", "Álbum", "rock", "Jazz", "échos", "Drum", "beat", "Zeta", "ritmo", "Sol", "lua"]
    entries = []
    for i in range(count):
        name = f"{rng.choice(words)} {rng.choice(words)} {i:05d}"
        levels = rng.randint(1, 40)
        entry = {"name": name, "bpm": "500," * levels, "levels": levels, "numberOfRatings": rng.choice([0, 1, 2, 7, 40, 900])}
        if entry["numberOfRatings"]:
            entry["rating"] = round(rng.uniform(1, 5), 2)
        entries.append(entry)
    return entries


def upload_file_name(name):
    """A plain file name for an upload, made from the name the client gave."""
    name = os.path.basename(name.replace("\\", "/"))
    name = re.sub(r"[^A-Za-z0-9._ -]", "_", name).lstrip(". ")
    return name[:100] or "upload.zip"


def pack_files(folder):
    """(relative path, full path) of every regular file under the folder; links are not followed."""
    out = []
    for top, dirs, files in os.walk(folder, followlinks=False):
        dirs.sort()
        for f in sorted(files):
            full = os.path.join(top, f)
            if os.path.islink(full) or not os.path.isfile(full):
                continue
            out.append((os.path.relpath(full, folder).replace(os.sep, "/"), full))
    return out


# What goes when the server stops, however it stops (SIGTERM, stdin closing, Ctrl-C, the end).
_clean_ups = []
_clean_lock = threading.Lock()


def clean_up():
    with _clean_lock:
        while _clean_ups:
            _clean_ups.pop()()


atexit.register(clean_up)


def stop(*_args):
    # os._exit skips atexit: the clean-up runs first, then nothing else can.
    clean_up()
    os._exit(0)


def damaged(chunk, offset, length, damage):
    """The chunk with one byte in the middle of the whole body flipped, under --damage."""
    if not damage or length == 0:
        return chunk
    middle = length // 2
    if offset <= middle < offset + len(chunk):
        chunk = bytearray(chunk)
        chunk[middle - offset] ^= 0xFF
        chunk = bytes(chunk)
    return chunk


class Conn:
    """One client connection, as the loop sees it: reading a head, reading a body, waiting for a
    worker's answer, or sending it."""

    HEAD, BODY, DRAIN, WORK, SEND = range(5)

    def __init__(self, sock, now, head_deadline):
        self.sock = sock
        self.inbuf = bytearray()
        # What is to be sent: small pieces (a reply's head, "100 Continue") copied in, then the
        # body of a reply held in memory, sent from the worker's own bytes without a copy.
        self.out = bytearray()
        self.body = None
        self.active = now
        self.wait_for_head(now, head_deadline)

    def wait_for_head(self, now, head_deadline):
        self.state = Conn.HEAD
        self.deadline = now + head_deadline
        self.request = None
        self.want = 0
        self.upload = None
        self.upload_path = None
        self.upload_size = 0
        self.upload_started = 0.0
        self.upload_received = 0
        self.reserved = 0
        self.reply = None
        self.sent = 0
        self.resume_at = 0.0
        self.close_after = False


class PackServer:
    """The connection loop: one thread reads every request head and body as it arrives (a client
    that drips them costs a few bytes of buffer, not a thread), hands whole requests to a small
    pool of workers and sends their answers back as the clients take them."""

    def __init__(self, port, options):
        self.options = options
        self.root = os.path.abspath(options.root)
        self.listener = socket.create_server(("127.0.0.1", port), backlog=REQUEST_QUEUE)
        self.listener.setblocking(False)
        self.server_address = self.listener.getsockname()
        self.record_lock = threading.Lock()
        self.ratings_lock = threading.Lock()
        self.ratings = {}
        # Archives of the served packs, rebuilt when a pack's files change.
        self.zip_lock = threading.Lock()
        self.zips = {}
        self.zip_dir = tempfile.mkdtemp(prefix="packserver-")
        with _clean_lock:
            _clean_ups.append(lambda: shutil.rmtree(self.zip_dir, True))
        if options.uploads:
            self.uploads = os.path.abspath(options.uploads)
            os.makedirs(self.uploads, exist_ok=True)
        else:
            self.uploads = os.path.join(self.zip_dir, "uploads")
            os.mkdir(self.uploads)
        self.uploads_lock = threading.Lock()
        self.generated = generated_entries(options.generated)
        # Bytes of the uploads kept, and of those still arriving, against --uploads-limit.
        self.uploads_taken = sum(os.path.getsize(os.path.join(self.uploads, f)) for f in os.listdir(self.uploads)
                                 if os.path.isfile(os.path.join(self.uploads, f)))
        self.max_connections = connection_limit(options.max_connections)
        self.conns = {}
        # Connections that have not sent a whole request yet, the longest waiting first: the first
        # makes room for a newcomer when every place is taken. An upload on its way is not among
        # them: the upload floor judges it.
        self.waiting = {}
        # Request bodies and replies held in memory, from when a worker makes a reply until it is
        # sent, and the most they have held (the requests' record carries it).
        self.pending_lock = threading.Lock()
        self.pending = 0
        self.pending_peak = 0
        self.workers = ThreadPoolExecutor(max_workers=WORKERS, thread_name_prefix="answer")
        self.done_lock = threading.Lock()
        self.done = []
        self.wake_r, self.wake_w = socket.socketpair()
        self.wake_r.setblocking(False)
        self.wake_w.setblocking(False)
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.listener, selectors.EVENT_READ, None)
        self.selector.register(self.wake_r, selectors.EVENT_READ, None)

    # ---- state the workers share ----------------------------------------------------------------

    def pack_folder(self, name):
        """The served folder of a pack, or None: a real folder under the root holding "bpm.txt"."""
        if not plain_name(name):
            return None
        folder = os.path.join(self.root, name)
        if os.path.islink(folder) or not os.path.isdir(folder):
            return None
        bpm = os.path.join(folder, "bpm.txt")
        if os.path.islink(bpm) or not os.path.isfile(bpm):
            return None
        return folder

    def pack_names(self):
        try:
            names = sorted(os.listdir(self.root))
        except OSError:
            return []
        return [n for n in names if self.pack_folder(n) is not None]

    def archive(self, name):
        """The path of an up-to-date ZIP archive of the pack, or None when there is no such pack."""
        folder = self.pack_folder(name)
        if folder is None:
            return None
        files = pack_files(folder)
        signature = []
        for rel, full in files:
            st = os.stat(full)
            signature.append((rel, st.st_size, st.st_mtime_ns))
        with self.zip_lock:
            cached = self.zips.get(name)
            if cached and cached[0] == signature and os.path.exists(cached[1]):
                return cached[1]
            fd, path = tempfile.mkstemp(suffix=".zip", dir=self.zip_dir)
            with os.fdopen(fd, "wb") as out, zipfile.ZipFile(out, "w") as z:
                for rel, full in files:
                    kind = zipfile.ZIP_STORED if rel.lower().endswith(STORED_SUFFIXES) else zipfile.ZIP_DEFLATED
                    z.write(full, rel, compress_type=kind)
            if cached:
                # A reply still sending the old archive holds it open.
                try:
                    os.unlink(cached[1])
                except OSError:
                    pass
            self.zips[name] = (signature, path)
            return path

    def record(self, entry):
        if not self.options.record:
            return
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.record_lock, open(self.options.record, "a", encoding="utf-8") as f:
            f.write(line)
            f.flush()

    # ---- the loop -------------------------------------------------------------------------------

    def serve_forever(self):
        while True:
            for key, events in self.selector.select(timeout=TICK):
                if key.fileobj is self.listener:
                    self.accept()
                elif key.fileobj is self.wake_r:
                    self.take_answers()
                else:
                    conn = key.data
                    if events & selectors.EVENT_READ and conn.state is not None:
                        self.readable(conn)
                    if events & selectors.EVENT_WRITE and conn.state is not None:
                        self.writable(conn)
            self.check_deadlines()

    def accept(self):
        while True:
            try:
                sock, _ = self.listener.accept()
            except (BlockingIOError, InterruptedError):
                return
            except OSError:
                # Out of descriptors for a moment: the rest wait in the queue.
                return
            if len(self.conns) >= self.max_connections:
                if not self.waiting:
                    sock.close()
                    continue
                # Clients that connect and then say nothing would otherwise keep every newcomer
                # out; the game opens a connection for each request and sends it at once.
                self.close(next(iter(self.waiting)), abrupt=True)
            sock.setblocking(False)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, SEND_BUFFER)
            conn = Conn(sock, time.monotonic(), self.options.head_deadline)
            self.conns[sock] = conn
            self.waiting[conn] = None
            self.selector.register(sock, selectors.EVENT_READ, conn)

    def close(self, conn, abrupt=False):
        if conn.sock not in self.conns:
            return
        del self.conns[conn.sock]
        self.waiting.pop(conn, None)
        try:
            self.selector.unregister(conn.sock)
        except (KeyError, ValueError):
            pass
        if abrupt:
            try:
                conn.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        conn.sock.close()
        conn.state = None
        self.give(len(conn.out) + (len(conn.body) if conn.body is not None else 0))
        conn.out.clear()
        conn.body = None
        self.release(conn)
        self.drop_upload(conn)
        if conn.reply is not None:
            conn.reply.drop(self)

    def take(self, size):
        """Counts size more bytes held in memory, unless that would pass the budget (False)."""
        with self.pending_lock:
            if self.pending + size > self.options.memory_budget:
                return False
            self.pending += size
            self.pending_peak = max(self.pending_peak, self.pending)
            return True

    def give(self, size):
        with self.pending_lock:
            self.pending -= size

    def room_for(self, size):
        """Whether size more bytes would fit now (a worker asks before building a large reply)."""
        return self.pending + size <= self.options.memory_budget

    def release(self, conn):
        self.give(conn.reserved)
        conn.reserved = 0

    def drop_upload(self, conn):
        if conn.upload is None:
            return
        conn.upload.close()
        conn.upload = None
        try:
            os.unlink(conn.upload_path)
        except OSError:
            pass
        with self.uploads_lock:
            self.uploads_taken -= conn.upload_size

    def check_deadlines(self):
        now = time.monotonic()
        for conn in list(self.conns.values()):
            if conn.state == Conn.HEAD and conn.deadline <= now:
                # However it drips, a client that has not sent a whole head by now is cut off.
                self.close(conn, abrupt=True)
            elif conn.state == Conn.BODY and conn.upload is not None and self.too_slow(conn, now):
                # Its reservation would keep every other upload out (507) for as long as it drips.
                self.drop_upload(conn)
                self.refuse(conn, 408, "the upload is too slow")
            elif conn.state in (Conn.BODY, Conn.DRAIN, Conn.SEND) and now - conn.active > IDLE_TIMEOUT:
                self.close(conn, abrupt=True)
            elif conn.state == Conn.SEND and conn.resume_at and conn.resume_at <= now:
                conn.resume_at = 0.0
                conn.active = now
                self.watch(conn, selectors.EVENT_WRITE)

    def too_slow(self, conn, now):
        elapsed = now - conn.upload_started
        return elapsed >= UPLOAD_GRACE and conn.upload_received < self.options.upload_floor * elapsed

    def readable(self, conn):
        try:
            data = conn.sock.recv(CHUNK)
        except (BlockingIOError, InterruptedError):
            return
        except OSError:
            self.close(conn)
            return
        if not data:
            self.close(conn)
            return
        conn.active = time.monotonic()
        conn.inbuf += data
        self.advance(conn)

    def advance(self, conn):
        """Moves a connection on with what it has sent so far."""
        if conn.state == Conn.HEAD:
            self.take_head(conn)
        if conn.state == Conn.BODY:
            self.take_body(conn)
        if conn.state == Conn.DRAIN:
            dropped = min(conn.want, len(conn.inbuf))
            del conn.inbuf[:dropped]
            conn.want -= dropped
            if conn.want == 0:
                self.send_now(conn, conn.reply)

    def refuse(self, conn, status, message, drain=0):
        """Answers from the loop itself and closes: the request goes no further. A body not far
        over its bound is read and dropped first, so the client sees the refusal instead of a
        reset connection."""
        handler = Handler(self, "", "", {}, True)
        handler.send_json(status, {"message": message})
        if drain > len(conn.inbuf):
            conn.state = Conn.DRAIN
            conn.want = drain - len(conn.inbuf)
            conn.inbuf.clear()
            conn.reply = handler.reply
            return
        self.send_now(conn, handler.reply)

    def take_head(self, conn):
        ends = [i for i in (conn.inbuf.find(b"\r\n\r\n"), conn.inbuf.find(b"\n\n")) if i >= 0]
        if not ends:
            if len(conn.inbuf) > MAX_HEAD:
                self.refuse(conn, 431, "request head too large")
            return
        end = min(ends)
        end += 4 if conn.inbuf[end:end + 4] == b"\r\n\r\n" else 2
        if end > MAX_HEAD:
            self.refuse(conn, 431, "request head too large")
            return
        head = bytes(conn.inbuf[:end])
        del conn.inbuf[:end]
        line, _, rest = head.partition(b"\n")
        words = line.decode("latin-1").strip().split()
        if len(words) != 3 or not words[2].startswith("HTTP/1."):
            self.refuse(conn, 400, "bad request")
            return
        method, path, version = words
        try:
            headers = http.client.parse_headers(io.BytesIO(rest))
        except (http.client.HTTPException, ValueError):
            self.refuse(conn, 431, "request head too large")
            return
        keep = [t.strip().lower() for t in headers.get("Connection", "").split(",")]
        close_after = "close" in keep or (version == "HTTP/1.0" and "keep-alive" not in keep)
        conn.close_after = close_after
        handler = Handler(self, method, path, headers, close_after)
        conn.request = handler
        expects = headers.get("Expect", "").lower() == "100-continue"
        if (method, urlsplit(path).path) == ("POST", "/upload"):
            self.start_upload(conn, headers, expects)
            return
        length = headers.get("Content-Length")
        if length is None:
            self.dispatch(conn, b"")
            return
        try:
            size = int(length)
        except ValueError:
            size = -1
        if size < 0 or size > MAX_BODY:
            drain = size if MAX_BODY < size <= 4 * MAX_BODY and not expects else 0
            self.refuse(conn, 413, "request body too large", drain)
            return
        if not self.take(size):
            self.refuse(conn, 503, BUSY)
            return
        conn.reserved = size
        conn.want = size
        conn.state = Conn.BODY
        self.invite_body(conn, expects, size)

    def invite_body(self, conn, expects, size):
        """A client that waits to be told before sending its body is told, unless it sent it anyway."""
        if expects and len(conn.inbuf) < size:
            if not self.take(len(CONTINUE)):
                self.release(conn)
                self.drop_upload(conn)
                self.refuse(conn, 503, BUSY)
                return
            conn.out += CONTINUE
            self.flush(conn)

    def start_upload(self, conn, headers, expects):
        """Streams an upload's body into a file of the uploads folder as it arrives."""
        try:
            size = int(headers.get("Content-Length", "-1"))
        except ValueError:
            size = -1
        if size < 0 or size > MAX_UPLOAD:
            self.refuse(conn, 413, "request body too large")
            return
        with self.uploads_lock:
            if self.uploads_taken + size > self.options.uploads_limit:
                full = True
            else:
                full = False
                self.uploads_taken += size
        if full:
            self.refuse(conn, 507, "the server has no room for more uploads")
            return
        conn.upload_size = size
        conn.upload_started = time.monotonic()
        self.waiting.pop(conn, None)
        fd, conn.upload_path = tempfile.mkstemp(suffix=".form", dir=self.uploads)
        conn.upload = os.fdopen(fd, "wb")
        conn.want = size
        conn.state = Conn.BODY
        self.invite_body(conn, expects, size)

    def take_body(self, conn):
        if conn.upload is not None:
            part = min(conn.want, len(conn.inbuf))
            try:
                conn.upload.write(conn.inbuf[:part])
            except OSError:
                self.close(conn, abrupt=True)
                return
            del conn.inbuf[:part]
            conn.want -= part
            conn.upload_received += part
            if conn.want == 0:
                conn.upload.close()
                conn.upload = None
                # From here the answer owns the file and gives its bytes back to the count.
                self.dispatch(conn, conn.upload_path)
            return
        if len(conn.inbuf) >= conn.want:
            body = bytes(conn.inbuf[:conn.want])
            del conn.inbuf[:conn.want]
            self.dispatch(conn, body)

    def dispatch(self, conn, body):
        conn.state = Conn.WORK
        self.waiting.pop(conn, None)
        self.pause(conn)
        future = self.workers.submit(conn.request.answer, body)
        future.add_done_callback(lambda f, conn=conn: self.answered(conn, f))

    def pause(self, conn):
        """Stops reading from a connection while its request is answered; a request sent behind
        it waits in the socket and in its buffer."""
        events = selectors.EVENT_WRITE if conn.out else 0
        if events:
            self.selector.modify(conn.sock, events, conn)
        else:
            try:
                self.selector.unregister(conn.sock)
            except (KeyError, ValueError):
                pass

    def answered(self, conn, future):
        # On a worker thread: the loop takes it from here.
        reply = future.result() if future.exception() is None else None
        with self.done_lock:
            self.done.append((conn, reply))
        try:
            self.wake_w.send(b"x")
        except (BlockingIOError, OSError):
            pass

    def take_answers(self):
        try:
            while self.wake_r.recv(4096):
                pass
        except (BlockingIOError, InterruptedError):
            pass
        with self.done_lock:
            done, self.done = self.done, []
        for conn, reply in done:
            if conn.state != Conn.WORK:
                if reply is not None:
                    reply.drop(self)
                continue
            if reply is None:
                handler = Handler(self, "", "", {}, True)
                handler.send_json(500, {"message": "server error"})
                reply = handler.reply
            self.release(conn)
            self.send_now(conn, reply)

    def send_now(self, conn, reply):
        """Starts sending a reply. Its bytes in memory count against the budget until they are
        sent: clients that ask and never read would otherwise hold any amount."""
        self.waiting.pop(conn, None)
        if not reply.held and not self.take(len(reply.head) + len(reply.body)):
            reply.drop(self)
            handler = Handler(self, "", "", {}, True)
            handler.send_json(503, {"message": BUSY})
            reply = handler.reply
            if not reply.held:
                self.close(conn, abrupt=True)
                return
        conn.state = Conn.SEND
        conn.reply = reply
        conn.sent = 0
        conn.close_after = conn.close_after or reply.close
        conn.out += reply.head
        if reply.body:
            conn.body = memoryview(reply.body)
        # The connection holds the one reference kept, and its bytes are counted as it sends them.
        reply.body = b""
        reply.held = 0
        conn.active = time.monotonic()
        self.watch(conn, selectors.EVENT_WRITE)
        self.flush(conn)

    def watch(self, conn, events):
        try:
            self.selector.modify(conn.sock, events, conn)
        except KeyError:
            self.selector.register(conn.sock, events, conn)

    def writable(self, conn):
        conn.active = time.monotonic()
        self.flush(conn)

    def flush(self, conn):
        """Sends what the client will take now, then the rest of a file reply as it goes."""
        while True:
            if conn.out or conn.body is not None:
                pieces = [conn.out] if conn.body is None else [conn.out, conn.body]
                try:
                    n = conn.sock.sendmsg(pieces)
                except (BlockingIOError, InterruptedError):
                    self.watch(conn, selectors.EVENT_WRITE)
                    return
                except OSError:
                    self.close(conn)
                    return
                self.give(n)
                from_out = min(n, len(conn.out))
                del conn.out[:from_out]
                if conn.body is not None:
                    conn.body = conn.body[n - from_out:] if n - from_out < len(conn.body) else None
                continue
            reply = conn.reply if conn.state == Conn.SEND else None
            if reply is None or reply.file is None or conn.resume_at or conn.sent >= reply.budget:
                break
            if not self.refill(conn, reply):
                return
        if conn.state != Conn.SEND:
            # A "100 Continue" went out: back to reading the body, or to waiting for the answer.
            if conn.state in (Conn.BODY, Conn.DRAIN, Conn.HEAD):
                self.watch(conn, selectors.EVENT_READ)
            elif conn.state == Conn.WORK:
                self.pause(conn)
            return
        reply = conn.reply
        if conn.resume_at:
            # --stall, or a full budget under --damage: nothing more until the pause is over.
            try:
                self.selector.unregister(conn.sock)
            except (KeyError, ValueError):
                pass
            return
        # The whole answer is out.
        if reply.file is not None:
            reply.file.close()
        conn.reply = None
        if conn.close_after or (reply.file is not None and reply.budget < reply.length):
            self.close(conn)
            return
        conn.wait_for_head(time.monotonic(), self.options.head_deadline)
        self.waiting[conn] = None
        self.watch(conn, selectors.EVENT_READ)
        if conn.inbuf:
            self.advance(conn)

    def refill(self, conn, reply):
        """Sends the next piece of a file reply: from the file straight to the socket, so a client
        that takes it slowly holds no copy in memory, or through conn.out when --damage changes
        it. False when the client takes no more for now (or is gone)."""
        left = reply.budget - conn.sent
        # Under --stall, the first half goes out, then nothing for a while.
        half = reply.length // 2
        if reply.stall > 0 and conn.sent < half:
            left = min(left, half - conn.sent)
        if reply.damage:
            size = min(CHUNK, left)
            if not self.take(size):
                # The budget is full: try again in a moment.
                conn.resume_at = time.monotonic() + TICK
                return True
            chunk = os.pread(reply.file.fileno(), size, conn.sent)
            self.give(size - len(chunk))
            conn.out += damaged(chunk, conn.sent, reply.length, reply.damage)
            n = len(chunk)
        else:
            try:
                n = os.sendfile(conn.sock.fileno(), reply.file.fileno(), conn.sent, left)
            except BlockingIOError:
                self.watch(conn, selectors.EVENT_WRITE)
                return False
            except OSError:
                self.close(conn)
                return False
        if n == 0:
            # The file ended early.
            reply.budget = conn.sent
            return True
        conn.sent += n
        if reply.stall > 0 and conn.sent >= half:
            conn.resume_at = time.monotonic() + reply.stall
            reply.stall = 0
        return True


def connection_limit(limit):
    """Connections served at once: as many as the descriptor limit allows, up to limit."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = limit + 64
    if soft != resource.RLIM_INFINITY and soft < want:
        target = want if hard == resource.RLIM_INFINITY else min(want, hard)
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (target, hard))
            soft = target
        except (ValueError, OSError):
            pass
    if soft == resource.RLIM_INFINITY:
        return limit
    return max(min(16, limit), min(limit, soft - 64))


class Reply:
    """A whole answer, worked out on a worker thread and sent by the connection loop: its head,
    then its body from memory or from an open file (read as it goes out, so a large pack is never
    held in memory)."""

    def __init__(self, head, body=b"", file=None, length=0, budget=0, damage=False, stall=0.0, close=False):
        self.head = head
        self.body = body
        # The bytes of it counted against the server's memory budget.
        self.held = 0
        self.file = file
        self.length = length
        self.budget = budget
        self.damage = damage
        self.stall = stall
        self.close = close

    def drop(self, server):
        """Lets go of a reply that will not be sent."""
        if self.file is not None:
            self.file.close()
        server.give(self.held)
        self.held = 0


class Handler:
    """One request's answer. The connection loop has read the whole request (its head, and its
    body into memory or, for an upload, into a file) before a worker thread runs this, so no
    client, however slowly it sends, holds a thread."""

    responses = BaseHTTPRequestHandler.responses
    BUSY = BUSY

    def __init__(self, server, command, path, headers, close_connection):
        self.server = server
        self.command = command
        self.path = path
        self.headers = headers
        self.close_connection = close_connection
        # Whether --cut and --damage apply to this request's reply.
        self.faulty = False
        self.reply = None
        self.stored_length = 0

    def head_bytes(self, status, length, content_type, headers):
        lines = [f"HTTP/1.1 {status} {self.responses.get(status, ('',))[0]}",
                 "Server: packserver", f"Date: {formatdate(usegmt=True)}"]
        if content_type:
            lines.append(f"Content-Type: {content_type}")
        lines.extend(f"{name}: {value}" for name, value in headers)
        lines.append(f"Content-Length: {length}")
        if self.close_connection:
            lines.append("Connection: close")
        return ("\r\n".join(lines) + "\r\n\r\n").encode("latin-1", "replace")

    def start_reply(self, status, length, content_type=None, headers=()):
        """The reply's head; None when --cut ends the reply right after its status line."""
        opts = self.server.options
        if self.faulty and opts.cut == "status":
            self.close_connection = True
            line = f"HTTP/1.1 {status} {self.responses.get(status, ('',))[0]}\r\n".encode("latin-1")
            self.reply = Reply(line, close=True)
            return None
        return self.head_bytes(status, length, content_type, headers)

    def body_budget(self, length):
        """How many body bytes to send: all of them, unless --cut BYTES applies."""
        opts = self.server.options
        if self.faulty and opts.cut not in (None, "status"):
            self.close_connection = True
            return min(length, int(opts.cut))
        return length

    def damaged(self, chunk, offset, length):
        return damaged(chunk, offset, length, self.faulty and self.server.options.damage)

    def drop_reply(self):
        if self.reply is not None:
            self.reply.drop(self.server)
            self.reply = None

    def room_for(self, size):
        """Whether a reply of about size bytes would fit in the server's memory budget now: one
        that would not is refused before it is built (503, BUSY), so that a flood of requests for
        large replies costs a count each, not a copy."""
        return self.server.room_for(size)

    def send_reply(self, status, body=b"", content_type=None, headers=()):
        self.drop_reply()
        head = self.start_reply(status, len(body), content_type, headers)
        if head is None:
            return
        budget = self.body_budget(len(body))
        reply = Reply(head, self.damaged(body, 0, len(body))[:budget], close=self.close_connection)
        # Counted from now on, while it waits for the loop and while it goes out; past the budget
        # the loop tries once more, then answers 503 instead.
        if self.server.take(len(reply.head) + len(reply.body)):
            reply.held = len(reply.head) + len(reply.body)
        self.reply = reply

    def send_file(self, status, path, content_type):
        self.drop_reply()
        f = open(path, "rb")
        try:
            length = os.fstat(f.fileno()).st_size
            head = self.start_reply(status, length, content_type)
            if head is None:
                f.close()
                return
            budget = self.body_budget(length)
            opts = self.server.options
            self.reply = Reply(head, file=f, length=length, budget=budget, damage=self.faulty and opts.damage,
                               stall=opts.stall if self.faulty else 0.0, close=self.close_connection)
        except BaseException:
            f.close()
            raise

    def send_json(self, status, value):
        self.send_reply(status, json.dumps(value).encode("utf-8"), "application/json")

    def answer(self, body):
        """Works out the reply to a request whose body the loop has read: bytes, or for an upload
        the path of the file it arrived in (gone once answered)."""
        url = urlsplit(self.path)
        upload = isinstance(body, str)
        try:
            self.answer_with(self.command, url, body)
        except Exception as e:  # noqa: BLE001 - one bad request must not end the others
            self.drop_reply()
            self.close_connection = True
            self.send_json(500, {"message": f"server error: {type(e).__name__}"})
        finally:
            if upload and os.path.exists(body):
                size = os.path.getsize(body)
                os.unlink(body)
                # Only what was stored (the archive, smaller than its form) stays counted.
                with self.server.uploads_lock:
                    self.server.uploads_taken -= size - self.stored_length
        return self.reply

    def answer_with(self, method, url, body):
        opts = self.server.options
        params = parse_qsl(url.query, keep_blank_values=True)
        entry = {
            "method": method,
            "path": url.path,
            "query": url.query,
            "params": params,
            "contentType": self.headers.get("Content-Type"),
            # The most request bodies and replies have held in memory so far, against --memory-budget.
            "heldPeak": self.server.pending_peak,
        }
        if isinstance(body, bytes):
            entry.update({"bodyLength": len(body), "body": body.decode("utf-8", "replace")})
        else:
            entry.update({"bodyLength": os.path.getsize(body)})
        self.server.record(entry)

        if opts.only is None or opts.only == url.path:
            self.faulty = True
            if opts.delay > 0:
                time.sleep(opts.delay)
            if opts.status is not None:
                self.answer_fault(opts)
                return

        route = ROUTES.get((method, url.path))
        if route is None:
            self.send_json(404, {"message": f"not found: {method} {url.path}"})
            return
        route(self, params, body)

    def answer_fault(self, opts):
        headers = [("Location", opts.location)] if opts.location else []
        if opts.body is not None:
            text = opts.body.encode("utf-8")
            kind = "text/html" if opts.body.lstrip().startswith("<") else "application/json"
            self.send_reply(opts.status, text, kind, headers)
        elif opts.message is not None:
            body = json.dumps({"message": opts.message}).encode("utf-8")
            self.send_reply(opts.status, body, "application/json", headers)
        else:
            self.send_reply(opts.status, b"", None, headers)

    # ---- calls -------------------------------------------------------------------------------

    def rate(self, params, _body):
        values = dict(params)
        name = values.get("name", "")
        rating = values.get("rating", "")
        if not name:
            self.send_json(400, {"message": "no pack name"})
            return
        if len(name.encode("utf-8", "surrogatepass")) > MAX_NAME_BYTES:
            self.send_json(400, {"message": f"a pack name holds at most {MAX_NAME_BYTES} bytes"})
            return
        if not rating.isascii() or not rating.isdigit() or len(rating) > 3 or int(rating) > 255:
            self.send_json(400, {"message": "the rating must be a number from 0 to 255"})
            return
        with self.server.ratings_lock:
            self.server.ratings.setdefault(name, []).append(int(rating))
        self.send_json(200, {})

    def getpack(self, params, _body):
        name = dict(params).get("name", "")
        archive = self.server.archive(name)
        if archive is None:
            self.send_json(404, {"message": f"no such pack: {name}"})
            return
        self.send_file(200, archive, "application/zip")

    def packs(self, _params, _body):
        server = self.server
        entries = []
        for name in server.pack_names():
            try:
                with open(os.path.join(server.root, name, "bpm.txt"), "rb") as f:
                    bpm = f.read(MAX_BODY).decode("utf-8", "replace")
            except OSError:
                continue
            entry = {"name": name, "bpm": bpm, "levels": level_count(bpm)}
            with server.ratings_lock:
                ratings = list(server.ratings.get(name, []))
            entry["numberOfRatings"] = len(ratings)
            if ratings:
                entry["rating"] = round(sum(ratings) / len(ratings), 2)
            entries.append(entry)
        entries.extend(server.generated)
        self.send_json(200, {"packs": json.dumps(entries) if server.options.packs_as_text else entries})

    def preview(self, params, _body):
        name = dict(params).get("name", "")
        folder = self.server.pack_folder(name)
        if folder is not None:
            # A pack's own preview, else the music of its first level.
            for candidate in ("preview.ogg", "1music.ogg"):
                path = os.path.join(folder, candidate)
                if not os.path.islink(path) and os.path.isfile(path):
                    self.send_file(200, path, "audio/ogg")
                    return
        self.send_json(404, {"message": f"no preview of {name}"})

    def upload(self, _params, form):
        # One part holding the archive: "--b", its headers, a blank line, the bytes, "--b--".
        found = re.search(r"boundary=\"?([^\";]+)", self.headers.get("Content-Type", ""))
        if not found:
            self.send_json(400, {"message": "not a multipart form"})
            return
        boundary = found.group(1).encode("latin-1")
        size = os.path.getsize(form)
        closing = b"\r\n--" + boundary + b"--\r\n"
        with open(form, "rb") as f:
            head = f.read(16384)
            f.seek(max(0, size - len(closing)))
            tail = f.read()
            start = head.find(b"\r\n\r\n")
            if not head.startswith(b"--" + boundary + b"\r\n") or start < 0 or tail != closing:
                self.send_json(400, {"message": "the upload is not a well-formed form"})
                return
            headers = head[:start].decode("utf-8", "replace")
            named = re.search(r'filename="([^"]*)"', headers)
            name = upload_file_name(named.group(1) if named else "")
            start += 4
            end = size - len(closing)
            if end < start:
                self.send_json(400, {"message": "the upload is not a well-formed form"})
                return
            with self.server.uploads_lock:
                stem, suffix = os.path.splitext(name)
                target = os.path.join(self.server.uploads, name)
                n = 1
                while os.path.exists(target):
                    n += 1
                    target = os.path.join(self.server.uploads, f"{stem}-{n}{suffix}")
                out = open(target, "xb")
            with out:
                f.seek(start)
                left = end - start
                while left > 0:
                    chunk = f.read(min(CHUNK, left))
                    if not chunk:
                        break
                    out.write(chunk)
                    left -= len(chunk)
        self.stored_length = end - start
        self.server.record({"stored": os.path.basename(target), "storedLength": end - start})
        self.send_json(200, {})

    def versions(self, _params, _body):
        version = self.server.options.latest_version
        self.send_json(200, {GAME_ID: version} if version else {})




ROUTES = {
    ("GET", "/packs"): Handler.packs,
    ("GET", "/getpack"): Handler.getpack,
    ("GET", "/preview"): Handler.preview,
    ("POST", "/upload"): Handler.upload,
    ("GET", "/versions"): Handler.versions,
    ("POST", "/rate"): Handler.rate,
}
ROUTES.update(lobby.ROUTES)


def watch_stdin():
    # Started by a test: when the test program ends, however it ends, its end of the pipe
    # closes and the server goes too.
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        stop()


def main():
    parser = argparse.ArgumentParser(description="A small local pack server on 127.0.0.1.")
    parser.add_argument("--port", type=int, default=DEFAULT_PORT, help="port to listen on; 0 takes a free one")
    parser.add_argument("--root", default=".", help="the folder of packs to serve")
    parser.add_argument("--record", help="append every request received to this file, one JSON object a line")
    parser.add_argument("--status", type=int, help="answer with this status instead")
    body = parser.add_mutually_exclusive_group()
    body.add_argument("--message", help='with --status: answer {"message": TEXT}')
    body.add_argument("--body", help="with --status: answer this body as is")
    parser.add_argument("--location", help="with --status: send this Location header")
    parser.add_argument("--delay", type=float, default=0.0, help="wait this many seconds before answering")
    parser.add_argument("--only", help="apply --status, --delay, --cut and --damage only to this path")
    parser.add_argument("--cut", help='end replies early: "status" right after the status line, or a number of body bytes')
    parser.add_argument("--damage", action="store_true", help="flip one byte in the middle of every reply body")
    parser.add_argument("--packs-as-text", action="store_true", help='send the catalogue\'s "packs" as JSON text')
    parser.add_argument("--uploads", help="keep uploaded packs in this folder (default: a temporary one)")
    parser.add_argument("--stall", type=float, default=0.0, help="pause this many seconds half-way through a pack")
    parser.add_argument("--latest-version", default=checkout_version(),
                        help='the version "/versions" names (default: this checkout\'s); empty names none')
    parser.add_argument("--generated", type=int, default=0,
                        help="add this many generated packs to the catalogue (they cannot be downloaded; "
                             "past about 350,000 the catalogue needs a larger --memory-budget)")
    parser.add_argument("--uploads-limit", type=int, default=MAX_UPLOADS_TOTAL,
                        help="the bytes all kept uploads may take together (507 past it)")
    parser.add_argument("--head-deadline", type=float, default=HEAD_DEADLINE,
                        help="seconds a client has to send a request's line and headers")
    parser.add_argument("--max-connections", type=int, default=MAX_CONNECTIONS,
                        help="connections served at once (fewer when descriptors are short)")
    parser.add_argument("--memory-budget", type=int, default=MAX_PENDING,
                        help="bytes request bodies and unsent replies may hold in memory together (503 past it)")
    parser.add_argument("--upload-floor", type=float, default=UPLOAD_FLOOR,
                        help="bytes a second an upload must average to keep its room (0: no floor)")
    parser.add_argument("--exit-with-stdin", action="store_true", help="stop when standard input closes")
    parser.add_argument("--verbose", action="store_true", help="log every request on standard error")
    lobby.add_arguments(parser)
    options = parser.parse_args()

    if not os.path.isdir(options.root):
        parser.error(f"no folder {options.root}")
    if not 0 <= options.port <= 65535:
        parser.error("the port must be from 0 to 65535")
    if options.status is not None and not 100 <= options.status <= 999:
        parser.error("the status must be from 100 to 999")
    if not 0 <= options.generated <= 1000000:
        parser.error("--generated takes 0 to 1000000")
    if options.cut is not None and options.cut != "status" and not (options.cut.isdigit() and len(options.cut) < 18):
        parser.error('--cut takes "status" or a number of bytes')

    if options.head_deadline <= 0 or options.uploads_limit < 0:
        parser.error("--head-deadline must be above 0 and --uploads-limit 0 or more")
    if options.max_connections < 1 or options.memory_budget < 1 or not options.upload_floor >= 0:
        parser.error("--max-connections and --memory-budget must be above 0 and --upload-floor 0 or more")

    signal.signal(signal.SIGTERM, stop)
    server = PackServer(options.port, options)
    lobby.attach(server, options)
    if options.exit_with_stdin:
        threading.Thread(target=watch_stdin, daemon=True).start()
    print(f"packserver: listening on http://127.0.0.1:{server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
