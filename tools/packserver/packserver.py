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
                                   [--head-deadline SECONDS] [--exit-with-stdin]

Uploaded packs are kept as archives in a folder of their own (--uploads; by default a temporary
folder removed when the server stops), never among the served packs, up to --uploads-limit bytes
in all (507 past it). A client must send a request's whole head within --head-deadline seconds,
however it drips it. The temporary folder goes when the server stops: by SIGTERM, by
--exit-with-stdin or by Ctrl-C.

It prints "packserver: listening on http://127.0.0.1:PORT" on its standard output once it
accepts connections; --port 0 takes a free port. Point the game at it with KELMORAN_API.
"""

import argparse
import atexit
import json
import os
import random
import re
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time
import zipfile
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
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
# Connections served at once; more are closed as soon as they are accepted.
MAX_CONNECTIONS = 64
# A connection that sends or takes nothing for this long is dropped.
IDLE_TIMEOUT = 30.0
# The key of the game's entry in the "/versions" reply.
GAME_ID = "kelmoran"
# Files that are compressed already are stored as they are.
STORED_SUFFIXES = (".ogg", ".mp3", ".flac", ".opus", ".zip")
CHUNK = 1 << 16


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


class HeadWatch:
    """Shuts connections whose request head is not in by its deadline: one thread for them all."""

    TICK = 0.1

    def __init__(self):
        self.lock = threading.Lock()
        self.deadlines = {}
        threading.Thread(target=self.run, name="heads", daemon=True).start()

    def watch(self, handler, seconds):
        with self.lock:
            self.deadlines[handler] = time.monotonic() + seconds

    def forget(self, handler):
        with self.lock:
            self.deadlines.pop(handler, None)

    def run(self):
        while True:
            time.sleep(self.TICK)
            now = time.monotonic()
            with self.lock:
                late = [h for h, deadline in self.deadlines.items() if deadline <= now]
                for h in late:
                    del self.deadlines[h]
            for h in late:
                h.head_too_slow()


class PackServer(ThreadingHTTPServer):
    daemon_threads = True
    # Connections waiting to be accepted; the default of 5 makes a burst of them wait seconds
    # for the kernel to retry.
    request_queue_size = 128

    def __init__(self, port, options):
        super().__init__(("127.0.0.1", port), Handler)
        self.options = options
        self.root = os.path.abspath(options.root)
        self.record_lock = threading.Lock()
        self.ratings_lock = threading.Lock()
        self.ratings = {}
        self.connections = threading.BoundedSemaphore(MAX_CONNECTIONS)
        self.heads = HeadWatch()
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

    def handle_error(self, request, client_address):
        # A connection cut under a reply (a head too slow, a client gone) is no news.
        if isinstance(sys.exc_info()[1], OSError):
            return
        super().handle_error(request, client_address)

    def process_request(self, request, client_address):
        if not self.connections.acquire(blocking=False):
            self.shutdown_request(request)
            return
        try:
            super().process_request(request, client_address)
        except BaseException:
            self.connections.release()
            raise

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.connections.release()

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


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Applies to every read and write of the connection.
    timeout = IDLE_TIMEOUT
    # Whether --cut and --damage apply to this request's reply.
    faulty = False

    def version_string(self):
        return "packserver"

    def log_message(self, format, *args):
        if self.server.options.verbose:
            super().log_message(format, *args)

    def handle_one_request(self):
        # Each read of a drip waits less than the idle time-out, so only a deadline over the whole
        # head stops a client holding a serving thread for ever: past it the connection is shut.
        self.server.heads.watch(self, self.server.options.head_deadline)
        try:
            super().handle_one_request()
        finally:
            self.server.heads.forget(self)

    def parse_request(self):
        try:
            return super().parse_request()
        finally:
            self.server.heads.forget(self)

    def head_too_slow(self):
        self.close_connection = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def do_GET(self):
        self.handle_call("GET")

    def do_POST(self):
        self.handle_call("POST")

    def start_reply(self, status, length, content_type=None, headers=()):
        """Sends the status and headers; False when --cut ended the reply after its status line."""
        opts = self.server.options
        if self.faulty and opts.cut == "status":
            self.wfile.write(f"HTTP/1.1 {status} {self.responses.get(status, ('',))[0]}\r\n".encode("latin-1"))
            self.close_connection = True
            return False
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(length))
        self.end_headers()
        return True

    def body_budget(self, length):
        """How many body bytes to send: all of them, unless --cut BYTES applies."""
        opts = self.server.options
        if self.faulty and opts.cut not in (None, "status"):
            self.close_connection = True
            return min(length, int(opts.cut))
        return length

    def damaged(self, chunk, offset, length):
        """The chunk with one byte in the middle of the whole body flipped, under --damage."""
        if not (self.faulty and self.server.options.damage) or length == 0:
            return chunk
        middle = length // 2
        if offset <= middle < offset + len(chunk):
            chunk = bytearray(chunk)
            chunk[middle - offset] ^= 0xFF
            chunk = bytes(chunk)
        return chunk

    def send_reply(self, status, body=b"", content_type=None, headers=()):
        if not self.start_reply(status, len(body), content_type, headers):
            return
        budget = self.body_budget(len(body))
        self.wfile.write(self.damaged(body, 0, len(body))[:budget])

    def send_file(self, status, path, content_type):
        with open(path, "rb") as f:
            length = os.fstat(f.fileno()).st_size
            if not self.start_reply(status, length, content_type):
                return
            budget = self.body_budget(length)
            stall = self.server.options.stall if self.faulty else 0
            offset = 0
            while offset < budget:
                # Under --stall, the first half goes out, then nothing for a while.
                limit = budget if stall <= 0 or offset >= length // 2 else length // 2
                chunk = f.read(max(1, min(CHUNK, limit - offset)))
                if not chunk:
                    break
                self.wfile.write(self.damaged(chunk, offset, length))
                offset += len(chunk)
                if stall > 0 and offset >= length // 2:
                    time.sleep(stall)
                    stall = 0

    def send_json(self, status, value):
        self.send_reply(status, json.dumps(value).encode("utf-8"), "application/json")

    def read_body(self):
        length = self.headers.get("Content-Length")
        if length is None:
            return b""
        try:
            size = int(length)
        except ValueError:
            size = -1
        if size < 0 or size > MAX_BODY:
            # A body not far over the bound is read and dropped, so the client sees the refusal
            # instead of a reset connection; a huge one is not worth reading.
            if MAX_BODY < size <= 4 * MAX_BODY:
                left = size
                while left > 0:
                    chunk = self.rfile.read(min(CHUNK, left))
                    if not chunk:
                        break
                    left -= len(chunk)
            return None
        return self.rfile.read(size)

    def handle_call(self, method):
        try:
            self.answer(method)
        except (BrokenPipeError, ConnectionResetError, TimeoutError):
            # The game gave up (its time-out passed), or the connection stalled: nothing more to say.
            self.close_connection = True
        except Exception as e:  # noqa: BLE001 - one bad request must not end the others
            self.close_connection = True
            try:
                self.send_json(500, {"message": f"server error: {type(e).__name__}"})
            except OSError:
                pass

    def receive_upload(self):
        """Streams the request body into a file of the uploads folder; its path, or None."""
        try:
            size = int(self.headers.get("Content-Length", "-1"))
        except ValueError:
            size = -1
        if size < 0 or size > MAX_UPLOAD:
            return None
        server = self.server
        with server.uploads_lock:
            if server.uploads_taken + size > server.options.uploads_limit:
                return False
            server.uploads_taken += size
        fd, path = tempfile.mkstemp(suffix=".form", dir=self.server.uploads)
        try:
            with os.fdopen(fd, "wb") as out:
                left = size
                while left > 0:
                    chunk = self.rfile.read(min(CHUNK, left))
                    if not chunk:
                        raise ConnectionResetError("the upload ended early")
                    out.write(chunk)
                    left -= len(chunk)
        except BaseException:
            os.unlink(path)
            with server.uploads_lock:
                server.uploads_taken -= size
            raise
        return path

    def answer(self, method):
        self.stored_length = 0
        url = urlsplit(self.path)
        upload = (method, url.path) == ("POST", "/upload")
        body = self.receive_upload() if upload else self.read_body()
        if body is None:
            self.close_connection = True
            self.send_json(413, {"message": "request body too large"})
            return
        if body is False:
            self.close_connection = True
            self.send_json(507, {"message": "the server has no room for more uploads"})
            return
        try:
            self.answer_with(method, url, body)
        finally:
            if upload and os.path.exists(body):
                size = os.path.getsize(body)
                os.unlink(body)
                # Only what was stored (the archive, smaller than its form) stays counted.
                with self.server.uploads_lock:
                    self.server.uploads_taken -= size - getattr(self, "stored_length", 0)

    def answer_with(self, method, url, body):
        opts = self.server.options
        params = parse_qsl(url.query, keep_blank_values=True)
        entry = {
            "method": method,
            "path": url.path,
            "query": url.query,
            "params": params,
            "contentType": self.headers.get("Content-Type"),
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
                        help="add this many generated packs to the catalogue (they cannot be downloaded)")
    parser.add_argument("--uploads-limit", type=int, default=MAX_UPLOADS_TOTAL,
                        help="the bytes all kept uploads may take together (507 past it)")
    parser.add_argument("--head-deadline", type=float, default=HEAD_DEADLINE,
                        help="seconds a client has to send a request's line and headers")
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
