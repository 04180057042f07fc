"""The photos bridge played from outside with a real HTTP client: ports, the router, body and query
rules, tokens, long polls, and the extension's whole protocol with its one safety rule checked after
every step: no key is offered for deletion unless its filed copy exists and is whole.

Usage: bridge_http_test.py <bridge_host binary>; QV_MEDIA_FIXTURES names the media fixtures and
QV_PRIVATE_NETWORK=1 says the test has a network of its own (ports 8787-8789 are then free).
"""
import hashlib
import http.client
import json
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HOST_BINARY = sys.argv.pop(1)
PRIVATE = os.environ.get('QV_PRIVATE_NETWORK') == '1'
FIXTURES = os.environ['QV_MEDIA_FIXTURES']
BODY_LIMIT = 2_097_152
JSON = [('Content-Type', 'application/json')]


class Host:
    """The bridge_host program over a fresh data folder; one command, one answer line."""

    def __init__(self, command_prefix=()):
        self.dir = tempfile.mkdtemp(prefix='qv-bridge-')
        self.proc = subprocess.Popen([*command_prefix, HOST_BINARY, self.dir], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, text=True)

    def ask(self, line):
        self.proc.stdin.write(line + '\n')
        self.proc.stdin.flush()
        return self.proc.stdout.readline().rstrip('\n')

    def start(self, port=None):
        answer = self.ask('start' if port is None else f'start {port}')
        words = answer.split(' ')
        assert words[0] == 'ok', answer
        return int(words[1]), words[2]

    def queue(self, folder, delete_after, *keys):
        return self.ask(f'queue {folder} {int(delete_after)} ' + ' '.join(keys))

    def items(self):
        return {item['media_key']: item for item in json.loads(self.ask('items'))}

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(timeout=30)
        self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Answer:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body

    def header(self, name):
        values = [v for k, v in self.headers if k.lower() == name.lower()]
        return values[0] if values else None

    def json(self):
        assert self.header('Content-Type') == 'application/json', self.headers
        return json.loads(self.body)


def request(port, method, path, body=None, headers=(), host=None, timeout=90):
    """One request on its own connection; `host` replaces the Host header the client would send."""
    conn = http.client.HTTPConnection('127.0.0.1', port, timeout=timeout)
    try:
        conn.putrequest(method, path, skip_host=host is not None, skip_accept_encoding=True)
        if host is not None:
            conn.putheader('Host', host)
        for name, value in headers:
            conn.putheader(name, value)
        if body is not None:
            conn.putheader('Content-Length', str(len(body)))
        conn.endheaders(body)
        response = conn.getresponse()
        return Answer(response.status, response.getheaders(), response.read())
    finally:
        conn.close()


def raw_exchange(port, data, read_until_close=True):
    """Sends bytes as they are and answers everything the bridge sends back until it closes."""
    with socket.create_connection(('127.0.0.1', port), timeout=30) as s:
        s.sendall(data)
        chunks = []
        while read_until_close:
            chunk = s.recv(65536)
            if not chunk:
                break
            chunks.append(chunk)
        return b''.join(chunks)


def sha256(path):
    with open(path, 'rb') as f:
        return hashlib.sha256(f.read()).hexdigest()


class BridgeCase(unittest.TestCase):
    def setUp(self):
        self.host = Host()
        self.port, self.token = self.host.start()

    def tearDown(self):
        self.host.close()

    def call(self, method, path, value=None, token=True, headers=(), body=None, content_type='application/json'):
        if value is not None:
            body = json.dumps(value).encode()
        sent = list(headers)
        if body is not None and content_type is not None:
            sent.append(('Content-Type', content_type))
        if token:
            sent.append(('x-qv-token', self.token))
        return request(self.port, method, path, body=body, headers=sent)

    def inventory(self, *items):
        answer = self.call('POST', '/inventory', {'items': list(items)})
        self.assertEqual(answer.status, 200, answer.body)
        return answer.json()


