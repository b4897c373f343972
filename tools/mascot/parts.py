"""The parts every character shares: the face for each mood, the mood's props and the scene frame.

A character gives its face as a Face (where the eyes, cheeks and mouth sit and how they look) and
its body as a function of the mood; `scene` puts the pieces together the way the catalogue's
scene conventions ask: the shadow, the character group with its mood class, the placing group,
the `bod` group, then the props.
"""

from dataclasses import dataclass, field

from scene import Box, Path, circle, ellipse, gradient, group, path, rect, rotation, text

MOODS = ["idle", "listening", "noting", "writing", "paused"]
INK = "#2B2840"
WHITE = "#FFFFFF"


@dataclass
class Face:
    cx: float = 50
    eye_y: float = 50
    eye_dx: float = 11  # half the distance between the eyes
    eye_r: float = 5
    style: str = "dot"  # dot, sclera, pill, pixel
    ink: str = INK
    iris: str = None  # the pupil colour of sclera eyes (ink when none)
    lid: str = None  # the colour of the eyelid drawn over focused sclera eyes
    cheek_y: float = None
    cheek_dx: float = None
    cheek_r: float = 4.2
    cheek: str = "#FF8FA3"
    cheek_o: float = 0.55
    mouth_y: float = None
    mouth_w: float = 5
    tongue: str = "#FF6F91"
    brows: bool = True
    brow_lift: float = 4.5  # how far above the eyes the brows sit
    talks: bool = True  # listening mouth is the talking group
    square: bool = False  # pixel-style cheeks and mouth
    closed_ink: str = None  # closed eyes, when the ink would vanish on a dark face
    brow_ink: str = None


def _dot_eye(x, y, r, ink, mood, sparkle, closed_ink=None):
    if mood == "paused":
        return path(Path().M(x - r, y).Q(x, y + r * 0.9, x + r, y), s=closed_ink or ink,
                    sw=max(2, r * 0.42))
    if mood == "writing":
        # Eyes on the sheet: looking down and to the right.
        return group(ellipse(x + r * 0.22, y + r * 0.3, r * 0.8, r * 0.8, f=ink),
                     circle(x + r * 0.02, y + r * 0.02, r * 0.24, f=WHITE))
    grow = 1.14 if mood == "listening" else 1
    dx = r * 0.3 if mood == "noting" else 0
    dy = -r * 0.08 if mood == "listening" else (r * 0.12 if mood == "noting" else 0)
    parts = [ellipse(x + dx, y + dy, r * 0.86 * grow, r * grow, f=ink),
             circle(x + dx - r * 0.3, y + dy - r * 0.38, r * 0.3 * grow, f=WHITE)]
    if sparkle or mood == "listening":
        parts.append(circle(x + dx + r * 0.32, y + dy + r * 0.36, r * 0.14 * grow, f=WHITE))
    return group(*parts)


def _sclera_eye(x, y, r, face, mood):
    ink = face.iris or face.ink
    if mood == "paused":
        return path(Path().M(x - r * 0.8, y).Q(x, y + r * 0.75, x + r * 0.8, y),
                    s=face.closed_ink or face.ink, sw=max(2, r * 0.4))
    grow = 1.08 if mood == "listening" else 1
    look = {"idle": (0, 0.1), "listening": (0, -0.12), "noting": (0.38, 0.28),
            "writing": (0.25, 0.42)}[mood]
    pr = r * (0.58 if mood == "listening" else 0.52)
    px, py = x + look[0] * r, y + look[1] * r
    parts = [circle(x, y, r * grow, f=WHITE, s=face.ink, sw=1),
             circle(px, py, pr, f=ink),
             circle(px - pr * 0.35, py - pr * 0.4, pr * 0.32, f=WHITE)]
    if mood == "writing":
        lid = Path().M(x - r * 1.02, y - r * 0.05).C(x - r * 1.02, y - r * 1.4, x + r * 1.02,
                                                       y - r * 1.4, x + r * 1.02, y - r * 0.05).Z()
        parts.append(path(lid, f=face.lid or face.ink, s=face.ink, sw=1))
    return group(*parts)


