#!/usr/bin/env python3
"""The harness's reading of a program's Wayland log (session.Program, in an
environment with program_log): each frame's messages are left out, the rest
is kept in order, and once the program has exited its standard error is
there whole, however much it wrote just before the end.

    tests/e2e/program_log_check.py
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import session  # noqa: E402

# A program's last words after many frames: a frame's messages between
# others, the way WAYLAND_DEBUG writes them, then 200,000 lines of its own.
PROGRAM = r"""
exec >&2
for i in $(seq 3); do
  echo "[ 10.$i]  -> xdg_toplevel@43.set_title(\"OpenGL and GDI+\")"
  echo "[ 11.$i]  -> wl_surface@30.attach(wl_buffer@50, 0, 0)"
  echo "[ 12.$i]  -> wl_surface@30.commit()"
  echo "[ 13.$i] wl_callback@51.done(1234)"
  echo "[ 14.$i] wl_display@1.delete_id(51)"
  echo "[ 15.$i] xdg_toplevel@43.configure(683, 408, array[4])"
done
seq 200000 | sed 's/^/said /'
echo the end
exit 3
"""


class Environment:
    program_log = True

    def program_command(self, command):
        return command


class StandIn:
    """What Program asks of a session: its environment, variables and starts."""

    def __init__(self):
        self.environment = Environment()
        self.env = dict(os.environ)
        self.processes = []

    start = session.Session.start


def main():
    failures = []
    with tempfile.TemporaryDirectory() as folder:
        stand_in = StandIn()
        script = os.path.join(folder, "program.sh")
        with open(script, "w") as f:
            f.write(PROGRAM)
        program = session.Program(stand_in, f"sh {script}", folder, 10)
        code = program.wait_exit(timeout=60)
        said = program.stderr()
        if code != 3:
            failures.append(f"exit code {code}, expected 3")
        if not said.endswith("said 200000\nthe end\n"):
            failures.append(f"standard error is not whole at the exit: it ends {said[-40:]!r}")
        log = program.log()
        expected = [f"{m}" for _ in range(3) for m in ('-> xdg_toplevel@43.set_title("OpenGL and GDI+")',
                                                       "xdg_toplevel@43.configure(683, 408, array[4])")]
        if log != expected:
            failures.append(f"the log without its frames reads {log}, expected {expected}")
        for process in stand_in.processes:
            if process.poll() is None:
                failures.append(f"{process.args[0]} still runs")
                process.kill()
    for failure in failures:
        print("FAIL program_log_check:", failure)
    if not failures:
        print("ok   program_log_check")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
