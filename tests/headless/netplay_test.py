#!/usr/bin/env python3
"""Network games between two runner processes through a bad network.

    netplay_test.py QMCH_HEADLESS DEMO_ZIP

Each game: a host and a guest qmch-headless on loopback, the guest's traffic
through tests/headless/udp_relay.py (50-150 ms each way, so datagrams
overtake each other, and 5 % lost), each side driven by its own scripted
inputs (player 1's bits on the host, player 2's on the guest, changing every
few frames so that predictions keep failing and rollbacks happen). The game
passes when both sides end without a desync and their final state hash,
picture hashes and sound equal those of one process that ran both players'
inputs offline.

QMCH_NET_GAMES (default 10), QMCH_NET_FRAMES (3000) and QMCH_NET_PARALLEL
(5 games at a time) size the run. It prints each game's rollbacks and
bandwidth, and the totals.
"""
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
PLAYER1_BITS = 0x001500FF  # word 0 bits 0-7, word 1 bits 0, 2, 4 (core/net_packet.h)


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def script_lines(steps):
    return "".join(f"{f} {w & 0xFFFF:04X} {w >> 16:04X}\n" for f, w in steps)


def make_scripts(seed, frames):
    """Host and guest scripts (own bits only) and the merged one."""
    rng = random.Random(seed)
    p1_moves = [0x01, 0x02, 0x04, 0x08, 0x20, 0x40, 0x80, 0x81, 0x82, 0x84, 0x88, 0xC0]
    host = [(1, 0xFFFFFFFF), (60, 0xFFFFFFFF & ~(1 << 18)), (64, 0xFFFFFFFF), (90, 0xFFFFFFFF & ~(1 << 16)),
            (94, 0xFFFFFFFF)]
    f = 100
    while f < frames:
        f += rng.randint(3, 40)
        held = rng.choice(p1_moves) if rng.random() < 0.8 else 0
        host.append((f, 0xFFFFFFFF & ~held))
    guest = [(1, 0xFFFFFFFF)]
    f = 1
    while f < frames:
        f += rng.randint(3, 50)
        held = rng.randint(0, 255) << 8 if rng.random() < 0.8 else 0
        if rng.random() < 0.05:
            held |= rng.choice([1 << 17, 1 << 19])  # start 2, coin 2
        guest.append((f, 0xFFFFFFFF & ~held))

    def at(steps, frame):
        w = 0xFFFFFFFF
        for sf, sw in steps:
            if sf > frame:
                break
            w = sw
        return w

    changes = sorted({sf for sf, _ in host} | {sf for sf, _ in guest})
    merged = [(c, (at(host, c) & PLAYER1_BITS) | (at(guest, c) & ~PLAYER1_BITS & 0xFFFFFFFF)) for c in changes]
    return script_lines(host), script_lines(guest), script_lines(merged)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def state_hash(text):
    m = re.search(r"state hash after frame \d+: ([0-9a-f]{16})", text)
    return m.group(1) if m else None


def net_line(text):
    m = re.search(r"^network: .*$", text, re.M)
    return m.group(0) if m else ""


