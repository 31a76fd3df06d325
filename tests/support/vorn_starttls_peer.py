#!/usr/bin/python3
"""A line server on 127.0.0.1 for the clients' STARTTLS tests.

Greets with "220 ready", answers every line in clear with "250 clear <line>" until STARTTLS,
which it answers "220 go ahead" followed at once, in the same write, by an injected
"250 injected in clear": the bytes a man in the middle would slip in before the handshake.
It then speaks TLS (cert, key and its pass phrase from the command line) and answers every
line with "250 secure <line>". One client after another, until killed.

usage: vorn_starttls_peer.py PORT CERT KEY PASSWORD
"""
import socket
import ssl
import sys


def lines(sock):
    pending = b""
    while True:
        while b"\n" not in pending:
            chunk = sock.recv(4096)
            if not chunk:
                return
            pending += chunk
            if len(pending) > 65536:
                return
        line, pending = pending.split(b"\n", 1)
        yield line.rstrip(b"\r")


def serve(conn, context):
    conn.sendall(b"220 ready\r\n")
    for line in lines(conn):
        if line.upper() != b"STARTTLS":
            conn.sendall(b"250 clear " + line + b"\r\n")
            continue
        conn.sendall(b"220 go ahead\r\n250 injected in clear\r\n")
        try:
            secure = context.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError):
            return
        for tline in lines(secure):
            secure.sendall(b"250 secure " + tline + b"\r\n")
        return


def main():
    port, cert, key, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key, password)
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(8)
    while True:
        conn, _ = server.accept()
        conn.settimeout(30)
        try:
            serve(conn, context)
        except OSError:
            pass
        finally:
            conn.close()


if __name__ == "__main__":
    main()
