#!/usr/bin/env python3
"""Checks a TransferCodecs DLL file by what the mingw-w64 toolchain reports of it.

  dll_file_check.py --machine i386|amd64 --version X.Y.Z --tools PREFIX [--symbols FILE] DLL

PREFIX is the toolchain's prefix, e.g. x86_64-w64-mingw32-: its objdump -p
gives the headers, the export and the import tables; objdump -s the bytes of
the TLS directory and of the start-up lists; nm the names of the code they
point at, from the DLL or, for a stripped one, from its separate debug file
(--symbols); windres -O rc the version resource and the manifest.

Prints one line per check ("ok NAME" or "FAIL NAME: why") and exits 1 if any
check fails. A tool that fails or says nothing fails the checks that need it.
"""

import argparse
import re
import subprocess
import sys
import xml.etree.ElementTree as ET

# DLLs that come with every Windows. A compiler's runtime DLL (libgcc_s*,
# libstdc++*, libwinpthread*) would have to be shipped beside the module.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll", "ntdll.dll",
               "ucrtbase.dll"}

# Code that the runtime runs at load, by undecorated name. mingw-w64's TLS
# support registers one callback that runs thread-local constructors and one
# that runs their destructors; libgcc registers the unwind tables from the
# constructor list and probes the CPU's features for __builtin_cpu_supports
# (cpuid only, no system call); the CRT sets itself up from the C initializers.
RUNTIME_TLS_CALLBACKS = {"__dyn_tls_init", "__dyn_tls_dtor"}
RUNTIME_INITIALISERS = {"register_frame_ctor", "pre_c_init", "__cpu_indicator_init"}
RUNTIME_ENTRY = "DllMainCRTStartup"

MACHINES = {
    # machine: (objdump's file format, optional header magic, pointer size)
    "i386": ("pei-i386", "010b", 4),
    "amd64": ("pei-x86-64", "020b", 8),
}

VERSION_STRINGS = ("CompanyName", "LegalCopyright", "FileDescription", "ProductName",
                   "FileVersion", "ProductVersion")


class Failed(Exception):
    pass


def run(tools, tool, *args):
    try:
        done = subprocess.run([tools + tool, *args], capture_output=True, text=True,
                              errors="replace", check=False)
    except OSError as e:
        raise Failed(f"cannot run {tools}{tool}: {e}") from e
    if done.returncode != 0 or not done.stdout.strip():
        raise Failed(f"{' '.join([tool, *args[:-1]])} failed: {done.stderr.strip()[:300]}")
    return done.stdout


class Dll:
    """What the tools report of one DLL, each read once on first use."""

    def __init__(self, tools, path, machine, symbols_path):
        self.tools, self.path, self.machine = tools, path, machine
        self.symbols_path = symbols_path or path
        self.pointer = MACHINES[machine][2]
        self._headers = self._resources = self._symbols = None

    @property
    def headers(self):
        if self._headers is None:
            self._headers = run(self.tools, "objdump", "-p", self.path)
        return self._headers

    @property
    def resources(self):
        if self._resources is None:
            self._resources = run(self.tools, "windres", "-O", "rc", "-i", self.path)
        return self._resources

    @property
    def symbols(self):
        """Address -> undecorated names of the code and data there."""
        if self._symbols is None:
            symbols = {}
            for line in run(self.tools, "nm", self.symbols_path).splitlines():
                m = re.fullmatch(r"([0-9a-f]+) [A-Za-z] (\S+)", line.strip())
                if m:
                    symbols.setdefault(int(m[1], 16), set()).add(self.undecorated(m[2]))
            self._symbols = symbols
        return self._symbols

    def undecorated(self, name):
        # i386 C names carry one more leading "_", stdcall ones "@<bytes>".
        if self.machine == "i386":
            name = re.sub(r"@\d+$", "", name)
            name = name[1:] if name.startswith("_") else name
        return name

    def address_of(self, name):
        found = [a for a, names in self.symbols.items() if name in names]
        if len(found) != 1:
            raise Failed(f"no symbol {name}: the runtime's start-up lists have moved")
        return found[0]

    def header(self, field):
        m = re.search(rf"^{field}\s+([0-9a-fA-F]+)", self.headers, re.M)
        if not m:
            raise Failed(f"objdump -p shows no {field}")
        return int(m[1], 16)

    def directory(self, index):
        """(rva, size) of a data directory entry."""
        m = re.search(rf"^Entry {index:x} ([0-9a-f]+) ([0-9a-f]+) ", self.headers, re.M)
        if not m:
            raise Failed(f"objdump -p shows no data directory entry {index}")
        return int(m[1], 16), int(m[2], 16)

    def read(self, start, count):
        """`count` bytes at virtual address `start`, as objdump -s shows them."""
        out = run(self.tools, "objdump", "-s", f"--start-address={start:#x}",
                  f"--stop-address={start + count:#x}", self.path)
        data = {}
        for line in out.splitlines():
            m = re.match(r"^ ([0-9a-f]+) ((?:[0-9a-f]{2,8} ){0,4})", line)
            if m:
                at = int(m[1], 16)
                for word in m[2].split():
                    for i in range(0, len(word), 2):
                        data[at] = int(word[i:i + 2], 16)
                        at += 1
        if any(start + i not in data for i in range(count)):
            raise Failed(f"{count} bytes at {start:#x} are not in the file")
        return bytes(data[start + i] for i in range(count))

    def words(self, start, count):
        raw = self.read(start, count * self.pointer)
        return [int.from_bytes(raw[i:i + self.pointer], "little")
                for i in range(0, len(raw), self.pointer)]

    def names_at(self, address):
        return self.symbols.get(address, set())


