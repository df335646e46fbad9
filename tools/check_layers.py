#!/usr/bin/env python3
"""Refuses includes that cross the layers of the tree.

The layers, lowest first: platform <- runtime <- render, mods <- diagnostics <- app. A file may
include headers of its own layer and of the layers below it. A header of a higher layer, or of a
sibling on the same level (render and mods), is refused: every such include is listed as
"file:line: include" and the script exits with status 1. tests/, bench/, tools/ and guest/ are
not checked.

    check_layers.py [--root DIR]     DIR: the tree to check (default: this script's tree)
"""

import argparse
import os
import re
import sys

# folder: (level, layer). Folders of one layer may include each other; layers on the same level
# are siblings and may not.
LAYERS = {
    "platform": (0, "platform"),
    # The translated tables are built on the runtime's types and the runtime reads them: one layer.
    "generated": (1, "runtime"),
    "runtime": (1, "runtime"),
    "render": (2, "render"),
    "mods": (2, "mods"),
    "diagnostics": (3, "diagnostics"),
    "app": (4, "app"),
}

SOURCE_SUFFIXES = (".h", ".hh", ".hpp", ".inc", ".inl", ".ipp", ".c", ".cc", ".cpp", ".cxx")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def top_folder(rel_path):
    """The first component of a path relative to the root ('' when it leaves the root)."""
    rel_path = rel_path.replace("\\", "/")
    if rel_path.startswith("../") or rel_path == "..":
        return ""
    return rel_path.split("/", 1)[0]


def included_folder(root, including_dir, name):
    """The top folder of the tree that an include names, or '' for a header from elsewhere."""
    name = name.replace("\\", "/")
    first = name.split("/", 1)[0]
    if first in LAYERS:
        return first
    # A path relative to the including file, e.g. "gl_state.h" or "../mods/x.h".
    candidate = os.path.normpath(os.path.join(including_dir, name))
    if os.path.isfile(candidate):
        return top_folder(os.path.relpath(candidate, root))
    return ""


def crossing(from_folder, to_folder):
    """Why an include from one top folder to another is refused, or None when it is allowed."""
    if to_folder not in LAYERS:
        return None
    from_level, from_layer = LAYERS[from_folder]
    to_level, to_layer = LAYERS[to_folder]
    if to_level > from_level:
        return f"{from_layer} includes the higher layer {to_layer}"
    if to_level == from_level and to_layer != from_layer:
        return f"{from_layer} includes its sibling {to_layer}"
    return None


def check(root):
    """Every refused include under root as (path relative to root, line number, text, reason)."""
    found = []
    for folder in sorted(LAYERS):
        base = os.path.join(root, folder)
        if not os.path.isdir(base):
            continue
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for filename in sorted(filenames):
                if not filename.endswith(SOURCE_SUFFIXES):
                    continue
                path = os.path.join(dirpath, filename)
                try:
                    with open(path, encoding="utf-8", errors="replace") as f:
                        lines = f.readlines()
                except OSError as e:
                    raise SystemExit(f"check_layers: cannot read {path}: {e.strerror}")
                for number, line in enumerate(lines, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    to_folder = included_folder(root, dirpath, m.group(2))
                    reason = crossing(folder, to_folder)
                    if reason:
                        text = f"#include {m.group(1)}{m.group(2)}{'>' if m.group(1) == '<' else chr(34)}"
                        found.append((os.path.relpath(path, root), number, text, reason))
    return found


def main(argv):
    parser = argparse.ArgumentParser(description="Refuses includes that cross the layers of the tree.")
    parser.add_argument("--root", default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="the tree to check (default: the tree this script is in)")
    args = parser.parse_args(argv)
    root = os.path.abspath(args.root)
    if not os.path.isdir(root):
        print(f"check_layers: {root} is not a folder", file=sys.stderr)
        return 2
    found = check(root)
    for path, number, text, reason in found:
        print(f"{path}:{number}: {text}  ({reason})")
    if found:
        print(f"check_layers: {len(found)} include(s) cross the layers "
              "(platform <- runtime <- render, mods <- diagnostics <- app)", file=sys.stderr)
        return 1
    print("check_layers: no include crosses the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
