#!/usr/bin/env python3
"""Checks what a shipped Tarvik program is, as Windows will see it: its
header, its imports, its manifest, its icon and its version resource. Prints
what it found and exits non-zero on the first difference from what ships.

usage: check_pe.py PROGRAM --machine i386|amd64 --version X.Y.Z [--simconnect | --stand-in]
"""
import argparse
import os
import re
import struct
import sys
import xml.etree.ElementTree as ElementTree

MACHINES = {"i386": (0x14C, 0x10B), "amd64": (0x8664, 0x20B)}
MANIFEST_ARCH = {"i386": "x86", "amd64": "amd64"}
CONSOLE = 3
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
VFT_APP = 1
COPYRIGHT = re.compile(r"Copyright \(c\) \d{4} The Tarvik authors")
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll",
               "shell32.dll", "shlwapi.dll", "ws2_32.dll"}
SIMCONNECT_OPERATIONS = {
    "SimConnect_Open", "SimConnect_Close", "SimConnect_CallDispatch",
    "SimConnect_SubscribeToSystemEvent", "SimConnect_Text",
    "SimConnect_FlightLoad", "SimConnect_FlightPlanLoad"}
ASM = "{urn:schemas-microsoft-com:asm.v1}"
ASM3 = "{urn:schemas-microsoft-com:asm.v3}"


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


class Image:
    def __init__(self, data):
        self.data = data
        expect(data[:2] == b"MZ", "no MZ header")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        expect(data[pe:pe + 4] == b"PE\0\0", "no PE signature")
        self.machine, sections, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        self.subsystem = struct.unpack_from("<H", data, optional + 68)[0]
        directories = optional + (96 if self.magic == 0x10B else 112)
        self.directories = [struct.unpack_from("<II", data, directories + 8 * i) for i in range(3)]
        table = optional + optional_size
        self.sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]

    def offset(self, rva):
        for virtual_size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(virtual_size, raw_size):
                return raw + rva - address
        raise Failure("address 0x%x lies in no section" % rva)

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def text(self, rva):
        start = self.offset(rva)
        return self.data[start:self.data.index(b"\0", start)].decode("ascii")

    def imports(self):
        result = {}
        rva = self.directories[1][0]
        thunk_size = 4 if self.magic == 0x10B else 8
        ordinal_bit = 1 << (8 * thunk_size - 1)
        while rva and self.u32(rva + 12):
            lookup, _, _, name, first = struct.unpack_from("<IIIII", self.data, self.offset(rva))
            names = []
            thunk = lookup or first
            while True:
                entry = int.from_bytes(self.data[self.offset(thunk):self.offset(thunk) + thunk_size], "little")
                if entry == 0:
                    break
                names.append("#%d" % (entry & 0xFFFF) if entry & ordinal_bit else self.text(entry + 2))
                thunk += thunk_size
            result[self.text(name)] = names
            rva += 20
        return result

    def resources(self):
        """{(type, id): bytes} for resources named by number."""
        base = self.directories[2][0]
        expect(base, "no resources")

        def entries(directory):
            named, numbered = struct.unpack_from("<HH", self.data, self.offset(base + directory + 12))
            for i in range(named + numbered):
                yield struct.unpack_from("<II", self.data, self.offset(base + directory + 16 + 8 * i))

        found = {}
        for type_id, type_dir in entries(0):
            for name_id, name_dir in entries(type_dir & 0x7FFFFFFF):
                for _, leaf in entries(name_dir & 0x7FFFFFFF):
                    rva, size = struct.unpack_from("<II", self.data, self.offset(base + leaf))
                    found[(type_id, name_id)] = self.data[self.offset(rva):self.offset(rva) + size]
        return found


def check_manifest(manifest, architecture, simconnect):
    root = ElementTree.fromstring(manifest)
    level = root.find(ASM3 + "trustInfo/" + ASM3 + "security/" + ASM3 + "requestedPrivileges/" +
                      ASM3 + "requestedExecutionLevel")
    expect(level is not None, "manifest requests no execution level")
    expect(level.get("level") == "asInvoker" and level.get("uiAccess") == "false",
           "execution level %s" % level.attrib)
    dependencies = root.findall(ASM + "dependency/" + ASM + "dependentAssembly/" + ASM + "assemblyIdentity")
    if not simconnect:
        expect(not dependencies, "manifest names an assembly dependency")
        return "asInvoker, no dependency"
    expect(len(dependencies) == 1, "expected one assembly dependency, found %d" % len(dependencies))
    wanted = {"type": "win32", "name": "Microsoft.FlightSimulator.SimConnect",
              "version": "10.0.61259.0", "processorArchitecture": MANIFEST_ARCH[architecture],
              "publicKeyToken": "67c7c14424d61b5b"}
    expect(dependencies[0].attrib == wanted, "dependency %s" % dependencies[0].attrib)
    return "asInvoker, depends on %(name)s %(version)s %(processorArchitecture)s %(publicKeyToken)s" % wanted


def check_icon(resources):
    group = resources.get((RT_GROUP_ICON, 101))
    expect(group is not None, "no icon group 101")
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    expect(kind == 1 and count == 1, "icon group holds %d images" % count)
    width, height, _, _, _, bits, _, image_id = struct.unpack_from("<BBBBHHIH", group, 6)
    expect((width, height, bits) == (128, 128, 32), "icon entry %dx%d %d-bit" % (width, height, bits))
    image = resources.get((RT_ICON, image_id))
    expect(image is not None, "icon image %d missing" % image_id)
    _, bitmap_width, bitmap_height, _, bitmap_bits = struct.unpack_from("<IiiHH", image, 0)
    expect((bitmap_width, bitmap_height, bitmap_bits) == (128, 256, 32), "icon bitmap differs")
    return "group 101: one 128 x 128 image, 32 bits per pixel"


