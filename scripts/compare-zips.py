#!/usr/bin/env python3
"""Compares two release ZIPs: prints "same" when they are the same bytes, and
otherwise which files inside differ and how (their bytes, their time or
attributes, or a file that only one of them holds). Exits 0 when the same,
1 when they differ.

usage: compare-zips.py GIVEN.zip BUILT.zip
"""
import hashlib
import struct
import sys
import time
import zipfile
import zlib

LOCAL_HEADER = struct.Struct("<4sHHHHHIIIHH")


def first_difference(a, b):
    for offset, (x, y) in enumerate(zip(a, b)):
        if x != y:
            return offset
    return min(len(a), len(b))


def link_time(program):
    try:
        pe = struct.unpack_from("<I", program, 0x3C)[0]
        if program[:2] == b"MZ" and program[pe:pe + 4] == b"PE\0\0":
            return struct.unpack_from("<I", program, pe + 8)[0]
    except struct.error:
        pass
    return None


def stored(path, info):
    """The entry's local header and compressed bytes, as they lie in the file."""
    with open(path, "rb") as f:
        f.seek(info.header_offset)
        header = f.read(LOCAL_HEADER.size)
        name_size, extra_size = LOCAL_HEADER.unpack(header)[-2:]
        return header + f.read(name_size + extra_size + info.compress_size)


def unpacked(package, info):
    try:
        return package.read(info), None
    except (zipfile.BadZipFile, zlib.error, EOFError) as error:
        return None, str(error)


def metadata(info):
    """What the ZIP says of an entry besides its bytes (whose sizes and CRC
    follow them), each with the words that say it differs."""
    return {"its time differs": "%04d-%02d-%02d %02d:%02d:%02d" % info.date_time,
            "its attributes differ": "0x%08x, made on system %d" % (info.external_attr, info.create_system),
            "its compression differs": "method %d, flags 0x%04x" % (info.compress_type, info.flag_bits),
            "its extra fields differ": info.extra.hex(),
            "its comment differs": info.comment.hex()}


def content_difference(name, given, built):
    if len(given) != len(built):
        return "%d bytes here, %d in the build" % (len(given), len(built))
    offsets = [i for i in range(len(given)) if given[i] != built[i]]
    text = "%d byte(s) differ, the first at offset 0x%x" % (len(offsets), offsets[0])
    if name.lower().endswith((".exe", ".dll")):
        given_time, built_time = link_time(given), link_time(built)
        if given_time != built_time and None not in (given_time, built_time):
            text += "; linked at %s here, %s in the build" % (
                time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(given_time)),
                time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(built_time)))
    return text


def differences(given_path, built_path):
    found = []
    try:
        given_zip, built_zip = zipfile.ZipFile(given_path), zipfile.ZipFile(built_path)
    except zipfile.BadZipFile as error:
        return ["%s is no ZIP that can be read: %s" % (given_path, error)]
    with given_zip, built_zip:
        given = {info.filename: info for info in given_zip.infolist()}
        built = {info.filename: info for info in built_zip.infolist()}
        for name in sorted(set(given) - set(built)):
            found.append("%s: only in the given ZIP" % name)
        for name in sorted(set(built) - set(given)):
            found.append("%s: only in the build's ZIP" % name)
        common = [name for name in given if name in built]
        if [n for n in given if n in built] != [n for n in built if n in given]:
            found.append("the files are in another order: %s here, %s in the build" % (list(given), list(built)))
        for name in common:
            a, b = given[name], built[name]
            theirs = metadata(b)
            for what, value in metadata(a).items():
                if value != theirs[what]:
                    found.append("%s: %s: %s here, %s in the build" % (name, what, value, theirs[what]))
            if stored(given_path, a) == stored(built_path, b):
                continue
            a_bytes, a_error = unpacked(given_zip, a)
            b_bytes, b_error = unpacked(built_zip, b)
            if a_error or b_error:
                found.append("%s: its stored bytes differ, and %s" % (
                    name, "; ".join("%s does not unpack (%s)" % (which, error)
                                    for which, error in (("the given one", a_error), ("the build's", b_error))
                                    if error)))
            elif a_bytes != b_bytes:
                found.append("%s: differs: %s" % (name, content_difference(name, a_bytes, b_bytes)))
            else:
                found.append("%s: the same file, stored differently (its local header or compressed bytes)" % name)
    if not found:
        with open(given_path, "rb") as f:
            a = f.read()
        with open(built_path, "rb") as f:
            b = f.read()
        found.append("the files inside are the same, but the ZIPs differ from offset 0x%x on "
                     "(their directory or its end)" % first_difference(a, b))
    return found


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    given_path, built_path = sys.argv[1:]
    with open(given_path, "rb") as f:
        given = f.read()
    with open(built_path, "rb") as f:
        built = f.read()
    if given == built:
        print("same: %s is byte for byte the ZIP built from the source (SHA-256 %s)"
              % (given_path, hashlib.sha256(given).hexdigest()))
        return 0
    print("differs: %s is not the ZIP built from the source (SHA-256 %s, the build's %s)"
          % (given_path, hashlib.sha256(given).hexdigest(), hashlib.sha256(built).hexdigest()))
    for line in differences(given_path, built_path):
        print("  " + line)
    return 1


if __name__ == "__main__":
    sys.exit(main())
