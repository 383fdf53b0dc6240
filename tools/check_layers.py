#!/usr/bin/env python3
"""Fails when a library or program includes a header of a layer above its own.

Layers, lowest first: stack; uabase (with uapkicpp); uaclient, embeddedstack and pubsub (side by
side: each may include stack and uabase, not one another, except that pubsub binds to the
embedded stack and may include embeddedstack); uawidgets; app; plugins/<name>. A
plug-in may include every layer below it, never another plug-in. tests/, bench/ and tools/ are
not layers and may include anything.

Usage: check_layers.py [ROOT]   (ROOT defaults to the repository holding this script)
"""
import os
import re
import sys

# Folder -> rank. Folders of equal rank do not include each other.
RANKS = {
    'stack': 0,
    'uabase': 1,
    'uaclient': 2, 'embeddedstack': 2, 'pubsub': 2,
    'uawidgets': 3,
    'app': 4,
    'plugins': 5,
}
# Edges allowed between folders of equal rank: (including, included).
SIDE_EDGES = {('pubsub', 'embeddedstack')}
SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp', '.cxx')
SKIP_DIRS = {'node_modules', '.git'}
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^">]+)[">]')


def layer_of(rel):
    """(folder, plug-in name or '') of a path relative to the root, None outside the layers."""
    parts = rel.split('/')
    if parts[0] not in RANKS or len(parts) < 2:
        return None
    if parts[0] == 'plugins':
        return ('plugins', parts[1]) if len(parts) > 2 else None
    return (parts[0], '')


def describe(layer):
    return 'plugins/' + layer[1] if layer[0] == 'plugins' else layer[0]


def allowed(source, target):
    if source == target:
        return True
    if source[0] == 'plugins' and target[0] == 'plugins':
        return False  # plug-ins never include each other
    if (source[0], target[0]) in SIDE_EDGES:
        return True
    return RANKS[target[0]] < RANKS[source[0]]


def scan(root):
    """Relative paths of the source files of every layer folder."""
    files = []
    for top in sorted(RANKS):
        base = os.path.join(root, top)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS)
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    files.append(os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, '/'))
    return files


def check(root):
    files = scan(root)
    by_name = {}
    for rel in files:
        by_name.setdefault(rel.rsplit('/', 1)[-1], []).append(rel)

    def resolve(including, quote, name):
        """Layers the included header can belong to (empty when it is not one of ours)."""
        if quote == '"':
            local = os.path.normpath(os.path.join(os.path.dirname(including), name)).replace(os.sep, '/')
            if local in by_name.get(local.rsplit('/', 1)[-1], []):
                return {layer_of(local)}
        suffix = '/' + name.lstrip('./')
        found = {layer_of(rel) for rel in by_name.get(name.rsplit('/', 1)[-1], []) if ('/' + rel).endswith(suffix)}
        return {layer for layer in found if layer}

    problems = []
    for rel in files:
        source = layer_of(rel)
        if source is None:
            continue
        with open(os.path.join(root, rel), encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                targets = resolve(rel, m.group(1), m.group(2))
                # Only an include that cannot be a header of an allowed layer is reported.
                if targets and not any(allowed(source, t) for t in targets):
                    above = ', '.join(sorted(describe(t) for t in targets))
                    problems.append('%s:%d: %s includes %s of %s' % (rel, number, describe(source), m.group(2), above))
    return problems


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    if not os.path.isdir(os.path.join(root, 'stack')):
        print('check_layers: %s is not the repository root' % root, file=sys.stderr)
        return 2
    problems = check(root)
    for p in problems:
        print(p)
    if problems:
        print('check_layers: %d include(s) reach a layer above their own' % len(problems), file=sys.stderr)
        return 1
    print('check_layers: no layer includes a layer above it')
    return 0


if __name__ == '__main__':
    sys.exit(main())
