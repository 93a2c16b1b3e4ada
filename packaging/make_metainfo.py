#!/usr/bin/env python3
"""Writes the program's AppStream entry from its template: the name and
summary are the desktop entry's Name and Comment, the releases the Debian
changelog's entries (newest first: version, date, and the entry's items as the
release's description), so that none of them can disagree.

    packaging/make_metainfo.py TEMPLATE DESKTOP_ENTRY CHANGELOG ID OUT

Exit code 0, or 1 with what it could not read.
"""
import email.utils
import re
import sys
from xml.sax.saxutils import escape

HEADER = re.compile(r"^(?P<package>[a-z0-9][a-z0-9+.-]+) \((?P<version>[^ ()]+)\) [^;]+; urgency=\w+$")
TRAILER = re.compile(r"^ -- (?P<who>.+ <[^>]+>)  (?P<date>\S.*)$")


def changelog_entries(path):
    """(version, date, [item, ...]) for each entry of a Debian changelog, in
    its order; the items' continuation lines are joined to them."""
    entries, current, lines = [], None, open(path, encoding="utf-8").read().splitlines()
    for number, line in enumerate(lines, 1):
        where = f"{path}:{number}"
        if current is None:
            if not line.strip():
                continue
            header = HEADER.match(line)
            if not header:
                raise ValueError(f"{where}: not an entry's first line: {line!r}")
            current = {"version": header["version"], "items": [], "where": where}
        elif line.startswith(" -- "):
            trailer = TRAILER.match(line)
            if not trailer:
                raise ValueError(f"{where}: not a trailer line (' -- NAME <MAIL>  DATE'): {line!r}")
            try:
                when = email.utils.parsedate_to_datetime(trailer["date"])
            except (TypeError, ValueError):
                raise ValueError(f"{where}: not an RFC 5322 date: {trailer['date']!r}") from None
            if not current["items"]:
                raise ValueError(f"{current['where']}: the entry for {current['version']} lists no change")
            entries.append((current["version"], when.date(), current["items"]))
            current = None
        elif line.startswith("  * "):
            current["items"].append(line[4:].strip())
        elif line.startswith("    ") and current["items"]:
            current["items"][-1] += " " + line.strip()
        elif line.strip():
            raise ValueError(f"{where}: not an item, its continuation or a trailer: {line!r}")
    if current is not None:
        raise ValueError(f"{current['where']}: the entry for {current['version']} has no trailer line")
    if not entries:
        raise ValueError(f"{path}: no entry")
    return entries


def desktop_values(path):
    values, group = {}, None
    for line in open(path, encoding="utf-8").read().splitlines():
        if line.startswith("["):
            group = line.strip()
        elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
            key, value = line.split("=", 1)
            values[key.strip()] = value.strip()
    for key in ("Name", "Comment"):
        if key not in values:
            raise ValueError(f"{path}: no {key}")
    return values


def main():
    if len(sys.argv) != 6:
        print(__doc__)
        return 2
    template, desktop, changelog, component_id, out = sys.argv[1:]
    try:
        entry = desktop_values(desktop)
        entries = changelog_entries(changelog)
    except (OSError, ValueError) as error:
        print(f"make_metainfo: {error}", file=sys.stderr)
        return 1
    releases = []
    for version, date, items in entries:
        listed = "\n".join(f"          <li>{escape(item)}</li>" for item in items)
        releases.append(f'    <release version="{escape(version)}" date="{date.isoformat()}">\n'
                        f"      <description>\n        <ul>\n{listed}\n        </ul>\n      </description>\n"
                        f"    </release>")
    text = open(template, encoding="utf-8").read()
    desktop_id = re.sub(r"\.in$", "", desktop.replace("\\", "/").rsplit("/", 1)[-1])
    for name, value in (("ID", escape(component_id)), ("NAME", escape(entry["Name"])),
                        ("SUMMARY", escape(entry["Comment"])), ("DESKTOP_ID", escape(desktop_id)),
                        ("RELEASES", "\n".join(releases))):
        text = text.replace(f"@{name}@", value)
    left = re.findall(r"@[A-Z_]+@", text)
    if left:
        print(f"make_metainfo: {template}: {', '.join(left)} not filled in", file=sys.stderr)
        return 1
    with open(out, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
