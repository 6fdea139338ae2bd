#!/usr/bin/env python3
"""Reads an HTML fragment and prints its structure as JSON, for the tests of
the configuration sheet: every element by tag, the sections with their
heading, table rows and pre blocks, and the whole text. Unbalanced markup
is an error (exit code 1)."""
import json
import sys
from html.parser import HTMLParser

VOID = {"br", "hr", "img", "input", "meta", "link"}


class Sheet(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.stack = []
        self.tags = []
        self.sections = []
        self.text = []
        self.cell = None

    def handle_starttag(self, tag, attrs):
        self.tags.append(tag)
        if tag not in VOID:
            self.stack.append(tag)
        section = self.sections[-1] if self.sections else None
        if tag == "section":
            self.sections.append({"style": dict(attrs).get("style", ""), "heading": None, "title": "",
                                  "rows": [], "pre": None})
        elif tag in ("h2", "h4") and section is not None:
            section["heading"] = tag
        elif tag == "tr" and section is not None:
            section["rows"].append([])
        elif tag in ("td", "th") and section is not None:
            self.cell = {"tag": tag, "text": ""}
            section["rows"][-1].append(self.cell)
        elif tag == "pre" and section is not None and self.cell is None:
            section["pre"] = ""

    def handle_endtag(self, tag):
        if not self.stack or self.stack[-1] != tag:
            raise SystemExit("unbalanced </%s> with open %s" % (tag, self.stack))
        self.stack.pop()
        if tag in ("td", "th"):
            self.cell = None

    def handle_data(self, data):
        self.text.append(data)
        section = self.sections[-1] if self.sections else None
        if section is None:
            return
        top = self.stack[-1] if self.stack else ""
        if top in ("h2", "h4"):
            section["title"] += data
        elif self.cell is not None:
            self.cell["text"] += data
        elif top == "pre" and section["pre"] is not None:
            section["pre"] += data


def main():
    with open(sys.argv[1], encoding="utf-8") as f:
        content = f.read()
    p = Sheet()
    p.feed(content)
    p.close()
    if p.stack:
        raise SystemExit("unclosed %s" % p.stack)
    print(json.dumps({"tags": p.tags, "sections": p.sections, "text": "".join(p.text)}))


if __name__ == "__main__":
    main()
