#!/usr/bin/env python3
"""HTTPS test server for the feedback upload.

Usage: report_server.py CERT KEY OUTDIR MODE
MODE: an HTTP status to answer with ("200", "500"), "stall" (never answers)
or "reset" (drops the connection after the headers).
Prints the port, then writes one JSON summary per request into OUTDIR."""
import email.parser
import email.policy
import hashlib
import http.server
import io
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time
import zipfile

cert, key, outdir, mode = sys.argv[1:5]
counter = [0]
lock = threading.Lock()


def summarise(content_type, body):
    fields = []
    if body:
        message = email.parser.BytesParser(policy=email.policy.default).parsebytes(
            b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
        for part in message.iter_parts():
            data = part.get_payload(decode=True) or b""
            field = {
                "name": part.get_param("name", header="content-disposition"),
                "encoding": part.get("Content-Transfer-Encoding", ""),
                "size": len(data),
                "sha256": hashlib.sha256(data).hexdigest(),
            }
            filename = part.get_filename()
            if filename is None:
                field["value"] = data.decode("utf-8")
            else:
                field["filename"] = filename
                field["type"] = part.get_content_type()
                try:
                    with zipfile.ZipFile(io.BytesIO(data)) as archive:
                        field["zip"] = {n: hashlib.sha256(archive.read(n)).hexdigest() for n in archive.namelist()}
                except zipfile.BadZipFile:
                    pass
            fields.append(field)
    return fields


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        if mode == "reset":
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.close_connection = True
            return
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        summary = {
            "path": self.path,
            "content_type": self.headers.get("Content-Type", ""),
            "content_length": length,
            "body": len(body),
            "fields": summarise(self.headers.get("Content-Type", ""), body),
        }
        with lock:
            counter[0] += 1
            name = os.path.join(outdir, "request-%03d.json" % counter[0])
        with open(name + ".tmp", "w") as f:
            json.dump(summary, f)
        os.rename(name + ".tmp", name)
        if mode == "stall":
            time.sleep(3600)
            return
        status = int(mode)
        answer = b"thanks"
        self.send_response(status)
        self.send_header("Set-Cookie", "session=very-secret")
        self.send_header("Content-Length", str(len(answer)))
        self.end_headers()
        self.wfile.write(answer)


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
