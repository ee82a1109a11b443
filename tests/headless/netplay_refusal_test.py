#!/usr/bin/env python3
"""Two runner processes that must not play together are both told why, in
the same sentence, and end with exit code 1; a game with nobody on the other
side ends with a sentence too.

    netplay_refusal_test.py QMCH_HEADLESS DEMO_ZIP MOVED_ZIP
"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def main():
    runner, demo_zip, moved_zip = sys.argv[1:4]
    work = tempfile.mkdtemp(prefix="qmch-netrefusal-")
    failures = 0
    try:
        demo = os.path.join(work, "demo")
        moved = os.path.join(work, "moved")
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        subprocess.run([runner, "--assets", demo, "--setup", demo_zip, "--frames", "1"], **quiet)
        subprocess.run([runner, "--assets", moved, "--setup", moved_zip, "--accept-unknown-set", "--frames", "1"],
                       **quiet)

        # (what, host's options, guest's options, the sentence both must show)
        pairs = [
            ("DIP switches", ["--dip", "FDFB"], ["--dip", "FDFA"],
             "The two games have different DIP switches (host FDFB, guest FDFA)."),
            ("interpreter", [], ["--interpret"],
             "One game interprets every instruction and the other runs recompiled code (guest interprets)."),
            ("ROM set", [], ["--assets", moved],
             "The two games were imported from different ROM sets (maincpu.bin: host "),
            ("last frame", ["--frames", "600"], ["--frames", "500"],
             "The two games were told to end at different frames (host 600, guest 500)."),
        ]
        for what, host_opts, guest_opts, sentence in pairs:
            port = free_port()
            host = subprocess.Popen([runner, "--assets", demo, "--host", str(port), "--wait", "30"] + host_opts,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            time.sleep(0.3)
            guest_assets = [] if "--assets" in guest_opts else ["--assets", demo]
            guest = subprocess.Popen([runner, "--join", f"127.0.0.1:{port}"] + guest_assets + guest_opts,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            g_err = guest.communicate(timeout=120)[1]
            h_err = host.communicate(timeout=120)[1]
            ok = True
            for side, proc, err in (("host", host, h_err), ("guest", guest, g_err)):
                if proc.returncode != 1 or sentence not in err:
                    print(f"{what}: the {side} exited {proc.returncode} saying:\n{err}")
                    ok = False
            print(f"{what}: {'refused on both sides' if ok else 'FAILED'}")
            failures += not ok

        alone = [
            ("nobody hosting", [runner, "--assets", demo, "--join", f"127.0.0.1:{free_port()}"], "No game answered at"),
            ("nobody joining", [runner, "--assets", demo, "--host", str(free_port()), "--wait", "2"],
             "No second player joined within 2 seconds."),
            ("bad address", [runner, "--assets", demo, "--join", "127.0.0.1:99999"], "does not end with a port"),
        ]
        for what, cmd, sentence in alone:
            done = subprocess.run(cmd, capture_output=True, text=True, timeout=120)
            ok = done.returncode != 0 and sentence in done.stderr
            print(f"{what}: {'ended with its reason' if ok else 'FAILED: ' + done.stderr}")
            failures += not ok
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
