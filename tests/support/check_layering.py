#!/usr/bin/env python3
"""Fails when a module includes a module above it or beside it.

Modules from the bottom up; a module may include its own headers and those of lower levels.
renderer and shell share a level and may not include each other. Each module's tests
(tests/<module>) follow their module's rule. Usage: check_layering.py SOURCE_DIR
"""
import pathlib
import re
import sys

LEVELS = {
    "common": 0,
    "rt_ring": 1,
    "macos_capture": 2,
    "settings": 3,
    "gpu": 4,
    "renderer": 5,
    "shell": 5,
    "shader_panel": 6,
    "gui": 7,
    "main": 8,
}
INCLUDE = re.compile(r'^\s*#\s*(?:include|import)\s*"([a-z_]+)/', re.MULTILINE)


def main() -> int:
    root = pathlib.Path(sys.argv[1])
    problems = []
    for top in ("src", "tests"):
        for module, level in LEVELS.items():
            folder = root / top / module
            for path in sorted(folder.rglob("*")) if folder.is_dir() else []:
                if path.suffix not in (".h", ".cpp", ".mm"):
                    continue
                for used in INCLUDE.findall(path.read_text(errors="replace")):
                    if used not in LEVELS or used == module:
                        continue
                    if LEVELS[used] >= level:
                        problems.append(f"{path.relative_to(root)}: {module} includes {used}")
    for line in problems:
        print(line)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