def check_machine(dll, _):
    file_format, magic, _ = MACHINES[dll.machine]
    if not re.search(rf"file format {re.escape(file_format)}$", dll.headers, re.M):
        found = re.search(r"file format (\S+)", dll.headers)
        raise Failed(f"file format {found[1] if found else '(none)'}, not {file_format}")
    m = re.search(r"^Magic\s+([0-9a-f]{4})", dll.headers, re.M)
    if not m or m[1] != magic:
        raise Failed(f"optional header magic {m[1] if m else '(none)'}, not {magic}")
    flags = re.search(r"^Characteristics 0x[0-9a-f]+\n((?:\t.*\n)*)", dll.headers, re.M)
    if not flags or not {"executable", "DLL"} <= {f.strip() for f in flags[1].splitlines()}:
        raise Failed("the file is not marked as an executable DLL")


def check_exports(dll, _):
    # objdump finds an .edata section even where the header points the loader
    # to no export table at all.
    if dll.directory(0)[0] == 0:
        raise Failed("the header lists no export directory")
    m = re.search(r"Export Address Table\s+([0-9a-f]+)\s+"
                  r"\[Name Pointer/Ordinal\] Table\s+([0-9a-f]+)", dll.headers)
    if not m:
        raise Failed("objdump -p shows no export table")
    if (int(m[1], 16), int(m[2], 16)) != (1, 1):
        raise Failed(f"{int(m[1], 16)} exported functions, {int(m[2], 16)} names")
    table = dll.headers.partition("[Ordinal/Name Pointer] Table\n")[2].partition("\n\n")[0]
    names = re.findall(r"^\t\[\s*\d+\] (.*)$", table, re.M)
    # Exactly this text: no "_" of C name mangling, no "@4" of stdcall.
    if names != ["ORBAPluginMain"]:
        raise Failed(f"exported names {names}, not ['ORBAPluginMain']")
    if not re.search(r"\+base\[\s*1\] [0-9a-f]+ Export RVA$", dll.headers, re.M):
        raise Failed("ORBAPluginMain is forwarded to another DLL, not code of the module")


def check_imports(dll, _):
    imported = re.findall(r"^\tDLL Name: (.+)$", dll.headers, re.M)
    # The runtime's start-up alone needs KERNEL32: none at all means the
    # table was not found.
    if not imported:
        raise Failed("objdump -p shows no imported DLL")
    foreign = [d for d in imported if d.lower() not in SYSTEM_DLLS and
               not re.fullmatch(r"api-ms-win-crt-.*\.dll", d.lower())]
    if foreign:
        raise Failed(f"{', '.join(foreign)} not part of Windows (imports: {', '.join(imported)})")
    if dll.directory(0xD) != (0, 0):
        raise Failed("the module delay-loads DLLs")


def check_version(dll, version):
    rc = dll.resources
    blocks = re.findall(r"^LANGUAGE (\d+), (\d+)\n\n\d+ VERSIONINFO\n(.*?)^END$", rc, re.M | re.S)
    if len(blocks) != 1:
        raise Failed(f"{len(blocks)} version resources")
    language, sublanguage, body = blocks[0]
    if (language, sublanguage) != ("9", "1"):
        raise Failed(f"version resource in language {language}, {sublanguage}, not US English")
    numbers = ", ".join((version.split(".") + ["0"] * 4)[:4])
    for field in ("FILEVERSION", "PRODUCTVERSION"):
        m = re.search(rf"^ {field} (.*)$", body, re.M)
        if not m or m[1] != numbers:
            raise Failed(f"{field} {m[1] if m else '(none)'}, not {numbers}")
    tables = re.findall(r'^    BLOCK "(\w+)"', body, re.M)
    if tables != ["040904B0"]:  # US English, UTF-16
        raise Failed(f"string tables {tables}, not ['040904B0']")
    values = dict(re.findall(r'^      VALUE "(\w+)", "(.*)"$', body, re.M))
    for key in VERSION_STRINGS:
        if not values.get(key):
            raise Failed(f"{key} is missing or empty")
    for key in ("FileVersion", "ProductVersion"):
        if values[key] != version:
            raise Failed(f"{key} {values[key]!r}, not {version!r}")
    translations = re.findall(r'^    VALUE "Translation", (.*)$', body, re.M)
    if translations != ["0x409, 1200"]:
        raise Failed(f"translations {translations}, not ['0x409, 1200']")


