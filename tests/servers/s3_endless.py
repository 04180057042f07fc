#!/usr/bin/python3
"""An S3 endpoint whose listings never end, for tests: every ListObjectsV2 page holds KEYS keys of
about KEY_BYTES bytes each and a fresh continuation token.

Usage: s3_endless.py KEYS KEY_BYTES. Prints its port on the first line once it accepts connections;
stops on SIGTERM or when its standard input closes.
"""
import http.server
import os
import sys
import threading
import urllib.parse


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    pages = 0
    lock = threading.Lock()

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.path).query)
        prefix = query.get("prefix", [""])[0]
        with Handler.lock:
            Handler.pages += 1
            page = Handler.pages
        keys, key_bytes = int(sys.argv[1]), int(sys.argv[2])
        rows = []
        for i in range(keys):
            name = f"{page:08d}-{i:05d}-"
            name += "x" * max(0, key_bytes - len(name))
            rows.append(f"<Contents><Key>{prefix}{name}</Key><LastModified>2024-01-01T00:00:00.000Z"
                        f"</LastModified><Size>1</Size></Contents>")
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?><ListBucketResult><Name>b</Name>"
                f"<Prefix>{prefix}</Prefix><KeyCount>{keys}</KeyCount><MaxKeys>1000</MaxKeys>"
                f"<IsTruncated>true</IsTruncated><NextContinuationToken>token-{page}</NextContinuationToken>"
                + "".join(rows) + "</ListBucketResult>").encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/xml")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
