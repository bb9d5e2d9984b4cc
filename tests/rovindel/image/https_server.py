"""A one-file HTTPS server on an ephemeral loopback port, for the download tests.

Usage: https_server.py CERT KEY BODY. Prints the port on its first line, answers
every GET with the body, and ends when its standard input closes or after a
minute, whichever comes first.
"""
import http.server
import select
import ssl
import sys
import time


def main():
    cert, key, body_path = sys.argv[1:4]
    with open(body_path, "rb") as f:
        body = f.read()

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    server.timeout = 0.1
    print(server.server_address[1], flush=True)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ready, _, _ = select.select([sys.stdin], [], [], 0)
        if ready and not sys.stdin.read(1):
            break
        try:
            server.handle_request()
        except (ssl.SSLError, OSError):
            pass


if __name__ == "__main__":
    main()