class Ports(unittest.TestCase):
    def setUp(self):
        if not PRIVATE:
            self.skipTest('the usual ports belong to the shared network here')
        self.held = []

    def tearDown(self):
        for s in self.held:
            s.close()

    def hold(self, *ports):
        for port in ports:
            s = socket.socket()
            s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            s.bind(('127.0.0.1', port))
            s.listen()
            self.held.append(s)

    def test_a_start_takes_8787_first_and_a_second_start_answers_the_same(self):
        host = Host()
        try:
            port, token = host.start()
            self.assertEqual(port, 8787)
            self.assertEqual(len(token), 32)
            self.assertEqual(host.start(), (8787, token))
            self.assertFalse(self._open(8788))  # no second server
        finally:
            host.close()

    def _open(self, port):
        try:
            socket.create_connection(('127.0.0.1', port), timeout=1).close()
            return True
        except OSError:
            return False

    def test_a_busy_port_falls_back_to_the_next_candidate(self):
        cases = [
            # (held ports, port given, port expected; None for one the system picked)
            ((8787,), None, 8788),
            ((8788,), 8788, 8787),
            ((8787, 8788, 8789), None, None),
            ((8787, 8788, 8789), 0, None),
        ]
        for held, given, expected in cases:
            with self.subTest(held=held, given=given):
                self.hold(*held)
                host = Host()
                try:
                    answer = host.ask('bind' if given is None else f'bind {given}')
                    self.assertTrue(answer.startswith('ok '), answer)
                    port = int(answer.split(' ')[1])
                    if expected is None:
                        self.assertNotIn(port, (0, 8787, 8788, 8789))
                    else:
                        self.assertEqual(port, expected)
                    self.assertEqual(request(port, 'GET', '/health').status, 200)
                finally:
                    host.close()
                    self.tearDown()
                    self.held = []

class NoPort(unittest.TestCase):
    def test_when_no_port_can_be_bound_one_text_names_every_failure(self):
        host = Host()
        try:
            self.assertEqual(host.ask('approve'), 'ok 0')  # loaded and answering
            # No file handle left for a socket: every candidate, the system's pick included, fails.
            fds = {int(fd) for fd in os.listdir(f'/proc/{host.proc.pid}/fd')}
            lowest_free = min(set(range(len(fds) + 1)) - fds)
            limits = resource.prlimit(host.proc.pid, resource.RLIMIT_NOFILE)
            resource.prlimit(host.proc.pid, resource.RLIMIT_NOFILE, (lowest_free, limits[1]))
            refused = 'Too many open files (os error 24)'
            self.assertEqual(
                host.ask('bind'),
                'error no port was available ('
                f'8787: could not listen on 127.0.0.1:8787: {refused}; '
                f'8788: could not listen on 127.0.0.1:8788: {refused}; '
                f'8789: could not listen on 127.0.0.1:8789: {refused}; '
                f'then could not listen on 127.0.0.1:0: {refused})')
            self.assertEqual(host.ask('start 9'), 'error no port was available ('
                             f'9: could not listen on 127.0.0.1:9: {refused}; '
                             f'8787: could not listen on 127.0.0.1:8787: {refused}; '
                             f'8788: could not listen on 127.0.0.1:8788: {refused}; '
                             f'8789: could not listen on 127.0.0.1:8789: {refused}; '
                             f'then could not listen on 127.0.0.1:0: {refused})')
            # The failed start left no server behind and still can be tried again.
            resource.prlimit(host.proc.pid, resource.RLIMIT_NOFILE, limits)
            answer = host.ask('start')
            self.assertTrue(answer.startswith('ok '), answer)
        finally:
            host.close()


