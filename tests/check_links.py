#!/usr/bin/env python3
"""Checks the links between the project's Markdown documents: every relative
link names a file that exists, and every #anchor a heading of the file it
points into (as GitHub makes anchors of headings). Code blocks and code
spans are not read for links. Prints each broken link with its file and
line, and exits non-zero if there is one.

usage: check_links.py SOURCE_DIR
       (reads README.md, CHANGELOG.md and docs/*.md)
"""
import glob
import os
import re
import sys

LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def prose(text):
    """(line number, line) outside fenced code blocks, with code spans blanked."""
    fenced = False
    for number, line in enumerate(text.split("\n"), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if not fenced:
            yield number, re.sub(r"`[^`]*`", lambda span: "`" + "x" * (len(span.group()) - 2) + "`", line)


def anchors(path):
    found = set()
    with open(path, encoding="utf-8") as f:
        text = f.read()
    fenced = False
    for line in text.split("\n"):
        if line.lstrip().startswith("```"):
            fenced = not fenced
        heading = None if fenced else HEADING.match(line)
        if heading:
            slug = re.sub(r"[^\w\- ]", "", heading.group(1).replace("`", "").lower()).replace(" ", "-")
            candidate, count = slug, 0
            while candidate in found:
                count += 1
                candidate = "%s-%d" % (slug, count)
            found.add(candidate)
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    source = sys.argv[1]
    documents = [os.path.join(source, name) for name in ("README.md", "CHANGELOG.md")]
    documents += sorted(glob.glob(os.path.join(source, "docs", "*.md")))
    broken, checked = [], 0
    for document in documents:
        with open(document, encoding="utf-8") as f:
            text = f.read()
        for number, line in prose(text):
            for target in LINK.findall(line):
                if re.match(r"[a-z]+:", target):
                    continue
                checked += 1
                path, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
                where = "%s:%d: %s" % (os.path.relpath(document, source), number, target)
                if not os.path.exists(resolved):
                    broken.append("%s: no such file" % where)
                elif anchor and (not resolved.endswith(".md") or anchor not in anchors(resolved)):
                    broken.append("%s: no heading #%s there" % (where, anchor))
    for line in broken:
        print("broken link:", line)
    print("%d links in %d documents, %d broken" % (checked, len(documents), len(broken)))
    sys.exit(1 if broken else 0)


if __name__ == "__main__":
    main()
