#!/usr/bin/python3
"""Fails when a source folder includes from a folder above it.

The folders are given from the ground up; a file may include from its own folder and from
folders given before it. A folder's window/ subfolder belongs to it. Folders of src not given (programs such as the command line)
sit on top and may include from every folder given.

Usage: folder_order.py SRC_DIR FOLDER...
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([a-z]+)/[^"]+"', re.MULTILINE)


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    src, order = sys.argv[1], sys.argv[2:]
    rank = {folder: n for n, folder in enumerate(order)}
    faults = []
    checked = 0
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if not os.path.isdir(path):
            continue
        own = rank.get(folder, len(order))
        for directory, _, names in sorted(os.walk(path)):
            for name in sorted(names):
                if not name.endswith((".cpp", ".h")):
                    continue
                checked += 1
                file = os.path.join(directory, name)
                with open(file, encoding="utf-8") as f:
                    for included in INCLUDE.findall(f.read()):
                        if included in rank and rank[included] > own:
                            shown = os.path.relpath(file, os.path.dirname(src))
                            faults.append(f"{shown}: includes from {included}, which sits above {folder}")
    for fault in faults:
        print(fault)
    print(f"{checked} files checked, {len(faults)} includes from above")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