class Router(BridgeCase):
    def test_unknown_paths_and_wrong_methods_get_empty_answers_without_cross_origin_headers(self):
        cases = [
            ('GET', '/nope', 404), ('GET', '/health/', 404), ('GET', '/', 404), ('GET', '/Health', 404),
            ('POST', '/health', 405), ('GET', '/inventory', 405), ('OPTIONS', '/queue', 405),
            ('PUT', '/deleted', 405), ('DELETE', '/queue', 405), ('PATCH', '/failed', 405),
        ]
        for method, path, status in cases:
            with self.subTest(method=method, path=path):
                answer = self.call(method, path, headers=[('Origin', 'https://photos.example'),
                                                          ('Access-Control-Request-Method', 'GET')])
                self.assertEqual((answer.status, answer.body), (status, b''))
                self.assertEqual([k for k, _ in answer.headers if k.lower().startswith('access-control')], [])

    def test_only_requests_addressed_to_the_loopback_name_and_port_are_served(self):
        cases = [
            (f'127.0.0.1:{self.port}', 200), (f'localhost:{self.port}', 200), (f'LocalHost:{self.port}', 200),
            ('127.0.0.1', 403), ('localhost', 403), (f'127.0.0.1:{self.port + 1}', 403),
            (f'photos.example:{self.port}', 403), (f'127.0.0.1.nip.example:{self.port}', 403),
            (f'[::1]:{self.port}', 403), ('', 403),
        ]
        for host, status in cases:
            with self.subTest(host=host):
                if status == 200:
                    self.assertEqual(request(self.port, 'GET', '/health', host=host).status, 200)
                    continue
                for method, path in (('GET', '/health'), ('GET', '/queue'), ('OPTIONS', '/queue'), ('GET', '/x')):
                    answer = request(self.port, method, path, host=host, headers=[('x-qv-token', self.token)])
                    self.assertEqual((answer.status, answer.body), (403, b''))
        two_hosts = request(self.port, 'GET', '/health', host=f'127.0.0.1:{self.port}',
                            headers=[('Host', 'photos.example')])
        self.assertEqual(two_hosts.status, 403)
        no_host = raw_exchange(self.port, b'GET /health HTTP/1.0\r\n\r\n')
        self.assertTrue(no_host.startswith(b'HTTP/1.0 403 Forbidden\r\n'), no_host)

    def test_the_ipv6_loopback_does_not_reach_the_bridge(self):
        with self.assertRaises(OSError):
            socket.create_connection(('::1', self.port), timeout=5).close()

    def test_health_answers_sorted_keys_with_or_without_a_token(self):
        expected = b'{"app":"quorvel","items":0,"ok":true,"queued":0,"ready_to_download":0}'
        for token in (None, 'wrong', self.token):
            answer = request(self.port, 'GET', '/health', headers=[('x-qv-token', token)] if token else [])
            self.assertEqual((answer.status, answer.body), (200, expected))
            self.assertEqual(answer.header('Content-Type'), 'application/json')
        self.host.queue('/photos', 0, 'nothing')
        self.inventory({'media_key': 'a'}, {'media_key': 'b'})
        self.host.queue('/photos', 0, 'a')
        self.assertEqual(self.call('GET', '/health').json(),
                         {'app': 'quorvel', 'items': 2, 'ok': True, 'queued': 1, 'ready_to_download': 1})

    def test_one_connection_serves_request_after_request(self):
        conn = http.client.HTTPConnection('127.0.0.1', self.port, timeout=10)
        try:
            for _ in range(3):
                conn.request('GET', '/queue', headers={'x-qv-token': self.token})
                response = conn.getresponse()
                self.assertEqual((response.status, response.read()), (200, b'{"items":[]}'))
        finally:
            conn.close()

    def test_a_malformed_request_gets_400(self):
        answer = raw_exchange(self.port, b'GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\nBad Header\r\n\r\n')
        self.assertTrue(answer.startswith(b'HTTP/1.1 400 Bad Request\r\n'), answer)


def padded_inventory(size):
    """An inventory of one item whose body is exactly `size` bytes."""
    empty = json.dumps({'items': [{'media_key': 'big', 'label': ''}]}, separators=(',', ':')).encode()
    return empty.replace(b'"label":""', b'"label":"' + b'x' * (size - len(empty)) + b'"')


