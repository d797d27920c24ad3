#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes debian/changelog for a source tree, from its CHANGELOG.md and the
project's version in its CMakeLists.txt, so that the version is written in
one place and the Debian changelog says what CHANGELOG.md says.

Each "## VERSION" section of CHANGELOG.md becomes one entry, newest first,
its list items the entry's items (the Markdown's emphasis and code marks
taken off, wrapped for the changelog). The newest section must be the
project's version. An entry's date is that of the commit that added its
heading, the newest one's SOURCE_DATE_EPOCH or the last commit's (or now,
outside a git work tree), so that one tree always makes the same packages.

Usage: debian_changelog.py SOURCE_DIR > SOURCE_DIR/debian/changelog
"""

import email.utils
import os
import re
import subprocess
import sys
import textwrap
import time

MAINTAINER = "The ifyrv authors <ifyrv@packages.invalid>"


def fail(message):
    sys.exit(f"debian_changelog: {message}")


def git(source, *arguments):
    try:
        result = subprocess.run(["git", "-C", source, *arguments], capture_output=True, text=True, check=True)
    except (OSError, subprocess.CalledProcessError):
        return ""
    return result.stdout.strip()


def project_version(source):
    with open(os.path.join(source, "CMakeLists.txt"), encoding="utf-8") as f:
        match = re.search(r"^project\(\s*ifyrv\s+VERSION\s+(\d+\.\d+\.\d+)", f.read(), re.MULTILINE)
    if not match:
        fail("no project(ifyrv VERSION ...) in CMakeLists.txt")
    return match.group(1)


def sections(source):
    """(version, [item text]) for each "## VERSION" section, in order."""
    with open(os.path.join(source, "CHANGELOG.md"), encoding="utf-8") as f:
        lines = f.read().split("\n")
    found = []
    items = None
    for line in lines:
        heading = re.match(r"^## (\S+)\s*$", line)
        if heading:
            items = []
            found.append((heading.group(1), items))
        elif line.startswith("#"):
            items = None
        elif items is not None:
            if line.startswith("- "):
                items.append(line[2:].strip())
            elif line.startswith("  ") and items and line.strip():
                items[-1] += " " + line.strip()
            elif line.strip() and not items:
                items.append(line.strip())  # a paragraph before the list
            elif line.strip():
                items[-1] += " " + line.strip()
    return found


def plain(text):
    text = re.sub(r"\*\*(.+?)\*\*", r"\1", text)
    return text.replace("`", "")


def date_of(source, version, newest):
    if newest:
        epoch = os.environ.get("SOURCE_DATE_EPOCH") or git(source, "log", "-1", "--format=%ct")
    else:
        added = git(source, "log", "--format=%ct", "-S", f"## {version}", "--", "CHANGELOG.md").split("\n")
        epoch = added[-1] if added and added[-1] else ""
    # RFC 5322 in UTC, "+0000" as Debian writes it.
    return email.utils.formatdate(int(epoch) if epoch else time.time()).replace("-0000", "+0000")


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: debian_changelog.py SOURCE_DIR")
    source = sys.argv[1]
    version = project_version(source)
    found = sections(source)
    if not found or found[0][0] != version:
        fail(f"CHANGELOG.md's newest section is {found[0][0] if found else 'missing'}, the project's version {version}")
    out = []
    for k, (section_version, items) in enumerate(found):
        if not items:
            fail(f"CHANGELOG.md's section {section_version} says nothing")
        out.append(f"ifyrv ({section_version}) unstable; urgency=medium\n")
        for item in items:
            out.append(textwrap.fill(plain(item), width=78, initial_indent="  * ", subsequent_indent="    ",
                                     break_on_hyphens=False))
        out.append(f"\n -- {MAINTAINER}  {date_of(source, section_version, k == 0)}\n")
    print("\n".join(out), end="")


main()
