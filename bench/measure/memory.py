"""Peak memory of the load: the program's peak at its first frame against the design's sum."""

import statistics


def glu_size(value):
    """The power of two GLU rescales a side to (its two top bits decide)."""
    power = 1
    while value > 1:
        if value == 3:
            return power * 4
        value >>= 1
        power *= 2
    return power


def memory_factor(name):
    """The peak memory allowed over the minimal OpenGL program, in design's sums: the large pictures' load keeps
    to the design's own buffers."""
    return 1.1 if name == "small.png" else 1.0


def design_sum(width, height, texture_width, texture_height):
    """Bitmap and buffer (4 bytes a pixel each), and the texture with every mipmap level."""
    texture = 0
    w, h = texture_width, texture_height
    while True:
        texture += w * h * 4
        if w == 1 and h == 1:
            break
        w, h = max(1, w // 2), max(1, h // 2)
    return 2 * 4 * width * height + texture


# The load's peak step by step (bench_load_stages' load_memory counters, MiB over what was resident before).
MEMORY_STEPS = {
    "peak_after_decode": "the bitmap decoded and flipped",
    "peak_after_buffer": "the loader's buffer made",
    "peak_after_copy": "the bitmap copied into it",
    "peak_after_mipmaps": "the texture and its mipmaps made",
    "peak_after_release": "the buffer and the bitmap released",
    "design_sum": "the design's sum (bitmap, buffer, texture with every level)",
    "beyond_design": "the load's peak beyond the design's sum",
}


class Memory:
    def texture_size(self, name, width, height):
        entry = self.results["stages"].get(name, {})
        if "texture_width" in entry:
            return int(entry["texture_width"]), int(entry["texture_height"])
        return glu_size(width), glu_size(height)

    def memory_step_lines(self):
        """The load's peak, step by step, from bench_load_stages' load_memory."""
        stages = self.results["stages"]
        names = [n for n in stages if "design_sum" in stages[n]]
        if not names:
            return []
        lines = ["## The load's peak memory, step by step", "",
                 "bench_load_stages' load_memory: the loader's steps in one run, the process's peak resident memory "
                 "reset before it (clear_refs); after each step, the peak since then less what was resident before, in "
                 "MiB (each run in a process of its own, whose first load is the largest of its iterations, as the "
                 "program loads once; the median of the runs).", "",
                 "| after | %s |" % " | ".join(names), "|---|" + "---:|" * len(names)]
        for key, text in MEMORY_STEPS.items():
            lines.append("| %s | %s |" % (text, " | ".join("%.0f" % stages[n].get(key, 0) for n in names)))
        return lines + [""]

    def memory_lines(self):
        """The table of the peak memory."""
        lines = []
        add = lines.append
        add("## Peak memory of the load")
        add("")
        add("The program's peak resident memory at its first frame, next to the design's sum (the bitmap, the "
            "buffer, and the texture with its mipmaps at the size GLU makes it) and the minimal OpenGL "
            "program's own peak. MiB, medians.")
        add("")
        add("| picture | texture | design's sum | min_gl | allowed (factor x sum + min_gl) | program | over min_gl |")
        add("|---|---|---:|---:|---:|---:|---:|")
        for name, _, width, height in self.pictures:
            runs = self.results["pictures"][name]
            tw, th = self.texture_size(name, width, height)
            design = design_sum(width, height, tw, th) / 2**20
            floor = statistics.median(runs["min_gl"]["hwm_kib"]) / 1024
            program = statistics.median(runs["program"]["hwm_kib"]) / 1024
            add("| %s | %dx%d | %.0f | %.0f | %.1f x: %.0f | %.0f | %.0f |"
                % (name, tw, th, design, floor, memory_factor(name), memory_factor(name) * design + floor, program,
                   program - floor))
        add("")
        return lines
