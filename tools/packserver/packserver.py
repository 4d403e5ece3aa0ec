#!/usr/bin/env python3
"""A small local pack server: plain HTTP on 127.0.0.1, for the tests and for playing offline.

It answers the pack-server calls the game makes and can record every request it receives
(one JSON object a line) so tests can check what the game sent. For tests it can also be told
to answer with a failure status, a server "message", a raw body or a delay.

    tools/packserver/packserver.py [--port N] [--root DIR] [--record FILE]
                                   [--status CODE] [--message TEXT | --body TEXT]
                                   [--location URL] [--delay SECONDS] [--only PATH]
                                   [--exit-with-stdin]

It prints "packserver: listening on http://127.0.0.1:PORT" on its standard output once it
accepts connections; --port 0 takes a free port. Point the game at it with KELMORAN_API.
"""

import argparse
import json
import os
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qsl, urlsplit

import lobby

# The game's built-in pack-server address names this port.
DEFAULT_PORT = 8765
# The largest request body read; uploads of packs are the big ones.
MAX_BODY = 1 << 30


class PackServer(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, options):
        super().__init__(("127.0.0.1", port), Handler)
        self.options = options
        self.record_lock = threading.Lock()
        self.ratings_lock = threading.Lock()
        self.ratings = {}

    def record(self, entry):
        if not self.options.record:
            return
        line = json.dumps(entry, ensure_ascii=False) + "\n"
        with self.record_lock, open(self.options.record, "a", encoding="utf-8") as f:
            f.write(line)
            f.flush()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def version_string(self):
        return "packserver"

    def log_message(self, format, *args):
        if self.server.options.verbose:
            super().log_message(format, *args)

    def do_GET(self):
        self.handle_call("GET")

    def do_POST(self):
        self.handle_call("POST")

    def send_reply(self, status, body=b"", content_type=None, headers=()):
        self.send_response(status)
        if content_type:
            self.send_header("Content-Type", content_type)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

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
            return None
        return self.rfile.read(size)

    def handle_call(self, method):
        try:
            self.answer(method)
        except (BrokenPipeError, ConnectionResetError):
            # The game gave up (its time-out passed): nothing more to say.
            self.close_connection = True

    def answer(self, method):
        opts = self.server.options
        url = urlsplit(self.path)
        body = self.read_body()
        if body is None:
            self.close_connection = True
            self.send_json(413, {"message": "request body too large"})
            return
        self.server.record({
            "method": method,
            "path": url.path,
            "query": url.query,
            "params": parse_qsl(url.query, keep_blank_values=True),
            "contentType": self.headers.get("Content-Type"),
            "bodyLength": len(body),
            "body": body.decode("utf-8", "replace"),
        })

        if opts.only is None or opts.only == url.path:
            if opts.delay > 0:
                time.sleep(opts.delay)
            if opts.status is not None:
                self.answer_fault(opts)
                return

        route = ROUTES.get((method, url.path))
        if route is None:
            self.send_json(404, {"message": f"not found: {method} {url.path}"})
            return
        route(self, parse_qsl(url.query, keep_blank_values=True), body)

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
        if not rating.isascii() or not rating.isdigit() or int(rating) > 255:
            self.send_json(400, {"message": "the rating must be a number from 0 to 255"})
            return
        with self.server.ratings_lock:
            self.server.ratings.setdefault(name, []).append(int(rating))
        self.send_json(200, {})


ROUTES = {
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
        os._exit(0)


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
    parser.add_argument("--only", help="apply --status and --delay only to this path")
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
