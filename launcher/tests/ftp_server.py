#!/usr/bin/python3
"""An anonymous, read-only FTP server on 127.0.0.1 (pyftpdlib) for the download tests.

  ftp_server.py <port> <root> [--no-pasv] [--long-size]

--no-pasv answers PASV and EPSV with 502, so only active mode reaches the files.
--long-size reports every file 100 bytes longer than it is (SIZE), so each transfer ends short of it.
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


class LongSizeHandler(FTPHandler):
    def ftp_SIZE(self, path):
        import os
        try:
            size = os.path.getsize(path)
        except OSError as err:
            self.respond("550 %s." % err.strerror)
            return
        self.respond("213 %d" % (size + 100))


def main():
    port, root = int(sys.argv[1]), sys.argv[2]
    handler = NoPassiveHandler if "--no-pasv" in sys.argv[3:] else FTPHandler
    if "--long-size" in sys.argv[3:]:
        handler = LongSizeHandler
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root)
    handler.authorizer = authorizer
    FTPServer(("127.0.0.1", port), handler).serve_forever()


if __name__ == "__main__":
    main()