def main():
    runner, zip_path = sys.argv[1], sys.argv[2]
    games = int(os.environ.get("QMCH_NET_GAMES", "10"))
    frames = int(os.environ.get("QMCH_NET_FRAMES", "3000"))
    parallel = int(os.environ.get("QMCH_NET_PARALLEL", "5"))
    work = tempfile.mkdtemp(prefix="qmch-netplay-")
    failures = []
    try:
        assets = os.path.join(work, "assets")
        subprocess.run([runner, "--assets", assets, "--setup", zip_path, "--frames", "1"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for side in ("host", "guest"):
            shutil.copytree(assets, os.path.join(work, "assets-" + side))

        def start_game(i):
            d = os.path.join(work, f"game{i}")
            os.makedirs(d)
            host_s, guest_s, merged_s = make_scripts(1000 + i, frames)
            for name, text in (("host.txt", host_s), ("guest.txt", guest_s), ("both.txt", merged_s)):
                with open(os.path.join(d, name), "w") as f:
                    f.write(text)
            host_port, relay_port = free_port(), free_port()
            relay = subprocess.Popen([sys.executable, os.path.join(HERE, "udp_relay.py"), str(relay_port),
                                      str(host_port), "--seed", str(i), "--idle", "15"],
                                     stdout=subprocess.PIPE, text=True)
            relay.stdout.readline()  # "relay: ready"
            common = ["--frames", str(frames), "--state-hash", "--report", d]
            # Half the games with a fixed delay (0: the most rollbacks), half chosen from the round trip.
            delay = ["--delay", str(i % 3)] if i % 2 == 0 else []
            host = subprocess.Popen([runner, "--assets", os.path.join(work, "assets-host"), "--host", str(host_port),
                                     "--wait", "60", "--input", os.path.join(d, "host.txt"), "--hashes",
                                     os.path.join(d, "host-hashes.txt"), "--wav", os.path.join(d, "host.wav")] +
                                    delay + common, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            time.sleep(0.3)
            guest = subprocess.Popen([runner, "--assets", os.path.join(work, "assets-guest"), "--join",
                                      f"127.0.0.1:{relay_port}", "--input", os.path.join(d, "guest.txt"),
                                      "--hashes", os.path.join(d, "guest-hashes.txt"), "--wav",
                                      os.path.join(d, "guest.wav")] + common,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            return i, d, relay, host, guest

        def finish_game(i, d, relay, host, guest):
            try:
                h_out, h_err = host.communicate(timeout=600)
                g_out, g_err = guest.communicate(timeout=600)
            except subprocess.TimeoutExpired:
                host.kill()
                guest.kill()
                h_out, h_err = host.communicate()
                g_out, g_err = guest.communicate()
            relay_out = relay.communicate(timeout=60)[0].strip()
            offline = subprocess.run([runner, "--assets", os.path.join(work, "assets-host"), "--input",
                                      os.path.join(d, "both.txt"), "--frames", str(frames), "--state-hash",
                                      "--hashes", os.path.join(d, "offline-hashes.txt"), "--wav",
                                      os.path.join(d, "offline.wav")],
                                     capture_output=True, text=True)
            problems = []
            if host.returncode != 0:
                problems.append(f"host exited {host.returncode}: {h_err.strip()}")
            if guest.returncode != 0:
                problems.append(f"guest exited {guest.returncode}: {g_err.strip()}")
            if offline.returncode != 0:
                problems.append(f"offline run failed: {offline.stderr.strip()}")
            if not problems:
                want = state_hash(offline.stdout)
                for side, out in (("host", h_out), ("guest", g_out)):
                    got = state_hash(out)
                    if got != want:
                        problems.append(f"{side}'s final state hash {got}, offline {want}")
                for side in ("host", "guest"):
                    if read(os.path.join(d, f"{side}-hashes.txt")) != read(os.path.join(d, "offline-hashes.txt")):
                        problems.append(f"{side}'s picture hashes differ from the offline run's")
                    if read(os.path.join(d, f"{side}.wav")) != read(os.path.join(d, "offline.wav")):
                        problems.append(f"{side}'s sound differs from the offline run's")
            print(f"game {i}: {'ok' if not problems else 'FAILED'}; {relay_out}")
            print(f"  host  {net_line(h_out)}")
            print(f"  guest {net_line(g_out)}")
            for p in problems:
                print("  " + p)
            sys.stdout.flush()
            return problems, net_line(h_out), net_line(g_out)

        stats = []
        pending = list(range(games))
        while pending:
            batch = [start_game(i) for i in pending[:parallel]]
            pending = pending[parallel:]
            for g in batch:
                problems, h, gl = finish_game(*g)
                if problems:
                    failures.append(g[0])
                stats += [h, gl]

        def numbers(key):
            return [float(m.group(1)) for s in stats for m in [re.search(key, s)] if m]

        rollbacks = numbers(r"rollbacks (\d+)")
        again = numbers(r"\((\d+) frames run again")
        deepest = numbers(r"at most (\d+) in one")
        sent = numbers(r"sent (\d+) bytes/s")
        print(f"{games} games of {frames} frames: {len(failures)} failed; rollbacks per side "
              f"{min(rollbacks):.0f}..{max(rollbacks):.0f} (frames run again {sum(again):.0f} in all, "
              f"at most {max(deepest):.0f} at once); sent {min(sent):.0f}..{max(sent):.0f} bytes/s per side")
    finally:
        if failures:
            print(f"kept for a look: {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
