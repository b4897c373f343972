"""Building blocks of the mascot scene format: nodes with their bounding boxes, path text, colours.

Every node keeps the rectangle its drawing covers (in its own coordinates), so that a node given
classes gets a box that fits it and a group knows its extent. Numbers are written with at most two
decimals; path numbers are separated by commas, or by nothing before a minus sign.
"""

import math


def num(value):
    """A number as the catalogue writes it: an integer when whole, else at most two decimals."""
    value = round(float(value), 2)
    if value == int(value):
        return int(value)
    return value


def _text(value):
    value = num(value)
    return str(value)


class Box:
    """An axis-aligned extent (x0, y0) to (x1, y1); empty until something is added."""

    def __init__(self, x0=math.inf, y0=math.inf, x1=-math.inf, y1=-math.inf):
        self.x0, self.y0, self.x1, self.y1 = x0, y0, x1, y1

    @staticmethod
    def of_points(points):
        box = Box()
        for x, y in points:
            box.add(x, y)
        return box

    def add(self, x, y):
        self.x0, self.y0 = min(self.x0, x), min(self.y0, y)
        self.x1, self.y1 = max(self.x1, x), max(self.y1, y)

    def union(self, other):
        if other.empty():
            return
        self.add(other.x0, other.y0)
        self.add(other.x1, other.y1)

    def empty(self):
        return self.x0 > self.x1

    def grown(self, margin):
        return Box(self.x0 - margin, self.y0 - margin, self.x1 + margin, self.y1 + margin)

    def transformed(self, m):
        a, b, c, d, tx, ty = m
        corners = [(self.x0, self.y0), (self.x1, self.y0), (self.x0, self.y1), (self.x1, self.y1)]
        return Box.of_points([(a * x + c * y + tx, b * x + d * y + ty) for x, y in corners])

    def rect(self):
        return [num(self.x0), num(self.y0), num(self.x1 - self.x0), num(self.y1 - self.y0)]


class Node:
    """One node object of the format, with the extent of what it draws."""

    KEY_ORDER = ["g", "r", "e", "p", "t", "at", "fs", "fw", "an", "ff", "m", "b", "c", "f", "s",
                 "sw", "sd", "so", "o"]

    def __init__(self, keys, extent):
        self.keys = keys
        self.extent = extent

    def cls(self, classes, box=None):
        """Gives the node its classes and a box: its own extent unless one is given."""
        self.keys["c"] = classes
        self.keys["b"] = (box or self.extent).rect()
        return self

    def placed(self, m):
        """Places the node in its parent by a transform (only for nodes without classes)."""
        self.keys["m"] = [num(v) for v in m]
        return self

    def faded(self, opacity):
        self.keys["o"] = num(opacity)
        return self

    def json(self):
        out = {}
        for key in self.KEY_ORDER:
            if key not in self.keys:
                continue
            value = self.keys[key]
            if key == "g":
                value = [child.json() for child in value]
            out[key] = value
        return out

    def outer_extent(self):
        """The extent in the parent's coordinates."""
        if "m" in self.keys:
            return self.extent.transformed(self.keys["m"])
        return self.extent


def _paint(keys, f, s, sw, sd, so, o):
    if f is not None:
        keys["f"] = f
    if s is not None:
        keys["s"] = s
        if sw is not None and sw != 1:
            keys["sw"] = num(sw)
        if sd is not None:
            keys["sd"] = [num(v) for v in sd]
        if so is not None:
            keys["so"] = num(so)
    if o is not None and o != 1:
        keys["o"] = num(o)


def _stroked(box, s, sw):
    return box.grown((sw or 1) / 2) if s is not None else box


def ellipse(cx, cy, rx, ry, f="none", s=None, sw=None, sd=None, so=None, o=None):
    keys = {"e": [num(cx), num(cy), num(rx), num(ry)]}
    _paint(keys, f, s, sw, sd, so, o)
    return Node(keys, _stroked(Box(cx - rx, cy - ry, cx + rx, cy + ry), s, sw))


def circle(cx, cy, r, **paint):
    return ellipse(cx, cy, r, r, **paint)


def rect(x, y, w, h, radius=0, f="none", s=None, sw=None, sd=None, so=None, o=None):
    keys = {"r": [num(x), num(y), num(w), num(h), num(radius)]}
    _paint(keys, f, s, sw, sd, so, o)
    return Node(keys, _stroked(Box(x, y, x + w, y + h), s, sw))