class Bodies(BridgeCase):
    def test_the_body_limit_is_2097152_bytes(self):
        exact = padded_inventory(BODY_LIMIT)
        self.assertEqual(len(exact), BODY_LIMIT)
        answer = self.call('POST', '/inventory', body=exact)
        self.assertEqual((answer.status, answer.json()), (200, {'added': 1, 'updated': 0}))

        over = padded_inventory(BODY_LIMIT + 1)
        for token in (True, False):
            answer = self.call('POST', '/inventory', body=over.replace(b'big', b'new'), token=token)
            self.assertEqual((answer.status, answer.body),
                             (413, b'Failed to buffer the request body: length limit exceeded'))
            self.assertEqual(answer.header('Content-Type'), 'text/plain; charset=utf-8')
            self.assertEqual(answer.header('Connection'), 'close')
        self.assertEqual(self.call('GET', '/health').json()['items'], 1)

    def test_a_chunked_body_past_the_limit_is_refused_too(self):
        def chunks(total):
            body = padded_inventory(total)
            for at in range(0, len(body), 65536):
                yield body[at:at + 65536]

        for total, status in ((BODY_LIMIT, 200), (BODY_LIMIT + 1, 413)):
            conn = http.client.HTTPConnection('127.0.0.1', self.port, timeout=30)
            try:
                conn.request('POST', '/inventory', body=chunks(total), encode_chunked=True,
                             headers={'Content-Type': 'application/json', 'x-qv-token': self.token,
                                      'Transfer-Encoding': 'chunked'})
                self.assertEqual(conn.getresponse().status, status)
            finally:
                conn.close()

    def test_the_content_type_is_checked_before_the_size(self):
        over = padded_inventory(BODY_LIMIT + 1)
        cases = [
            ('text/plain', over, 415),
            (None, over, 415),
            ('text/plain', b'{"items":[]}', 415),
            ('application/json; charset=utf-8', b'{"items":[]}', 200),
            ('application/vnd.qv+json', b'{"items":[]}', 200),
            ('application/json', over, 413),
        ]
        for content_type, body, status in cases:
            with self.subTest(content_type=content_type, size=len(body)):
                answer = self.call('POST', '/inventory', body=body, content_type=content_type)
                self.assertEqual(answer.status, status, answer.body)
                if status == 415:
                    self.assertEqual(answer.body, b'Expected request with `Content-Type: application/json`')
                    self.assertEqual(answer.header('Content-Type'), 'text/plain; charset=utf-8')

    def test_nesting_of_127_levels_is_read_and_128_refused(self):
        def body(depth):
            return b'{"media_keys":[],"x":' + b'[' * (depth - 1) + b']' * (depth - 1) + b'}'

        self.assertEqual(self.call('POST', '/deleted', body=body(127)).json(), {'marked': 0})
        answer = self.call('POST', '/deleted', body=body(128))
        self.assertEqual((answer.status, answer.body),
                         (400, b'Failed to parse the request body as JSON: recursion limit exceeded at line 1 '
                               b'column 148'))

    def test_decoding_fails_before_the_token_is_looked_at(self):
        cases = [
            ('POST', '/failed', b'{"media_key":', 400,
             b'Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 13'),
            ('POST', '/failed', b'{"error":"x"}', 422,
             b'Failed to deserialize the JSON body into the target type: missing field `media_key` at line 1 '
             b'column 13'),
            ('POST', '/downloaded', b'{"media_key":"k","media_key":"k","local_path":"p"}', 422,
             b'Failed to deserialize the JSON body into the target type: duplicate field `media_key` at line 1 '
             b'column 28'),
            ('POST', '/inventory', b'{"items":[{"media_key":"a"},{}]}', 422,
             b'Failed to deserialize the JSON body into the target type: items[1]: missing field `media_key` at '
             b'line 1 column 30'),
            ('POST', '/deleted', b'', 400,
             b'Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0'),
            ('GET', '/queue?limit=ten', None, 400,
             b'Failed to deserialize query string: limit: invalid digit found in string'),
            ('GET', '/queue?limit=', None, 400,
             b'Failed to deserialize query string: limit: cannot parse integer from empty string'),
            ('GET', '/deletable?limit=1&limit=2', None, 400,
             b'Failed to deserialize query string: duplicate field `limit`'),
        ]
        for method, path, body, status, text in cases:
            for token in (False, True):
                with self.subTest(path=path, body=body, token=token):
                    answer = self.call(method, path, body=body, token=token)
                    self.assertEqual((answer.status, answer.body), (status, text))
                    self.assertEqual(answer.header('Content-Type'), 'text/plain; charset=utf-8')
        self.assertEqual(self.host.items(), {})

    def test_a_client_that_waits_for_100_continue_gets_it(self):
        body = b'{"items":[{"media_key":"c"}]}'
        head = (f'POST /inventory HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nContent-Type: application/json\r\n'
                f'x-qv-token: {self.token}\r\nContent-Length: {len(body)}\r\nExpect: 100-continue\r\n'
                f'Connection: close\r\n\r\n').encode()
        with socket.create_connection(('127.0.0.1', self.port), timeout=10) as s:
            s.sendall(head)
            self.assertEqual(s.recv(64), b'HTTP/1.1 100 Continue\r\n\r\n')
            s.sendall(body)
            answer = b''
            while chunk := s.recv(65536):
                answer += chunk
        self.assertTrue(answer.startswith(b'HTTP/1.1 200 OK\r\n'), answer)
        self.assertTrue(answer.endswith(b'\r\n\r\n{"added":1,"updated":0}'), answer)

        too_long = head.replace(f'Content-Length: {len(body)}'.encode(), f'Content-Length: {BODY_LIMIT + 1}'.encode())
        answer = raw_exchange(self.port, too_long)
        self.assertTrue(answer.startswith(b'HTTP/1.1 413 Payload Too Large\r\n'), answer)
        self.assertNotIn(b'100 Continue', answer)


