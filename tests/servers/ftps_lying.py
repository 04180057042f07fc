#!/usr/bin/python3
"""An FTP server with explicit TLS whose MLSD listings also name items that are not one component
("../evil.txt", "a/b.txt", "sub/../../up.txt"), which a real server never does, for tests.

Usage: ftps_lying.py ROOT USER PASSWORD CERT KEY. Listens on a free port of 127.0.0.1 and prints it
on the first line once it accepts connections; stops on SIGTERM or when its standard input closes.
"""
import logging
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from ftps_pyftpdlib import DataHandler  # noqa: E402
from pyftpdlib.authorizers import DummyAuthorizer  # noqa: E402
from pyftpdlib.filesystems import AbstractedFS  # noqa: E402
from pyftpdlib.handlers import TLS_FTPHandler  # noqa: E402
from pyftpdlib.servers import FTPServer  # noqa: E402

LIES = ["../evil.txt", "a/b.txt", "sub/../../up.txt"]


class LyingFS(AbstractedFS):
    def format_mlsx(self, basedir, listing, perms, facts, ignore_err=True):
        yield from super().format_mlsx(basedir, listing, perms, facts, ignore_err)
        for name in LIES:
            yield f"type=file;size=4;modify=20240101000000; {name}\r\n".encode()


def main(argv):
    root, user, password, cert, key = argv[:5]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = TLS_FTPHandler
    handler.certfile = cert
    handler.keyfile = key
    handler.tls_control_required = True
    handler.tls_data_required = True
    handler.dtp_handler = DataHandler
    handler.abstracted_fs = LyingFS
    handler.authorizer = authorizer
    logging.basicConfig(level=logging.WARNING)
    server = FTPServer(("127.0.0.1", 0), handler)
    print(server.address[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main(sys.argv[1:])
