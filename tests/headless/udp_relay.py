#!/usr/bin/env python3
"""A bad network between two programs on this machine: a UDP relay that
delays every datagram by a random time (so datagrams also overtake each
other) and loses some of them.

    udp_relay.py LISTEN_PORT TARGET_PORT [--delay 50:150] [--loss 0.05]
                 [--seed N] [--idle 20] [--lifetime 900]

The guest sends to 127.0.0.1:LISTEN_PORT; the relay passes its datagrams on
to 127.0.0.1:TARGET_PORT (the host) and the host's answers back to the
guest. It ends by itself once nothing passed for --idle seconds (after the
first datagram) or after --lifetime seconds, and prints what it did:
"relay: N datagrams, L lost, R overtaken".
"""
import argparse
import heapq
import random
import select
import socket
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("listen", type=int)
    ap.add_argument("target", type=int)
    ap.add_argument("--delay", default="50:150")
    ap.add_argument("--loss", type=float, default=0.05)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--idle", type=float, default=20)
    ap.add_argument("--lifetime", type=float, default=900)
    a = ap.parse_args()
    low, high = (float(x) / 1000 for x in a.delay.split(":"))
    rng = random.Random(a.seed)

    front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # the guest's side
    front.bind(("127.0.0.1", a.listen))
    back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)  # the host's side
    back.bind(("127.0.0.1", 0))
    host = ("127.0.0.1", a.target)
    guest = None

    queue = []  # (due, order, socket, address, data)
    order = 0
    passed = lost = overtaken = 0
    last_due = {id(front): 0.0, id(back): 0.0}
    started = time.monotonic()
    heard = None
    print("relay: ready", flush=True)
    while True:
        now = time.monotonic()
        if now - started > a.lifetime or (heard is not None and now - heard > a.idle and not queue):
            break
        timeout = 0.5
        if queue:
            timeout = max(0.0, min(timeout, queue[0][0] - now))
        readable, _, _ = select.select([front, back], [], [], timeout)
        now = time.monotonic()
        for s in readable:
            try:
                data, sender = s.recvfrom(65536)
            except OSError:
                continue
            heard = now
            if s is front:
                guest = sender
                out, to = back, host
            else:
                if guest is None:
                    continue
                out, to = front, guest
            passed += 1
            if rng.random() < a.loss:
                lost += 1
                continue
            due = now + rng.uniform(low, high)
            if due < last_due[id(out)]:
                overtaken += 1
            last_due[id(out)] = max(last_due[id(out)], due)
            heapq.heappush(queue, (due, order, out, to, data))
            order += 1
        while queue and queue[0][0] <= now:
            _, _, out, to, data = heapq.heappop(queue)
            try:
                out.sendto(data, to)
            except OSError:
                pass
    print(f"relay: {passed} datagrams, {lost} lost, {overtaken} overtaken", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
