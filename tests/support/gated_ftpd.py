#!/usr/bin/python3
"""A pyftpdlib server for the driver's tests that holds every download at its
start until the test lets it go, so the test sees which downloads run at the
same time: address, port, root, gate folder, connections per address (0: no
limit), and optionally bytes a second for each download. Each RETR appends "NAME" to GATE/started, then waits (at most 60 s)
until a file GATE/NAME exists. Prints "ready" once it accepts connections.
"""
import os
import sys
import threading
import time

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, ThrottledDTPHandler
from pyftpdlib.servers import ThreadedFTPServer

LOCK = threading.Lock()


def main():
    address, port, root, gate, per_ip = sys.argv[1:6]
    rate = int(sys.argv[6]) if len(sys.argv) > 6 else 0
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root)

    class GatedHandler(FTPHandler):
        def ftp_RETR(self, file):
            name = os.path.basename(file)
            with LOCK:
                with open(os.path.join(gate, "started"), "a") as log:
                    log.write(name + "\n")
            deadline = time.monotonic() + 60
            while not os.path.exists(os.path.join(gate, name)) and time.monotonic() < deadline:
                time.sleep(0.01)
            return FTPHandler.ftp_RETR(self, file)

    GatedHandler.authorizer = authorizer
    GatedHandler.permit_foreign_addresses = False
    if rate > 0:
        class Throttled(ThrottledDTPHandler):
            read_limit = rate
            write_limit = rate
            ac_out_buffer_size = 4096
        GatedHandler.dtp_handler = Throttled
    server = ThreadedFTPServer((address, int(port)), GatedHandler)
    server.max_cons_per_ip = int(per_ip)
    print("ready", flush=True)
    server.serve_forever(timeout=0.2)


if __name__ == "__main__":
    main()
