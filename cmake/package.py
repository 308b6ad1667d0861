#!/usr/bin/env python3
"""Makes the release: installs the build's shipped files (the install() rules
of CMakeLists.txt say which) into a folder of their own, writes them into
NAME.zip and writes SHA256SUMS beside it, in the form `sha256sum -c` reads.

The ZIP depends on nothing but the files' bytes and names and the source's
time (source_date.py): its entries are in the order of their names, each
carries that time and the same attributes whoever made it (0644, 0755 for a
program), the same compression, and no owner, path or time of the build.

usage: package.py --cmake CMAKE --build BUILD_DIR --name NAME --time-file FILE --out FOLDER
"""
import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import time
import zipfile

EARLIEST = 315532800  # 1980-01-01 00:00:00 UTC: a ZIP entry's time can be no earlier
PROGRAM_MODE = 0o100755
FILE_MODE = 0o100644
UNIX = 3  # the ZIP's "made by" system that the modes are read for


def installed(cmake, build, staging):
    """{name in the ZIP: path} of what `cmake --install` puts in staging."""
    shutil.rmtree(staging, ignore_errors=True)
    subprocess.run([cmake, "--install", build, "--prefix", staging], check=True, stdout=subprocess.DEVNULL)
    files = {}
    for folder, _, names in os.walk(staging):
        for name in names:
            path = os.path.join(folder, name)
            files[os.path.relpath(path, staging).replace(os.sep, "/")] = path
    return files


def entry(name, epoch):
    """A ZIP entry for name, stamped with epoch and nothing of the machine's."""
    info = zipfile.ZipInfo(name, time.gmtime(epoch)[:6])
    info.create_system = UNIX
    info.external_attr = (PROGRAM_MODE if name.lower().endswith(".exe") else FILE_MODE) << 16
    info.compress_type = zipfile.ZIP_DEFLATED
    # The extended timestamp (mtime, UTC, to the second): the DOS time above
    # has two-second steps and no time zone.
    info.extra = struct.pack("<HHBI", 0x5455, 5, 1, epoch)
    return info


def write_zip(files, path, epoch):
    with zipfile.ZipFile(path, "w") as package:
        for name in sorted(files):
            with open(files[name], "rb") as f:
                package.writestr(entry(name, epoch), f.read(), compress_type=zipfile.ZIP_DEFLATED,
                                 compresslevel=9)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build", required=True, help="the build folder whose install() rules say what ships")
    parser.add_argument("--name", required=True, help="the ZIP's name without .zip")
    parser.add_argument("--time-file", required=True, help="the source's time, as source_date.py wrote it")
    parser.add_argument("--out", required=True, help="where the ZIP and SHA256SUMS go")
    args = parser.parse_args()

    with open(args.time_file) as f:
        epoch = int(f.read())
    if epoch < EARLIEST:
        sys.exit("package: the source's time %d is before 1980, which a ZIP cannot hold" % epoch)
    os.makedirs(args.out, exist_ok=True)
    staging = os.path.join(args.out, args.name + ".staging")
    zip_name = args.name + ".zip"
    zip_path = os.path.join(args.out, zip_name)
    write_zip(installed(args.cmake, args.build, staging), zip_path, epoch)
    shutil.rmtree(staging)
    with open(zip_path, "rb") as f:
        digest = hashlib.sha256(f.read()).hexdigest()
    with open(os.path.join(args.out, "SHA256SUMS"), "w", newline="\n") as f:
        f.write("%s  %s\n" % (digest, zip_name))
    print("package: %s (%s), SHA256SUMS" % (zip_path, time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime(epoch))))


if __name__ == "__main__":
    main()