def aligned(offset):
    return (offset + 3) & ~3


def version_block(data, offset):
    """One block of a version resource: (key, value, children, end). A text
    value is a str, any other value the bytes."""
    length, value_length, text = struct.unpack_from("<HHH", data, offset)
    key_end = offset + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le")
    value_start = aligned(key_end + 2)
    value_size = value_length * 2 if text else value_length
    value = data[value_start:value_start + value_size]
    if text:
        value = value.decode("utf-16-le").split("\0")[0]
    children = []
    child = aligned(value_start + value_size)
    while child < offset + length:
        children.append(version_block(data, child))
        child = aligned(children[-1][3])
    return key, value, children, offset + length


def dotted(high, low):
    return "%d.%d.%d.%d" % (high >> 16, high & 0xFFFF, low >> 16, low & 0xFFFF)


def check_version(resources, program, version):
    resource = resources.get((RT_VERSION, 1))
    expect(resource is not None, "no version resource 1")
    key, fixed, children, _ = version_block(resource, 0)
    expect(key == "VS_VERSION_INFO" and len(fixed) == 52, "version resource %r, %d bytes of fixed information"
           % (key, len(fixed)))
    signature, _, file_high, file_low, product_high, product_low, _, _, _, file_type, _, _, _ = \
        struct.unpack("<13I", fixed)
    parts = [int(part) for part in version.split(".")] + [0, 0, 0]
    wanted = ((parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3])
    expect(signature == FIXED_FILE_INFO_SIGNATURE, "fixed information signature 0x%x" % signature)
    expect((file_high, file_low) == wanted and (product_high, product_low) == wanted,
           "fixed file version %s, product version %s, not %s"
           % (dotted(file_high, file_low), dotted(product_high, product_low), version))
    expect(file_type == VFT_APP, "file type %d is not an application" % file_type)

    blocks = {key: grandchildren for key, _, grandchildren, _ in children}
    tables = blocks.get("StringFileInfo", [])
    translations = [value for key, value, _, _ in blocks.get("VarFileInfo", []) if key == "Translation"]
    expect(len(tables) == 1 and len(translations) == 1, "expected one string table and one Translation")
    # Windows finds the strings only under the language and code page that Translation names.
    language, code_page = struct.unpack_from("<HH", translations[0])
    expect(tables[0][0].lower() == "%04x%04x" % (language, code_page),
           "strings under %s, Translation names %04x%04x" % (tables[0][0], language, code_page))
    strings = {key: value for key, value, _, _ in tables[0][2]}
    name = os.path.basename(program)
    for key, value in {"FileVersion": version, "ProductVersion": version, "ProductName": "Tarvik",
                       "OriginalFilename": name, "InternalName": os.path.splitext(name)[0]}.items():
        expect(strings.get(key) == value, "%s is %r, not %r" % (key, strings.get(key), value))
    expect(strings.get("FileDescription"), "no FileDescription")
    expect(COPYRIGHT.fullmatch(strings.get("LegalCopyright", "")),
           "LegalCopyright %r" % strings.get("LegalCopyright"))
    return ["%s (file and product), an application" % dotted(*wanted)] + \
        ["  %s: %s" % item for item in sorted(strings.items())]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("--machine", choices=MACHINES, required=True)
    parser.add_argument("--simconnect", action="store_true",
                        help="the program imports the seven operations from SimConnect.dll")
    parser.add_argument("--stand-in", action="store_true",
                        help="the simulator stand-in, which carries no manifest and no icon")
    parser.add_argument("--version", required=True, help="the build's version, X.Y.Z")
    args = parser.parse_args()

    with open(args.program, "rb") as f:
        image = Image(f.read())
    machine, magic = MACHINES[args.machine]
    expect(image.machine == machine and image.magic == magic,
           "machine 0x%x, optional header 0x%x" % (image.machine, image.magic))
    expect(image.subsystem == CONSOLE, "subsystem %d is not the console" % image.subsystem)
    print("%s: %s, %s, console subsystem" % (args.program, "PE32" if magic == 0x10B else "PE32+",
                                              args.machine))

    imports = image.imports()
    for dll, names in sorted(imports.items()):
        if dll.lower() == "simconnect.dll":
            expect(args.simconnect, "imports SimConnect.dll")
            expect(sorted(names) == sorted(SIMCONNECT_OPERATIONS), "SimConnect.dll imports %s" % names)
        else:
            expect(dll.lower() in SYSTEM_DLLS, "imports %s, not a Windows system DLL" % dll)
        print("  imports %s: %s" % (dll, ", ".join(sorted(names)) if dll.lower() == "simconnect.dll"
                                    else "%d functions" % len(names)))
    expect(not args.simconnect or any(d.lower() == "simconnect.dll" for d in imports),
           "does not import SimConnect.dll")

    resources = image.resources()
    manifests = [key for key in resources if key[0] == RT_MANIFEST]
    expect(manifests == ([] if args.stand_in else [(RT_MANIFEST, 1)]), "manifest resources %s" % manifests)
    if not args.stand_in:
        print("  manifest:", check_manifest(resources[(RT_MANIFEST, 1)], args.machine, args.simconnect))
        print("  icon:", check_icon(resources))
    print("\n    ".join(["  version:"] + check_version(resources, args.program, args.version)))


if __name__ == "__main__":
    try:
        main()
    except Failure as failure:
        print("FAIL:", failure)
        sys.exit(1)
