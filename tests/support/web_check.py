#!/usr/bin/python3
"""Checks the wall's web files as a web client would read them.

    web_check.py files BASE --bbs NAME --author NAME --location TEXT --colour N
                 --entries N --line TEXT (seven times)
        BASE.json parses and holds the message in screen 1 and as the newest archive entry;
        BASE.atom is well-formed XML and an Atom 1.0 feed without faults for feedparser, its
        newest entry the message; BASE.html parses as HTML5 without a single parse error and
        shows the message where the caller's screen does.  Prints "id ID" for each feed entry.

    web_check.py shot PNG DOM COLOUR... [--text TEXT]... [--reaches-right COLOUR]
        A screenshot of the page (PNG) shows each colour ("#RRGGBB"), in that order from the
        top, and a rule drawn of box characters; the text of the page's DOM as the browser
        dumped it holds each text, and no script element.  With --reaches-right COLOUR, that
        colour lies in the last fifth of the width: the screens fit the window.

Ends with 1 and says what is wrong on the first fault.
"""
import argparse
import json
import struct
import sys
import xml.etree.ElementTree as ElementTree
import zlib

import feedparser
import html5lib


def fail(what):
    print("web_check: " + what)
    sys.exit(1)


def expect(condition, what):
    if not condition:
        fail(what)


def text_of(element):
    return "".join(element.itertext())


def check_json(path, a):
    with open(path, encoding="utf-8") as f:
        data = json.load(f)
    expect(data["format"] == 1, "JSON format %r" % data["format"])
    expect(data["bbs"] == a.bbs, "JSON bbs %r" % data["bbs"])
    expect(len(data["screens"]) == 4, "JSON has %d screens" % len(data["screens"]))
    expect(len(data["archive"]) == a.entries, "JSON has %d archive entries" % len(data["archive"]))
    header = a.author + (" of " + a.location if a.location else "") + " said:"
    for where, m in (("screens[0]", data["screens"][0]), ("archive[0]", data["archive"][0])):
        got = (m["author"], m["location"], m["header"], m["colour"], m["lines"])
        want = (a.author, a.location, header, a.colour, a.line)
        expect(got == want, "JSON %s is %r, not %r" % (where, got, want))
        expect(m["screen"] == 1, "JSON %s screen %r" % (where, m["screen"]))
    for s in data["screens"]:
        expect(s["rgb"] is None or len(s["rgb"]) == 7, "JSON rgb %r" % s["rgb"])
    return header


def check_feed(path, a, header):
    with open(path, "rb") as f:
        raw = f.read()
    try:
        ElementTree.fromstring(raw)
    except ElementTree.ParseError as error:
        fail("the feed is no well-formed XML: %s" % error)
    feed = feedparser.parse(raw)
    expect(not feed.bozo, "feedparser: %r" % feed.get("bozo_exception"))
    expect(feed.version == "atom10", "feed version %r" % feed.version)
    expect(feed.feed.title == a.bbs + ": the message wall", "feed title %r" % feed.feed.title)
    expect(feed.feed.id.startswith("urn:uuid:"), "feed id %r" % feed.feed.id)
    expect(feed.feed.get("updated_parsed") is not None, "feed updated %r" % feed.feed.get("updated"))
    expect(len(feed.entries) == a.entries, "feed has %d entries" % len(feed.entries))
    ids = [e.id for e in feed.entries]
    expect(len(set(ids)) == len(ids) and all(i.startswith("urn:uuid:") for i in ids), "feed ids %r" % ids)
    e = feed.entries[0]
    expect(e.title == header, "entry title %r" % e.title)
    expect(e.author == a.author, "entry author %r" % e.author)
    expect(e.get("updated_parsed") is not None, "entry updated %r" % e.get("updated"))
    content = e.content[0]
    expect(content.type == "text/html", "entry content type %r" % content.type)
    shown = html5lib.parseFragment(content.value, namespaceHTMLElements=False)
    lines = list(a.line)
    while lines and not lines[-1]:
        lines.pop()
    expect(text_of(shown) == "\n".join(lines), "entry text %r" % text_of(shown))
    for i in ids:
        print("id " + i)


