#!/usr/bin/env python3
"""The DLL file check against damaged copies of a good DLL and against a module
that runs code of its own at load: each must fail, by the check that guards
what was damaged, and the check must say so rather than crash.

  dll_file_check_test.py WORKDIR DLL STARTUP_CODE_DLL CHECK_ARGS...

CHECK_ARGS are those of dll_file_check.py without the DLL.
"""

import os
import struct
import subprocess
import sys

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dll_file_check.py")


def replace(old, new):
    assert len(old) == len(new)

    def patch(data):
        at = data.find(old)
        assert at >= 0, f"{old!r} is not in the file"
        return data[:at] + new + data[at + len(old):]

    return patch


def other_machine(data):
    # The COFF header follows "PE\0\0" at the offset kept at 0x3c; its first
    # field is the machine.
    at = struct.unpack_from("<I", data, 0x3C)[0] + 4
    machine = struct.unpack_from("<H", data, at)[0]
    return data[:at] + struct.pack("<H", 0x14C if machine == 0x8664 else 0x8664) + data[at + 2:]


def no_export_directory(data):
    # The data directories end the optional header, after 96 bytes of fields
    # in PE32 and 112 in PE32+; the export directory is the first.
    optional = struct.unpack_from("<I", data, 0x3C)[0] + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    at = optional + (112 if magic == 0x20B else 96)
    return data[:at] + bytes(8) + data[at + 8:]


def file_version_2(data):
    # VS_FIXEDFILEINFO: signature, structure version, then the file version's
    # high word of two 16-bit numbers.
    at = data.find(b"\xbd\x04\xef\xfe") + 8
    return data[:at] + struct.pack("<I", 2 << 16) + data[at + 4:]


def utf16(text):
    return text.encode("utf-16-le")


# name, the check that must fail, how the copy is damaged, for which machines
BOTH = ("i386", "amd64")
DAMAGES = [
    ("machine type of the other build", "machine", other_machine, BOTH),
    ("export decorated", "exports", replace(b"ORBAPluginMain\0", b"_ORBAPluginMai\0"), BOTH),
    ("export directory cleared", "exports", no_export_directory, BOTH),
    ("import of a compiler runtime DLL", "imports", replace(b"msvcrt.dll", b"libgcc.dll"), BOTH),
    ("string table in German", "version", replace(utf16("040904B0"), utf16("040704B0")), BOTH),
    ("product name missing", "version", replace(utf16("ProductName"), utf16("ProductNamf")),
     BOTH),
    ("fixed file version 2.0", "version", file_version_2, BOTH),
    ("manifest with UI access", "manifest", replace(b'uiAccess="false"', b'uiAccess="true" '),
     BOTH),
    ("manifest asks for elevation", "manifest",
     replace(b'level="asInvoker"', b'level="elevated "'), BOTH),
    ("manifest for x86", "manifest",
     replace(b'processorArchitecture="amd64"', b'processorArchitecture="x86"  '), ("amd64",)),
    ("cut in half", "exports", lambda data: data[:len(data) // 2], BOTH),
]


def run_check(args, dll):
    done = subprocess.run([sys.executable, CHECK, *args, dll], capture_output=True, text=True,
                          check=False)
    return done.returncode, done.stdout, done.stderr


def main():
    workdir, dll, startup_code_dll, check_args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
    os.makedirs(workdir, exist_ok=True)
    good = open(dll, "rb").read()
    passed = failed = 0

    def expect(name, ok, detail):
        nonlocal passed, failed
        if ok:
            passed += 1
        else:
            failed += 1
            print(f"FAIL: {name}\n{detail}")

    status, out, err = run_check(check_args, dll)
    expect("the good DLL passes", status == 0, out + err)

    machine = check_args[check_args.index("--machine") + 1]
    for name, check, damage, machines in DAMAGES:
        if machine not in machines:
            continue
        copy = os.path.join(workdir, "damaged.dll")
        with open(copy, "wb") as f:
            f.write(damage(good))
        status, out, err = run_check(check_args, copy)
        expect(f"{name}: fails {check}",
               status == 1 and f"FAIL {check}:" in out and "Traceback" not in err, out + err)

    status, out, err = run_check(check_args, startup_code_dll)
    for check in ("tls-callbacks", "startup-code"):
        expect(f"a module with code of its own at load: fails {check}",
               status == 1 and f"FAIL {check}:" in out, out + err)

    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
