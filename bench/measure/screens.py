"""The bench's screens: Xvfb with a window manager, or an environment of the end-to-end harness."""

import os
import shlex
import subprocess
import sys
import tempfile
import time

from .common import SCREEN, wm_name


class Screen:
    """Xvfb on a free display number, with a window manager on it (a command line)."""

    def __init__(self, workdir, wm="openbox"):
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN, "-nolisten", "tcp", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=open(os.path.join(workdir, "xvfb.log"), "w"))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number
        env = dict(os.environ, DISPLAY=self.display)
        self.wm_name = wm_name(wm)
        # A session of its own: the window manager's children end with it.
        self.wm = subprocess.Popen(shlex.split(wm), env=env, stdout=subprocess.DEVNULL, start_new_session=True,
                                   stderr=open(os.path.join(workdir, "wm.log"), "w"))
        for _ in range(100):
            probe = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=env,
                                   capture_output=True, text=True)
            if "window id" in probe.stdout:
                break
            time.sleep(0.05)
        else:
            raise RuntimeError("the window manager (%s) did not start" % wm)

    def close(self):
        for process in (self.wm, self.xvfb):
            if process is self.wm:
                try:
                    os.killpg(process.pid, 15)
                except ProcessLookupError:
                    pass
            process.terminate()
            try:
                process.wait(5)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


class EnvironmentScreen:
    """The bench's screen in one of the end-to-end harness's environments (tests/e2e/environments.py), started
    the way the harness starts it: its X display, its window manager or compositor, and the processes it
    started, ended at close."""

    def __init__(self, workdir, name):
        sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "e2e"))
        import environments
        import session
        folder = tempfile.mkdtemp(prefix="environment-", dir=workdir)
        os.chmod(folder, 0o755)
        try:
            self.session = session.Session(folder, SCREEN, environment=name)
        except (environments.Failure, environments.Unavailable) as error:
            raise RuntimeError("%s did not start: %s" % (name, error))
        self.display = self.session.display
        self.wm_name = name

    def close(self):
        self.session.close()
