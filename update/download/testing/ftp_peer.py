"""An FTP server for the download tests: serves one folder on a free loopback
port, with the accounts given, and a banner of several lines. Prints
"port N" once it listens; ends when its standard input closes."""
import argparse
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--user", action="append", default=[], help="name:password")
parser.add_argument("--anonymous", action="store_true")
args = parser.parse_args()

authorizer = DummyAuthorizer()
for account in args.user:
    name, password = account.split(":", 1)
    authorizer.add_user(name, password, args.root, perm="elr")
if args.anonymous:
    authorizer.add_anonymous(args.root)

handler = FTPHandler
handler.authorizer = authorizer
# Longer than one line, so the greeting is a multi-line reply.
handler.banner = ("download test server, here to check that a client reads "
                  "whole replies\r\nsecond line of the greeting")
handler.passive_ports = None
handler.permit_foreign_addresses = True

import logging
logging.basicConfig(level=logging.WARNING)

server = FTPServer(("127.0.0.1", 0), handler)
server.max_cons = 64
print("port %d" % server.socket.getsockname()[1], flush=True)


def watch_stdin():
    sys.stdin.read()
    server.close_all()


threading.Thread(target=watch_stdin, daemon=True).start()
try:
    server.serve_forever(timeout=0.2)
except Exception:
    pass
