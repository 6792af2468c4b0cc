#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A loopback web server that records every request it gets, for the converter's tests.

    python3 request_recorder.py <log file>

Prints the port it listens on, then appends one line per request ("METHOD path") to the log
file and answers with a picture, so anything that fetches would get something to embed.
"""

import http.server
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
from make_docx import png_bytes  # noqa: E402

PICTURE = png_bytes(40, 24)


class Recorder(http.server.BaseHTTPRequestHandler):
    def record(self):
        with open(sys.argv[1], "a", encoding="utf-8") as log:
            log.write(f"{self.command} {self.path}\n")
        self.send_response(200)
        self.send_header("Content-Type", "image/png")
        self.send_header("Content-Length", str(len(PICTURE)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(PICTURE)

    do_GET = do_HEAD = do_OPTIONS = do_POST = do_PROPFIND = record

    def log_message(self, *args):
        pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Recorder)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
