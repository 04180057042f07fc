#!/usr/bin/python3
"""Serves a folder over HTTPS on 127.0.0.1 at a free port, for tests.

Usage: https_server.py ROOT CERT KEY. Prints the port on the first line of its output once it
accepts connections; stops on SIGTERM or when its standard input closes, so it never outlives a
test that was killed.
"""
import functools
import http.server
import os
import ssl
import sys
import threading


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass

    # Files named "*.unsized" go out without a Content-Length: the body simply ends with the connection.
    def do_GET(self):
        if not self.path.endswith(".unsized"):
            return super().do_GET()
        try:
            with open(self.translate_path(self.path), "rb") as f:
                body = f.read()
        except OSError:
            return self.send_error(404)
        self.send_response(200)
        self.end_headers()
        self.wfile.write(body)


class Server(http.server.ThreadingHTTPServer):
    # Clients that stop a download on purpose (a size cap, a refused certificate) are no news.
    def handle_error(self, request, client_address):
        if not isinstance(sys.exc_info()[1], OSError):
            super().handle_error(request, client_address)


def main():
    root, cert, key = sys.argv[1:4]
    handler = functools.partial(QuietHandler, directory=root)
    server = Server(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
