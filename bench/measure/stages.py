"""The stages of the load (bench_load_stages): each stage alone, and the loader's steps in one run."""

import json
import os
import statistics
import subprocess

from .common import HUGE_PAGES, log, ms_text
from .memory import MEMORY_STEPS


# The loader's steps in one run (bench_load_stages' load_steps counters, ms a run).
STEPS = {
    "step_decode": "load_steps, one run: the bitmap from the file",
    "step_flip": "load_steps: the flip and the size queries",
    "step_buffer": "load_steps: the zero-filled buffer",
    "step_lock_and_copy": "load_steps: lock, copy, unlock",
    "step_mipmaps": "load_steps: texture object and gluBuild2DMipmaps",
    "step_release": "load_steps: the buffer and the bitmap released",
}


def share(entry):
    """What the layer and the loader add to the least any loader must do."""
    return entry["load_texture"] - entry["plain_decode"] - entry["mipmaps"]


class Stages:
    def stages(self):
        if "load_stages" not in self.tools:
            log("no bench_load_stages in this build (no Linux GDI+ layer): stages skipped")
            return
        report = os.path.join(self.work, "stages.json")
        command = [self.tools["load_stages"], "--benchmark_out=" + report, "--benchmark_out_format=json",
                   "--benchmark_min_time=%g" % (0.05 if self.args.quick else 1.0),
                   "--benchmark_repetitions=%d" % (2 if self.args.quick else 5),
                   "--benchmark_report_aggregates_only=true"]
        paths = [self.picture_path(name) for name, _, _, _ in self.pictures]
        subprocess.run(command + ["--benchmark_filter=-^load_memory/"] + paths,
                       env=dict(os.environ, LP_NUM_THREADS="1"), check=True, capture_output=True, timeout=3600)
        benchmarks = []
        with open(report) as f:
            benchmarks += json.load(f)["benchmarks"]
        command += paths
        if not self.args.quick:
            subprocess.run(command + ["--benchmark_filter=^load_texture/"], check=True, capture_output=True,
                           timeout=3600, env=dict(os.environ, LP_NUM_THREADS="1", **HUGE_PAGES))
            with open(report) as f:
                for b in json.load(f)["benchmarks"]:
                    b["run_name"] = b["run_name"].replace("load_texture/", "load_texture_hugepages/")
                    benchmarks.append(b)
        benchmarks += self.memory_runs(report, paths)
        for b in benchmarks:
            if b.get("aggregate_name") != "median":
                continue
            stage, picture = b["run_name"].split("/", 1)
            scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
            entry = self.results["stages"].setdefault(picture, {})
            entry[stage] = b["real_time"] * scale
            for counter in ("texture_width", "texture_height"):
                if counter in b:
                    entry[counter] = b[counter]
            for counter in list(STEPS) + list(MEMORY_STEPS):
                if counter in b:
                    entry[counter] = b[counter]

    def memory_runs(self, report, paths):
        """load_memory, each run in a process of its own, the medians of the runs' counters as one "median": a
        process that has loaded a picture keeps heap that its next load reuses, which hides what a first load
        holds (the program loads once)."""
        found = []
        for path in paths:
            runs = []
            for _ in range(2 if self.args.quick else 3):
                label = os.path.basename(path).replace(".", "\\.")
                subprocess.run([self.tools["load_stages"], "--benchmark_out=" + report, "--benchmark_out_format=json",
                                "--benchmark_filter=^load_memory/%s$" % label, path],
                               env=dict(os.environ, LP_NUM_THREADS="1"), check=True, capture_output=True,
                               timeout=600)
                with open(report) as f:
                    runs += [b for b in json.load(f)["benchmarks"] if b.get("run_type") == "iteration"]
            if runs:
                median = dict(runs[0], aggregate_name="median")
                for key in list(MEMORY_STEPS) + ["real_time"]:
                    if key in runs[0]:
                        median[key] = statistics.median(b[key] for b in runs)
                found.append(median)
        return found

    def stage_lines(self):
        """The table of the stages."""
        lines = []
        add = lines.append
        stages = self.results["stages"]
        if stages:
            names = list(stages)
            add("## Stages of the load")
            add("")
            add("Median wall time in ms (Google Benchmark, %s)." % ", ".join(names))
            add("")
            add("| stage | %s |" % " | ".join(names))
            add("|---|" + "---:|" * len(names))
            rows = [
                ("plain_decode", "the decoder library alone, straight into a bottom-up buffer"),
                ("decode", "the GDI+ layer's bitmap from the file"),
                ("flip", "the layer's vertical mirror (RotateFlip)"),
                ("flip_memcpy", "(the same mirror by whole rows with memcpy, for comparison)"),
                ("buffer", "the loader's zero-filled buffer alone"),
                ("lock_and_copy", "the loader's buffer, lock, copy and unlock"),
                ("copy_reversed", "(the same from an unflipped bitmap locked bottom-up, as with a lazy flip)"),
                ("mipmaps", "texture object and gluBuild2DMipmaps"),
                ("load_texture", "the program's LoadTexture, all of it"),
                ("load_texture_hugepages", "(the same with GLIBC_TUNABLES=glibc.malloc.hugetlb=1)"),
            ] + [(key, text) for key, text in STEPS.items()]
            for key, text in rows:
                if any(key in stages[n] for n in names):
                    add("| %s: %s | %s |" % (key, text, " | ".join(
                        ms_text(stages[n][key]) if key in stages[n] else "-" for n in names)))
            add("| project's share: load_texture - plain_decode - mipmaps | %s |" % " | ".join(
                "%s (%.0f %%)" % (ms_text(share(stages[n])), 100 * share(stages[n]) / stages[n]["load_texture"])
                for n in names))
            add("")
        return lines
