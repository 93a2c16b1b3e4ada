#!/usr/bin/env python3
"""Installs the Windows installer under Wine as a user's machine would run it,
silently, in a Wine prefix of its own, and checks what it does:

1. `INSTALLER /S` puts exactly the program, its picture and the uninstaller
   in "Program Files\\OpenGL and GDI+" (the picture the bundled one), a
   Start-menu shortcut "OpenGL and GDI+" whose target is the program and
   whose working folder is the program's, and the uninstaller in the
   system's list of programs (the Uninstall key, with its name, version and
   command; Wine's `uninstaller --list` shows it);
2. the shortcut's target, started in its working folder on a virtual display
   (scripts/virtual-display.sh), draws the picture centred at its natural size
   (tests/e2e/check_screenshot.py), and Escape ends it with exit code 0;
3. `Uninstall.exe /S` then leaves nothing of it: no file or folder in Program
   Files, no shortcut or Start-menu folder, no Uninstall key, no key of the
   vendor's.

    packaging/windows/check_installer.py INSTALLER.exe [--arch win32|win64] [--keep]

Needs wine (scripts/setup.sh wine) and the run group. Exit code 0 when all of
it holds; 1 with what differs.
"""
import argparse
import os
import pathlib
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
NAME = "OpenGL and GDI+"
VENDOR = "The opengl_gdiplus developers"
UNINSTALL = r"Software\Microsoft\Windows\CurrentVersion\Uninstall" + "\\" + NAME
INSTALLED = {"opengl_gdiplus.exe", "opengl_logo.png", "Uninstall.exe"}


def say(text):
    print(f"check_installer: {text}", flush=True)