class Tokens(BridgeCase):
    def guarded_routes(self):
        return [
            ('POST', '/inventory', b'{"items":[]}', b'{"added":0,"updated":0}'),
            ('GET', '/queue', None, b'{"items":[]}'),
            ('POST', '/downloaded', b'{"media_key":"none","local_path":"/x"}', b'{"error":"unknown media key"}'),
            ('GET', '/deletable', None, b'{"media_keys":[]}'),
            ('POST', '/failed', b'{"media_key":"none"}', b'{"error":"unknown media key"}'),
            ('POST', '/deleted', b'{"media_keys":["none"]}', b'{"marked":0}'),
        ]

    def test_every_guarded_route_refuses_a_wrong_token_and_takes_the_right_one(self):
        wrong = [[], [('x-qv-token', '')], [('x-qv-token', self.token + 'x')], [('x-qv-token', self.token[:-1])],
                 [('x-qv-token', self.token.upper())],
                 [('x-qv-token', self.token.encode() + b'\xe9')], [('x-qv-token', 'wrong'), ('x-qv-token', self.token)]]
        right = [[('x-qv-token', self.token)], [('X-QV-Token', self.token)],
                 [('x-qv-token', self.token), ('x-qv-token', 'wrong')]]
        for method, path, body, answered in self.guarded_routes():
            for headers in wrong:
                with self.subTest(path=path, headers=headers):
                    answer = self.call(method, path, body=body, headers=headers, token=False)
                    self.assertEqual((answer.status, answer.body), (401, b'{"error":"bad token"}'))
                    self.assertEqual(answer.header('Content-Type'), 'application/json')
            for headers in right:
                with self.subTest(path=path, headers=headers):
                    answer = self.call(method, path, body=body, headers=headers, token=False)
                    self.assertEqual(answer.body, answered)
                    self.assertEqual(answer.status, 404 if b'unknown' in answered else 200)

    def test_a_control_byte_in_the_token_gets_401(self):
        def sent(method, path, token, body=b''):
            head = (f'{method} {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\nContent-Type: application/json\r\n'
                    f'Content-Length: {len(body)}\r\n').encode()
            answer = raw_exchange(self.port, head + b'X-QV-Token: ' + token + b'\r\nConnection: close\r\n\r\n' + body)
            status_line, _, rest = answer.partition(b'\r\n')
            return status_line, rest.partition(b'\r\n\r\n')[2]

        right = self.token.encode()
        for byte in (b'\x00', b'\x01', b'\x1b', b'\x7f', b'\r', b'\n'):
            for token in (right[:5] + byte + right[6:], right + byte, byte + right):
                with self.subTest(token=token):
                    self.assertEqual(sent('GET', '/queue', token), (b'HTTP/1.1 401 Unauthorized', b'{"error":"bad token"}'))
                    self.assertEqual(sent('POST', '/deleted', token, b'{"media_keys":[]}'),
                                     (b'HTTP/1.1 401 Unauthorized', b'{"error":"bad token"}'))
                    # Decoding still comes first.
                    self.assertEqual(sent('POST', '/deleted', token, b'{')[0], b'HTTP/1.1 400 Bad Request')
        # A tab is allowed in the value, so a token with one is only a wrong token; the right one passes.
        self.assertEqual(sent('GET', '/queue', right[:5] + b'\t' + right[6:])[1], b'{"error":"bad token"}')
        self.assertEqual(sent('GET', '/queue', right), (b'HTTP/1.1 200 OK', b'{"items":[]}'))
        # A control byte in another header is still a malformed request.
        self.assertTrue(raw_exchange(self.port, f'GET /health HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n'
                                                f'User-Agent: a\x01b\r\n\r\n'.encode()).startswith(b'HTTP/1.1 400 '))


