#!/usr/bin/python3
"""FTP server for the tests: pyftpdlib on 127.0.0.1, port chosen by the OS.

The first line on standard output is the port. Passive data ports are chosen
by the OS on the same loopback address. Runs until terminated.

--fault makes the server misbehave the way broken or hostile servers do, so
that the tests can check the client survives them (repeatable):
  listing=FILE     LIST and MLSD send the bytes of FILE as the listing
  cut-upload=N     an upload is cut (both connections closed) after N bytes
  stall-upload=S   an upload is no longer read after its first bytes; the
                   data connection is closed S seconds later
  delay-226=S      the reply that ends an upload comes S seconds late
  refuse-rnto      every RNTO is refused with 550
  rnto-no-replace  RNTO onto an existing name is refused with 550
  size-off         SIZE reports one byte more than the file holds
  busy-stor=N      the first N uploads (STOR) are refused with 452, a full
                   disk that may clear later
  escape-replies   every negative (5xx) reply ends with terminal escape
                   sequences, a C1 control in UTF-8 and Cyrillic text
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

FULL_RIGHTS = "elradfmwMT"
READ_RIGHTS = "elr"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--root", required=True, help="folder served as /")
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--readonly-user")
    parser.add_argument("--readonly-password")
    parser.add_argument("--pidfile")
    parser.add_argument("--no-mlsd", action="store_true",
                        help="answer MLSD as unknown, like servers that only know LIST")
    parser.add_argument("--verbose", action="store_true", help="log every command to stderr")
    parser.add_argument("--fault", action="append", default=[], help="see above")
    args = parser.parse_args()
    faults = dict(f.partition("=")[::2] for f in args.fault)

    root = os.path.abspath(args.root)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, root, perm=FULL_RIGHTS)
    if args.readonly_user:
        authorizer.add_user(args.readonly_user, args.readonly_password or "", root, perm=READ_RIGHTS)

    busy_stors = [0]  # uploads refused so far, over all connections

    class FaultyDTP(DTPHandler):
        def handle_read(self):
            if "stall-upload" in faults and self.tot_bytes_received > 0:
                # Stop reading: the client's buffers fill up and it stalls.
                self.modify_ioloop_events(0)
                self.ioloop.call_later(float(faults["stall-upload"]), self.close)
                return
            DTPHandler.handle_read(self)
            if "cut-upload" in faults and self.tot_bytes_received >= int(faults["cut-upload"]):
                self.cmd_channel.close()

        handle_read_event = handle_read  # the loop calls this name

    class Handler(FTPHandler):
        dtp_handler = FaultyDTP
        _upload_pending = False

        def ftp_STOR(self, file, mode="w"):
            if int(faults.get("busy-stor", "0")) > busy_stors[0]:
                busy_stors[0] += 1
                self.respond("452 Insufficient storage space.")
                return None
            self._upload_pending = True
            return FTPHandler.ftp_STOR(self, file, mode)

        def respond(self, resp, logfun=logging.debug):
            if "escape-replies" in faults and resp.startswith("5"):
                resp += " \x1b[2J\x1b]0;owned\x07 \u009b31m ответ"
            if self._upload_pending and resp.startswith("226") and "delay-226" in faults:
                self._upload_pending = False
                self.ioloop.call_later(float(faults["delay-226"]), self._late_respond, resp, logfun)
                return
            FTPHandler.respond(self, resp, logfun)

        def _late_respond(self, resp, logfun):
            if not self._closed:
                FTPHandler.respond(self, resp, logfun)

        def _canned_listing(self, cmd):
            with open(faults["listing"], "rb") as f:
                self.push_dtp_data(f.read(), cmd=cmd)

        def ftp_LIST(self, path):
            if "listing" not in faults:
                return FTPHandler.ftp_LIST(self, path)
            self._canned_listing("LIST")
            return path

        def ftp_MLSD(self, path):
            if "listing" not in faults:
                return FTPHandler.ftp_MLSD(self, path)
            self._canned_listing("MLSD")
            return path

        def ftp_RNTO(self, path):
            if "refuse-rnto" in faults or ("rnto-no-replace" in faults and os.path.exists(path)):
                self._rnfr = None
                self.respond("550 Rename refused.")
                return None
            return FTPHandler.ftp_RNTO(self, path)

        def ftp_SIZE(self, path):
            if "size-off" in faults and os.path.isfile(path):
                self.respond("213 %d" % (os.path.getsize(path) + 1))
                return None
            return FTPHandler.ftp_SIZE(self, path)

    handler = Handler
    if args.no_mlsd:
        handler.proto_cmds = {k: v for k, v in FTPHandler.proto_cmds.items() if k != "MLSD"}
    handler.authorizer = authorizer
    handler.banner = "qen test ftp server ready."
    handler.auth_failed_timeout = 0.1  # a wrong password is answered at once
    handler.passive_ports = None  # any free port the OS gives on loopback

    logging.basicConfig(level=logging.INFO if args.verbose else logging.WARNING,
                        format="[%(asctime)s] %(message)s", stream=sys.stderr)

    server = FTPServer(("127.0.0.1", 0), handler)
    if args.pidfile:
        with open(args.pidfile, "w") as f:
            f.write("%d\n" % os.getpid())
    print(server.address[1], flush=True)
    try:
        server.serve_forever(handle_exit=True)
    finally:
        server.close_all()


if __name__ == "__main__":
    main()
