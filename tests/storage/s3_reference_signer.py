#!/usr/bin/python3
"""Signs S3 requests with botocore, the reference the S3 signing tests compare against.

Reads one JSON array of requests on standard input; each has method, endpoint (scheme, host and
port), bucket, key, params ([[name, value], ...], plain text), headers ({name: value}), body (text),
region, access_key_id, secret_access_key, session_token and date ("YYYYMMDDTHHMMSSZ"). Writes one
JSON array of the headers botocore puts on each request (names in lower case).
"""
import datetime
import json
import sys

import botocore.auth
import botocore.credentials
import botocore.utils
from botocore.awsrequest import AWSRequest


class FixedClock:
    """Stands in for the datetime module inside botocore.auth, so the signing time is the given one."""

    def __init__(self, when):
        self._when = when
        self.datetime = self

    def utcnow(self):
        return self._when

    def strptime(self, *args):
        return datetime.datetime.strptime(*args)


def sign(case):
    when = datetime.datetime.strptime(case["date"], "%Y%m%dT%H%M%SZ")
    botocore.auth.datetime = FixedClock(when)
    # The key is put into the path the way botocore's own serializer puts a greedy label.
    path = "/" + case["bucket"]
    if case["key"]:
        path += "/" + botocore.utils.percent_encode(case["key"], safe="/~")
    request = AWSRequest(
        method=case["method"],
        url=case["endpoint"] + path,
        params=[tuple(p) for p in case["params"]],
        headers=dict(case["headers"]),
        data=case["body"].encode("utf-8"),
    )
    credentials = botocore.credentials.Credentials(
        case["access_key_id"], case["secret_access_key"], case["session_token"] or None
    )
    botocore.auth.S3SigV4Auth(credentials, "s3", case["region"]).add_auth(request)
    return {name.lower(): value for name, value in request.headers.items()}


json.dump([sign(case) for case in json.load(sys.stdin)], sys.stdout)