def timed(call):
    began = time.monotonic()
    answer = call()
    return answer, time.monotonic() - began


class LongPolls(BridgeCase):
    def test_a_short_wait_still_takes_one_full_step(self):
        answer, took = timed(lambda: self.call('GET', '/queue?wait_ms=100'))
        self.assertEqual(answer.body, b'{"items":[]}')
        self.assertGreaterEqual(took, 0.19)
        self.assertLess(took, 0.8)
        answer, took = timed(lambda: self.call('GET', '/queue'))
        self.assertLess(took, 0.15)
        answer, took = timed(lambda: self.call('GET', '/deletable?wait_ms=5000'))
        self.assertEqual(answer.body, b'{"media_keys":[]}')
        self.assertLess(took, 0.5)

    def test_limits_are_capped_and_a_zero_limit_waits_out_its_time(self):
        self.inventory(*[{'media_key': f'k{i:03}', 'size_bytes': 1000 + i} for i in range(300)])
        self.assertEqual(self.host.queue('/photos', 0, *[f'k{i:03}' for i in range(300)]), 'ok 300')
        self.assertEqual(len(self.call('GET', '/queue?limit=1000').json()['items']), 250)
        items = self.call('GET', '/queue').json()['items']
        self.assertEqual([item['media_key'] for item in items], [f'k{i:03}' for i in range(299, 274, -1)])
        self.assertEqual(list(items[0]), sorted(items[0]))
        self.assertEqual(len(items[0]), 17)
        answer, took = timed(lambda: self.call('GET', '/queue?limit=0&wait_ms=500'))
        self.assertEqual(answer.body, b'{"items":[]}')
        self.assertGreaterEqual(took, 0.49)

    def test_an_item_queued_during_a_poll_is_answered_at_the_next_step(self):
        self.inventory({'media_key': 'late'})
        results = {}

        def poll(name):
            results[name] = timed(lambda: self.call('GET', '/queue?wait_ms=20000'))

        polls = [threading.Thread(target=poll, args=(n,)) for n in ('a', 'b')]
        for p in polls:
            p.start()
        time.sleep(0.5)
        queued_at = time.monotonic()
        self.host.queue('/photos', 0, 'late')
        for p in polls:
            p.join()
        for name in ('a', 'b'):
            answer, took = results[name]
            self.assertEqual([item['media_key'] for item in answer.json()['items']], ['late'])
            self.assertLess(took, 0.5 + (time.monotonic() - queued_at) + 0.1)
            self.assertLess(took, 1.5)
        self.assertEqual([i['media_key'] for i in self.call('GET', '/queue').json()['items']], ['late'])

    def test_thirty_polls_wait_their_60_2_seconds_while_health_answers_at_once(self):
        results = []

        def poll():
            results.append(timed(lambda: self.call('GET', '/queue?wait_ms=3600000')))

        polls = [threading.Thread(target=poll) for _ in range(30)]
        for p in polls:
            p.start()
        time.sleep(1)
        for _ in range(5):
            answer, took = timed(lambda: self.call('GET', '/health'))
            self.assertEqual(answer.status, 200)
            self.assertLess(took, 0.5)
        for p in polls:
            p.join()
        self.assertEqual(len(results), 30)
        for answer, took in results:
            self.assertEqual(answer.body, b'{"items":[]}')
            self.assertGreaterEqual(took, 60.0)
            self.assertLess(took, 61.0)


