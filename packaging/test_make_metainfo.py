#!/usr/bin/env python3
"""make_metainfo.py on changelogs made for the purpose: one of several entries
whose items hold XML's special characters and run over several lines gives
those releases, newest first, with those items word for word, and an entry
appstreamcli validates without error or warning; each malformed changelog is
refused, naming its fault.

    packaging/test_make_metainfo.py

Exit code 0 when all of it holds; 1 with what differs; 77 when appstreamcli
is not installed (bash scripts/setup.sh test).
"""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

HERE = pathlib.Path(__file__).resolve().parent
TRAILER = " -- A Maintainer <a@example.org>  {}\n"

GOOD = ("opengl-gdiplus (0.3.0~rc1) unstable; urgency=medium\n\n"
        "  * Pictures <2 GiB & \"quoted\" names:\n"
        "    a long item, continued\n"
        "    over two lines.\n"
        "  * A second item.\n\n" + TRAILER.format("Sun, 03 Jan 2027 23:30:00 -0500") + "\n"
        "opengl-gdiplus (0.2.0) unstable; urgency=low\n\n"
        "  * One item.\n\n" + TRAILER.format("Tue, 29 Dec 2026 08:00:00 +0000") + "\n"
        "opengl-gdiplus (0.1.0) unstable; urgency=medium\n\n"
        "  * The first.\n\n" + TRAILER.format("Fri, 25 Dec 2026 20:00:00 +0000"))
GOOD_RELEASES = [
    ("0.3.0~rc1", "2027-01-03", ['Pictures <2 GiB & "quoted" names: a long item, continued over two lines.',
                                 "A second item."]),
    ("0.2.0", "2026-12-29", ["One item."]),
    ("0.1.0", "2026-12-25", ["The first."]),
]

# Each malformed changelog, and words its refusal must hold.
BAD = [
    ("no trailer", "opengl-gdiplus (0.1.0) unstable; urgency=medium\n\n  * An item.\n", "has no trailer line"),
    ("no item", "opengl-gdiplus (0.1.0) unstable; urgency=medium\n\n" + TRAILER.format("Fri, 25 Dec 2026 20:00:00 +0000"),
     "lists no change"),
    ("a bad date", "opengl-gdiplus (0.1.0) unstable; urgency=medium\n\n  * An item.\n\n" + TRAILER.format("yesterday"),
     "not an RFC 5322 date"),
    ("a bad header", "opengl-gdiplus 0.1.0 unstable\n\n  * An item.\n\n" + TRAILER.format("Fri, 25 Dec 2026 20:00:00 +0000"),
     "not an entry's first line"),
    ("a stray line", "opengl-gdiplus (0.1.0) unstable; urgency=medium\n\n  * An item.\nstray\n\n" +
     TRAILER.format("Fri, 25 Dec 2026 20:00:00 +0000"), "not an item"),
    ("empty", "\n", "no entry"),
]


def make(folder, changelog_text):
    changelog = folder / "changelog"
    changelog.write_text(changelog_text)
    out = folder / "test.example.viewer.metainfo.xml"
    if out.exists():
        out.unlink()
    done = subprocess.run([sys.executable, str(HERE / "make_metainfo.py"), str(HERE / "opengl_gdiplus.metainfo.xml.in"),
                           str(HERE / "opengl_gdiplus.desktop.in"), str(changelog), "test.example.viewer", str(out)],
                          capture_output=True, text=True, timeout=30)
    return done, out


def main():
    appstreamcli = shutil.which("appstreamcli")
    if appstreamcli is None:
        print("skipped: appstreamcli is not installed (bash scripts/setup.sh test)")
        return 77
    problems = []
    with tempfile.TemporaryDirectory(prefix="metainfo.") as name:
        folder = pathlib.Path(name)
        done, out = make(folder, GOOD)
        try:
            root = ElementTree.parse(out).getroot() if done.returncode == 0 else None
        except ElementTree.ParseError as error:
            problems.append(f"{out.name} is not well-formed XML: {error}")
            root = None
        if done.returncode != 0:
            problems.append(f"a good changelog refused: {done.stderr.strip()}")
        elif root is not None:
            releases = [(r.get("version"), r.get("date"), [li.text for li in r.iter("li")]) for r in root.iter("release")]
            if releases != GOOD_RELEASES:
                problems.append(f"releases {releases}, expected {GOOD_RELEASES}")
            if root.findtext("id") != "test.example.viewer":
                problems.append(f"id {root.findtext('id')!r}, expected the one given")
            check = subprocess.run([appstreamcli, "validate", "--no-net", str(out)], capture_output=True, text=True,
                                   timeout=60)
            issues = [line.strip() for line in check.stdout.splitlines() if re.match(r"\s*[EW]: ", line)]
            if check.returncode != 0 or issues:
                problems.append(f"appstreamcli validate: {'; '.join(issues) or check.stdout.strip()}")
        for case, text, words in BAD:
            done, out = make(folder, text)
            if done.returncode == 0 or out.exists():
                problems.append(f"{case}: accepted (exit code {done.returncode})")
            elif words not in done.stderr:
                problems.append(f"{case}: refused with {done.stderr.strip()!r}, without {words!r}")
    for problem in problems:
        print(f"test_make_metainfo: {problem}")
    if problems:
        return 1
    print(f"test_make_metainfo: {len(GOOD_RELEASES)} releases as the changelog has them; {len(BAD)} malformed "
          "changelogs refused")
    return 0


if __name__ == "__main__":
    sys.exit(main())
