# A loopback FTP server for the GUI smoke run: anonymous, read-only, with
# the data rate held down so a download stays visible for a while.
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer

root, port = sys.argv[1], int(sys.argv[2])
authorizer = DummyAuthorizer()
authorizer.add_anonymous(root)
dtp = ThrottledDTPHandler
dtp.read_limit = 200 * 1024
dtp.write_limit = 200 * 1024
handler = FTPHandler
handler.authorizer = authorizer
handler.dtp_handler = dtp
FTPServer(("127.0.0.1", port), handler).serve_forever()