class OneFileTwoItems(BridgeCase):
    """Two downloads reported at the same moment that are one file on the disk (a hard link, or one
    path spelled two ways): one of them verifies, the other fails, whatever the timing."""

    ROUNDS = 40

    def test_reports_sent_at_once_never_release_two_originals_for_one_file(self):
        photo = os.path.join(FIXTURES, 'photo.jpg')
        size = os.path.getsize(photo)
        downloads = os.path.join(self.host.dir, 'downloads')
        photos = os.path.join(self.host.dir, 'photos')
        os.mkdir(downloads)
        os.mkdir(photos)
        keys = [(f'a{n}', f'b{n}') for n in range(self.ROUNDS)]
        self.inventory(*({'media_key': key, 'size_bytes': size} for pair in keys for key in pair))
        self.assertEqual(self.host.queue(photos, True, *(key for pair in keys for key in pair)),
                         f'ok {2 * self.ROUNDS}')
        for n, (first, second) in enumerate(keys):
            path = os.path.join(downloads, f'x{n}.jpg')
            shutil.copyfile(photo, path)
            if n % 2:
                other = os.path.join(downloads, f'y{n}.jpg')
                os.link(path, other)
            else:
                other = os.path.join(downloads, '.', f'x{n}.jpg')
            barrier = threading.Barrier(2)
            answers = {}

            def report(key, reported):
                barrier.wait()
                answers[key] = self.call('POST', '/downloaded',
                                         {'media_key': key, 'local_path': reported, 'bytes': size}).json()

            threads = [threading.Thread(target=report, args=(first, path)),
                       threading.Thread(target=report, args=(second, other))]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            states = sorted(answer['state'] for answer in answers.values())
            self.assertEqual(states, ['failed', 'verified'], (n, answers))
        for _ in range(200):
            items = self.host.items()
            verified = [item for item in items.values() if item['state'] == 'verified']
            if all(os.path.dirname(item['local_path']) == photos for item in verified):
                break
            time.sleep(0.1)
        released = self.call('GET', '/deletable?limit=250').json()['media_keys']
        self.assertEqual(len(released), self.ROUNDS)
        files = {os.stat(items[key]['local_path']).st_ino for key in released}
        self.assertEqual(len(files), self.ROUNDS)


