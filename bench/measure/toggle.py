"""Alt+Enter: to the full-screen frame on the screen and back, on the bench's screen or in each environment."""

import datetime
import json
import os
import statistics
import subprocess

from .common import SCREEN, fields, log, spread
from .screens import EnvironmentScreen


TARGET_MS = 100


def log_toggle(found):
    def median_text(key):
        return "%.0f ms" % statistics.median(found[key]) if found.get(key) else "not seen"

    log("Alt+Enter under %s: to full screen %s, back %s (medians of %d)"
        % (found["wm"], median_text("to_full_ms"), median_text("to_window_ms"), len(found["to_full_ms"])))


def toggle_table(toggles):
    """Per environment and way: the time to the frame on the screen, against the target, and what passed
    between the program and the window manager on the way (medians)."""
    lines = ["| environment | to | median ms | p25-p75 | min-max | rounds | within %d ms | request | "
             "window manager's answer | first configure | last configure | program drew |" % TARGET_MS,
             "|---|---|---:|---:|---:|---:|---|---:|---:|---:|---:|---:|"]
    for toggle in toggles:
        for way, key in (("full screen", "full"), ("window", "window")):
            shown = toggle.get("to_%s_ms" % key, [])
            if not shown:
                lines.append("| %s | %s | - | - | - | 0 | not measured | - | - | - | - | - |" % (toggle["wm"], way))
                continue

            def median_of(step):
                seen = [v for v in toggle.get("%s_%s_ms" % (key, step), []) if v >= 0]
                return "%.0f" % statistics.median(seen) if seen else "-"

            lines.append("| %s | %s | %s | %d | %s | %s | %s | %s | %s | %s |" % (
                toggle["wm"], way, spread(shown), len(shown),
                "yes" if statistics.median(shown) <= TARGET_MS else "no", median_of("request"),
                median_of("answer"), median_of("first_configure"), median_of("last_configure"),
                median_of("drawn")))
    return lines


class Toggle:
    def toggle(self):
        """Alt+Enter to the full-screen frame on the screen and back, several rounds in a few runs, on the
        bench's screen; with --environment, in each environment named, the runs interleaved across them."""
        if not self.args.environment:
            found = self.results["toggle"] = {"wm": self.screen.wm_name}
            runs, rounds = (1, 2) if self.args.quick else (self.args.toggle_runs, self.args.toggle_rounds)
            for _ in range(runs):
                self.toggle_run(self.screen, found, rounds)
            found["runs"], found["rounds"] = runs, rounds
            log_toggle(found)
            return
        environments = self.args.environment
        self.results["toggles"] = {name: {"wm": name, "failures": []} for name in environments}
        for run in range(self.args.toggle_runs):
            for name in environments:
                found = self.results["toggles"][name]
                screen = EnvironmentScreen(self.work, name)
                try:
                    self.toggle_run(screen, found, self.args.toggle_rounds)
                except (RuntimeError, subprocess.CalledProcessError, subprocess.TimeoutExpired) as error:
                    detail = getattr(error, "stderr", None) or ""
                    found["failures"].append("%s %s" % (error, detail.strip()))
                    log("%s, run %d: %s" % (name, run + 1, found["failures"][-1]))
                finally:
                    screen.close()
        for name in environments:
            found = self.results["toggles"][name]
            found["runs"], found["rounds"] = self.args.toggle_runs, self.args.toggle_rounds
            if found.get("to_full_ms"):
                log_toggle(found)

    def toggle_run(self, screen, found, rounds):
        """One run of the program on `screen`, `rounds` times there and back; adds its figures to `found`."""
        name, _, width, height = self.pictures[0]
        cwd = os.path.join(self.work, "program-" + name)
        env = dict(self.env(), DISPLAY=screen.display)
        done = subprocess.run([self.tools["watch"], "toggle", str(int(width * height * 0.9)), str(rounds), "--",
                               self.tools["program"]], cwd=cwd, env=env, capture_output=True, text=True,
                              timeout=120 + 25 * rounds)
        # The rounds done count, the way there of a round that failed on the way back too (-1: not seen).
        for line in done.stdout.splitlines():
            if line.startswith("round="):
                for key, value in fields(line).items():
                    if key.endswith("_ms") and not (key.startswith("to_") and value < 0):
                        found.setdefault(key, []).append(value)
        if done.returncode != 0:
            raise subprocess.CalledProcessError(done.returncode, done.args, done.stdout, done.stderr)

    def toggle_lines(self):
        toggle = self.results["toggle"]
        if not toggle:
            return []
        return [
            "## Alt+Enter (small picture)",
            "",
            "Under %s: Alt down, Return down, Return up, Alt up (XTEST, at once), from just before the press to "
            "the first screen update after which the program's white and picture cover the screen (full screen), "
            "and back to the window's drawing area (the window frame); each frame must still be on the screen "
            "700 ms later. %d rounds in each of %d runs of the program; ms." % (toggle["wm"], toggle["rounds"],
                                                                                 toggle["runs"]),
            "",
        ] + toggle_table([toggle]) + [""]

    def write_toggle_only(self):
        if self.args.environment:
            toggles = [self.results["toggles"][name] for name in self.args.environment]
            title = "environments"
            where = "Xvfb %dx%d (Xwayland's own screen for sway and weston) in each environment of " \
                    "tests/e2e/environments.py" % SCREEN
        else:
            toggles = [self.results["toggle"]]
            title = self.screen.wm_name
            where = "Xvfb %dx%d with %s" % (SCREEN[0], SCREEN[1], self.screen.wm_name)
        lines = ["# Alt+Enter of the program", "",
                 "Taken %s on %d processors (nproc); load average %.2f %.2f %.2f; screen %s; "
                 "LP_NUM_THREADS=1 (llvmpipe); %d rounds in each of %d runs of the program per environment, "
                 "the runs interleaved." % (datetime.datetime.now(datetime.timezone.utc).strftime(
                     "%Y-%m-%d %H:%M UTC"), os.cpu_count(), *os.getloadavg(), where, toggles[0]["rounds"],
                     toggles[0]["runs"]), ""]
        lines += toggle_table(toggles)
        lines += [""]
        for toggle in toggles:
            for failure in toggle.get("failures", []):
                lines.append("- %s: a run failed: %s" % (toggle["wm"], failure.replace("\n", " ")))
        text = "\n".join(lines) + "\n"
        with open(os.path.join(self.out, "toggle-%s.md" % title), "w") as f:
            f.write(text)
        with open(os.path.join(self.out, "toggle-%s.json" % title), "w") as f:
            json.dump(toggles, f, indent=1)
        print(text)
