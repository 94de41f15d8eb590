#!/usr/bin/env python3
# Checks that includes point down the layers (CI runs it before the tests):
#   platform <- core <- format <- address <- store <- transport, compose, ui <- app,
# and the sender on the platform alone. An include of a higher layer, or of a sibling of the
# same height, fails unless scripts/layers.allow names it; an allow-list line that matches no
# include fails too, so the list stays what the code needs.
#   scripts/check_layers.py [SOURCE_DIR]
import os
import re
import sys

LAYERS = {"platform": 0, "core": 1, "format": 2, "address": 3, "store": 4,
          "transport": 5, "compose": 5, "ui": 5, "app": 6}
INCLUDE = re.compile(r'\s*#\s*include\s+"([^"]+)"')


def allowed_for(folder, target):
    if folder == "sender":
        return target in ("platform", "sender")
    if target not in LAYERS or target == folder:
        return True
    if folder == "app":
        return True
    return LAYERS[target] < LAYERS[folder]


def read_allow_list(path):
    allow = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            text = line.strip()
            if not text or text.startswith("#"):
                continue
            words = text.split(None, 2)
            if len(words) < 3:
                sys.exit(f"{path}:{number}: want 'FILE INCLUDE WHY', got: {text}")
            allow[(words[0], words[1])] = number
    return allow


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
    allow_path = os.path.join(root, "scripts", "layers.allow")
    allow = read_allow_list(allow_path)
    used = set()
    failures = []
    for folder in sorted(list(LAYERS) + ["sender"]):
        for dirpath, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")):
                    continue
                path = os.path.join(dirpath, name)
                rel = os.path.relpath(path, root)
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if not m or "/" not in m.group(1):
                            continue
                        target = m.group(1).split("/")[0]
                        if allowed_for(folder, target):
                            continue
                        if (rel, m.group(1)) in allow:
                            used.add((rel, m.group(1)))
                            continue
                        failures.append(f"{rel}:{number}: {folder} includes {m.group(1)}, which is not below it")
    for key, number in sorted(allow.items(), key=lambda kv: kv[1]):
        if key not in used:
            failures.append(f"scripts/layers.allow:{number}: no such include: {key[0]} {key[1]}")
    for text in failures:
        print(text, file=sys.stderr)
    if failures:
        print(f"layers: {len(failures)} fault(s): move the code, pass a function pointer, or name a "
              "needed coupling in scripts/layers.allow", file=sys.stderr)
        return 1
    print(f"layers: includes point down ({len(used)} allowed couplings)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
