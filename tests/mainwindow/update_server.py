#!/usr/bin/env python3
"""Update-information test server on 127.0.0.1.

Usage: update_server.py MODE [VERSION STATUS INFOURL]
MODE: "json" answers the update entry with VERSION, STATUS and INFOURL,
"404" answers Not Found, "text" answers 200 with a body that is not JSON.
Prints the port, then one line "GET <path>" per request."""
import http.server
import json
import sys

mode = sys.argv[1]
args = sys.argv[2:]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print("GET " + self.path, flush=True)
        if mode == "404":
            self.send_error(404)
            return
        if mode == "json":
            version, status, info = args
            entry = {"Version": version, "Status": status, "Date": "01/02/2027", "Description": "<b>new</b>",
                     "Filesize": 157286400, "DownloadURL": "http://127.0.0.1/kovra.msi", "InfoURL": info}
            body = json.dumps({"Linux": {"Dravo": {"x64": entry}}}).encode()
        else:
            body = b"<html>maintenance</html>"
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
