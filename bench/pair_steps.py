#!/usr/bin/env python3
"""Two builds of bench_load_stages against each other, run in turn (A B A B ...), on the loader's steps in one run
(load_steps) and any other stage named: for each figure, A's and B's medians and the median of the pairs' ratios
B / A. What a change to the layer gains, measured on a machine whose speed drifts.

  bench/pair_steps.py [--pairs N] [--min-time S] [--stages load_steps,decode] [--taskset CPUS] A B PICTURE...
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from measure.common import pair_line  # noqa: E402


def run(binary, stage, picture, seconds, taskset):
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        command = ([] if not taskset else ["taskset", "-c", taskset]) + [
            binary, "--benchmark_filter=^%s/%s$" % (stage, os.path.basename(picture).replace(".", "\\.")),
            "--benchmark_min_time=%g" % seconds, "--benchmark_out=" + out.name, "--benchmark_out_format=json",
            picture]
        subprocess.run(command, check=True, capture_output=True, env=dict(os.environ, LP_NUM_THREADS="1"))
        found = json.load(open(out.name))["benchmarks"]
    if not found:
        raise RuntimeError("%s has no %s for %s" % (binary, stage, picture))
    b = found[0]
    scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
    figures = {stage: b["real_time"] * scale}
    figures.update({k: v for k, v in b.items() if k.startswith("step_")})
    return figures


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--pairs", type=int, default=9)
    parser.add_argument("--min-time", type=float, default=0.5, help="seconds of each run, at the least")
    parser.add_argument("--stages", default="load_steps")
    parser.add_argument("--taskset", help="run both on these processors only (taskset -c)")
    parser.add_argument("a")
    parser.add_argument("b")
    parser.add_argument("pictures", nargs="+")
    args = parser.parse_args()
    print("load average %.2f %.2f %.2f; %d pairs of runs of %g s at least%s" % (
        *os.getloadavg(), args.pairs, args.min_time, "; taskset -c " + args.taskset if args.taskset else ""))
    for picture in args.pictures:
        for stage in args.stages.split(","):
            runs = {"a": [], "b": []}
            run(args.a, stage, picture, 0.1, args.taskset)  # warm the page cache and the shader cache
            for _ in range(args.pairs):
                for side in ("a", "b"):
                    runs[side].append(run(getattr(args, side), stage, picture, args.min_time, args.taskset))
            print("%s %s:" % (os.path.basename(picture), stage))
            for key in runs["a"][0]:
                print(pair_line(key, [r[key] for r in runs["a"]], [r[key] for r in runs["b"]], digits=2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
