#!/usr/bin/env python3
"""Checks the diagrams of a generated documentation page.

Usage: diagram_check.py PAGE [STYLE_GUIDE]

Every inline SVG diagram must be accessible (a <title> or an aria-label), scale (a viewBox),
stay within the element budget, and carry readable labels (no empty <text>, no font smaller
than the guide allows, no label without a background mask when it is drawn over a line).
The limits come from vexa-style-guide.md (given, or found in .vexa/templates/ from the
current folder upwards); built-in values are used when there is none.

Exit status: 0 when every check passes, 1 with the findings printed, 2 when the check
cannot run (missing page, unreadable file, bad arguments).
"""
import os
import re
import sys
from html.parser import HTMLParser

DEFAULTS = {"max-elements": 120.0, "min-font-size": 12.0}
SHAPES = {"rect", "circle", "ellipse", "line", "polyline", "polygon", "path", "text", "g", "use", "image"}


def find_guide():
    here = os.getcwd()
    while True:
        candidate = os.path.join(here, ".vexa", "templates", "vexa-style-guide.md")
        if os.path.isfile(candidate):
            return candidate
        parent = os.path.dirname(here)
        if parent == here:
            return None
        here = parent


def read_limits(path):
    limits = dict(DEFAULTS)
    if path is None:
        return limits
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^\s*-\s*([a-z-]+)\s*:\s*([0-9.]+)\s*$", line)
            if m and m.group(1) in limits:
                limits[m.group(1)] = float(m.group(2))
    return limits


class Diagram:
    def __init__(self, line, attrs):
        self.line = line
        self.labelled = bool(attrs.get("aria-label", "").strip())
        self.viewbox = bool(attrs.get("viewbox", "").strip())
        self.elements = 0
        self.texts = []  # (line, text, font size or None, masked)
        self.has_lines = False
        self.in_title = False
        self.title = ""


class Page(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.diagrams = []
        self.current = None
        self.text = None

    def handle_starttag(self, tag, attrs):
        a = {k.lower(): (v or "") for k, v in attrs}
        if tag == "svg" and self.current is None:
            self.current = Diagram(self.getpos()[0], a)
            self.diagrams.append(self.current)
            return
        d = self.current
        if d is None:
            return
        if tag == "title":
            d.in_title = True
        if tag in SHAPES:
            d.elements += 1
        if tag in ("line", "path", "polyline"):
            d.has_lines = True
        if tag == "text":
            size = None
            m = re.search(r"([0-9.]+)", a.get("font-size", ""))
            if m:
                size = float(m.group(1))
            masked = "mask" in a or "filter" in a or a.get("paint-order", "").startswith("stroke")
            self.text = [self.getpos()[0], "", size, masked]

    def handle_endtag(self, tag):
        d = self.current
        if d is None:
            return
        if tag == "svg":
            self.current = None
        elif tag == "title":
            d.in_title = False
        elif tag == "text" and self.text is not None:
            d.texts.append(tuple(self.text))
            self.text = None

    def handle_data(self, data):
        d = self.current
        if d is None:
            return
        if d.in_title:
            d.title += data
        if self.text is not None:
            self.text[1] += data


def check(page_path, limits):
    with open(page_path, encoding="utf-8") as f:
        page = Page()
        page.feed(f.read())
        page.close()
    findings = []
    for n, d in enumerate(page.diagrams, 1):
        where = "diagram %d (line %d)" % (n, d.line)
        if not d.labelled and not d.title.strip():
            findings.append("%s: no <title> or aria-label" % where)
        if not d.viewbox:
            findings.append("%s: no viewBox" % where)
        if d.elements > limits["max-elements"]:
            findings.append("%s: %d elements, more than the budget of %d" % (where, d.elements, limits["max-elements"]))
        for line, text, size, masked in d.texts:
            if not text.strip():
                findings.append("%s: empty label at line %d" % (where, line))
            if size is not None and size < limits["min-font-size"]:
                findings.append("%s: label at line %d uses font size %g, below %g" % (where, line, size, limits["min-font-size"]))
            if d.has_lines and not masked:
                findings.append("%s: label at line %d is drawn over lines without a mask" % (where, line))
    return findings


def main(argv):
    if len(argv) not in (2, 3):
        print("usage: diagram_check.py PAGE [STYLE_GUIDE]", file=sys.stderr)
        return 2
    try:
        limits = read_limits(argv[2] if len(argv) == 3 else find_guide())
        findings = check(argv[1], limits)
    except (OSError, UnicodeDecodeError) as e:
        print("diagram_check: %s" % e, file=sys.stderr)
        return 2
    if findings:
        for f in findings:
            print(f)
        return 1
    print("diagram_check: all diagrams pass")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
