#!/usr/bin/env python3
"""Writes the table of standard namespace-0 node names (numeric id -> symbolic name) from
NodeIds.csv as a C++ source: one array sorted by id."""
import csv
import sys


def main(csv_path, out_path):
    rows = {}
    with open(csv_path, newline='', encoding='utf-8') as f:
        for line, row in enumerate(csv.reader(f), 1):
            if not row or row[0].startswith('#'):
                continue
            if len(row) < 2 or not row[1].strip().isdigit():
                sys.exit(f'{csv_path}:{line}: no numeric identifier')
            identifier = int(row[1])
            name = row[0].strip()
            if identifier in rows and rows[identifier] != name:
                sys.exit(f'{csv_path}:{line}: identifier {identifier} named twice')
            if not name.replace('_', '').isalnum():
                sys.exit(f'{csv_path}:{line}: unexpected name {name!r}')
            rows[identifier] = name
    with open(out_path, 'w', encoding='utf-8') as out:
        out.write('// Generated from NodeIds.csv by tools/gen_standard_names.py; do not edit.\n')
        out.write('#include "standardnames_p.h"\n\n')
        out.write('const QzenStandardName qzenStandardNames[] = {\n')
        for identifier in sorted(rows):
            out.write(f'    {{{identifier}u, "{rows[identifier]}"}},\n')
        out.write('};\n')
        out.write(f'const int qzenStandardNameCount = {len(rows)};\n')


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit('usage: gen_standard_names.py NodeIds.csv output.cpp')
    main(sys.argv[1], sys.argv[2])
