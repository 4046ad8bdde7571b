"""A small GDSII record writer for the Python tests' fixtures (the same
records as tests/gdsw.h)."""

import math
import struct

HEADER, BGNLIB, LIBNAME, UNITS, ENDLIB = 0x00, 0x01, 0x02, 0x03, 0x04
BGNSTR, STRNAME, ENDSTR = 0x05, 0x06, 0x07
BOUNDARY, PATH, SREF, AREF, TEXT = 0x08, 0x09, 0x0A, 0x0B, 0x0C
LAYER, DATATYPE, WIDTH, XY, ENDEL, SNAME = 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12
COLROW, TEXTTYPE, PRESENTATION, STRING, STRANS, MAG, ANGLE = 0x13, 0x16, 0x17, 0x19, 0x1A, 0x1B, 0x1C
PATHTYPE = 0x21


def r8(v: float) -> bytes:
    """GDSII excess-64 real."""
    if v == 0:
        return bytes(8)
    sign = 0x80 if v < 0 else 0
    v = abs(v)
    e = 0
    while v >= 1:
        v /= 16
        e += 1
    while v < 1 / 16:
        v *= 16
        e -= 1
    m = round(math.ldexp(v, 56))
    if m >> 56:
        m >>= 4
        e += 1
    return bytes([sign | ((e + 64) & 0x7F)]) + m.to_bytes(7, "big")


def text(s) -> bytes:
    d = s.encode("utf-8") if isinstance(s, str) else bytes(s)
    return d + b"\0" if len(d) % 2 else d


class Gds:
    def __init__(self) -> None:
        self.data = bytearray()

    def rec(self, rtype: int, payload: bytes = b"", dtype: int = 0) -> "Gds":
        self.data += struct.pack(">HBB", len(payload) + 4, rtype, dtype) + payload
        return self

    def i2(self, rtype: int, *v: int) -> "Gds":
        return self.rec(rtype, struct.pack(f">{len(v)}h", *v), 2)

    def i4(self, rtype: int, *v: int) -> "Gds":
        return self.rec(rtype, struct.pack(f">{len(v)}i", *v), 3)

    def lib(self, name: str = "LIB", user: float = 0.001, meter: float = 1e-9) -> "Gds":
        self.i2(HEADER, 600).i2(BGNLIB, *([2024, 1, 1, 0, 0, 0] * 2))
        return self.rec(LIBNAME, text(name), 6).rec(UNITS, r8(user) + r8(meter), 5)

    def bgnstr(self, name) -> "Gds":
        return self.i2(BGNSTR, *([2024, 1, 1, 0, 0, 0] * 2)).rec(STRNAME, text(name), 6)

    def endstr(self) -> "Gds":
        return self.rec(ENDSTR)

    def endlib(self) -> "Gds":
        return self.rec(ENDLIB)

    def boundary(self, layer: int, datatype: int, pts) -> "Gds":
        pts = list(pts) + [pts[0]]
        self.rec(BOUNDARY).i2(LAYER, layer).i2(DATATYPE, datatype)
        return self.i4(XY, *[c for p in pts for c in p]).rec(ENDEL)

    def rect(self, layer: int, datatype: int, x0: int, y0: int, x1: int, y1: int) -> "Gds":
        return self.boundary(layer, datatype, [(x0, y0), (x1, y0), (x1, y1), (x0, y1)])

    def path(self, layer: int, datatype: int, pathtype: int, width: int, pts) -> "Gds":
        self.rec(PATH).i2(LAYER, layer).i2(DATATYPE, datatype).i2(PATHTYPE, pathtype).i4(WIDTH, width)
        return self.i4(XY, *[c for p in pts for c in p]).rec(ENDEL)

    def _strans(self, mirror: bool, mag, angle) -> None:
        if mirror or mag is not None or angle is not None:
            self.rec(STRANS, struct.pack(">H", 0x8000 if mirror else 0), 1)
            if mag is not None:
                self.rec(MAG, r8(mag), 5)
            if angle is not None:
                self.rec(ANGLE, r8(angle), 5)

    def sref(self, name, x: int, y: int, mirror: bool = False, mag=None, angle=None) -> "Gds":
        self.rec(SREF).rec(SNAME, text(name), 6)
        self._strans(mirror, mag, angle)
        return self.i4(XY, x, y).rec(ENDEL)

    def aref(self, name, cols: int, rows: int, pts, mirror: bool = False, mag=None, angle=None) -> "Gds":
        self.rec(AREF).rec(SNAME, text(name), 6)
        self._strans(mirror, mag, angle)
        self.i2(COLROW, cols, rows)
        return self.i4(XY, *[c for p in pts for c in p]).rec(ENDEL)

    def label(self, layer: int, texttype: int, x: int, y: int, s, mag=None, angle=None) -> "Gds":
        self.rec(TEXT).i2(LAYER, layer).i2(TEXTTYPE, texttype).rec(PRESENTATION, struct.pack(">H", 5), 1)
        self._strans(False, mag, angle)
        return self.i4(XY, x, y).rec(STRING, text(s), 6).rec(ENDEL)

    def bytes(self) -> bytes:
        return bytes(self.data)


def hierarchy(top: str = "TOP", leaf: str = "LEAF", note: str = "hello") -> bytes:
    """A small hierarchy: a leaf of boundaries, a wire and a text, placed
    plain, mirrored and rotated, magnified, and in an array, below a top
    with shapes of its own."""
    g = Gds().lib("HIER")
    g.bgnstr(leaf).rect(1, 0, 0, 0, 400, 300).rect(2, 0, 100, 50, 300, 250)
    g.boundary(3, 0, [(0, 0), (200, 0), (100, 180)]).path(4, 0, 2, 40, [(0, 350), (400, 350), (400, 600)])
    g.label(5, 0, 200, 150, note).endstr()
    g.bgnstr("MID").sref(leaf, 0, 0).sref(leaf, 1000, 0, mirror=True, angle=90)
    g.aref(leaf, 3, 2, [(0, 1000), (1500, 1000), (0, 1800)]).rect(2, 0, -200, -200, 2000, -100).endstr()
    g.bgnstr(top).sref("MID", 0, 0).sref("MID", 3000, 500, mag=0.5, angle=30).rect(1, 0, -500, -500, 5000, -400)
    g.label(5, 0, 0, 2500, top).endstr()
    return g.endlib().bytes()


CONFIG = """\
newlayer
 name one gdsno 1 hidden no
 red 0.9 green 0.2 blue 0.1
 fill yes
 thickness 0.2 depth 0.0
endlayer

newlayer
 name two gdsno 2 hidden no
 red 0.1 green 0.3 blue 0.9
 fill no hatch cross angle 45 step 3
 thickness 0.3 depth 0.3
endlayer

newlayer
 name three gdsno 3 hidden no
 red 0.1 green 0.7 blue 0.2
 fill no hatch single angle 150 step 4
 thickness 0.1 depth 0.6
endlayer

newlayer
 name wire gdsno 4 hidden no
 red 0.6 green 0.6 blue 0.1
 fill yes
 thickness 0.2 depth 0.8
endlayer

newlayer
 name text gdsno 5 hidden no
 red 0.0 green 0.0 blue 0.0
 fill no
 thickness 0.1 depth 1.0
endlayer
"""
