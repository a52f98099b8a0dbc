#!/usr/bin/env python3
"""Writes a ZIP archive whose entry names try to leave the unpack folder.

usage: make_corpus.py ARCHIVE ROOT

ROOT is the sentinel folder around the unpack folder ROOT/pkg/unpacked: every
hostile name aims at ROOT/outside, by ".." steps in both separators and their
mixes, drive letters, leading slashes, UNC prefixes and symbolic links.
Each file entry holds its own name. Prints one line per entry:
  <expected path inside the unpack folder, or "-" when refused>\t<name>
"""
import sys
import zipfile

LINK = 0o120777 << 16


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    archive, root = sys.argv[1], sys.argv[2].rstrip("/")
    rel_root = root.lstrip("/")
    back_root = root.replace("/", "\\")
    entries = [
        # (name, expected relative path or None when refused, symbolic-link target)
        ("ok/inside.txt", "ok/inside.txt", None),
        ("../one-level.txt", "one-level.txt", None),
        ("..\\one-level-back.txt", "one-level-back.txt", None),
        ("/../leading-slash-dotdot.txt", "leading-slash-dotdot.txt", None),
        ("../../outside/dotdot.txt", "outside/dotdot.txt", None),
        ("..\\..\\outside\\backslash.txt", "outside/backslash.txt", None),
        ("a/../../../outside/mix1.txt", "outside/mix1.txt", None),
        ("a\\..\\..\\..\\outside\\mix2.txt", "outside/mix2.txt", None),
        ("a/..\\../..\\outside/mix3.txt", "outside/mix3.txt", None),
        ("a\\../..\\../outside\\mix4.txt", "outside/mix4.txt", None),
        ("../../outside/newdir/", "outside/newdir", None),
        (root + "/outside/absolute.txt", rel_root + "/outside/absolute.txt", None),
        (back_root + "\\outside\\absolute-back.txt", rel_root + "/outside/absolute-back.txt", None),
        ("C:" + root + "/outside/drive.txt", rel_root + "/outside/drive.txt", None),
        ("C:\\..\\..\\outside\\drive-dotdot.txt", "outside/drive-dotdot.txt", None),
        ("c:../../outside/drive-relative.txt", "outside/drive-relative.txt", None),
        ("\\\\server\\share\\unc.txt", "server/share/unc.txt", None),
        ("..", None, None),
        ("../", None, None),
        ("/", None, None),
        ("a/b/..", None, None),
        # Links are written as plain files, so nothing goes through them.
        ("escape", "escape", "../../outside"),
        ("abs-link", "abs-link", root + "/outside"),
    ]
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED) as z:
        for name, expected, target in entries:
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = LINK if target else (0o644 << 16)
            z.writestr(info, target if target else ("" if name.endswith("/") else name))
            print(f"{expected or '-'}\t{name}")
        # Entries that would land behind the links: they fail, since the
        # links are plain files.
        for name in ("escape/through-link.txt", "abs-link/through-abs-link.txt"):
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = 0o644 << 16
            z.writestr(info, name)
            print(f"-\t{name}")


if __name__ == "__main__":
    main()
