"""Another local program against the loopback proxy: it knows the port, and
(unless it is handed one) not the secret path. Started by hostile_sockets.cpp,
as another user where the test may switch to one. It reports on standard
output, one line at a time, and ends when its standard input closes.

  silent PORT N             N sockets that send nothing; each one the proxy
                            closes connects again at once. Reports "verbonden"
                            once all are connected, then "opnieuw K" after
                            every 100 reconnects.
  unread PORT N REPEAT REQ  N connections, each sending REQ (\\r\\n as is)
                            REPEAT times at once and never reading a byte.
                            Reports "verstuurd" when all is sent, "gesloten"
                            for each connection the proxy closed, and "alle
                            gesloten".
  later PORT                connects once it reads a byte on standard input,
                            and reports "verbonden".
  twice PORT REQ            sends REQ, reads its answer, sends REQ once more on
                            the same connection: reports "antwoord <status
                            line>" for each answer, "gesloten" when the
                            connection ended instead.
"""
import os
import select
import socket
import sys
import threading


def connect(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.connect(('127.0.0.1', port))
    return s


def say(line):
    sys.stdout.write(line + '\n')
    sys.stdout.flush()


GO = threading.Event()


def end_with_stdin():
    # A byte on our standard input is the go of "later"; its end is our end.
    def watch():
        try:
            while sys.stdin.buffer.read(1):
                GO.set()
        finally:
            os._exit(0)
    threading.Thread(target=watch, daemon=True).start()


def silent(port, n):
    socks = {}
    for _ in range(n):
        s = connect(port)
        socks[s.fileno()] = s
    say('verbonden')
    poller = select.poll()
    for fd in socks:
        poller.register(fd, select.POLLIN | select.POLLHUP | select.POLLERR)
    again = 0
    while True:
        for fd, _ in poller.poll():
            s = socks.pop(fd)
            poller.unregister(fd)
            s.close()
            while True:
                try:
                    s = connect(port)
                    break
                except OSError:
                    continue
            socks[s.fileno()] = s
            poller.register(s.fileno(), select.POLLIN | select.POLLHUP | select.POLLERR)
            again += 1
            if again % 100 == 0:
                say(f'opnieuw {again}')


def unread(port, n, repeat, request):
    data = request.encode() * repeat
    socks = []
    for _ in range(n):
        s = connect(port)
        # Small buffers on our side, so the answers back up at the proxy.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        s.sendall(data)
        socks.append(s)
    say('verstuurd')
    poller = select.poll()
    for s in socks:
        poller.register(s.fileno(), select.POLLRDHUP | select.POLLHUP | select.POLLERR)
    left = len(socks)
    while left:
        for fd, _ in poller.poll():
            poller.unregister(fd)
            left -= 1
            say('gesloten')
    say('alle gesloten')


def read_answer(s, held):
    """One answer's status line (its head and Content-Length body read), or None at the end."""
    while b'\r\n\r\n' not in held[0]:
        try:
            got = s.recv(65536)
        except ConnectionResetError:
            got = b''
        if not got:
            return None
        held[0] += got
    head, rest = held[0].split(b'\r\n\r\n', 1)
    length = 0
    for line in head.split(b'\r\n')[1:]:
        name, _, value = line.partition(b':')
        if name.strip().lower() == b'content-length':
            length = int(value.strip())
    while len(rest) < length:
        got = s.recv(65536)
        if not got:
            break
        rest += got
    held[0] = rest[length:]
    return head.split(b'\r\n')[0].decode()


def twice(port, request):
    s = connect(port)
    held = [b'']
    for _ in range(2):
        try:
            s.sendall(request.encode())
        except OSError:
            say('gesloten')
            return
        status = read_answer(s, held)
        if status is None:
            say('gesloten')
            return
        say('antwoord ' + status)


def main():
    end_with_stdin()
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode == 'silent':
        silent(port, int(sys.argv[3]))
    elif mode == 'unread':
        unread(port, int(sys.argv[3]), int(sys.argv[4]), sys.argv[5])
    elif mode == 'later':
        GO.wait()
        keep = connect(port)  # noqa: F841 (held until the end)
        say('verbonden')
    elif mode == 'twice':
        twice(port, sys.argv[3])
    # Stay until the parent is done with us.
    threading.Event().wait()


main()
