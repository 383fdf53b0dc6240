#!/usr/bin/env python3
"""Checks that the `Class::member` names a text mentions exist on that class in the code.

    tools/check_class_names.py [--code DIR]... [--all] TEXT...

The texts are Markdown files. Names are taken from backticked `A::b` (namespaces dropped, the last
two parts are class and member) and from plain sentences "the class `A` ... operation `b`". A
name is found on its class when the class body declares the member (at the class's own brace
level, not in a nested class or an inline body) or a source defines `A::b(`. A member declared
only by a base class is reported as inherited. For the others the classes that do have a member
of that name are listed. Prints a table (name | found on its class? | where) of the names not
found, or of all with --all; exits 1 when a name is missing.
"""
import argparse
import collections
import os
import re
import sys

SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".cxx")
SKIP_DIRS = {"build", "node_modules", ".git", "tests", "bench", "stack"}
IDENT = r"[A-Za-z_][A-Za-z0-9_]*"
QUALIFIED = re.compile(r"`(~?" + IDENT + r"(?:::~?" + IDENT + r")+)`(\()?")
PLAIN = re.compile(r"class `(" + IDENT + r")`[^.`]*?(?:operation|member|function) `(~?" + IDENT + r")`")


def strip_code(text):
    """Removes comments and string and character literals, keeping line structure."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


CONSTRUCTOR = re.compile(r"^\s*- (?:[a-z ]+:?\s)?`([A-Z]" + IDENT[9:] + r")`\(")
LISTED_OPERATION = re.compile(r"`(~?[a-z]" + IDENT[9:] + r")`\(")


def names_in_texts(paths):
    """(class, member) -> (kind, first place) for every name in the texts. A list item naming a
    class's constructor ("- `Class`(...)") makes the class the owner of the plain operations the
    following list items name ("- `op`(...)"), up to the next heading or paragraph."""
    names = collections.OrderedDict()
    for path in paths:
        with open(path, encoding="utf-8") as f:
            owner = None
            for number, line in enumerate(f, 1):
                place = "%s:%d" % (os.path.basename(path), number)
                constructor = CONSTRUCTOR.match(line)
                if constructor:
                    owner = constructor.group(1)
                elif not line.lstrip().startswith("-"):
                    owner = None
                elif owner:
                    for m in LISTED_OPERATION.finditer(line):
                        names.setdefault((owner, m.group(1)), ("operation", place))
                for m in QUALIFIED.finditer(line):
                    parts = m.group(1).split("::")
                    cls, member = parts[-2], parts[-1]
                    if cls.startswith("~"):
                        continue
                    table_field = line.lstrip().startswith("| `" + m.group(1))
                    kind = "operation" if m.group(2) else ("field" if table_field else "name")
                    key = (cls, member)
                    if key not in names or (names[key][0] == "name" and kind != "name"):
                        names[key] = (kind, names.get(key, (None, place))[1])
                for m in PLAIN.finditer(line):
                    names.setdefault((m.group(1), m.group(2)), ("operation", place))
    return names


class CodeIndex:
    CLASS_HEAD = re.compile(r"\b(?:class|struct)\s+(?:" + IDENT + r"\s+)?(" + IDENT + r")\s*(?:final\s*)?(:[^;{]*)?\{")

    def __init__(self, roots):
        self.bodies = collections.defaultdict(list)   # class -> [(file, own-level text)]
        self.bases = collections.defaultdict(set)     # class -> base class names
        self.definitions = collections.defaultdict(set)  # (class, member) -> files
        self.member_owners = collections.defaultdict(set)  # member -> classes declaring or defining it
        self.namespaces = set()
        self.macros = {}
        self.identifiers = set()  # every identifier of the code, for free functions and variables
        self.pending = []  # (class, path, body) whose macro invocations are expanded at the end
        for root in roots:
            for directory, dirs, files in os.walk(root):
                dirs[:] = [d for d in dirs if d not in SKIP_DIRS and not d.startswith("build")]
                for name in files:
                    if name.endswith(SOURCE_SUFFIXES):
                        self._scan(os.path.join(directory, name))
        for cls, path, body in self.pending:
            body = self._expand(body, 0)
            self.bodies[cls].append((path, body))
            for member in re.findall(r"(~?" + IDENT + r")\s*\(", body):
                self.member_owners[member].add(cls)
            for member in re.findall(r"(" + IDENT + r")\s*(?:[;=\[]|\{)", body):
                self.member_owners[member].add(cls)

    def _expand(self, body, level):
        if level > 3:
            return body
        extra = []
        for m in re.finditer(r"\b(" + IDENT + r")\b(?:\(([^()]*)\))?", body):
            if m.group(1) not in self.macros:
                continue
            params, text = self.macros[m.group(1)]
            if (params is None) != (m.group(2) is None):
                continue
            params = params or []
            args = [a.strip() for a in (m.group(2) or "").split(",")]
            for param, arg in zip(params, args):
                text = re.sub(r"\b" + re.escape(param) + r"\b", arg, text)
            text = text.replace("##", "")
            own, depth = [], 0
            for c in text:
                if c == "{":
                    depth += 1
                elif c == "}":
                    depth -= 1
                elif depth == 0:
                    own.append(c)
            extra.append(self._expand("".join(own), level + 1))
        return body + "\n" + "\n".join(extra)

    def _scan(self, path):
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                raw = f.read()
        except OSError:
            return
        # Macros that declare members; a class body that invokes one gets the expansion.
        for m in re.finditer(r"#define\s+(" + IDENT + r")\(([^)]*)\)((?:[^\n]*\\\n)*[^\n]*)", raw):
            params = [p.strip() for p in m.group(2).split(",") if p.strip()]
            self.macros[m.group(1)] = (params, strip_code(m.group(3).replace("\\\n", "\n")))
        for m in re.finditer(r"#define\s+(" + IDENT + r")[ \t]+((?:[^\n]*\\\n)*[^\n]*)", raw):
            self.macros.setdefault(m.group(1), (None, strip_code(m.group(2).replace("\\\n", "\n"))))
        text = strip_code(raw)
        self.identifiers.update(re.findall(IDENT, text))
        self.namespaces.update(re.findall(r"\bnamespace\s+(" + IDENT + r")\s*\{", text))
        for m in self.CLASS_HEAD.finditer(text):
            cls = m.group(1)
            if m.group(2):
                for base in re.findall(IDENT + r"(?:::" + IDENT + r")*", m.group(2)):
                    short = base.split("::")[-1]
                    if short not in ("public", "private", "protected", "virtual"):
                        self.bases[cls].add(short)
            own, depth, i = [], 1, m.end()
            # Enumerators of the class's own enums count as its names.
            enums = []
            while i < len(text) and depth > 0:
                if depth == 1 and text.startswith("enum", i):
                    j = text.find("{", i)
                    k = text.find("}", j)
                    if 0 <= j < k and ";" not in text[i:j]:
                        enums.append(text[j + 1:k])
                c = text[i]
                if c == "{":
                    depth += 1
                elif c == "}":
                    depth -= 1
                elif depth == 1:
                    own.append(c)
                i += 1
            self.pending.append((cls, path, "".join(own) + "\n" + ";\n".join(e.replace(",", ";") for e in enums) + ";"))
        for m in re.finditer(r"\b(" + IDENT + r")(?:<[^<>;{}()]*>)?::(~?" + IDENT + r")\s*\(", text):
            self.definitions[(m.group(1), m.group(2))].add(path)
            self.member_owners[m.group(2)].add(m.group(1))

    def declares(self, cls, member, kind):
        pattern = re.escape(member) + r"\s*\("
        if kind != "operation":
            pattern = r"\b(?:m_)?" + re.escape(member) + r"\b"
        else:
            pattern = r"(?<![A-Za-z0-9_])" + pattern
        for path, body in self.bodies.get(cls, []):
            if re.search(pattern, body):
                return path
        for path in sorted(self.definitions.get((cls, member), [])):
            return path
        return None

    def inherited_from(self, cls, member, kind, seen=None):
        seen = seen or set()
        for base in sorted(self.bases.get(cls, [])):
            if base in seen:
                continue
            seen.add(base)
            if self.declares(base, member, kind):
                return base
            deeper = self.inherited_from(base, member, kind, seen)
            if deeper:
                return deeper
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--code", action="append", help="source root (default: the repository)")
    parser.add_argument("--all", action="store_true", help="list the names found as well")
    parser.add_argument("texts", nargs="+")
    args = parser.parse_args()
    roots = args.code or [os.path.dirname(os.path.dirname(os.path.abspath(__file__)))]
    index = CodeIndex(roots)
    names = names_in_texts(args.texts)
    missing = 0
    print("name | kind | found on its class? | where / elsewhere | first mention")
    for (cls, member), (kind, place) in names.items():
        if cls in index.namespaces:
            # A namespace and a class, function or variable of it.
            found = member in index.bodies or member in index.identifiers
            if args.all or not found:
                print("%s::%s | namespace member | %s | | %s" % (cls, member, "yes" if found else "no", place))
            missing += 0 if found else 1
            continue
        known = cls in index.bodies or any(c == cls for c, _ in index.definitions)
        if cls not in index.bodies and re.match(r"Q(?!zen)", cls):
            if args.all:
                print("%s::%s | %s | external | a library class | %s" % (cls, member, kind, place))
            continue
        where = index.declares(cls, member, kind)
        if where:
            if args.all:
                print("%s::%s | %s | yes | %s | %s" % (cls, member, kind, os.path.relpath(where, roots[0]), place))
            continue
        base = index.inherited_from(cls, member, kind)
        if base:
            status, detail = "inherited", "from " + base
        elif not known:
            status, detail = "no", "class not in the code"
            missing += 1
        else:
            status = "no"
            others = sorted(index.member_owners.get(member, set()) - {cls})
            detail = ("elsewhere on " + ", ".join(others[:6]) + (" ..." if len(others) > 6 else "")) if others else "nowhere"
            missing += 1
        if status != "inherited" or args.all:
            print("%s::%s | %s | %s | %s | %s" % (cls, member, kind, status, detail, place))
    print("%d names, %d missing on their class" % (len(names), missing), file=sys.stderr)
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
