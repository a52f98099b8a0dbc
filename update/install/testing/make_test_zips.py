#!/usr/bin/env python3
"""Makes the unpacker's test archives with real ZIP writers.

usage: make_test_zips.py OUT

OUT/tree is the source folder; each OUT/<writer>.zip holds all of it:
  infozip.zip         Info-ZIP zip, Unix attributes and time extra fields
  infozip64.zip       Info-ZIP zip -fz (ZIP64 extra fields on every entry)
  infozip-stream.zip  Info-ZIP zip writing to a pipe (data descriptors)
  python.zip          Python's zipfile, deflated
  python64-stream.zip Python's zipfile writing to a pipe with force_zip64
  7zip.zip            7-Zip (7z a -tzip)
and the archives for single behaviours:
  stored.zip     Python, every entry stored (for corrupting bytes in place)
  secret.zip     Info-ZIP zip -P: password-protected entries
  bzip2.zip      7-Zip with BZip2 (a method the unpacker does not take)
  symlink.zip    Info-ZIP zip -y: a symbolic link entry "link" -> "/etc/passwd"
Exits 1 and names the Debian package when a writer is missing.
"""
import os
import random
import shutil
import subprocess
import sys
import zipfile

TOOLS = {"zip": "zip", "7z": "p7zip-full"}


def make_tree(tree):
    rnd = random.Random(11)
    files = {
        "readme.txt": "".join(f"line {i}: the quick brown fox\n" for i in range(8000)).encode(),
        "bin/random.bin": bytes(rnd.getrandbits(8) for _ in range(70000)),
        "bin/run.sh": b"#!/bin/sh\necho run\n",
        "empty.txt": b"",
        "docs/deep/nested/note.txt": b"nested\n" * 3000,
        "\u540d\u5b57.txt": "\u4e2d\u6587\n".encode(),
        "readonly.txt": b"keep me\n",
    }
    for name, data in files.items():
        path = os.path.join(tree, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        os.utime(path, (1500000000, 1600000000))
    os.chmod(os.path.join(tree, "bin/run.sh"), 0o755)
    os.chmod(os.path.join(tree, "readonly.txt"), 0o444)
    os.makedirs(os.path.join(tree, "empty-dir"))


def run(args, cwd):
    subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)


def walk(tree):
    """Folders and files of the tree, relative, folders first."""
    for root, dirs, files in os.walk(tree):
        dirs.sort()
        for d in dirs:
            yield os.path.relpath(os.path.join(root, d), tree)
        for f in sorted(files):
            yield os.path.relpath(os.path.join(root, f), tree)


def python_zip(tree, target, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(target, "w", compression) as z:
        for rel in walk(tree):
            z.write(os.path.join(tree, rel), rel)


class Pipe:
    """A write-only stream without seek, so zipfile writes data descriptors."""

    def __init__(self, f):
        self.f = f

    def write(self, b):
        return self.f.write(b)

    def flush(self):
        self.f.flush()


def python_stream_zip64(tree, target):
    with open(target, "wb") as out, zipfile.ZipFile(Pipe(out), "w", zipfile.ZIP_DEFLATED) as z:
        for rel in walk(tree):
            path = os.path.join(tree, rel)
            info = zipfile.ZipInfo.from_file(path, rel)
            if info.is_dir():
                z.mkdir(rel)
                continue
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as src, z.open(info, "w", force_zip64=True) as dst:
                shutil.copyfileobj(src, dst)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    for tool, package in TOOLS.items():
        if shutil.which(tool) is None:
            print(f"FAIL: '{tool}' is not installed; install the Debian package '{package}'", file=sys.stderr)
            sys.exit(1)
    out = os.path.abspath(sys.argv[1])
    tree = os.path.join(out, "tree")
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(tree)
    make_tree(tree)

    run(["zip", "-q", "-r", os.path.join(out, "infozip.zip"), "."], tree)
    run(["zip", "-q", "-r", "-fz", os.path.join(out, "infozip64.zip"), "."], tree)
    # Through a pipe, as `zip -r - . | cat > x.zip`: zip cannot seek back.
    stream = subprocess.run(["zip", "-q", "-r", "-", "."], cwd=tree, check=True, stdout=subprocess.PIPE)
    with open(os.path.join(out, "infozip-stream.zip"), "wb") as f:
        f.write(stream.stdout)
    python_zip(tree, os.path.join(out, "python.zip"))
    python_stream_zip64(tree, os.path.join(out, "python64-stream.zip"))
    run(["7z", "a", "-tzip", "-bd", os.path.join(out, "7zip.zip"), "."], tree)

    python_zip(tree, os.path.join(out, "stored.zip"), zipfile.ZIP_STORED)
    run(["zip", "-q", "-P", "secret", os.path.join(out, "secret.zip"), "readme.txt", "empty.txt"], tree)
    run(["7z", "a", "-tzip", "-mm=BZip2", "-bd", os.path.join(out, "bzip2.zip"), "readme.txt"], tree)
    links = os.path.join(out, "links")
    os.makedirs(links)
    os.symlink("/etc/passwd", os.path.join(links, "link"))
    run(["zip", "-q", "-y", os.path.join(out, "symlink.zip"), "link"], links)


if __name__ == "__main__":
    main()
