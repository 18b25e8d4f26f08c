#!/usr/bin/python3
"""A pyftpdlib server for the end-to-end tests whose downloads can be held
down to a rate, so that a download is still running when the test needs it
to be: address, port, root, user, password, bytes per second (0: no limit).
Prints "ready" once it accepts connections.
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import FTPServer


def main():
    address, port, root, user, password, rate = sys.argv[1:7]
    rate = int(rate)
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elr")
    handler = FTPHandler
    handler.authorizer = authorizer
    handler.permit_foreign_addresses = False
    # The log shows each REST and its reply code: "REST 524288 350".
    handler.log_cmds_list = FTPHandler.log_cmds_list + ["REST"]
    if rate > 0:
        dtp = ThrottledDTPHandler
        dtp.read_limit = rate
        dtp.write_limit = rate
        # Small blocks, so the rate holds from the first second on.
        dtp.ac_out_buffer_size = 4096
        handler.dtp_handler = dtp
    else:
        handler.dtp_handler = DTPHandler
    server = FTPServer((address, int(port)), handler)
    print("ready", flush=True)
    server.serve_forever(timeout=0.5)


if __name__ == "__main__":
    main()
