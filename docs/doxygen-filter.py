#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Doxygen input filter: reads the public headers' plain // comments as documentation.

The headers document their API in the house style: a comment right above a paragraph of
declarations describes that paragraph, a comment after a member on its line (and the comment
lines that continue it) describes that member. This filter rewrites those comments into
Doxygen's forms on the way in, without touching the files:

- a comment above a declaration becomes a /// block for it; when it heads several
  declarations (no blank line, comment or access specifier between them), they become one
  member group, so that DISTRIBUTE_GROUP_DOC gives each of them the comment. A destructor
  never joins a group, nor does an override unless the comment speaks of "these", "each",
  "both" or "all": both are usually a paragraph's undocumented tail;
- a trailing comment becomes ///< (/**< */ where it ends a group);
- comments inside function bodies, the licence line and comments followed by a blank or a
  preprocessor line stay plain comments.
An undocumented override in a class with a base names the base's member as its
documentation, and an undocumented destructor says what it does. Every output line stands
where its input line stood, so that Doxygen's messages give the header's own line numbers.
"""
import re
import sys

COMMENT_ONLY = re.compile(r'^(\s*)//(?!/)\s?(.*)$')
TRAILING = re.compile(r'^(.*?\S)\s*//(?!/)\s?(.*)$')
CLASS_HEAD = re.compile(r'\b(class|struct)\s+(?:\w+\s+)*?(\w+)\s*'
                        r'(?::\s*(?:public|protected|private)?\s*([\w:]+))?\s*$')
ACCESS = re.compile(r'^\s*(public|protected|private)(\s+\w+)?\s*:')
DESTRUCTOR = re.compile(r'^\s*(virtual\s+)?~\w+\s*\(')
OVERRIDE = re.compile(r'\boverride\b')
SEVERAL = re.compile(r'\b(these|each|both|all)\b', re.IGNORECASE)
QT_MACRO = re.compile(r'^\s*Q_[A-Z_]+\s*(\(.*\))?\s*$')
SCOPE_WORDS = re.compile(r'\b(class|struct|union|enum|namespace)\b')


def code_part(line):
    """The line without its comment and string literals, for brace and statement counting."""
    line = re.sub(r'"(?:\\.|[^"\\])*"', '""', line)
    line = re.sub(r"'(?:\\.|[^'\\])*'", "''", line)
    return line.split('//', 1)[0]


class Scanner:
    """Tracks which braces are open: scopes (class, enum, namespace) or function bodies."""

    def __init__(self):
        self.stack = []          # 'scope' or 'body' per open brace
        self.bases = []          # base class per open class scope (None if none)
        self.pending = ''        # code since the last ; { or }
        self.statements = 0      # declarations completed at the class level

    def in_scopes(self):
        return all(kind == 'scope' for kind in self.stack)

    def feed(self, line):
        for ch in code_part(line):
            if ch == '{':
                head = self.pending
                kind = 'scope' if SCOPE_WORDS.search(head) and '(' not in head else 'body'
                match = CLASS_HEAD.search(head) if kind == 'scope' else None
                self.bases.append(match.group(3) if match else None)
                self.stack.append(kind)
                self.pending = ''
            elif ch == '}':
                if self.stack:
                    self.stack.pop()
                    self.bases.pop()
                if self.in_scopes():
                    self.statements += 1
                self.pending = ''
            elif ch == ';':
                if self.in_scopes() and self.pending.strip():
                    self.statements += 1
                self.pending = ''
            else:
                self.pending += ch
        # An access specifier, or a Qt macro that ends without a semicolon (Q_OBJECT,
        # Q_ENUM(...), Q_DISABLE_COPY(...)): what follows is a declaration of its own.
        if ACCESS.match(code_part(line)) or QT_MACRO.match(code_part(line)):
            self.pending = ''

    def base(self):
        return self.bases[-1] if self.bases else None


def filter_lines(lines):
    out = []
    scanner = Scanner()
    i = 0
    n = len(lines)
    while i < n:
        line = lines[i]
        match = COMMENT_ONLY.match(line)
        if match and 'SPDX-License-Identifier' not in line and scanner.in_scopes():
            # A comment block: find what follows it.
            j = i
            while j < n and COMMENT_ONLY.match(lines[j]):
                j += 1
            follows_code = j < n and lines[j].strip() and not lines[j].lstrip().startswith('#')
            if not follows_code:
                out.extend(lines[i:j])
                for k in range(i, j):
                    scanner.feed(lines[k])
                i = j
                continue
            # The declarations it heads: code lines up to a blank or a comment-only line, or
            # an access specifier.
            several = SEVERAL.search(' '.join(lines[i:j])) is not None
            k = j
            probe = Scanner()
            probe.stack = list(scanner.stack)
            probe.bases = list(scanner.bases)
            while k < n and lines[k].strip():
                if probe.in_scopes() and (COMMENT_ONLY.match(lines[k]) or ACCESS.match(lines[k])
                                          or (k > j and DESTRUCTOR.match(lines[k]))
                                          or (k > j and not several and OVERRIDE.search(
                                              code_part(lines[k])))):
                    break
                before = list(probe.stack)
                probe.feed(lines[k])
                if len(probe.stack) < len(scanner.stack):
                    probe.stack = before
                    break
                k += 1
            group = probe.statements > 1 and len(scanner.stack) > 0
            block = []
            for m, text in enumerate(lines[i:j]):
                indent, body = COMMENT_ONLY.match(text).groups()
                prefix = '/** @{ */ /// ' if group and m == 0 else '/// '
                block.append(f'{indent}{prefix}{body}'.rstrip())
            out.extend(block)
            for k2 in range(i, j):
                scanner.feed(lines[k2])
            code = lines[j:k]
            for m, text in enumerate(code):
                text = trailing(text, scanner, group and m == len(code) - 1)
                out.append(text)
                scanner.feed(lines[j + m])
            i = k
            continue
        if match and out and '///<' in out[-1] and scanner.in_scopes():
            # Continues the trailing comment of the line above.
            indent, body = match.groups()
            out.append(f'{indent}///< {body}'.rstrip())
            scanner.feed(line)
            i += 1
            continue
        out.append(trailing(line, scanner))
        scanner.feed(line)
        i += 1
    return out


def trailing(line, scanner, end_group=False):
    """A member's trailing comment as ///<, after the end of its member group if it ends one."""
    close = ' /** @} */' if end_group else ''
    if not scanner.in_scopes() or COMMENT_ONLY.match(line):
        return line + close
    match = TRAILING.match(line)
    if match and '"' not in match.group(1) and not match.group(1).lstrip().startswith('#'):
        if end_group:
            return f'{match.group(1)} /**< {match.group(2)} */{close}'
        return f'{match.group(1)} ///< {match.group(2)}'.rstrip()
    return line + close


def document_overrides(lines):
    """Gives an undocumented override the base class's member as its documentation."""
    out = []
    scanner = Scanner()
    in_group = False
    for line in lines:
        in_group = in_group or '/** @{ */' in line
        prev = out[-1] if out else ''
        documented = in_group or '///' in line or prev.lstrip().startswith('///')
        name = re.search(r'(~?\w+)\s*\(', code_part(line))
        if documented or not scanner.in_scopes() or not name:
            pass
        elif DESTRUCTOR.match(line):
            line = f'{line} ///< Destroys the object.'
        elif OVERRIDE.search(code_part(line)) and scanner.base():
            line = f'{line} ///< Reimplemented from {scanner.base()}::{name.group(1)}().'
        in_group = in_group and '/** @} */' not in line
        out.append(line)
        scanner.feed(line)
    return out


def main():
    with open(sys.argv[1], encoding='utf-8') as source:
        lines = source.read().split('\n')
    sys.stdout.write('\n'.join(document_overrides(filter_lines(lines))))


if __name__ == '__main__':
    main()