def _pill_eye(x, y, r, ink, mood):
    w, h = r * 1.1, r * 2.2
    if mood == "paused":
        return rect(x - r, y - 0.9, r * 2, 1.8, 0.9, f=ink)
    if mood == "writing":
        return group(rect(x - w / 2, y - h * 0.05, w, h * 0.5, w / 2, f=ink))
    if mood == "listening":
        w, h = w * 1.12, h * 1.12
    dx = r * 0.35 if mood == "noting" else 0
    dy = r * 0.2 if mood == "noting" else 0
    return group(rect(x - w / 2 + dx, y - h / 2 + dy, w, h, w / 2, f=ink),
                 rect(x - w * 0.25 + dx, y - h * 0.36 + dy, w * 0.32, h * 0.28, w * 0.16, f=WHITE))


def _pixel_eye(x, y, r, ink, mood):
    s = r * 0.62  # one pixel
    if mood == "paused":
        return group(*[rect(x - 1.5 * s + i * s, y, s, s, f=ink) for i in range(3)])
    if mood == "writing":
        return group(rect(x - s, y, 2 * s, s, f=ink), rect(x - s, y + s, 2 * s, s, f=ink),
                     rect(x, y + s, s, s, f=WHITE))
    n = 3 if mood == "listening" else 2
    dx = s * 0.5 if mood == "noting" else 0
    dy = s * 0.5 if mood == "noting" else 0
    x0 = x - n * s / 2 + dx
    y0 = y - n * s / 2 + dy
    parts = [rect(x0, y0, n * s, n * s, f=ink), rect(x0, y0, s * 0.9, s * 0.9, f=WHITE)]
    return group(*parts)


def eyes(face, mood, sparkle=False):
    left, right = face.cx - face.eye_dx, face.cx + face.eye_dx
    pair = []
    for x in (left, right):
        if face.style == "sclera":
            pair.append(_sclera_eye(x, face.eye_y, face.eye_r, face, mood))
        elif face.style == "pill":
            pair.append(_pill_eye(x, face.eye_y, face.eye_r, face.ink, mood))
        elif face.style == "pixel":
            pair.append(_pixel_eye(x, face.eye_y, face.eye_r, face.ink, mood))
        else:
            pair.append(_dot_eye(x, face.eye_y, face.eye_r, face.ink, mood, sparkle,
                                 face.closed_ink))
    classes = {"idle": "eyes blink", "listening": "eyes blink", "noting": "eyes glance"}
    return group(*pair).cls(classes.get(mood, "eyes"))


def brows(face, mood):
    """Raised in listening, one lifted in noting, knitted in writing; none idle or asleep."""
    if not face.brows or mood in ("idle", "paused"):
        return None
    y = face.eye_y - face.eye_r - face.brow_lift
    w = face.eye_r * 0.95
    sw = max(1.6, face.eye_r * 0.36)
    out = []
    for side, x in ((-1, face.cx - face.eye_dx), (1, face.cx + face.eye_dx)):
        if mood == "listening":
            p = Path().M(x - w, y + 0.6).Q(x, y - 2.4, x + w, y + 0.6)
        elif mood == "noting":
            lift = -2.2 if side == 1 else 0.4
            p = Path().M(x - w, y + 0.5 + lift).Q(x, y - 1.2 + lift, x + w, y + 0.5 + lift)
        else:  # writing: low and level, the inner ends a little down: concentrating
            inner, outer = (x + side * -w * 0.9, x + side * w * 0.9)
            p = Path().M(outer, y + 0.6).Q(x, y - 0.2, inner, y + 1.4)
        out.append(path(p, s=face.brow_ink or face.ink, sw=sw))
    return group(*out)


def cheeks(face, mood):
    y = face.cheek_y if face.cheek_y is not None else face.eye_y + face.eye_r + 2.5
    dx = face.cheek_dx if face.cheek_dx is not None else face.eye_dx + face.eye_r * 0.6
    o = face.cheek_o * (0.7 if mood == "paused" else 1)
    pair = []
    for x in (face.cx - dx, face.cx + dx):
        if face.square:
            pair.append(rect(x - face.cheek_r, y - face.cheek_r / 2, face.cheek_r * 2,
                             face.cheek_r, f=face.cheek, o=o))
        else:
            pair.append(ellipse(x, y, face.cheek_r, face.cheek_r * 0.62, f=face.cheek, o=o))
    return group(*pair).cls("cheeks")