class Protocol(BridgeCase):
    """The extension's whole road, played step by step, with the rule that keeps originals safe
    checked after every step: a key offered for deletion has its filed copy, whole, in its folder."""

    LIBRARY = {'k1': 'photo.jpg', 'k2': 'image.png', 'k3': 'progressive.jpg', 'k4': 'clip.mov',
               'k5': 'moov-last.mp4', 'k6': 'image.webp'}

    def setUp(self):
        super().setUp()
        self.downloads = os.path.join(self.host.dir, 'downloads')
        self.photos = os.path.join(self.host.dir, 'photos')
        os.mkdir(self.downloads)
        os.mkdir(self.photos)  # the folder the user's other panel shows
        self.originals = {key: sha256(os.path.join(FIXTURES, name)) for key, name in self.LIBRARY.items()}

    def described(self, key):
        size = os.path.getsize(os.path.join(FIXTURES, self.LIBRARY[key]))
        return {'media_key': key, 'label': self.LIBRARY[key], 'size_bytes': size, 'taken_ms': 1714572189000}

    def deletable(self):
        keys = self.call('GET', '/deletable?limit=250').json()['media_keys']
        items = self.host.items()
        for key in keys:
            item = items[key]
            self.assertEqual(os.path.dirname(item['local_path']), self.photos, item)
            self.assertEqual(sha256(item['local_path']), self.originals[key], key)
        return keys

    def download(self, key, cut_short=False):
        """The extension saves the item in its own folder and reports it."""
        with open(os.path.join(FIXTURES, self.LIBRARY[key]), 'rb') as f:
            data = f.read()
        path = os.path.join(self.downloads, key + '-' + self.LIBRARY[key])
        with open(path, 'wb') as f:
            f.write(data[:len(data) // 2] if cut_short else data)
        answer = self.call('POST', '/downloaded', {'media_key': key, 'local_path': path,
                                                    'bytes': len(data) // 2 if cut_short else len(data)})
        self.assertEqual(answer.status, 200, answer.body)
        self.assertEqual(list(answer.json()), ['detail', 'state', 'verdict'])
        self.deletable()
        return answer.json()

    def wait_until_filed(self, *keys):
        """Filing runs in the background: waits for these items' copies to lie in the photos folder."""
        for _ in range(100):
            self.deletable()
            items = self.host.items()
            if all(os.path.dirname(items[key]['local_path']) == self.photos for key in keys):
                return
            time.sleep(0.1)
        self.fail(json.dumps(self.host.items(), indent=1))

    def test_the_whole_protocol_never_releases_an_original_without_its_copy(self):
        self.assertEqual(request(self.port, 'GET', '/health').json()['items'], 0)
        self.assertEqual(self.call('GET', '/queue', token=False).status, 401)
        self.assertEqual(self.deletable(), [])

        for batch in (('k1', 'k2'), ('k3', 'k4'), ('k5', 'k6')):
            self.assertEqual(self.inventory(*map(self.described, batch)), {'added': 2, 'updated': 0})
            self.deletable()
        self.assertEqual(self.inventory(self.described('k1')), {'added': 0, 'updated': 0})
        self.assertEqual(self.host.queue(self.photos, True, 'k1', 'k2', 'k3', 'k4'), 'ok 4')
        self.assertEqual(self.host.queue(self.photos, False, 'k5'), 'ok 1')
        self.assertEqual(self.call('GET', '/health').json(),
                         {'app': 'quorvel', 'items': 6, 'ok': True, 'queued': 5, 'ready_to_download': 5})

        answer, took = timed(lambda: self.call('GET', '/queue?wait_ms=60000'))
        self.assertLess(took, 1)
        self.assertEqual([item['media_key'] for item in answer.json()['items']], ['k2', 'k4', 'k5', 'k1', 'k3'])

        self.assertEqual(self.download('k1'), {'detail': '', 'state': 'verified', 'verdict': 'ok'})
        cut = self.download('k2', cut_short=True)
        self.assertEqual((cut['state'], cut['verdict']), ('failed', 'truncated'))
        for attempt, state in ((1, 'queued'), (2, 'queued'), (3, 'failed')):
            answer = self.call('POST', '/failed', {'media_key': 'k3', 'error': 'network'})
            self.assertEqual(answer.json(), {'attempts': attempt, 'state': state})
            self.deletable()
        self.assertEqual(self.download('k4')['state'], 'verified')
        self.assertEqual(self.download('k5')['state'], 'verified')

        # Filed in the background: k1 and k4 were queued to be deleted after; k5 waits for approval.
        self.wait_until_filed('k1', 'k4', 'k5')
        self.assertEqual(self.deletable(), ['k1', 'k4'])
        self.assertEqual(sorted(os.listdir(self.photos)), ['k1-photo.jpg', 'k4-clip.mov', 'k5-moov-last.mp4'])
        self.assertEqual(sorted(os.listdir(self.downloads)), ['k2-image.png'])
        self.assertEqual(self.host.ask('approve k5 k2 k3'), 'ok 1')
        self.assertEqual(self.deletable(), ['k1', 'k4', 'k5'])

        # A filed copy that changed afterwards no longer lets its original go.
        with open(os.path.join(self.photos, 'k4-clip.mov'), 'r+b') as f:
            f.truncate(100)
        self.assertEqual(self.deletable(), ['k1', 'k5'])
        self.assertEqual(self.call('POST', '/deleted', {'media_keys': ['k1', 'k5', 'k6', 'nope']}).json(), {'marked': 2})
        self.assertEqual(self.deletable(), [])

        # The library read again: the deleted ones are gone from it, one item is new.
        library = [self.described(key) for key in ('k2', 'k3', 'k4', 'k6')] + [{'media_key': 'k7'}]
        self.assertEqual(self.inventory(*library), {'added': 1, 'updated': 0})
        self.assertEqual(self.call('GET', '/health').json()['items'], 7)
        self.deletable()

        # The cut-short download done again, whole: verified, filed, released.
        self.assertEqual(self.host.queue(self.photos, True, 'k2'), 'ok 1')
        self.assertEqual(self.download('k2')['state'], 'verified')
        self.wait_until_filed('k2')
        self.assertEqual(self.deletable(), ['k2'])
        self.assertEqual(self.call('POST', '/deleted', {'media_keys': ['k2']}).json(), {'marked': 1})
        self.assertEqual(self.deletable(), [])


if __name__ == '__main__':
    unittest.main(verbosity=2)