def check_manifest(dll, _):
    # A DLL's manifest is resource 2 of type 24 (RT_MANIFEST); 1 is an
    # executable's.
    found = re.findall(r"^(\S+) 24 /\* RT_MANIFEST \*/\nBEGIN\n(.*?)^END$", dll.resources,
                       re.M | re.S)
    if [name for name, _ in found] != ["2"]:
        raise Failed(f"manifest resources {[name for name, _ in found]}, not ['2']")
    text = "".join(re.findall(r'^  "((?:[^"]|"")*)"$', found[0][1], re.M))
    text = text.replace('""', '"').replace("\\n", "\n").replace("\\r", "\r")
    try:
        root = ET.fromstring(text)
    except ET.ParseError as e:
        raise Failed(f"the manifest is no XML: {e}") from e
    ns = {"v1": "urn:schemas-microsoft-com:asm.v1", "v3": "urn:schemas-microsoft-com:asm.v3"}
    if root.tag != "{%s}assembly" % ns["v1"] or root.get("manifestVersion") != "1.0":
        raise Failed("the manifest is no assembly of manifest version 1.0")
    levels = root.findall("v3:trustInfo/v3:security/v3:requestedPrivileges/"
                          "v3:requestedExecutionLevel", ns)
    if len(levels) != 1:
        raise Failed(f"{len(levels)} requested execution levels")
    level = (levels[0].get("level"), levels[0].get("uiAccess"))
    if level != ("asInvoker", "false"):
        raise Failed(f"execution level {level}, not asInvoker without UI access")
    # The 64-bit DLL's manifest names its architecture; the 32-bit one, which
    # came first, may leave it out.
    found = [i.get("processorArchitecture") for i in root.findall("v1:assemblyIdentity", ns)]
    allowed = [["amd64"]] if dll.machine == "amd64" else [[], ["x86"]]
    if found not in allowed:
        raise Failed(f"the manifest names the architectures {found}, not {allowed[0]}")


def check_tls_callbacks(dll, _):
    rva, size = dll.directory(9)
    if rva == 0:
        return
    base = dll.header("ImageBase")
    if size != 4 * dll.pointer + 8:
        raise Failed(f"TLS directory of {size} bytes")
    # IMAGE_TLS_DIRECTORY: raw data start and end, index address, callbacks
    # address: a zero-ended list of addresses.
    callbacks_at = dll.words(base + rva, 4)[3]
    callbacks = []
    while callbacks_at and len(callbacks) < 64:
        (entry,) = dll.words(callbacks_at + len(callbacks) * dll.pointer, 1)
        if entry == 0:
            break
        callbacks.append(entry)
    for entry in callbacks:
        if not dll.names_at(entry) & RUNTIME_TLS_CALLBACKS:
            raise Failed(f"TLS callback at {entry:#x} {sorted(dll.names_at(entry))}")


def check_startup_code(dll, _):
    entry = dll.header("AddressOfEntryPoint") + dll.header("ImageBase")
    if RUNTIME_ENTRY not in dll.names_at(entry):
        raise Failed(f"the loader starts the module at {sorted(dll.names_at(entry))}")
    lists = []
    # GCC lists static constructors, and destructors run at unload, after a
    # first word of -1, up to a zero word.
    for name in ("__CTOR_LIST__", "__DTOR_LIST__"):
        at, entries = dll.address_of(name) + dll.pointer, []
        while len(entries) < 1024:
            (word,) = dll.words(at + len(entries) * dll.pointer, 1)
            if word == 0:
                break
            entries.append(word)
        lists.append((name, entries))
    # The CRT runs the C and the C++ initializers between two markers,
    # skipping zeros.
    for first, end in (("__xi_a", "__xi_z"), ("__xc_a", "__xc_z")):
        start, stop = dll.address_of(first), dll.address_of(end)
        if not 0 <= stop - start <= 1024 * dll.pointer:
            raise Failed(f"{first} and {end} are {stop - start} bytes apart")
        count = (stop - start) // dll.pointer
        lists.append((first, [w for w in dll.words(start, count) if w] if count else []))
    for name, entries in lists:
        for entry in entries:
            if not dll.names_at(entry) & RUNTIME_INITIALISERS:
                raise Failed(f"{name} lists {entry:#x} {sorted(dll.names_at(entry))}")


CHECKS = {
    "machine": check_machine,
    "exports": check_exports,
    "imports": check_imports,
    "version": check_version,
    "manifest": check_manifest,
    "tls-callbacks": check_tls_callbacks,
    "startup-code": check_startup_code,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--machine", choices=MACHINES, required=True)
    parser.add_argument("--version", required=True, help="the project version, e.g. 1.0.0")
    parser.add_argument("--tools", required=True, help="toolchain prefix, e.g. i686-w64-mingw32-")
    parser.add_argument("--symbols", help="where the symbols are, if not in the DLL")
    parser.add_argument("dll")
    args = parser.parse_args()
    dll = Dll(args.tools, args.dll, args.machine, args.symbols)
    failed = 0
    for name, check in CHECKS.items():
        try:
            check(dll, args.version)
            print(f"ok {name}")
        except Failed as e:
            print(f"FAIL {name}: {e}")
            failed += 1
    print(f"{len(CHECKS) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