def mouth(face, mood):
    x = face.cx
    y = face.mouth_y if face.mouth_y is not None else face.eye_y + face.eye_r + 5
    w = face.mouth_w
    ink = face.ink
    if face.square:
        return _pixel_mouth(face, mood, x, y, w)
    if mood == "idle":
        return path(Path().M(x - w, y - 0.6).Q(x, y + w * 0.95, x + w, y - 0.6), s=ink, sw=2)
    if mood == "listening":
        rx, ry = w * 0.78, w * 0.7
        m = group(ellipse(x, y + ry * 0.2, rx, ry, f=ink),
                  ellipse(x, y + ry * 0.62, rx * 0.56, ry * 0.34, f=face.tongue))
        return m.cls("talk") if face.talks else m
    if mood == "noting":
        return ellipse(x + w * 0.15, y + 0.6, w * 0.3, w * 0.34, f=ink)
    if mood == "writing":
        return group(ellipse(x + w * 0.42, y + 1.3, w * 0.3, w * 0.34, f=face.tongue),
                     path(Path().M(x - w * 0.7, y + 0.4).Q(x, y + 1.6, x + w * 0.7, y + 0.2),
                          s=ink, sw=1.8))
    return ellipse(x, y + 0.8, w * 0.24, w * 0.18, f=ink)


def _pixel_mouth(face, mood, x, y, w):
    s = face.eye_r * 0.62
    ink = face.ink
    if mood == "idle":
        return group(rect(x - 2 * s, y - s, s, s, f=ink), rect(x - s, y, 2 * s, s, f=ink),
                     rect(x + s, y - s, s, s, f=ink))
    if mood == "listening":
        m = group(rect(x - 1.5 * s, y - s, 3 * s, 2 * s, f=ink),
                  rect(x - 0.5 * s, y, s, s, f=face.tongue))
        return m.cls("talk")
    if mood == "noting":
        return rect(x - s / 2, y - s / 2, s, s, f=ink)
    if mood == "writing":
        return group(rect(x - 1.5 * s, y - s / 2, 3 * s, s, f=ink),
                     rect(x + 0.5 * s, y + s / 2, s, s, f=face.tongue))
    return rect(x - s, y - s / 2, 2 * s, s, f=ink)


def arm(x, y, length, degrees, colour, width=5, hand=None):
    """A stubby arm from the shoulder (x, y); 0 degrees points straight down, positive outward to
    the right (clockwise on screen)."""
    import math

    t = math.radians(degrees)
    ex, ey = x + length * math.sin(t), y + length * math.cos(t)
    mx, my = (x + ex) / 2, (y + ey) / 2
    p = Path().M(x, y).Q(mx + (ey - y) * 0.08, my - (ex - x) * 0.08, ex, ey)
    parts = [path(p, s=colour, sw=width)]
    parts.append(circle(ex, ey, width * 0.62, f=hand or colour))
    return group(*parts)


ARM_POSES = {  # (left degrees, right degrees): negative swings the left arm out
    "idle": (-22, 22),
    "listening": (-64, 64),
    "noting": (-22, 58),
    "writing": (-20, 70),
    "paused": (-8, 8),
}


def arms(mood, left, right, length, colour, width=5, hand=None):
    a, b = ARM_POSES[mood]
    return group(arm(left[0], left[1], length, a, colour, width, hand),
                 arm(right[0], right[1], length, b, colour, width, hand))


# ---- props ------------------------------------------------------------------------------------


@dataclass
class Stage:
    """Where the props of a character go."""

    head: tuple = (50, 46)  # the centre the sound waves ring
    wave_r: float = 40
    wave: str = "#7A6CF0"
    card: tuple = (80, 70)  # the centre of the note card
    sheet: tuple = (80, 76)  # the centre of the writing sheet
    zz: tuple = (74, 16)  # the baseline of the first sleep glyph
    zz_ink: str = "#6C63B5"
    shadow_rx: float = 26
    shadow_y: float = 97
    shadow_o: float = 0.2
    shadow_o_paused: float = 0.2
    offset: dict = field(default_factory=lambda: {"noting": (-6, 0), "writing": (-6, 0)})


def waves(stage):
    cx, cy = stage.head
    out = []
    for side in (-1, 1):
        for cls, r, spread in (("wave w1", stage.wave_r, 24), ("wave w2", stage.wave_r + 8, 30)):
            if side == 1:
                p = _arc(cx, cy, r, -spread, spread)
            else:
                p = _arc(cx, cy, r, 180 - spread, 180 + spread)
            out.append(path(p, s=stage.wave, sw=3.2).cls(cls))
    return out


