#!/usr/bin/env python3
"""Checks a built Windows program without running it.

    check_exe.py image PROGRAM.exe i686|x86_64
        the file is a GUI program for that processor; it imports only DLLs that every
        Windows has (so it is self-contained: no MinGW runtime DLL beside it); and it
        carries the application manifest as resource 24/1, asking to run as the
        invoker without UI access.
    check_exe.py install BUILD_DIR SOURCE_DIR
        `cmake --install BUILD_DIR` into a fresh folder gives the program, and the
        bundled picture beside it whenever the source tree has one.

Reads the PE format itself (no tool of the cross toolchain needed). Exit code 0 when
every check holds, 1 with one line per failed check otherwise.
"""
import filecmp
import pathlib
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

MACHINES = {"i686": 0x014C, "x86_64": 0x8664}
GUI_SUBSYSTEM = 2
RT_MANIFEST = 24
PROCESS_MANIFEST_ID = 1
# The system libraries the program may use; anything else would have to ship with it.
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "gdi32.dll", "gdiplus.dll", "opengl32.dll", "glu32.dll", "msvcrt.dll"}


class Image:
    """The parts of a PE file that the checks read."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe : pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directories = optional + (96 if self.magic == 0x10B else 112)
        count = struct.unpack_from("<I", data, directories - 4)[0]
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(count)]
        table = optional + optional_size
        self.sections = []
        for i in range(sections):
            _, virtual_size, address, raw_size, raw_offset = struct.unpack_from("<8sIIII", data, table + 40 * i)
            self.sections.append((address, max(virtual_size, raw_size), raw_offset))

    def offset(self, rva):
        for address, size, raw in self.sections:
            if address <= rva < address + size:
                return raw + rva - address
        raise ValueError(f"address {rva:#x} lies in no section")

    def string(self, rva):
        start = self.offset(rva)
        return self.data[start : self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        rva, _ = self.directories[1]
        names = []
        if rva:
            at = self.offset(rva)
            while True:
                descriptor = struct.unpack_from("<IIIII", self.data, at)
                if not any(descriptor):
                    break
                names.append(self.string(descriptor[3]))
                at += 20
        return names

    def delay_imports(self):
        rva = self.directories[13][0] if len(self.directories) > 13 else 0
        names = []
        if rva:
            at = self.offset(rva)
            while True:
                descriptor = struct.unpack_from("<8I", self.data, at)
                if not any(descriptor):
                    break
                names.append(self.string(descriptor[1]))
                at += 32
        return names

    def resource(self, kind, ident):
        """The bytes of the first language of resource kind/ident, or None."""
        rva, _ = self.directories[2]
        if not rva:
            return None
        root = self.offset(rva)

        def entries(directory):
            named, ids = struct.unpack_from("<HH", self.data, directory + 12)
            for i in range(named + ids):
                yield struct.unpack_from("<II", self.data, directory + 16 + 8 * i)

        def child(directory, wanted):
            for name, target in entries(directory):
                if wanted is None or (not name & 0x80000000 and name == wanted):
                    return target
            return None

        level = root
        for wanted in (kind, ident, None):
            target = child(level, wanted)
            if target is None:
                return None
            if target & 0x80000000:
                level = root + (target & 0x7FFFFFFF)
            elif wanted is None:
                data_rva, size, _, _ = struct.unpack_from("<IIII", self.data, root + target)
                start = self.offset(data_rva)
                return self.data[start : start + size]
            else:
                return None
        return None


def check_image(path, processor):
    problems = []
    image = Image(pathlib.Path(path).read_bytes())
    if image.machine != MACHINES[processor]:
        problems.append(f"machine {image.machine:#06x}, expected {MACHINES[processor]:#06x} ({processor})")
    if image.subsystem != GUI_SUBSYSTEM:
        problems.append(f"subsystem {image.subsystem}, expected {GUI_SUBSYSTEM} (GUI)")
    for dll in image.imports() + image.delay_imports():
        if dll.lower() not in SYSTEM_DLLS:
            problems.append(f"imports {dll}, which is not a system DLL")
    manifest = image.resource(RT_MANIFEST, PROCESS_MANIFEST_ID)
    if manifest is None:
        problems.append("no manifest resource 24/1")
    else:
        levels = [e for e in ElementTree.fromstring(manifest).iter() if e.tag.endswith("}requestedExecutionLevel")]
        if len(levels) != 1:
            problems.append(f"{len(levels)} requestedExecutionLevel elements in the manifest, expected 1")
        else:
            level = levels[0].attrib
            if level.get("level") != "asInvoker" or level.get("uiAccess") != "false":
                problems.append(f"manifest asks for {level}, expected level asInvoker, uiAccess false")
    return problems


def check_install(build_dir, source_dir):
    problems = []
    with tempfile.TemporaryDirectory() as prefix:
        done = subprocess.run(["cmake", "--install", build_dir, "--prefix", prefix], capture_output=True, text=True)
        if done.returncode != 0:
            return [f"cmake --install failed: {done.stderr.strip()}"]
        installed = pathlib.Path(prefix)
        program = installed / "opengl_gdiplus.exe"
        if not program.is_file() or not filecmp.cmp(program, pathlib.Path(build_dir) / "opengl_gdiplus.exe", False):
            problems.append("the installed folder lacks the built opengl_gdiplus.exe")
        picture = pathlib.Path(source_dir) / "assets" / "opengl_logo.png"
        beside = installed / "opengl_logo.png"
        if picture.is_file() and not (beside.is_file() and filecmp.cmp(beside, picture, False)):
            problems.append("the installed folder lacks assets/opengl_logo.png beside the program")
        extra = sorted(p.name for p in installed.iterdir())
        if any(name not in ("opengl_gdiplus.exe", "opengl_logo.png") for name in extra):
            problems.append(f"the installed folder holds more than the program and its picture: {extra}")
    return problems


def main(argv):
    if len(argv) == 4 and argv[1] == "image" and argv[3] in MACHINES:
        if not pathlib.Path(argv[2]).is_file():
            print(f"{argv[2]} does not exist: build its preset first (scripts/test.sh does)")
            return 1
        problems = check_image(argv[2], argv[3])
    elif len(argv) == 4 and argv[1] == "install":
        problems = check_install(argv[2], argv[3])
    else:
        print(__doc__)
        return 2
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
