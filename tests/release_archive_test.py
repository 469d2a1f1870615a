#!/usr/bin/env python3
"""The release archive as a user gets it: unpacked into a scratch folder, its
files match SHA256SUMS, each DLL is stripped and passes the DLL file check
with the symbols of its separate debug file, and under Wine plugin-host loads
each DLL from the scratch folder, lists the six methods, runs every example of
the method reference and round-trips a sample through every pair.

  release_archive_test.py ZIP DEBUG_DIR SHIP_DIR

DEBUG_DIR holds x86/ and x64/TransferCodecs.dll.debug; SHIP_DIR the build
trees win32/ and win64/ (scripts/build-plugins.sh), whose plugin-host.exe and
Wine prefix are used.
"""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
WINE_RUN = os.path.join(HERE, "..", "cmake", "wine-run.sh")
CHECK = os.path.join(HERE, "dll_file_check.py")

# archive folder: (build tree, Wine prefix kind, machine for the file check)
ARCHES = {"x86": ("win32", [], "i386"), "x64": ("win64", ["--win64"], "amd64")}
FILES = ["x86/TransferCodecs.dll", "x64/TransferCodecs.dll", "methods.md", "SHA256SUMS"]
PAIRS = ["Base64", "QuotedPrintable", "URLComponent"]


def cache(tree, key):
    with open(os.path.join(tree, "CMakeCache.txt"), encoding="utf-8") as f:
        m = re.search(rf"^{key}:\w+=(.*)$", f.read(), re.M)
    return m[1]


def unescape(text):
    """The method reference's notation: \\r, \\n, \\t, \\xHH, \\" and \\\\."""
    out, i = bytearray(), 0
    while i < len(text):
        if text[i] == "\\":
            c = text[i + 1]
            if c == "x":
                out.append(int(text[i + 2:i + 4], 16))
                i += 4
                continue
            out += {"r": b"\r", "n": b"\n", "t": b"\t", '"': b'"', "\\": b"\\"}[c]
            i += 2
        else:
            out += text[i].encode("utf-8")
            i += 1
    return bytes(out)


def examples(reference):
    """(method, input bytes, lineWrap or None, output bytes) of each example."""
    pattern = r'^    ((?:En|De)code\w+)\("((?:[^"\\]|\\.)*)"(?:, (-?\d+))?\) = "((?:[^"\\]|\\.)*)"$'
    return [(m[1], unescape(m[2]), m[3], unescape(m[4]))
            for m in re.finditer(pattern, reference, re.M)]


def main():
    zip_path, debug_dir, ship_dir = (os.path.abspath(a) for a in sys.argv[1:4])
    passed = failed = 0

    def expect(name, ok, detail=""):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print(f"FAIL: {name}\n{detail}".rstrip())
        return ok

    scratch = tempfile.mkdtemp(prefix="release-archive-", dir=os.path.dirname(zip_path))
    with zipfile.ZipFile(zip_path) as z:
        expect("the archive holds the two DLLs, the reference and SHA256SUMS",
               sorted(z.namelist()) == sorted(FILES), z.namelist())
        z.extractall(scratch)

    def path(name):
        return os.path.join(scratch, name)

    sums = {}
    with open(path("SHA256SUMS"), encoding="ascii") as f:
        for line in f:
            digest, name = line.rstrip("\n").split("  ", 1)
            sums[name] = digest
    expect("SHA256SUMS lists every other file", sorted(sums) == sorted(FILES[:-1]), sums)
    for name, digest in sums.items():
        with open(path(name), "rb") as f:
            expect(f"{name} matches SHA256SUMS", hashlib.sha256(f.read()).hexdigest() == digest)

    with open(path("methods.md"), encoding="utf-8") as f:
        reference = f.read()
    cases = examples(reference)
    expect("the reference has an example of each method",
           sorted({c[0] for c in cases}) == sorted(f"{d}code{p}" for p in PAIRS for d in ("En", "De")),
           [c[0] for c in cases])

    for arch, (preset, wine_kind, machine) in ARCHES.items():
        tree = os.path.join(ship_dir, preset)
        dll = path(f"{arch}/TransferCodecs.dll")
        debug = os.path.join(debug_dir, arch, "TransferCodecs.dll.debug")
        tools = re.sub(r"objdump$", "", cache(tree, "CMAKE_OBJDUMP"))

        nm = subprocess.run([tools + "nm", dll], capture_output=True, text=True, check=False)
        expect(f"{arch}: the DLL is stripped", "no symbols" in nm.stderr and not nm.stdout, nm)
        sections = subprocess.run([tools + "objdump", "-h", dll], capture_output=True, text=True,
                                  check=False).stdout
        expect(f"{arch}: no debug sections, a link to the debug file",
               ".debug_" not in sections and ".gnu_debuglink" in sections, sections)
        check = subprocess.run([sys.executable, CHECK, "--machine", machine, "--version",
                                cache(tree, "CMAKE_PROJECT_VERSION"), "--tools", tools,
                                "--symbols", debug, dll], capture_output=True, text=True,
                               check=False)
        expect(f"{arch}: the DLL file check, with the symbols of the debug file",
               check.returncode == 0, check.stdout + check.stderr)

        # plugin-host runs in the scratch folder and is given relative paths,
        # which mean the same under Wine.
        host = [WINE_RUN, *wine_kind, os.path.join(tree, "wineprefix"),
                os.path.join(tree, "plugin-host.exe"), f"{arch}/TransferCodecs.dll"]

        def run(*args, data=None):
            if data is not None:
                with open(path("input.bin"), "wb") as f:
                    f.write(data)
                args = (*args, "input.bin")
            done = subprocess.run([*host, *args], cwd=scratch, capture_output=True, check=False)
            return done.returncode, done.stdout, done.stderr.decode(errors="replace")

        status, out, err = run("--list")
        listed = out.decode().replace("\r\n", "\n").splitlines()
        expect(f"{arch}: plugin-host loads the DLL and lists six methods",
               status == 0 and len(listed) == 6, f"{status} {listed} {err}")
        for declaration in listed:
            expect(f"{arch}: the reference gives {declaration!r} as registered",
                   f"\n    {declaration}\n" in reference)

        for method, data, line_wrap, expected in cases:
            args = [method] + (["--line-wrap", line_wrap] if line_wrap else [])
            status, out, err = run(*args, data=data)
            expect(f"{arch}: {method}({data!r}{', ' + line_wrap if line_wrap else ''}) "
                   f"gives {expected!r}", status == 0 and out == expected, f"{out!r} {err}")

        sample = "Grüße aus Köln: 100% = café & crème.\r\n".encode() * 3 + bytes(range(256))
        for pair in PAIRS:
            status, encoded, err = run(f"Encode{pair}", data=sample)
            status2, decoded, err2 = run(f"Decode{pair}", "--encoding", "UTF-8", data=encoded)
            expect(f"{arch}: the sample through Encode{pair} and Decode{pair}",
                   status == 0 and status2 == 0 and decoded == sample and encoded != sample,
                   err + err2)

    if failed:
        print(f"the unpacked archive is kept in {scratch}")
    else:
        shutil.rmtree(scratch)
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