def _arc(cx, cy, r, a0, a1):
    from scene import arc_path

    return arc_path(cx, cy, r, a0, a1, segments=1)


def pencil(tip_x, tip_y, degrees, length=24, body="#FFC23D", band="#8E8E9E", eraser="#FF8A8A"):
    """A pencil whose tip is at (tip_x, tip_y), leaning `degrees` from upright (to the right)."""
    w = 5
    parts = [
        path(Path().M(0, 0).L(-w / 2, -6).L(w / 2, -6).Z(), f="#F2D2A9"),
        path(Path().M(0, 0).L(-1.1, -2.6).L(1.1, -2.6).Z(), f=INK),
        rect(-w / 2, -length + 4, w, length - 10, 0.6, f=body),
        rect(-w / 2, -length + 1.5, w, 3, 0, f=band),
        rect(-w / 2, -length - 1, w, 3, 1.2, f=eraser),
    ]
    return group(*parts, m=rotation(degrees, 0, 0)[:4] + [tip_x, tip_y])


def note_card(stage):
    cx, cy = stage.card
    w, h = 26, 30
    x0, y0 = cx - w / 2, cy - h / 2
    lines = [path(Path().M(x0 + 4, y0 + 9 + 5.5 * i).L(x0 + w - 5 - (i % 2) * 5, y0 + 9 + 5.5 * i),
                  s="#9DB7E8", sw=1.6) for i in range(4)]
    card = group(
        rect(x0 + 1.5, y0 + 2, w, h, 2.5, f="#000", o=0.12),
        rect(x0, y0, w, h, 2.5, f="#FFFDF6", s="#D9CBB0", sw=1),
        rect(x0, y0, w, 5, 2.5, f="#FFB4A2"),
        *lines,
        circle(x0 + w - 4.5, y0 + 2.5, 2.2, f="#FF4D6D").cls("live"),
        m=rotation(9, cx, cy),
    )
    tap = group(pencil(cx + 2, cy + 5, 24)).cls("tap")
    return [card, tap]


def sheet(stage):
    cx, cy = stage.sheet
    w, h = 34, 30
    x0, y0 = cx - w / 2, cy - h / 2
    parts = [rect(x0 + 1.5, y0 + 2, w, h, 2, f="#000", o=0.12),
             rect(x0, y0, w, h, 2, f="#FFFFFF", s="#D6D0C4", sw=1)]
    lines = []
    for i in range(4):
        y = y0 + 7 + 6.2 * i
        length = [24, 20, 25, 14][i]
        p = Path().M(x0 + 4, y)
        x = x0 + 4
        step = length / 4
        for k in range(4):
            p.Q(x + step / 2, y + (-2.2 if k % 2 == 0 else 2.2), x + step, y)
            x += step
        lines.append(path(p, s="#4A5BD4", sw=1.6).cls("draw d%d" % (i + 1)))
    scrib = group(pencil(x0 + 20, y0 + 14, 28)).cls("scrib")
    return [group(*parts, *lines), scrib]


def sleep_glyphs(stage):
    x, y = stage.zz
    return [group(text("z", (x, y), 11, weight=800, f=stage.zz_ink).cls("zz z1"),
                  text("z", (x + 9, y - 9), 14, weight=800, f=stage.zz_ink).cls("zz z2"))]


def props(mood, stage):
    if mood == "listening":
        return waves(stage)
    if mood == "noting":
        return note_card(stage)
    if mood == "writing":
        return sheet(stage)
    if mood == "paused":
        return sleep_glyphs(stage)
    return []


# ---- the scene --------------------------------------------------------------------------------


def scene(mood, body, stage, flag=None, before_body=None):
    """The root node of one mood: the shadow, then the character group.

    body: the `bod` group (already classed); before_body: what hangs ahead of it (the bar of a
    hanging character), drawn inside the placing group.
    """
    shadow_o = stage.shadow_o_paused if mood == "paused" else stage.shadow_o
    shadow = ellipse(50, stage.shadow_y, stage.shadow_rx, 3.2, f="#000", o=shadow_o).cls("shadow")
    dx, dy = stage.offset.get(mood, (0, 0))
    if mood == "paused":
        dy += 3
    place = group(before_body, body, m=[1, 0, 0, 1, dx, dy])
    classes = "char m-" + mood + (" " + flag if flag else "")
    character = group(place, *props(mood, stage)).cls(classes)
    return group(shadow, character)
