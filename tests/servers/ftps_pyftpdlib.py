#!/usr/bin/python3
"""An FTP server with explicit TLS required on control and data connections, for tests.

Usage: ftps_pyftpdlib.py ROOT PORT PASSIVE_FIRST PASSIVE_LAST USER PASSWORD CERT KEY
       ftps_pyftpdlib.py --plain ROOT PORT PASSIVE_FIRST PASSIVE_LAST USER PASSWORD
The second form serves plain FTP, the kind of server a client that insists on TLS must refuse.
Stops on SIGTERM.
"""
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_DTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer


class DataHandler(TLS_DTPHandler):
    # pyftpdlib 1.5.7 closes a data connection that is readable before the transfer command arrives,
    # which is exactly what a client's TLS handshake on that connection looks like.
    def readable(self):
        if getattr(self, "_ssl_accepting", False):
            return True
        return super().readable()


def main(argv):
    plain = argv[:1] == ["--plain"]
    if plain:
        argv = argv[1:]
    root, port, first, last, user, password = argv[:6]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    if plain:
        handler = FTPHandler
    else:
        handler = TLS_FTPHandler
        handler.certfile = argv[6]
        handler.keyfile = argv[7]
        handler.tls_control_required = True
        handler.tls_data_required = True
        handler.dtp_handler = DataHandler
    handler.authorizer = authorizer
    handler.passive_ports = range(int(first), int(last) + 1)
    handler.banner = "test server ready"
    logging.basicConfig(level=logging.WARNING)
    server = FTPServer(("127.0.0.1", int(port)), handler)
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1:])
