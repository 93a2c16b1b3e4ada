#!/usr/bin/env python3
"""What only Windows itself can tell about the Windows program under Wine: the
failure box as Windows sees it. Everything a person sees of the program (its
place, the picture, full screen, focus, closing, the failure box appearing and
the exit codes) is checked by the end-to-end scenarios in the wine environment
(tests/e2e/e2e.py --environment wine). The box's text is drawn by Wine, and
only the Linux build copies it to standard error, so here a Windows tool
(wine_probe.exe), run beside the program in the same Wine prefix, reads the
box's caption, owner, icon, button and text, and whether the main window
exists hidden.

    scenarios.py --exe build/mingw-i686/opengl_gdiplus.exe --probe build/mingw-i686/wine_probe.exe SCENARIO

Each run is an end-to-end session of the wine environment (its own Xvfb with
openbox, 1366 x 768, the program in a fresh folder of its own, started through
tests/wine/wine-run.sh, which tells the private prefix's path through
WINE_RUN_PREFIX_FILE), and stops everything it started.

Scenarios:
    missing        no picture: the "Error" box with the exact text, no main window, exit 1
    undecodable    a file that is no picture: the same

Exit code 0 when every check held, 1 with the failed check printed, 77 when wine
(or another program of the environment) is not installed: the test is skipped.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import environments  # noqa: E402
from scenarios import prepare_folder  # noqa: E402
from session import START_UP_FAILED, Failure, Program, Session, check, wait_until  # noqa: E402

BOX_TEXT = "Application initialization failed!\\n\\nFailed to load texture."  # as the probe writes it
# The probe's answer for the program's failure box.
EXPECTED_BOX = ["caption: Error", "owner: none", "icon: yes", "button: OK", f"text: {BOX_TEXT}",
                "main window: hidden"]

# What lies in the program's folder as "opengl_logo.png" (prepare_folder's kinds).
SCENARIOS = {"missing": None, "undecodable": "text"}


def failure_box(session, program, probe, prefix_file):
    shown = wait_until(lambda: session.find_windows("^Error$") or program.process.poll() is not None,
                       program.start_timeout)
    check(isinstance(shown, list), f"no 'Error' box appeared (the program: exit code {program.process.poll()})")
    prefix = wait_until(lambda: os.path.isfile(prefix_file) and open(prefix_file).read().endswith("\n"), 10)
    check(prefix, "the launcher did not say which Wine prefix it made")
    env = dict(session.env, WINEPREFIX=open(prefix_file).read().strip(), WINEDEBUG="-all")
    box = subprocess.run(["wine", probe, "box", "Error", "10000"], env=env, capture_output=True, text=True,
                         timeout=30).stdout.splitlines()
    check(sorted(box) == sorted(EXPECTED_BOX), f"the box as Windows sees it: {box}, expected {EXPECTED_BOX}")
    session.activate(shown[0])
    session.keys(("down", "Return"), ("up", "Return"))
    code = program.wait_exit(15)
    check(code == START_UP_FAILED, f"exit code {code} after the box, expected {START_UP_FAILED}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--exe", required=True, help="the Windows program, opengl_gdiplus.exe")
    parser.add_argument("--probe", required=True, help="wine_probe.exe of the same build")
    parser.add_argument("--start-timeout", type=float, default=60, help="seconds to wait for the box")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    try:
        environments.make("wine")
    except environments.Unavailable as missing:
        print(f"scenarios.py: {missing}: skipped")
        return 77
    folder = tempfile.mkdtemp(prefix=f"wine-{args.scenario}-")
    os.chmod(folder, 0o755)
    prepare_folder(folder, SCENARIOS[args.scenario], None)
    prefix_file = os.path.join(folder, "prefix.txt")
    session = None
    try:
        session = Session(folder, (1366, 768), environment="wine")
        program = Program(session, os.path.abspath(args.exe), folder, args.start_timeout,
                          {"WINE_RUN_PREFIX_FILE": prefix_file})
        failure_box(session, program, os.path.abspath(args.probe), prefix_file)
    except Failure as failure:
        if session:  # what the screen showed, for whoever reads the failure
            try:
                session.screenshot("failed")
            except (Failure, subprocess.SubprocessError):
                pass
        print(f"FAIL {args.scenario}: {failure}\n     (files kept in {folder})")
        return 1
    finally:
        if session:
            session.close()
    print(f"ok   {args.scenario}")
    shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
