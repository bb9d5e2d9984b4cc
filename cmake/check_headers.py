#!/usr/bin/env python3
"""Compiles every header of the tree on its own.

A unity batch lets one source's includes stand in for another's, so a header that
uses a name without including what declares it still builds there, and breaks the
plain build of whoever includes it first. Each header is checked here alone, with
the include paths and definitions of the build it belongs to (taken from that
build's compile_commands.json), and without the precompiled test header.

usage: check_headers.py BUILD-DIR...
"""

import concurrent.futures
import json
import os
import shlex
import subprocess
import sys

HEADER_SUFFIXES = (".h", ".hpp")
# Folders that hold no headers of ours: build trees, fuzz corpora, the git store.
SKIPPED_FOLDERS = {".git", ".ci", "docs", "corpus"}
SOURCE_DIR = os.path.realpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))


def source_folder(entry, build_dir):
    """The top folder of the tree a compile command builds (a unity batch lives in
    the build folder of the sources it batches)."""
    for path in (entry["file"], os.path.join(entry.get("directory", build_dir), entry.get("output", ""))):
        for root in (build_dir, SOURCE_DIR):
            relative = os.path.relpath(os.path.realpath(path), root)
            if not relative.startswith(".."):
                return relative.split(os.sep, 1)[0]
    return ""


def compile_flags(build_dirs):
    """Per top folder of the tree, the include paths and definitions its sources
    build with; the union of all for a folder no command builds."""
    compiler = None
    per_folder = {}
    for build_dir in build_dirs:
        build_dir = os.path.realpath(build_dir)
        with open(os.path.join(build_dir, "compile_commands.json"), encoding="utf-8") as f:
            commands = json.load(f)
        for entry in commands:
            if not entry["file"].endswith((".cpp", ".cxx", ".cc")):
                continue
            args = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
            compiler = compiler or args[0]
            for key in (source_folder(entry, build_dir), None):
                includes, defines = per_folder.setdefault(key, ([], {}))
                i = 1
                while i < len(args):
                    arg = args[i]
                    if arg in ("-I", "-isystem") and i + 1 < len(args):
                        if [arg, args[i + 1]] not in includes:
                            includes.append([arg, args[i + 1]])
                        i += 2
                        continue
                    if arg.startswith("-I") and ["-I", arg[2:]] not in includes:
                        includes.append(["-I", arg[2:]])
                    elif arg.startswith("-D"):
                        defines.setdefault(arg[2:].split("=", 1)[0], arg)
                    i += 1
    if compiler is None:
        sys.exit("check_headers: no C++ source in the builds' compile_commands.json")
    flags = {}
    for key, (includes, defines) in per_folder.items():
        flags[key] = [compiler, "-std=c++20", "-fsyntax-only", "-Wall", "-Wextra", "-Werror"]
        for pair in includes:
            flags[key] += pair
        flags[key] += list(defines.values())
    return flags


def headers(source_dir, build_dirs):
    build_dirs = {os.path.realpath(d) for d in build_dirs}
    for folder, subfolders, files in os.walk(source_dir):
        subfolders[:] = sorted(
            d for d in subfolders
            if d not in SKIPPED_FOLDERS and not d.startswith("build")
            and os.path.realpath(os.path.join(folder, d)) not in build_dirs
            and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt")))
        for name in sorted(files):
            if name.endswith(HEADER_SUFFIXES):
                yield os.path.join(folder, name)


def check(flags, header):
    source = f'#include "{header}"\n'
    result = subprocess.run(flags + ["-x", "c++", "-"], input=source, capture_output=True, text=True)
    return header, result.returncode, result.stderr


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.strip().splitlines()[-1])
    build_dirs = sys.argv[1:]
    flags = compile_flags(build_dirs)
    found = list(headers(SOURCE_DIR, build_dirs))

    def flags_for(header):
        top = os.path.relpath(header, SOURCE_DIR).split(os.sep, 1)[0]
        return flags.get(top, flags[None])

    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(os.sched_getaffinity(0)) or 2) as pool:
        for header, code, errors in pool.map(lambda h: check(flags_for(h), h), found):
            if code != 0:
                failed += 1
                print(f"{os.path.relpath(header, SOURCE_DIR)} does not compile on its own:\n{errors}")
    if failed:
        print(f"{failed} of {len(found)} headers do not compile on their own")
    else:
        print(f"all {len(found)} headers compile on their own")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
