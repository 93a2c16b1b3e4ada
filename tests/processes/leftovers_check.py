#!/usr/bin/env python3
"""scripts/leftovers.py, the check at the end of scripts/test.sh and of each CI
phase: a process that carries the run's marker and outlives the run is named
and fails the check (then ended with --end); one that ends within --wait, one
without the marker, and a zombie (by its marker, or by its root) are not
counted.

    tests/processes/leftovers_check.py
"""
import os
import subprocess
import sys
import time

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "leftovers.py")


def check(marker, wait, end=False, root=None):
    which = ["--root", root] if root else ["--marker", marker]
    command = [sys.executable, CHECK, *which, "--wait", str(wait), "--label", "the test"]
    return subprocess.run(command + (["--end"] if end else []), capture_output=True, text=True, timeout=60)


def main():
    marker = "LEFTOVERS_CHECK_RUN=%d-%d" % (os.getpid(), time.monotonic_ns())
    name, value = marker.split("=", 1)
    failures = []

    def expect(condition, message):
        if not condition:
            failures.append(message)

    marked = dict(os.environ, **{name: value})
    # Left running (in a session of its own, as a daemon leaves its parent).
    left = subprocess.Popen(["sleep", "300"], env=marked, start_new_session=True)
    # Ends within the wait.
    brief = subprocess.Popen(["sleep", "1"], env=marked, start_new_session=True)
    # Not the run's.
    other = subprocess.Popen(["sleep", "300"], start_new_session=True)
    # Ended but not reaped yet.
    zombie = subprocess.Popen(["true"], env=marked)
    time.sleep(0.3)
    try:
        got = check(marker, wait=3)
        expect(got.returncode == 1, f"a marked process left running: exit code {got.returncode}, expected 1")
        expect(str(left.pid) in got.stderr, f"the process left is not named:\n{got.stderr}")
        for process, why in ((brief, "one that ended within the wait"), (other, "one without the marker"),
                             (zombie, "a zombie")):
            expect(f"  {process.pid} " not in got.stderr, f"{why} is counted:\n{got.stderr}")
        # By root: every process of this machine's is the run's, and the
        # zombie still is not counted.
        got = check(None, wait=0, root="/")
        expect(str(left.pid) in got.stderr, f"--root: the process left is not named:\n{got.stderr}")
        expect(f"  {zombie.pid} " not in got.stderr, f"--root: a zombie is counted:\n{got.stderr}")
        got = check(marker, wait=0, end=True)
        expect(got.returncode == 1 and str(left.pid) in got.stderr, f"--end: not named first:\n{got.stderr}")
        try:
            left.wait(timeout=10)
        except subprocess.TimeoutExpired:
            failures.append("--end left the process running")
        got = check(marker, wait=0)
        expect(got.returncode == 0, f"nothing left: exit code {got.returncode}, expected 0:\n{got.stderr}")
    finally:
        for process in (left, brief, other, zombie):
            if process.poll() is None:
                process.kill()
            process.wait()
    for failure in failures:
        print("FAIL", failure)
    if not failures:
        print("ok   leftovers.py")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
