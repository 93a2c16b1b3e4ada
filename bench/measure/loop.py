"""The frame loop: frames and processor ticks with the focus and without it."""

import os


class Loop:
    def loop(self):
        name, _, width, height = self.pictures[0]
        seconds = self.args.loop_seconds
        threshold = width * height * 0.9
        cwd = os.path.join(self.work, "program-" + name)
        floor = [self.tools["min_gl"], str(width), str(height), "0", "mipmapped"]
        runs = {"program": [], "min_gl": []}
        for _ in range(1 if self.args.quick else 3):
            runs["program"].append(self.watch("loop", threshold, seconds, [self.tools["program"]], cwd))
            runs["min_gl"].append(self.watch("loop", threshold, seconds, floor, self.work))
        for subject, found in runs.items():
            # The median run by frame rate; unfocused ticks as the most of any run.
            found.sort(key=lambda got: got["focused_fps"])
            middle = dict(found[len(found) // 2])
            middle["unfocused_ticks"] = max(got["unfocused_ticks"] for got in found)
            middle["unfocused_frames"] = max(got["unfocused_frames"] for got in found)
            middle["unfocused_seconds"] = sum(got["unfocused_seconds"] for got in found)
            middle["runs"] = len(found)
            self.results["loop"][subject] = middle

    def loop_lines(self):
        """The loop's table."""
        lines = []
        add = lines.append
        loop = self.results["loop"]
        if loop:
            add("## The loop (small picture)")
            add("")
            add("Frames counted as screen updates; processor time from /proc (all threads), in %% of one core. "
                "Focused: the run with the median frame rate of %d runs; unfocused: the most ticks and frames of any "
                "run, over all their seconds." % loop["program"]["runs"])
            add("")
            add("| command | focused fps | focused CPU % | unfocused ticks | unfocused frames | over s |")
            add("|---|---:|---:|---:|---:|---:|")
            for subject, got in loop.items():
                unfocused = "%d | %d | %.1f" % (got["unfocused_ticks"], got["unfocused_frames"],
                                                 got["unfocused_seconds"])
                if subject == "min_gl":
                    subject = "min_gl (same texture and filters)"
                    unfocused = "- | - | -"  # it draws whatever the focus
                add("| %s | %.0f | %.0f | %s |" % (subject, got["focused_fps"], got["focused_cpu_pct"], unfocused))
            add("")
        return lines
