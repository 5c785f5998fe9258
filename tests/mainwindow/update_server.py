#!/usr/bin/env python3
"""Update-information test server on 127.0.0.1.

Usage: update_server.py MODE [VERSION STATUS INFOURL]
MODE: "json" answers the update entry with VERSION, STATUS and INFOURL,
"404" answers Not Found, "text" answers 200 with a body that is not JSON,
"huge" answers a newer entry padded to 1 MiB without announcing its length,
"stall" sends nothing and holds the connection.
Prints the port, then one line "GET <path>" per request."""
import http.server
import json
import sys
import time

mode = sys.argv[1]
args = sys.argv[2:]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        print("GET " + self.path, flush=True)
        if mode == "404":
            self.send_error(404)
            return
        if mode == "stall":
            time.sleep(3600)
            return
        if mode in ("json", "huge"):
            version, status, info = args if mode == "json" else ("9.0.0.1", "stable", "http://127.0.0.1/a")
            entry = {"Version": version, "Status": status, "Date": "01/02/2027", "Description": "<b>new</b>",
                     "Filesize": 157286400, "DownloadURL": "http://127.0.0.1/kovra.msi", "InfoURL": info}
            if mode == "huge":
                entry["Description"] = "x" * (1 << 20)
            body = json.dumps({"Linux": {"Dravo": {"x64": entry}}}).encode()
        else:
            body = b"<html>maintenance</html>"
        self.send_response(200)
        if mode != "huge":
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            pass

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
