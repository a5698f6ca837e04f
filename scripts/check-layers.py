#!/usr/bin/env python3
"""Fails when a core module includes a folder above its own layer.

The layers are the `halvero_layer(NAME USES ...)` calls of core/CMakeLists.txt: a module under
core/NAME/ may include its own folder and every folder that NAME uses, directly or through the
folders below. Nothing in core/ includes app/, GTK or WebKit. Usage: check-layers.py [SOURCE_DIR]
"""
import pathlib
import re
import sys

root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent.parent)
core = root / "core"

layer_call = re.compile(r"^halvero_layer\((\w+)((?:\s+USES(?:\s+\w+)+)?)\)", re.M)
uses = {}
for name, tail in layer_call.findall((core / "CMakeLists.txt").read_text()):
    uses[name] = tail.split()[1:]

problems = []
for name, below in uses.items():
    for used in below:
        if used not in uses:
            problems.append(f"core/CMakeLists.txt: {name} uses {used}, which is not a layer")


def below(name, path=()):
    if name in path:
        problems.append("core/CMakeLists.txt: the layers form a cycle: " + " -> ".join(path + (name,)))
        return set()
    found = set()
    for used in uses.get(name, []):
        found |= {used} | below(used, path + (name,))
    return found


allowed = {name: below(name) | {name} for name in uses}

include = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]', re.M)
forbidden_system = re.compile(r"^(gtk/|gdk/|glib|gio/|webkit|JavaScriptCore/)")
for path in sorted(core.rglob("*")):
    if path.suffix not in (".cpp", ".hpp", ".h"):
        continue
    relative = path.relative_to(core)
    if len(relative.parts) < 2:
        problems.append(f"core/{relative}: every module lives in a layer folder")
        continue
    layer = relative.parts[0]
    if layer not in uses:
        problems.append(f"core/{relative}: core/{layer}/ is not declared in core/CMakeLists.txt")
        continue
    text = path.read_text()
    for number, line in enumerate(text.splitlines(), 1):
        match = include.match(line)
        if not match:
            continue
        kind, target = match.groups()
        where = f"core/{relative}:{number}"
        if kind == '"' and target.startswith("core/"):
            parts = target.split("/")
            if len(parts) < 3:
                problems.append(f"{where}: {target} names no layer folder")
            elif parts[1] not in allowed[layer]:
                problems.append(f"{where}: {layer} may not include {target} "
                                f"({parts[1]} is not below {layer})")
        elif kind == '"' and not target.startswith("core/"):
            problems.append(f"{where}: {target} is outside core/")
        elif kind == "<" and forbidden_system.match(target):
            problems.append(f"{where}: no GTK, GLib or WebKit in core/ ({target})")

problems = list(dict.fromkeys(problems))
for problem in problems:
    print(problem)
print(f"{len(uses)} layers, {sum(1 for _ in core.rglob('*.[ch]pp'))} files: "
      + ("layering holds" if not problems else f"{len(problems)} problems"))
sys.exit(1 if problems else 0)
