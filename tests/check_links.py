#!/usr/bin/env python3
"""Checks the links between Markdown documents: every relative link names a
file that exists inside the folder checked, and every #anchor a heading of
the file it points into (as GitHub makes anchors of headings). Code blocks
and code spans are not read for links. Prints each broken link with its file
and line, and exits non-zero if there is one.

usage: check_links.py SOURCE_DIR
           reads README.md, CHANGELOG.md and docs/*.md
       check_links.py --zip ZIP
           unpacks the release ZIP and reads every Markdown file in it: a
           link must lead to a file and heading the ZIP itself carries
"""
import glob
import os
import posixpath
import re
import sys
import tempfile
import zipfile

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


def markdown_files(root):
    """Every Markdown file under root, in a steady order."""
    found = []
    for folder, _, names in os.walk(root):
        found += [os.path.join(folder, name) for name in names if name.lower().endswith(".md")]
    return sorted(found)


def broken_links(root, documents):
    """(number of links checked, [each broken one as "file:line: target: why"]).
    A link that leaves root is broken, whatever lies outside it."""
    root = os.path.realpath(root)
    broken, checked = [], 0
    for document in documents:
        document = os.path.realpath(document)
        with open(document, encoding="utf-8") as f:
            text = f.read()
        for number, line in prose(text):
            for target in LINK.findall(line):
                if re.match(r"[a-z]+:", target):
                    continue
                checked += 1
                path, _, anchor = target.partition("#")
                resolved = os.path.normpath(os.path.join(os.path.dirname(document), path)) if path else document
                where = "%s:%d: %s" % (os.path.relpath(document, root), number, target)
                if os.path.commonpath([root, resolved]) != root:
                    broken.append("%s: outside %s" % (where, root))
                elif not os.path.exists(resolved):
                    broken.append("%s: no such file" % where)
                elif anchor and (not resolved.endswith(".md") or anchor not in anchors(resolved)):
                    broken.append("%s: no heading #%s there" % (where, anchor))
    return checked, broken


def unpacked_links(zip_path, folder):
    """Unpacks the ZIP into folder; (links checked, documents, broken links) of
    every Markdown file in it, as the user reads them there."""
    with zipfile.ZipFile(zip_path) as package:
        for name in package.namelist():
            if posixpath.isabs(name) or ".." in name.split("/"):
                return 0, [], ["%s: an entry that leaves the ZIP's folder" % name]
        package.extractall(folder)
    documents = markdown_files(folder)
    checked, broken = broken_links(folder, documents)
    return checked, documents, broken


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--zip":
        with tempfile.TemporaryDirectory() as folder:
            checked, documents, broken = unpacked_links(sys.argv[2], folder)
    elif len(sys.argv) == 2:
        source = sys.argv[1]
        documents = [os.path.join(source, name) for name in ("README.md", "CHANGELOG.md")]
        documents += sorted(glob.glob(os.path.join(source, "docs", "*.md")))
        checked, broken = broken_links(source, documents)
    else:
        sys.exit(__doc__)
    for line in broken:
        print("broken link:", line)
    print("%d links in %d documents, %d broken" % (checked, len(documents), len(broken)))
    sys.exit(1 if broken else 0)


if __name__ == "__main__":
    main()