def path(p, f="none", s=None, sw=None, sd=None, so=None, o=None):
    """A path from a Path builder (or its text with its extent)."""
    keys = {"p": p.text()}
    _paint(keys, f, s, sw, sd, so, o)
    return Node(keys, _stroked(p.extent(), s, sw))


def text(string, at, size, weight=400, middle=False, bangla=False, f="#000", extent=None):
    keys = {"t": string, "at": [num(at[0]), num(at[1])], "fs": num(size)}
    if weight != 400:
        keys["fw"] = weight
    if middle:
        keys["an"] = "middle"
    keys["ff"] = "bn" if bangla else "sys"
    keys["f"] = f
    width = size * 0.6
    x0 = at[0] - width / 2 if middle else at[0]
    return Node(keys, extent or Box(x0, at[1] - size * 0.75, x0 + width, at[1]))


def group(*children, m=None):
    kids = [c for c in children if c is not None]
    extent = Box()
    for child in kids:
        extent.union(child.outer_extent())
    node = Node({"g": kids}, extent)
    if m is not None:
        node.placed(m)
    return node


def gradient(*stops):
    """[offset, colour, ...] from (offset, colour) pairs: two or three stops."""
    assert len(stops) in (2, 3)
    out = []
    for offset, colour in stops:
        out += [num(offset), colour]
    return out


def shade(top, middle, bottom):
    return gradient((0, top), (0.6, middle), (1, bottom))


def rotation(degrees, cx=0, cy=0):
    """Rotation about (cx, cy)."""
    t = math.radians(degrees)
    cos, sin = math.cos(t), math.sin(t)
    return [cos, sin, -sin, cos, cx - cos * cx + sin * cy, cy - sin * cx - cos * cy]


def translation(x, y):
    return [1, 0, 0, 1, x, y]


class Path:
    """Path text with the commands M, L, Q, C and Z, and the extent of the curve it draws."""

    def __init__(self):
        self.parts = []
        self.points = []
        self.current = (0.0, 0.0)
        self.start = (0.0, 0.0)

    def _add(self, letter, *values):
        text = letter
        for i, value in enumerate(values):
            written = _text(value)
            if i > 0 and not written.startswith("-"):
                text += ","
            text += written
        self.parts.append(text)

    def M(self, x, y):
        self._add("M", x, y)
        self.current = self.start = (x, y)
        self.points.append((x, y))
        return self

    def L(self, x, y):
        self._add("L", x, y)
        self.current = (x, y)
        self.points.append((x, y))
        return self

    def Q(self, cx, cy, x, y):
        self._add("Q", cx, cy, x, y)
        x0, y0 = self.current
        for i in range(1, 17):
            t = i / 16
            u = 1 - t
            self.points.append((u * u * x0 + 2 * u * t * cx + t * t * x,
                                u * u * y0 + 2 * u * t * cy + t * t * y))
        self.current = (x, y)
        return self

    def C(self, c1x, c1y, c2x, c2y, x, y):
        self._add("C", c1x, c1y, c2x, c2y, x, y)
        x0, y0 = self.current
        for i in range(1, 17):
            t = i / 16
            u = 1 - t
            self.points.append((u ** 3 * x0 + 3 * u * u * t * c1x + 3 * u * t * t * c2x + t ** 3 * x,
                                u ** 3 * y0 + 3 * u * u * t * c1y + 3 * u * t * t * c2y + t ** 3 * y))
        self.current = (x, y)
        return self

    def Z(self):
        self.parts.append("Z")
        self.current = self.start
        return self

    def text(self):
        return "".join(self.parts)

    def extent(self):
        return Box.of_points(self.points)


def arc_path(cx, cy, r, start_degrees, end_degrees, segments=None):
    """A circular arc as cubic pieces (angles in degrees, y down: 0 is right, 90 is down)."""
    sweep = end_degrees - start_degrees
    segments = segments or max(1, math.ceil(abs(sweep) / 90))
    step = math.radians(sweep / segments)
    k = 4 / 3 * math.tan(step / 4)
    p = Path()
    a = math.radians(start_degrees)
    p.M(cx + r * math.cos(a), cy + r * math.sin(a))
    for _ in range(segments):
        b = a + step
        p.C(cx + r * (math.cos(a) - k * math.sin(a)), cy + r * (math.sin(a) + k * math.cos(a)),
            cx + r * (math.cos(b) + k * math.sin(b)), cy + r * (math.sin(b) - k * math.cos(b)),
            cx + r * math.cos(b), cy + r * math.sin(b))
        a = b
    return p
