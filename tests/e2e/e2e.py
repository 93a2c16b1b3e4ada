#!/usr/bin/env python3
"""End-to-end scenarios: the real program, started as a user would start it,
on its own X server in one environment (environments.py: Xvfb with openbox by
default, with no window manager at all, or under another desktop with
--environment), driven by real key presses and checked by screenshots and
window geometry.

Each scenario runs the program in a temporary folder of its own holding its
own picture, on a fresh X server (a free display number chosen by Xvfb
itself), with LANG=C and LP_NUM_THREADS=1, and stops everything it started.

Run it with any launcher; the program is found by its window title:

    tests/e2e/e2e.py --launch build/linux/opengl_gdiplus            # all scenarios
    tests/e2e/e2e.py --launch build/linux/opengl_gdiplus full-screen missing-picture
    tests/e2e/e2e.py --launch build/mingw-i686/opengl_gdiplus.exe --environment wine \\
        --start-timeout 60                                         # the Windows build under Wine
    tests/e2e/e2e.py --list                                        # what a run without names runs
    tests/e2e/e2e.py --launch build/linux/opengl_gdiplus --environment i3     # those that mean something there

--launch is split like a shell command line and run with the scenario's
folder as working directory; arguments that name existing files are made
absolute first. --program-env NAME=VALUE (repeatable) sets environment for the
program alone, e.g. the sanitizer build's LD_PRELOAD. --no-stderr-copy skips
the check of the failure text on standard error (only the Linux build writes
that copy; elsewhere only the box is observable; the wine environment knows
it runs the Windows build). The no-display scenario is for the Linux build
only. A failing scenario keeps its folder (screenshots,
the program's stdout and stderr) and prints where it is.

The scenarios are in scenarios.py (X) and wayland_scenarios.py (Wayland
without X), each a function under @scenario(name, fields of Scenario); the
session they run in is session.py's, in an environment of environments.py.

Needs: Xvfb, openbox, xdotool, xwininfo, xprop, xmessage, xev, ImageMagick
(import, convert-im6.q16); the other desktops' own programs, from
scripts/setup.sh desktops (without them e2e.py ends with 77, skipped).
"""
import argparse
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import environments  # noqa: E402
import wayland_scenarios  # noqa: E402,F401 (its scenarios join scenarios.SCENARIOS)
from scenarios import SCENARIOS, prepare_folder  # noqa: E402
from session import Failure, Program, Session, two_monitors_missing  # noqa: E402


def run_scenario(scenario, args):
    bare = environments.ENVIRONMENTS[args.environment].bare
    environment = args.environment if scenario.window_manager or bare else "none"
    label = scenario.name if environment in ("openbox", "none") else f"{scenario.name} in {environment}"
    folder = tempfile.mkdtemp(prefix=f"e2e-{scenario.name}-")
    os.chmod(folder, 0o755)
    prepare_folder(folder, scenario.picture, args.picture)
    started = time.monotonic()
    try:
        session = Session(folder, scenario.screen, window_manager=scenario.window_manager, environment=environment,
                          second_monitor=scenario.second_monitor, second_monitor_left=scenario.second_monitor_left,
                          depth=scenario.depth, server_arguments=scenario.server_arguments)
    except Failure as failure:
        print(f"FAIL {label}: {failure}\n     (files kept in {folder})")
        return False
    if not scenario.display:
        session.env.pop("DISPLAY")
    failure = None
    try:
        extra_env = dict(item.split("=", 1) for item in args.program_env)
        extra_env.update(scenario.program_env)
        if scenario.before_start:
            scenario.before_start(session)
        program = Program(session, args.launch, folder, args.start_timeout, extra_env)
        scenario.run(session, program, args)
    except Failure as caught:
        failure = caught
    finally:
        # An environment that does not end cleanly fails the scenario too.
        try:
            session.close()
        except Failure as unclean:
            failure = failure or unclean
    if failure:
        print(f"FAIL {label}: {failure}\n     (files kept in {folder})")
        return False
    print(f"ok   {label} ({time.monotonic() - started:.1f} s)")
    shutil.rmtree(folder, ignore_errors=True)
    return True


def chosen(args):
    """The scenarios a run of these arguments runs when it names none: those
    that mean something in the --environment given, or, without one, every
    scenario for an X server (openbox, or bare Xvfb for those that need no
    window manager)."""
    given = "--environment" in sys.argv or any(a.startswith("--environment=") for a in sys.argv)
    return [s for s in SCENARIOS.values() if (s.applies(args.environment) if given else "wayland" not in s.needs)]


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--launch", help="command that starts the program (split like a shell would)")
    parser.add_argument("--picture", default=os.path.join(here, "..", "..", "assets", "opengl_logo.png"),
                        help="the bundled picture used by scenarios that need no special one")
    parser.add_argument("--start-timeout", type=float, default=15, help="seconds to wait for a window")
    parser.add_argument("--no-stderr-copy", action="store_true", help="do not expect the failure text on stderr")
    parser.add_argument("--program-env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for the program only (not for the X server or tools)")
    parser.add_argument("--environment", default="openbox", choices=sorted(environments.ENVIRONMENTS),
                        help="the desktop for the scenarios that need a window manager (default: openbox)")
    parser.add_argument("--list", action="store_true", help="list the scenarios a run without names runs (those "
                        "that mean something in the --environment given, if one is)")
    parser.add_argument("scenarios", nargs="*", help="scenarios to run (default: all)")
    args = parser.parse_args()
    if args.list:
        print("\n".join(s.name for s in chosen(args)))
        return 0
    if not args.launch:
        parser.error("--launch is required")
    unknown = [s for s in args.scenarios if s not in SCENARIOS]
    if unknown:
        parser.error("unknown scenarios: " + ", ".join(unknown))
    runs = [SCENARIOS[name] for name in args.scenarios] or chosen(args)
    try:
        environments.make(args.environment)
    except environments.Unavailable as missing:
        print(f"e2e.py: {missing}", file=sys.stderr)
        return 77
    cannot = two_monitors_missing()
    if cannot:
        nested = [s.name for s in runs if s.second_monitor]
        if nested:
            print(f"e2e.py: skipped ({cannot}; the scenario needs a second monitor): {', '.join(nested)}",
                  file=sys.stderr)
            runs = [s for s in runs if not s.second_monitor]
            if not runs:
                return 77
    results = [run_scenario(s, args) for s in runs]
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main())
