#!/usr/bin/env python3
# A WebDAV server that lies about its files' lengths, for what real servers never do. It serves, with
# no login, one folder holding:
#   whole.bin  listed at 10 bytes and sent as 10 bytes (the honest one)
#   cut206.bin listed at 10 bytes; a range answers 206 with "Content-Range: bytes 0-9/100"
#   cut200.bin listed at 10 bytes; any read answers 200 with the whole 100 bytes
#   grows.bin  listed at 10 bytes and sent as 10, then listed at 100 bytes, newer, once it was read
# DELETE takes a file away. Usage: lying_webdav.py PORT
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CONTENT = b"0123456789" * 10
OLD = "Thu, 17 Dec 2026 10:00:00 GMT"
NEW = "Thu, 17 Dec 2026 11:00:00 GMT"
lock = threading.Lock()
files = {"whole.bin": True, "cut206.bin": True, "cut200.bin": True, "grows.bin": True}
grown = False


def listed(name):
    if name == "grows.bin" and grown:
        return 100, NEW
    return 10, OLD


def row(href, name):
    if name is None:
        props = "<D:resourcetype><D:collection/></D:resourcetype>"
    else:
        length, modified = listed(name)
        props = ("<D:resourcetype/><D:getcontentlength>%d</D:getcontentlength>"
                 "<D:getlastmodified>%s</D:getlastmodified>" % (length, modified))
    return ("<D:response><D:href>%s</D:href><D:propstat><D:prop>%s</D:prop>"
            "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>" % (href, props))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def drain(self):
        length = int(self.headers.get("Content-Length") or 0)
        if length:
            self.rfile.read(length)

    def name(self):
        return self.path.strip("/")

    def do_PROPFIND(self):
        self.drain()
        name = self.name()
        with lock:
            if name == "":
                rows = [row("/", None)]
                if self.headers.get("Depth") != "0":
                    rows += [row("/" + f, f) for f in sorted(files)]
            elif name in files:
                rows = [row("/" + name, name)]
            else:
                return self.answer(404)
        body = ('<?xml version="1.0" encoding="utf-8"?><D:multistatus xmlns:D="DAV:">%s</D:multistatus>'
                % "".join(rows)).encode()
        self.answer(207, body, [("Content-Type", "application/xml; charset=utf-8")])

    def do_GET(self):
        global grown
        name = self.name()
        with lock:
            if name not in files:
                return self.answer(404)
        if name == "cut200.bin":
            return self.answer(200, CONTENT)
        if name == "cut206.bin":
            return self.answer(206, CONTENT[:10], [("Content-Range", "bytes 0-9/100")])
        self.answer(206, CONTENT[:10], [("Content-Range", "bytes 0-9/10")])
        if name == "grows.bin":
            with lock:
                grown = True

    def do_DELETE(self):
        with lock:
            found = files.pop(self.name(), None)
        self.answer(204 if found else 404)


ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler).serve_forever()
