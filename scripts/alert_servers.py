#!/usr/bin/python3
"""Receivers of alerts for the tests, on 127.0.0.1 at a port the OS picks.

The first line on standard output is the port. Every message received is
written to the folder given by --out, one file each (mail-N.txt, post-N.txt),
first under a temporary name, so a file that exists is complete.

  smtp    an SMTP server (aiosmtpd); a file holds the envelope, the decoded
          subject and the decoded text:  FROM <addr>\\nTO <a>,<b>\\nSUBJECT <s>\\n\\n<text>
          With --auth it offers AUTH PLAIN and LOGIN without TLS (it never
          offers STARTTLS) and takes any login: each login that arrives is
          written to auth-N.txt as  <mechanism> <login> <password>
  http    an HTTP server; a POST is answered with --status and its body is
          written as it came
  stall   accepts connections and never says a word (a hung server)
Runs until terminated.
"""
import argparse
import email
import email.policy
import http.server
import os
import socket
import sys
import threading
import time


class Store:
    def __init__(self, folder, prefix):
        self.folder, self.prefix, self.count, self.lock = folder, prefix, 0, threading.Lock()

    def put(self, data):
        with self.lock:
            self.count += 1
            name = os.path.join(self.folder, "%s-%d.txt" % (self.prefix, self.count))
        with open(name + ".part", "wb") as f:
            f.write(data)
        os.rename(name + ".part", name)


def serve_smtp(args):
    from aiosmtpd.controller import Controller

    store = Store(args.out, "mail")

    class Handler:
        async def handle_DATA(self, server, session, envelope):
            msg = email.message_from_bytes(envelope.content, policy=email.policy.default)
            text = "FROM %s\nTO %s\nSUBJECT %s\n\n%s" % (
                envelope.mail_from, ",".join(envelope.rcpt_tos), msg["subject"],
                msg.get_content().replace("\r\n", "\n"))
            store.put(text.encode("utf-8"))
            return "250 OK"

    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    sock.close()
    options = {}
    if args.auth:
        from aiosmtpd.smtp import AuthResult

        logins = Store(args.out, "auth")

        def authenticator(server, session, envelope, mechanism, auth_data):
            login = auth_data.login.decode("utf-8", "replace")
            password = auth_data.password.decode("utf-8", "replace")
            logins.put(("%s %s %s" % (mechanism, login, password)).encode("utf-8"))
            return AuthResult(success=True)

        options = {"authenticator": authenticator, "auth_require_tls": False}
    controller = Controller(Handler(), hostname="127.0.0.1", port=port, **options)
    controller.start()
    print(port, flush=True)
    while True:
        time.sleep(3600)


def serve_http(args):
    store = Store(args.out, "post")

    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            store.put(body)
            self.send_response(args.status)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def log_message(self, *a):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


def serve_stall(args):
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    sock.listen(16)
    print(sock.getsockname()[1], flush=True)
    held = []
    while True:
        conn, _ = sock.accept()
        held.append(conn)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("kind", choices=["smtp", "http", "stall"])
    parser.add_argument("--out", default=".")
    parser.add_argument("--status", type=int, default=200)
    parser.add_argument("--auth", action="store_true", help="smtp: AUTH in the clear, logins recorded")
    args = parser.parse_args()
    {"smtp": serve_smtp, "http": serve_http, "stall": serve_stall}[args.kind](args)


if __name__ == "__main__":
    sys.exit(main())
