#!/usr/bin/python3
"""An anonymous, read-only FTP server on 127.0.0.1 (pyftpdlib) for the download tests.

  ftp_server.py <port> <root> [--no-pasv]

--no-pasv answers PASV and EPSV with 502, so only active mode reaches the files.
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


class NoPassiveHandler(FTPHandler):
    def ftp_PASV(self, line):
        self.respond("502 Passive mode refused.")

    def ftp_EPSV(self, line):
        self.respond("502 Passive mode refused.")


def main():
    port, root = int(sys.argv[1]), sys.argv[2]
    handler = NoPassiveHandler if "--no-pasv" in sys.argv[3:] else FTPHandler
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root)
    handler.authorizer = authorizer
    FTPServer(("127.0.0.1", port), handler).serve_forever()


if __name__ == "__main__":
    main()
