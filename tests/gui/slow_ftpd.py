# A loopback FTP server for the GUI smoke run: anonymous, read-only, with
# the data rate held down so a download stays visible for a while. Its 150
# reply to RETR announces the size, "(N bytes)", as many servers do.
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


class SizedHandler(FTPHandler):
    announce = None

    def ftp_RETR(self, file):
        try:
            self.announce = os.path.getsize(file)
        except OSError:
            self.announce = None
        return FTPHandler.ftp_RETR(self, file)

    def respond(self, resp, logfun=None):
        if self.announce is not None and resp.startswith(("150 ", "125 ")):
            resp = "%s Opening BINARY mode data connection (%d bytes)." % (resp[:3], self.announce)
        self.announce = None
        if logfun is None:
            return FTPHandler.respond(self, resp)
        return FTPHandler.respond(self, resp, logfun)


root, port = sys.argv[1], int(sys.argv[2])
authorizer = DummyAuthorizer()
authorizer.add_anonymous(root)
dtp = ThrottledDTPHandler
dtp.read_limit = 200 * 1024
dtp.write_limit = 200 * 1024
handler = SizedHandler
handler.authorizer = authorizer
handler.dtp_handler = dtp
FTPServer(("127.0.0.1", port), handler).serve_forever()
