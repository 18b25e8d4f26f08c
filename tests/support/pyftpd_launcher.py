#!/usr/bin/python3
"""Runs a pyftpdlib server for the tests: address, port, root, user, password,
optionally "write" to let the user store, rename and delete ("read" not),
and optionally a certificate and key file: then TLS is required for the
login and the data (TLS_FTPHandler, python3-openssl). A further "cut" ends
every data connection without the TLS close, as a connection cut short.

Active-mode data connections are made by the server to the address the
client gives in PORT; the control connection's peer is the only one allowed.
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler, TLS_DTPHandler, SSLConnection
from pyftpdlib.servers import FTPServer


def main():
    address, port, root, user, password = sys.argv[1:6]
    writable = len(sys.argv) > 6 and sys.argv[6] == "write"
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmw" if writable else "elr")
    handler = FTPHandler
    if len(sys.argv) > 8:
        handler = TLS_FTPHandler
        handler.certfile = sys.argv[7]
        handler.keyfile = sys.argv[8]
        handler.tls_control_required = True
        handler.tls_data_required = True
        if len(sys.argv) > 9 and sys.argv[9] == "cut":
            class CutDTPHandler(TLS_DTPHandler):
                def _do_ssl_shutdown(self):
                    # No close_notify: the TCP connection just ends.
                    super(SSLConnection, self).close()
            handler.dtp_handler = CutDTPHandler
    handler.authorizer = authorizer
    handler.permit_foreign_addresses = False
    handler.permit_privileged_ports = False
    server = FTPServer((address, int(port)), handler)
    server.serve_forever(timeout=0.5)


if __name__ == "__main__":
    main()
