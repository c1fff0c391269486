"""The game's own requests to a score server on loopback, byte for byte as
its client frames them, for the server benchmarks (imported from their
python3 parts with PYTHONPATH set to bench/)."""
import socket


def exchange(port, request):
    """One request on its own connection; the whole answer as text."""
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(request)
    out = b""
    while True:
        b = s.recv(65536)
        if not b:
            break
        out += b
    s.close()
    return out.decode("latin1")


def get(port, path):
    return exchange(port, ("GET %s HTTP/1.0\r\n\r\n" % path).encode())


def game_list(port):
    return exchange(port, b"GET http://x/cylindrix/getScores.php HTTP/1.0\r\n\n\r\n")


def post(port, name, score):
    """A challenge and the post answering it, with the build's default
    solution constants; the result code line."""
    lines = exchange(port, b"GET http://x/cylindrix/challenge.php HTTP/1.0\r\n\n\r\n").split("bof\n")[1].split("\n")
    solution = (int(lines[1]) * 214013 + 2531011) & 0xFFFFFFFF
    body = "recID=%s&solution=%d&name=%s&level=0&score=%d" % (lines[0], solution, (name + "." * 20)[:20], score)
    request = ("POST http://x/cylindrix/updateScores.php HTTP/1.0\r\nHost: Varnook\r\nContent-Length: %d\r\n"
               "Content-Type: application/x-www-form-urlencoded\r\n\r\n%s\r\n\n\r\n" % (len(body) + 5, body))
    return exchange(port, request.encode()).split("bof\n")[1].split("\n")[0]
