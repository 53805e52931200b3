#!/usr/bin/python3
"""FTP server for the tests: pyftpdlib on 127.0.0.1, port chosen by the OS.

The first line on standard output is the port. Passive data ports are chosen
by the OS on the same loopback address. Runs until terminated.
"""
import argparse
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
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
    args = parser.parse_args()

    root = os.path.abspath(args.root)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, root, perm=FULL_RIGHTS)
    if args.readonly_user:
        authorizer.add_user(args.readonly_user, args.readonly_password or "", root, perm=READ_RIGHTS)

    class Handler(FTPHandler):
        pass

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
