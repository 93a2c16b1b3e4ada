"""The mipmaps stage alone (bench_mipmaps): the layer's gluBuild2DMipmaps, Mesa's, and the driver's upload."""

import os
import shutil
import subprocess

from .common import log


class Mipmaps:
    def mipmaps(self):
        """The mipmaps stage alone (bench_mipmaps): the layer's gluBuild2DMipmaps, Mesa's and the driver's upload
        of the same levels, timed in turn round by round; on every processor, then on two (taskset)."""
        if "mipmaps" not in self.tools:
            log("no bench_mipmaps in this build: the mipmaps stage skipped")
            return
        # Each size once (the noise and the everyday pictures share theirs): the content changes neither path.
        sizes = list(dict.fromkeys("%dx%d" % (width, height) for _, _, width, height in self.pictures))
        rounds = "--rounds=%d" % (3 if self.args.quick else 15)
        two = sorted(os.sched_getaffinity(0))[:2]
        for processors, prefix in (("all", []), ("two", ["taskset", "-c", ",".join(str(c) for c in two)])):
            if processors == "two" and (len(two) < 2 or not shutil.which("taskset")):
                continue
            done = subprocess.run(prefix + [self.tools["mipmaps"], rounds] + sizes, check=True,
                                  capture_output=True, text=True, timeout=3600,
                                  env=dict(os.environ, LP_NUM_THREADS="1"))
            by_size = {line.split()[0]: line for line in done.stdout.splitlines()}
            for name, _, width, height in self.pictures:
                values = dict(part.split("=", 1) for part in by_size["%dx%d" % (width, height)].split()[1:])
                self.results["mipmaps"].setdefault(name, {})[processors] = {
                    key: float(value) for key, value in values.items()}

    def mipmap_lines(self):
        """The table of the mipmaps stage."""
        lines = []
        add = lines.append
        if self.results["mipmaps"]:
            add("## The mipmaps stage")
            add("")
            add("bench_mipmaps, for pictures of the bench's sizes: the layer's gluBuild2DMipmaps (texture object, "
                "parameters, the call, glFinish), Mesa's GLU the same way, and the driver's own upload of the same "
                "levels made beforehand (glTexImage2D level by level, glFinish), the same levels handed over as the layer "
                "hands them (the large ones in bands: glTexImage2D without data, then glTexSubImage2D band by band), and "
                "the layer's own part alone (the levels made as the layer makes them, in bands, handed to nothing; the "
                "picture rescaled to level 0 where its sides are not powers of two); the five timed in turn, round by "
                "round, LP_NUM_THREADS=1. Medians in ms, and the medians of the rounds' ratios; on every "
                "processor, then on two (taskset).")
            add("")
            add("| picture | processors | layer's threads at most | rounds | gluBuild2DMipmaps | Mesa's GLU | driver's upload "
                "| the same in bands | the layer's levels alone | layer / upload | Mesa's / layer |")
            add("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
            for name, _, _, _ in self.pictures:
                for processors, label in (("all", "all %d" % len(os.sched_getaffinity(0))), ("two", "2")):
                    m = self.results["mipmaps"].get(name, {}).get(processors)
                    if m:
                        add("| %s | %s | %d | %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f |"
                            % (name, label, m["threads"], m["rounds"], m["glu_mipmaps"], m["glu_mipmaps_mesa"],
                               m["upload_levels"], m.get("upload_bands", -1), m.get("make_levels", -1),
                               m["glu_mipmaps/upload_levels"], m["glu_mipmaps_mesa/glu_mipmaps"]))
            add("")
        return lines