def read_shortcut(data):
    """(target, working folder) of a shell link (.lnk): the target from its
    link information's local path, the folder from its string data."""
    if len(data) < 76 or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise ValueError("not a shell link")
    flags = struct.unpack_from("<I", data, 20)[0]
    pos = 76
    if flags & 0x1:  # an item ID list
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    target = None
    if flags & 0x2:  # link information
        size, _, info_flags, _, base, _, suffix = struct.unpack_from("<7I", data, pos)

        def string_at(at):
            return data[at:data.index(b"\0", at)].decode("latin-1")

        if info_flags & 0x1:  # a local path
            target = string_at(pos + base) + string_at(pos + suffix)
        pos += size
    strings, unicode = {}, bool(flags & 0x80)
    for bit, name in ((0x4, "name"), (0x8, "relative path"), (0x10, "working folder"), (0x20, "arguments"),
                      (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, pos)[0]
            pos += 2
            length = count * 2 if unicode else count
            strings[name] = data[pos:pos + length].decode("utf-16-le" if unicode else "latin-1").rstrip("\0")
            pos += length
    return target, strings.get("working folder"), strings.get("arguments", "")


def registry_keys(path):
    """Key name -> {value name: string value} of a Wine registry file."""
    keys, current = {}, None
    for line in pathlib.Path(path).read_text(encoding="utf-8", errors="replace").splitlines():
        header = re.match(r"^\[(.*)\] \d+", line)
        if header:
            current = keys.setdefault(header[1].replace("\\\\", "\\"), {})
        elif current is not None:
            value = re.match(r'^"((?:[^"\\]|\\.)*)"="((?:[^"\\]|\\.)*)"$', line)
            if value:
                unescape = lambda s: re.sub(r"\\(.)", r"\1", s)  # noqa: E731
                current[unescape(value[1])] = unescape(value[2])
    return keys


def uninstall_keys(prefix):
    """The program's Uninstall key and its values, in either registry view
    (a 32-bit installer on 64-bit Windows writes the 32-bit one)."""
    keys = registry_keys(prefix / "system.reg")
    found = {}
    for view in ("", "Wow6432Node\\"):
        key = UNINSTALL.replace("Software\\", "Software\\" + view, 1)
        if key in keys:
            found[key] = keys[key]
    return found, [k for k in keys if k == f"Software\\{VENDOR}" or k.startswith(f"Software\\{VENDOR}\\") or
                   k.startswith(f"Software\\Wow6432Node\\{VENDOR}")]


def windows_to_unix(prefix, path):
    if not re.match(r"^[Cc]:\\", path):
        raise ValueError(f"{path}: not on drive C:")
    return prefix / "drive_c" / pathlib.PureWindowsPath(path[3:]).as_posix()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("installer")
    parser.add_argument("--picture", default=str(ROOT / "assets/opengl_logo.png"))
    parser.add_argument("--arch", choices=("win32", "win64"), help="the Wine prefix's kind (default: from the name)")
    parser.add_argument("--keep", action="store_true", help="keep the Wine prefix and the screenshot")
    args = parser.parse_args()
    installer = pathlib.Path(args.installer).resolve()
    if shutil.which("wine") is None:
        print("check_installer: wine is not installed (bash scripts/setup.sh wine)")
        return 1
    # The installer itself is a 32-bit program whatever it installs: its name
    # says which Windows it is for (CPack's -windows-PROCESSOR.exe), the
    # program it installs is checked against that.
    arch = args.arch
    if arch is None:
        named = re.search(r"-windows-(i686|x86_64)\.exe$", installer.name)
        if not named:
            print(f"check_installer: {installer.name}: no -windows-i686 or -windows-x86_64 in its name: give --arch")
            return 2
        arch = "win64" if named[1] == "x86_64" else "win32"
    work = pathlib.Path(tempfile.mkdtemp(prefix="installer."))
    problems = []
    try:
        prefix = work / f"prefix-{arch}"
        subprocess.run([str(ROOT / "scripts/wine-prefix.sh"), str(prefix)], env=dict(os.environ, WINEARCH=arch),
                       check=True, stdout=subprocess.DEVNULL, timeout=300)
        # winemenubuilder would copy every shortcut into this machine's own
        # menus (~/.local/share/applications): left out.
        env = dict(os.environ, WINEPREFIX=str(prefix), WINEARCH=arch, WINEDEBUG="-all",
                   WINEDLLOVERRIDES="winemenubuilder.exe=d")
        quiet = {k: v for k, v in env.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}

        def wine(*command, cwd=None, environment=quiet):
            done = subprocess.run(["wine", *command], env=environment, cwd=cwd, capture_output=True, text=True,
                                  timeout=120)
            subprocess.run(["wineserver", "-w"], env=environment, timeout=120)
            return done

        # 1. The silent install, with no display: it shows nothing.
        done = wine(str(installer), "/S")
        if done.returncode != 0:
            problems.append(f"{installer.name} /S: exit code {done.returncode} {done.stderr.strip()}")
        folder_windows = "C:\\Program Files\\" + NAME
        folder = windows_to_unix(prefix, folder_windows)
        found = {p.name for p in folder.iterdir()} if folder.is_dir() else set()
        if found != INSTALLED:
            problems.append(f"{folder_windows} holds {sorted(found)}, expected {sorted(INSTALLED)}")
        picture = folder / "opengl_logo.png"
        if picture.is_file() and picture.read_bytes() != pathlib.Path(args.picture).read_bytes():
            problems.append(f"{folder_windows}\\opengl_logo.png is not the bundled picture")
        exe = folder / "opengl_gdiplus.exe"
        if exe.is_file():
            exe_data = exe.read_bytes()
            kind = struct.unpack_from("<H", exe_data, struct.unpack_from("<I", exe_data, 60)[0] + 4)[0]
            if (kind == 0x8664) != (arch == "win64"):
                problems.append(f"the program's machine is {kind:#x}, installed by {installer.name}")

        menu = prefix / "drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" / NAME
        shortcut = menu / f"{NAME}.lnk"
        target = working = None
        if not shortcut.is_file():
            listing = sorted(str(p.relative_to(prefix)) for p in (prefix / "drive_c").rglob("*.lnk"))
            problems.append(f"no shortcut {shortcut.relative_to(prefix)}; shortcuts: {listing}")
        else:
            target, working, arguments = read_shortcut(shortcut.read_bytes())
            say(f"the shortcut: target {target!r}, working folder {working!r}")
            if target != folder_windows + "\\opengl_gdiplus.exe" or arguments:
                problems.append(f"{shortcut.name}: target {target!r} {arguments!r}, not the installed program")
            if working != folder_windows:
                problems.append(f"{shortcut.name}: working folder {working!r}, not {folder_windows!r}")
        if not (menu / "Uninstall.lnk").is_file():
            problems.append(f"no Uninstall.lnk beside {shortcut.name}")

        keys, _ = uninstall_keys(prefix)
        if len(keys) != 1:
            problems.append(f"the Uninstall key {UNINSTALL}: {len(keys)} found in the registry's views")
        for key, values in keys.items():
            say(f"the uninstall key: HKLM\\{key}")
            want = {"DisplayName": NAME, "UninstallString": f'"{folder_windows}\\Uninstall.exe"'}
            for value, expected in want.items():
                if values.get(value) != expected:
                    problems.append(f"HKLM\\{key}: {value}={values.get(value)!r}, expected {expected!r}")
            if not values.get("DisplayVersion"):
                problems.append(f"HKLM\\{key}: no DisplayVersion")
        listed = wine("uninstaller", "--list").stdout
        if f"|||{NAME}" not in listed:
            problems.append(f"Wine's list of programs does not show {NAME}: {listed.strip()!r}")
        if problems:
            return report(problems)
        say(f"installed: {sorted(found)}, the shortcut and the uninstall key")

        # 2. The shortcut's target, in its working folder, on a screen.
        shot = work / "installed.png"
        run = subprocess.run(["bash", str(ROOT / "scripts/virtual-display.sh"), "check_installer", str(shot),
                              "sh", "-c", 'wine "$0"; status=$?; wineserver -w; exit $status', target],
                             cwd=windows_to_unix(prefix, working), env=env, capture_output=True, text=True,
                             timeout=180)
        print(run.stdout.strip())
        if run.returncode != 0:
            problems.append(f"the shortcut's target ended with exit code {run.returncode} after Escape "
                            f"{run.stderr.strip()[-400:]}")
        check = subprocess.run([sys.executable, str(ROOT / "tests/e2e/check_screenshot.py"), str(shot),
                                "--picture", args.picture], capture_output=True, text=True, timeout=60)
        print((check.stdout + check.stderr).strip())
        if check.returncode != 0:
            problems.append("the screenshot of the shortcut's target does not show the picture as it should")

        # 3. The silent uninstall: nothing is left.
        done = wine(folder_windows + "\\Uninstall.exe", "/S")
        if done.returncode != 0:
            problems.append(f"Uninstall.exe /S: exit code {done.returncode} {done.stderr.strip()}")
        if folder.exists():
            problems.append(f"left by the uninstall: {folder_windows} with {sorted(p.name for p in folder.iterdir())}")
        if menu.exists():
            problems.append(f"left by the uninstall: the Start-menu folder {NAME} with "
                            f"{sorted(p.name for p in menu.iterdir())}")
        keys, vendor = uninstall_keys(prefix)
        for key in list(keys) + vendor:
            problems.append(f"left by the uninstall: the key HKLM\\{key}")
        listed = wine("uninstaller", "--list").stdout
        if f"|||{NAME}" in listed:
            problems.append(f"Wine's list of programs still shows {NAME}")
        # The uninstaller runs from a copy of itself in the user's Temp, which
        # Windows deletes at the next start.
        temp = [str(p.relative_to(prefix)) for p in (prefix / "drive_c/users").glob("*/Temp/~nsu*.tmp/*")]
        if not problems:
            say("uninstalled: no file, shortcut or key of it is left"
                + (f" (the uninstaller's copy in Temp, deleted at the next start: {temp})" if temp else ""))
        return report(problems)
    finally:
        subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=str(work / f"prefix-{arch}")),
                       stderr=subprocess.DEVNULL)
        if args.keep:
            say(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)


def report(problems):
    for problem in problems:
        say(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