def check_page(path, a, header):
    with open(path, "rb") as f:
        raw = f.read()
    parser = html5lib.HTMLParser(strict=True, namespaceHTMLElements=False)
    try:
        doc = parser.parse(raw)
    except html5lib.html5parser.ParseError as error:
        fail("HTML5 parse error: %s" % error)
    expect(not parser.errors, "HTML5 parse errors %r" % parser.errors)
    expect(doc.find(".//script") is None, "the page holds a script element")
    expect(text_of(doc.find(".//h1")) == a.bbs, "page heading %r" % text_of(doc.find(".//h1")))
    expect(doc.find(".//time") is not None, "the page has no time of the last save")
    pres = doc.findall(".//pre")
    expect(len(pres) == 2, "the page has %d screens' pages" % len(pres))
    rows = text_of(pres[0]).split("\n")
    # The bulletin's rows: the header on the third from column 15, the lines from the fifth
    # at column 10.
    expect(rows[2][14:] == header, "page header row %r" % rows[2])
    for n, line in enumerate(a.line):
        expect(rows[4 + n][9:] == line, "page line %d %r" % (n + 1, rows[4 + n]))
    coloured = "".join(text_of(s) for s in pres[0].iter("span") if s.get("class") == "f%d" % a.colour)
    for line in a.line:
        expect(line in coloured, "line %r is not in colour %d" % (line, a.colour))


def png_pixels(path):
    """Width, height and rows of (r, g, b) of an 8-bit RGB or RGBA PNG."""
    with open(path, "rb") as f:
        data = f.read()
    expect(data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG")
    at, idat, width = 8, b"", 0
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            expect(depth == 8 and colour in (2, 6) and interlace == 0, "PNG kind %d/%d" % (depth, colour))
            step = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    raw = zlib.decompress(idat)
    stride = width * step
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - step] if x >= step else 0
            up = previous[x]
            corner = previous[x - step] if x >= step else 0
            if kind == 1:
                line[x] = (line[x] + left) & 255
            elif kind == 2:
                line[x] = (line[x] + up) & 255
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, step)])
        previous = line
    return width, height, rows


def check_shot(a):
    width, height, rows = png_pixels(a.png)
    def rgb(text):
        return tuple(int(text[i:i + 2], 16) for i in (1, 3, 5))
    def tinted(p, want):
        # The colour, or the colour faded towards the black background at a glyph's edge: small
        # text on a phone has few pixels of the full colour.
        alpha = max(p) / max(want)
        return alpha >= 0.45 and all(abs(x - alpha * y) <= 18 for x, y in zip(p, want))
    # Where each colour's text lies: the first pixel row that holds enough of it.
    tops = []
    for colour in a.colours:
        want = rgb(colour)
        top = next((y for y in range(height) if sum(tinted(p, want) for p in rows[y]) >= 3), None)
        expect(top is not None, "no text in %s on the screenshot" % colour)
        tops.append(top)
    expect(tops == sorted(tops) and len(set(tops)) == len(tops), "colours from the top at rows %r" % tops)
    # A rule of box characters (blue) is one unbroken line: the glyphs join from cell to cell,
    # where the edges of two cells may blend into a darker blue.
    blue = rgb("#0000AA")
    longest = 0
    for row in rows:
        run = 0
        for p in row:
            run = run + 1 if tinted(p, blue) else 0
            longest = max(longest, run)
    expect(longest >= width // 4, "the longest unbroken rule is %d pixels of %d" % (longest, width))
    # The screens' black.
    black = sum(p == (0, 0, 0) for row in rows for p in row)
    expect(black >= width * height // 4, "only %d black pixels" % black)
    # The screens fit the window's width: the rules' ends (in this colour) lie in its last fifth.
    if a.reaches_right:
        want = rgb(a.reaches_right)
        found = any(tinted(p, want) for row in rows[tops[0]:] for p in row[width * 4 // 5:])
        expect(found, "the screens' right end (%s) is not in the last fifth of the width" % a.reaches_right)
    with open(a.dom, "rb") as f:
        dom = html5lib.parse(f.read(), namespaceHTMLElements=False)
    expect(dom.find(".//script") is None, "the browser's page holds a script element")
    shown = text_of(dom.find(".//body"))
    for text in a.text:
        expect(text in shown, "the browser's page lacks %r" % text)


def main():
    parser = argparse.ArgumentParser()
    sub = parser.add_subparsers(dest="command", required=True)
    files = sub.add_parser("files")
    files.add_argument("base")
    files.add_argument("--bbs", required=True)
    files.add_argument("--author", required=True)
    files.add_argument("--location", required=True)
    files.add_argument("--colour", type=int, required=True)
    files.add_argument("--entries", type=int, required=True)
    files.add_argument("--line", action="append", required=True)
    shot = sub.add_parser("shot")
    shot.add_argument("png")
    shot.add_argument("dom")
    shot.add_argument("colours", nargs="+")
    shot.add_argument("--text", action="append", default=[])
    shot.add_argument("--reaches-right")
    a = parser.parse_args()
    if a.command == "shot":
        check_shot(a)
    else:
        expect(len(a.line) == 7, "give seven lines")
        header = check_json(a.base + ".json", a)
        check_feed(a.base + ".atom", a, header)
        check_page(a.base + ".html", a, header)
    print("web_check: all well")


if __name__ == "__main__":
    main()
