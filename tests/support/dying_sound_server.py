"""A sound server that dies while it is asked for its sources: it passes one
client's packets to the real server at SERVER and closes both connections at
the first question for the list of sources.

    python3 dying_sound_server.py LISTEN SERVER   # prints "ready" once listening

The client must not ask for shared memory (enable-shm = no in its client.conf):
file descriptors do not pass through."""
import socket
import struct
import sys
import threading

GET_SOURCE_INFO_LIST = 24
HEADER = 20  # length, channel, offset (2), flags: five 32-bit words


def main(listen_path, server_path):
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(listen_path)
    listener.listen(1)
    print("ready", flush=True)
    client, _ = listener.accept()
    server = socket.socket(socket.AF_UNIX)
    server.connect(server_path)

    def answers():
        try:
            while data := server.recv(65536):
                client.sendall(data)
        except OSError:
            pass

    threading.Thread(target=answers, daemon=True).start()
    pending = b""
    while data := client.recv(65536):
        pending += data
        while len(pending) >= HEADER:
            length = struct.unpack(">I", pending[:4])[0]
            if len(pending) < HEADER + length:
                break
            packet, pending = pending[:HEADER + length], pending[HEADER + length:]
            # A command packet starts with its number as a tagged 32-bit word.
            if packet[HEADER:HEADER + 5] == b"L" + struct.pack(">I", GET_SOURCE_INFO_LIST):
                server.close()
                client.close()
                return
            server.sendall(packet)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
