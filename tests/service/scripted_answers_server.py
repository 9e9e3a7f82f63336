#!/usr/bin/env python3
"""A service on 127.0.0.1 that logs on like Brivet and answers entry requests from a
script, for the client's reading of Retry-After and of refusals; the time of each entry
request is taken here, at the server.

  scripted_answers_server.py SCRIPT     prints "port N" when ready, then a line
                                        "entry SECONDS STATUS" for each entry request

SCRIPT is JSON: a list of answers [status, [Retry-After value, ...]] for the first
entry requests; every later one is published (201). A value "imf+N", "rfc850+N" or
"asctime+N" is an HTTP date N seconds ahead in that form.
"""
import http.server
import json
import sys
import time
from datetime import datetime, timedelta, timezone

SCRIPT = json.loads(sys.argv[1])
SESSION = {"data": {"type": "sessions", "id": "1",
                    "attributes": {"access-token": "token-1", "profile": 100001}}}
FORMS = {"imf": "%a, %d %b %Y %H:%M:%S GMT", "rfc850": "%A, %d-%b-%y %H:%M:%S GMT",
         "asctime": "%a %b %e %H:%M:%S %Y"}


def value(text):
    form, plus, seconds = text.partition("+")
    if plus and form in FORMS:
        when = datetime.now(timezone.utc) + timedelta(seconds=float(seconds))
        return when.strftime(FORMS[form])
    return text


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    entries = 0

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", "application/vnd.api+json")
        self.send_header("Content-Length", str(len(body)))
        for name, text in headers:
            self.send_header(name, text)
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        now = time.monotonic()
        self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path.startswith("/v2/sessions"):
            self.reply(201, json.dumps(SESSION, separators=(",", ":")).encode())
            return
        index = Handler.entries
        Handler.entries += 1
        if index < len(SCRIPT):
            status, values = SCRIPT[index]
            print("entry %.3f %d" % (now, status), flush=True)
            self.reply(status, b'{"errors":[{"title":"scripted"}]}',
                       [("Retry-After", value(v)) for v in values])
            return
        print("entry %.3f 201" % now, flush=True)
        self.reply(201, b'{"data":{"type":"entries","id":"%d","attributes":{}}}' % (index + 1))


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
