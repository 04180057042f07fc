"""The bridge stays reachable for the extension whatever other local programs do with their sockets:
half-sent headers, connections left idle and refused requests never shut a real client out.

Usage: bridge_connections_test.py <bridge_host binary>; run in a network of its own (in_private_network.sh).
"""
import socket
import statistics
import time
import unittest

import bridge_http_test as bridge  # takes the binary from the command line

CAP = 128  # connections the bridge serves at once


def half_header(port):
    """A connection that has sent the first half of a request header and then nothing."""
    s = socket.create_connection(('127.0.0.1', port), timeout=30)
    s.sendall(f'GET /health HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nUser-'.encode())
    return s


def closed_within(s, seconds):
    """Whether the bridge closes the connection within `seconds`, reading whatever it still sends."""
    s.settimeout(seconds)
    end = time.monotonic() + seconds
    try:
        while time.monotonic() < end:
            if not s.recv(65536):
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False
    return False


def read_answer(s):
    """One whole answer from a kept connection: its status line and headers, and its body."""
    s.settimeout(10)
    data = b''
    while b'\r\n\r\n' not in data:
        chunk = s.recv(65536)
        if not chunk:
            break
        data += chunk
    head, _, body = data.partition(b'\r\n\r\n')
    length = next((int(line.split(b':')[1]) for line in head.split(b'\r\n') if line.lower().startswith(b'content-length:')), 0)
    while len(body) < length:
        chunk = s.recv(65536)
        if not chunk:
            break
        body += chunk
    return head, body


class Reachable(bridge.BridgeCase):
    def health_times(self, tries=5):
        times = []
        for _ in range(tries):
            began = time.monotonic()
            answer = bridge.request(self.port, 'GET', '/health', timeout=10)
            times.append(time.monotonic() - began)
            self.assertEqual(answer.status, 200)
        return times

    def test_two_hundred_half_headers_and_refused_requests_leave_health_answering(self):
        held = [half_header(self.port) for _ in range(200)]
        # Refused requests whose clients keep their connections.
        for path, headers, host in (('/health', [], 'photos.example'), ('/queue', [('x-qv-token', 'wrong')], None),
                                    ('/nope', [], None)) * 10:
            s = socket.create_connection(('127.0.0.1', self.port), timeout=30)
            sent = [f'GET {path} HTTP/1.1', f'Host: {host or f"127.0.0.1:{self.port}"}'] + [f'{k}: {v}' for k, v in headers]
            s.sendall(('\r\n'.join(sent) + '\r\n\r\n').encode())
            read_answer(s)
            held.append(s)
        try:
            times = self.health_times()
            self.assertLess(statistics.median(times), 0.1, times)
            self.assertEqual(self.call('GET', '/queue').body, b'{"items":[]}')
            self.assertEqual(self.call('POST', '/inventory', {'items': [{'media_key': 'a'}]}).status, 200)
        finally:
            for s in held:
                s.close()

    def test_when_full_the_connection_that_waited_longest_makes_room(self):
        held = [half_header(self.port) for _ in range(CAP)]
        try:
            self.assertEqual(bridge.request(self.port, 'GET', '/health', timeout=10).status, 200)
            self.assertTrue(closed_within(held[0], 2), 'the oldest waiting connection is closed')
            self.assertFalse(closed_within(held[-1], 0.3), 'the newest one still waits for its header')
        finally:
            for s in held:
                s.close()

    def test_a_refused_request_closes_its_connection(self):
        cases = [
            ('GET', '/health', [], 'photos.example', b'403'),
            ('GET', '/queue', [('x-qv-token', 'wrong')], None, b'401'),
            ('GET', '/nope', [], None, b'404'),
            ('POST', '/health', [('Content-Length', '0')], None, b'405'),
        ]
        for method, path, headers, host, status in cases:
            with self.subTest(method=method, path=path):
                with socket.create_connection(('127.0.0.1', self.port), timeout=30) as s:
                    sent = [f'{method} {path} HTTP/1.1', f'Host: {host or f"127.0.0.1:{self.port}"}']
                    s.sendall(('\r\n'.join(sent + [f'{k}: {v}' for k, v in headers]) + '\r\n\r\n').encode())
                    head, _ = read_answer(s)
                    self.assertTrue(head.startswith(b'HTTP/1.1 ' + status), head)
                    self.assertIn(b'\r\nConnection: close', head)
                    self.assertTrue(closed_within(s, 10))
        # An answered request keeps its connection for the next one.
        with socket.create_connection(('127.0.0.1', self.port), timeout=30) as s:
            s.sendall(f'GET /health HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n\r\n'.encode())
            self.assertTrue(read_answer(s)[0].startswith(b'HTTP/1.1 200'))
            self.assertFalse(closed_within(s, 0.3))

    def test_a_slow_header_and_an_idle_connection_are_closed_within_seconds(self):
        # Both at once: the limits are a few seconds each, the old one was 90.
        slow = half_header(self.port)
        idle = socket.create_connection(('127.0.0.1', self.port), timeout=30)
        idle.sendall(f'GET /health HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n\r\n'.encode())
        self.assertTrue(read_answer(idle)[0].startswith(b'HTTP/1.1 200'))
        try:
            began = time.monotonic()
            self.assertTrue(closed_within(slow, 20), 'a header that never ends')
            self.assertTrue(closed_within(idle, max(0.1, 20 - (time.monotonic() - began))), 'an idle connection')
        finally:
            slow.close()
            idle.close()


if __name__ == '__main__':
    unittest.main(verbosity=2)
