#!/usr/bin/python3
"""Fails when a file of the core library includes a widget header.

A widget header is a header of the QtWidgets module (in any spelling: <QWidget>,
<QtWidgets/QWidget>, <QtWidgets>) or one of the program's window files, which would
pull the widgets in behind the core's back.

Usage: core_includes.py CORE_LIST WINDOW_LIST QT_WIDGETS_INCLUDE_DIR
The lists name one source file a line, as the build writes them.
"""
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)


def read_list(path):
    with open(path, encoding="utf-8") as f:
        return [line.strip() for line in f if line.strip()]


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    core_files = read_list(sys.argv[1])
    window_files = read_list(sys.argv[2])
    widgets_dir = sys.argv[3]
    if not core_files or not os.path.isdir(widgets_dir):
        print(f"nothing to check: {sys.argv[1]} is empty or {widgets_dir} is missing", file=sys.stderr)
        return 2

    widget_headers = set(os.listdir(widgets_dir))
    src_root = os.path.commonpath(core_files + window_files)
    window_headers = {os.path.relpath(f, src_root) for f in window_files if f.endswith(".h")}

    faults = []
    for path in core_files:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for name in INCLUDE.findall(text):
            if name.startswith("QtWidgets") or name in widget_headers:
                faults.append(f"{path}: includes the widget header <{name}>")
            elif name in window_headers:
                faults.append(f"{path}: includes the window file \"{name}\"")
    for fault in faults:
        print(fault)
    print(f"{len(core_files)} core files checked, {len(faults)} widget includes")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
