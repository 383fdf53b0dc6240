#!/usr/bin/env python3
"""Finds file-local names (anonymous namespace or static) that two sources of one unity-built target
both define. In a unity batch the second definition is a compile error at best; an overload of the
same name in another file may instead be picked silently. Either file belongs in the target's
EXCLUDE list (cmake/kestrova_build.cmake) or its helper gets a distinct name.

check_unity.py <folder>  the listings kestrova_unity writes there (<build>/unity/<target>.txt): the
target name on the first line, then "dir <source dir>" and one "source <path>" or "exclude <path>"
line per file.
"""
import os
import re
import sys

IDENT = r"[A-Za-z_]\w*"
DECL = re.compile(
    r"^(?:static\s+)?(?:inline\s+)?(?:constexpr\s+)?(?:const\s+)?"
    r"(?:struct|class|enum(?:\s+class)?|union)\s+(" + IDENT + r")\b"
    r"|^(?!return\b|else\b|case\b|delete\b|using\b|typedef\b|namespace\b|template\b)"
    r"(?:static\s+)?(?:inline\s+)?(?:constexpr\s+)?(?:const\s+)?[\w:<>,\s\*&]+?[\s\*&](" + IDENT + r")\s*(?:\(|=|\[|\{|;)")


def strip(text):
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"'(?:\\.|[^'\\\n])*'", "''", text)
    return text


def local_names(path):
    """Names declared directly in an anonymous namespace, or static at namespace scope."""
    names = set()
    stack = []  # kinds of the open blocks: "anon", "ns" or "other"
    opening = None  # the kind of block a "namespace" line without its brace opens next
    for line in strip(open(path, encoding="utf-8", errors="replace").read()).split("\n"):
        stripped = line.strip()
        if stripped.startswith("#"):
            continue
        at_namespace_scope = all(k in ("anon", "ns") for k in stack)
        in_anon = at_namespace_scope and "anon" in stack
        if (at_namespace_scope and stripped and not line[0].isspace()) or (in_anon and stripped):
            m = DECL.match(stripped)
            if m and (in_anon or stripped.startswith("static ")):
                names.add(m.group(1) or m.group(2))
        head = re.match(r"^\s*namespace(\s+[\w:]+)?\s*(\{)?", line)
        if head:
            opening = "ns" if head.group(1) else "anon"
        for ch in line:
            if ch == "{":
                stack.append(opening or "other")
                opening = None
            elif ch == "}" and stack:
                stack.pop()
    return names


def main(folder):
    failures = 0
    listings = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".txt"))
    if not listings:
        print(f"no unity listings in {folder}")
        return 1
    # Generated sources (rcc's, moc's, the generators') live in the build tree.
    build_dir = os.path.normpath(os.path.join(os.path.abspath(folder), os.pardir)) + os.sep
    for listing in listings:
        lines = [l.rstrip("\n") for l in open(listing, encoding="utf-8")]
        target, base, sources = lines[0], ".", []
        for l in lines[1:]:
            if l.startswith("dir "):
                base = l[4:]
        excluded = {os.path.normpath(l[8:]) for l in lines[1:] if l.startswith("exclude ")}
        for l in lines[1:]:
            if l.startswith("source ") and l.endswith((".cpp", ".cc", ".c")):
                path = os.path.normpath(os.path.join(base, l[7:]))
                # A listing left by a renamed target names files that may be gone: not built any more.
                if (path not in excluded and not path.startswith(build_dir) and "_autogen/" not in path
                        and "/generated/" not in path and os.path.exists(path)):
                    sources.append(path)
        owners = {}
        for path in sources:
            for name in local_names(path):
                owners.setdefault(name, []).append(path)
        for name, paths in sorted(owners.items()):
            if len(paths) > 1:
                failures += 1
                print(f"{target}: '{name}' is file-local in {len(paths)} unity sources: " + ", ".join(paths))
    if failures:
        print(f"{failures} clash(es): add one of the files to the target's EXCLUDE list or rename the helper")
    return 1 if failures else 0


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
