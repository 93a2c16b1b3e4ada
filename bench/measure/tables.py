"""The bench's report: every part's tables in one page (results.md, or share.md), and the targets."""

import datetime
import json
import os
import statistics
import time

from .common import SCREEN, log, versions
from .memory import design_sum, memory_factor


class Tables:
    def write(self, started, load_before):
        lines = []
        add = lines.append
        now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
        load_after = os.getloadavg()
        add("# Bench of the program%s" % (" (short version)" if self.args.quick else ""))
        add("")
        add("Taken %s on %d processors (nproc); load average %.2f %.2f %.2f before and %.2f %.2f %.2f after; "
            "%d timed runs per command and picture (after one untimed run); screen Xvfb %dx%d with %s; "
            "every command with LP_NUM_THREADS=1 (llvmpipe); %.0f s in all."
            % (now, os.cpu_count(), *load_before, *load_after, self.args.reps, SCREEN[0], SCREEN[1],
               self.screen.wm_name, time.time() - started))
        add("")
        add("Versions: %s." % versions())
        add("")
        lines.extend(self.first_frame_lines())
        timelines = self.results.get("timelines", {})
        lines.extend(self.share_lines())
        if timelines:
            lines.extend(self.rest_lines(timelines))
            lines.extend(self.parts_lines(timelines))
        lines.extend(self.perf_lines())
        lines.extend(self.toggle_lines())
        lines.extend(self.loop_lines())
        lines.extend(self.timeline_lines())
        lines.extend(self.stage_lines())
        lines.extend(self.mipmap_lines())
        if self.args.share_only:
            return self.write_text(lines, "share")
        lines.extend(self.memory_lines())
        lines.extend(self.memory_step_lines())
        add("## Targets")
        add("")
        if self.args.quick:
            add("(short version: shown, not judged)")
            add("")
        for verdict, text in self.targets():
            add("- %s: %s" % ("met" if verdict else "NOT met" if verdict is not None else "not measured", text))
        add("")

        self.write_text(lines, "results")

    def write_text(self, lines, name):
        text = "\n".join(lines)
        with open(os.path.join(self.out, name + ".md"), "w") as f:
            f.write(text)
        with open(os.path.join(self.out, name + ".json"), "w") as f:
            json.dump(self.results, f, indent=1)
        print(text)
        log("written to", os.path.join(self.out, name + ".md"))

    def targets(self):
        pictures = self.results["pictures"]

        def median(name, subject):
            return statistics.median(pictures[name][subject]["ms"])

        found = []
        small = self.pictures[0][0]
        program = median(small, "program")
        floor = median(small, "min_gl")
        found.append((program <= 1.15 * floor,
                      "%s: program %.0f ms within 1.15 x the minimal OpenGL program's %.0f ms (%.0f ms allowed)"
                      % (small, program, floor, 1.15 * floor)))
        imv = median(small, "imv")
        found.append((program <= 0.5 * imv, "%s: program %.0f ms at most half of imv's %.0f ms (%.0f ms allowed)"
                      % (small, program, imv, 0.5 * imv)))
        for name, _, _, _ in self.pictures:
            entry = self.results["stages"].get(name)
            program = median(name, "program")
            if not entry:
                found.append((None, "%s: needs the stages of the load" % name))
                continue
            bound = 1.1 * (entry["plain_decode"] + entry["mipmaps"] + median(name, "min_gl"))
            found.append((program <= bound,
                          "%s: program %.0f ms at most 1.1 x (plain decode %.0f + mipmaps %.0f + minimal OpenGL "
                          "program %.0f) = %.0f ms" % (name, program, entry["plain_decode"], entry["mipmaps"],
                                                       median(name, "min_gl"), bound)))
        # The large pictures against feh (PNGs within 1.15 x, JPEGs within 1.3 x) and imv (always ahead).
        for name, kind, _, _ in self.pictures:
            if name == "small.png":
                continue
            if name not in pictures or "feh" not in pictures[name]:
                continue
            program = median(name, "program")
            feh = median(name, "feh")
            imv = median(name, "imv")
            factor = 1.3 if kind in ("jpeg", "camera") else 1.15
            found.append((program <= factor * feh, "%s: program %.0f ms within %.2f x feh's %.0f ms (%.0f ms "
                          "allowed)" % (name, program, factor, feh, factor * feh)))
            found.append((program < imv, "%s: program %.0f ms ahead of imv's %.0f ms" % (name, program, imv)))
        for name, _, _, _ in self.pictures:
            if name == "small.png":
                continue
            m = self.results["mipmaps"].get(name, {}).get("all")
            if m:
                found.append((m["glu_mipmaps/upload_levels"] <= 1.3,
                              "%s: gluBuild2DMipmaps %.1f ms within 1.3 x the driver's upload of the same levels "
                              "%.1f ms (rounds' ratio %.2f)" % (name, m["glu_mipmaps"], m["upload_levels"],
                                                                m["glu_mipmaps/upload_levels"])))
        m = self.results["mipmaps"].get("photo.jpg", {}).get("two")
        if m:
            found.append((m["glu_mipmaps_mesa/glu_mipmaps"] >= 1.8,
                          "photo.jpg on 2 processors: gluBuild2DMipmaps %.1f ms at least 1.8 x faster than Mesa's "
                          "GLU %.1f ms (rounds' ratio %.2f)" % (m["glu_mipmaps"], m["glu_mipmaps_mesa"],
                                                                m["glu_mipmaps_mesa/glu_mipmaps"])))
        loop = self.results["loop"].get("program")
        if loop:
            found.append((loop["unfocused_ticks"] == 0,
                          "unfocused: %d ticks and %d frames over %.1f s" % (loop["unfocused_ticks"],
                                                                           loop["unfocused_frames"],
                                                                           loop["unfocused_seconds"])))
        for name, _, width, height in self.pictures:
            tw, th = self.texture_size(name, width, height)
            design = design_sum(width, height, tw, th) / 2**20
            floor = statistics.median(pictures[name]["min_gl"]["hwm_kib"]) / 1024
            program = statistics.median(pictures[name]["program"]["hwm_kib"]) / 1024
            factor = memory_factor(name)
            found.append((program <= factor * design + floor,
                          "%s: peak memory %.0f MiB at most %.1f x %.0f + %.0f = %.0f MiB"
                          % (name, program, factor, design, floor, factor * design + floor)))
        return found
