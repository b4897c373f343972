"""Characters 6 to 10: Maiku, Tinbar, Zo-bot, Moyna and Shaplu."""

import math

from parts import INK, WHITE, Face, Stage, arms, brows, cheeks, eyes, mouth, scene
from scene import Path, circle, ellipse, group, path, rect, rotation, shade, text

# ---- 6 Maiku: a microphone for a head; its collar ring lights up when listening ----------------

MAIKU_FACE = Face(cx=50, eye_y=36, eye_dx=8.5, eye_r=4.4, mouth_y=46, mouth_w=4.4,
                  cheek="#FF9AB0", cheek_dx=14.5, cheek_y=44, cheek_r=3.2, brow_lift=3.2)
MAIKU_STAGE = Stage(head=(50, 36), wave_r=32, wave="#F4A300", shadow_rx=22, zz=(72, 12))


def _mesh(cx, cy, r, below):
    """Grille lines across the top of a round head, down to the height `below`."""
    lines = []
    y = cy - r + 3
    while y < below:
        half = math.sqrt(max(r * r - (y - cy) ** 2, 0)) - 1.5
        lines.append(path(Path().M(cx - half, y).L(cx + half, y), s="#8E98AA", sw=0.9, o=0.8))
        y += 3.2
    return lines


def maiku(mood):
    lit = mood == "listening"
    ring_fill = "#FFD23F" if lit else "#8E9AB0"
    body = group(
        arms(mood, (33, 68), (67, 68), 12, "#2F3A4A", width=4.6, hand="#5C6B80"),
        rect(37, 84, 9, 8, 3, f="#2F3A4A"),
        rect(54, 84, 9, 8, 3, f="#2F3A4A"),
        path(Path().M(33, 60).L(67, 60).L(63, 88).Q(50, 92, 37, 88).Z(),
             f=shade("#55647A", "#3D4A5C", "#2C3746"), s="#222B38", sw=1.5),
        circle(50, 72, 3.2, f="#FF6B6B"),
        rect(44, 78, 12, 2.4, 1.2, f="#7D8BA0"),
        ellipse(50, 57.5, 22, 8, f="#FFD23F", o=0.35) if lit else None,
        rect(32, 54, 36, 7, 3.5, f=ring_fill, s="#5C6B80", sw=1).cls("ring"),
        circle(50, 34, 21, f=shade("#FBFCFE", "#D5DBE5", "#A9B3C3"), s="#8692A6", sw=1.5),
        *_mesh(50, 34, 21, 28),
        ellipse(42, 21, 6, 3, f="#FFFFFF", o=0.7),
        eyes(MAIKU_FACE, mood),
        brows(MAIKU_FACE, mood),
        cheeks(MAIKU_FACE, mood),
        mouth(MAIKU_FACE, mood),
    ).cls("bod")
    return scene(mood, body, MAIKU_STAGE)


# ---- 7 Tinbar: the logo's headline stroke as a hat, its three bars an antenna ------------------

PLUM = "#5B2A86"
PLUM_DARK = "#431C66"
GOLD = "#FFC83D"

TINBAR_FACE = Face(cx=50, eye_y=57, eye_dx=10.5, eye_r=5, mouth_y=69, mouth_w=5,
                   cheek="#FF8FA3", cheek_dx=18, cheek_y=66, cheek_r=3.8)
TINBAR_STAGE = Stage(head=(50, 58), wave_r=38, wave="#8E5BC8", shadow_rx=26, zz=(78, 20))


def tinbar(mood):
    bars = [rect(x, 33 - h, 6, h, 2, f=GOLD, s="#D99A16", sw=1).cls("eq " + e)
            for x, h, e in ((37, 14, "e1"), (47, 21, "e2"), (57, 11, "e3"))]
    body = group(
        arms(mood, (26, 66), (74, 66), 12, "#F08C6C", width=5, hand="#FFB59A"),
        ellipse(39, 90, 8, 3.8, f=PLUM),
        ellipse(61, 90, 8, 3.8, f=PLUM),
        *bars,
        rect(24, 36, 52, 54, 21, f=shade("#FFD9C4", "#FFB899", "#F49673"), s="#E07A56", sw=1.5),
        rect(17, 31, 66, 8, 4, f=PLUM, s=PLUM_DARK, sw=1),
        ellipse(38, 46, 6.5, 3.2, f="#FFFFFF", o=0.45),
        eyes(TINBAR_FACE, mood),
        brows(TINBAR_FACE, mood),
        cheeks(TINBAR_FACE, mood),
        mouth(TINBAR_FACE, mood),
    ).cls("bod")
    return scene(mood, body, TINBAR_STAGE)


# ---- 8 Zo-bot: its antenna is a single Bangla letter -------------------------------------------

ZOBOT_FACE = Face(cx=50, eye_y=50, eye_dx=10, eye_r=4.8, style="sclera", ink="#2B2F6B",
                  iris="#2B2F6B", lid="#7C89F0", mouth_y=61, mouth_w=4.6, cheek="#FF9EC0",
                  cheek_dx=17, cheek_y=58.5, cheek_r=3.4, brow_lift=3.4)
ZOBOT_STAGE = Stage(head=(50, 52), wave_r=38, wave="#6C7BEA", shadow_rx=24, zz=(80, 24))


def zobot(mood):
    antenna = group(
        path(Path().M(50, 33).L(50, 24), s="#4A4F86", sw=2.6),
        ellipse(50, 33, 6, 2.6, f="#4A4F86"),
        text("\u099C", (50, 21), 24, weight=700, middle=True, bangla=True, f="#FF8C42"),
    ).cls("ant")
    body = group(
        arms(mood, (34, 76), (66, 76), 11, "#4A4F86", width=4.4, hand="#8F9BFF"),
        rect(38, 84, 8, 8, 3, f="#4A4F86"),
        rect(54, 84, 8, 8, 3, f="#4A4F86"),
        rect(34, 70, 32, 17, 7, f=shade("#9BA6FF", "#7C89F0", "#5F6BD6"), s="#4A55B8", sw=1.2),
        circle(50, 78, 2.6, f="#FFD166"),
        antenna,
        rect(19, 46, 5, 12, 2.5, f="#FF8C42"),
        rect(76, 46, 5, 12, 2.5, f="#FF8C42"),
        rect(22, 33, 56, 40, 14, f=shade("#A4AEFF", "#7C89F0", "#5C68D1"), s="#4A55B8", sw=1.5),
        rect(28, 39, 44, 29, 11, f="#EEF0FF"),
        eyes(ZOBOT_FACE, mood),
        brows(ZOBOT_FACE, mood),
        cheeks(ZOBOT_FACE, mood),
        mouth(ZOBOT_FACE, mood),
    ).cls("bod")
    return scene(mood, body, ZOBOT_STAGE)


# ---- 9 Moyna: a talking myna-bird robot that tilts its head to listen --------------------------

MOYNA_FACE = Face(cx=50, eye_y=44, eye_dx=10, eye_r=4.6, style="sclera", ink="#1A1C2C",
                  iris="#1A1C2C", lid="#2E3248", cheek="#FF8FA3", cheek_dx=17, cheek_y=55,
                  cheek_r=3.2, brow_lift=4.4, talks=False, closed_ink="#E8EAF6",
                  brow_ink="#C9CDE8")
MOYNA_STAGE = Stage(head=(50, 50), wave_r=38, wave="#F2B705", shadow_rx=24, zz=(76, 18))


def _beak(mood):
    gold, dark = "#FFB703", "#E08A00"
    if mood == "listening":
        upper = Path().M(43, 51).Q(50, 47.5, 57, 51).L(50, 56).Z()
        lower = Path().M(45, 58).Q(50, 57, 55, 58).L(50, 64).Z()
        return group(path(Path().M(44, 52).L(56, 52).L(55, 59).L(45, 59).Z(), f="#7A2E2E"),
                     path(lower, f=dark), path(upper, f=gold, s=dark, sw=0.8))
    if mood == "writing":
        beak = Path().M(43.5, 51).Q(50, 47.5, 56.5, 51).L(50, 59).Z()
        return group(path(beak, f=gold, s=dark, sw=0.8), ellipse(54, 58, 2, 1.8, f="#FF6F91"))
    beak = Path().M(43.5, 51).Q(50, 47.5, 56.5, 51).L(50, 59).Z()
    return path(beak, f=gold, s=dark, sw=0.8)


def moyna(mood):
    wing = [path(Path().M(25, 58).Q(16, 70, 24, 82).Q(31, 74, 30, 60).Z(), f="#1C1F33"),
            path(Path().M(75, 58).Q(84, 70, 76, 82).Q(69, 74, 70, 60).Z(), f="#1C1F33"),
            path(Path().M(21, 70).Q(23, 76, 25.5, 79), s="#F4F4FA", sw=2.2),
            path(Path().M(79, 70).Q(77, 76, 74.5, 79), s="#F4F4FA", sw=2.2)]
    if mood == "listening":
        wing = [path(Path().M(25, 58).Q(10, 58, 8, 48).Q(18, 50, 29, 55).Z(), f="#1C1F33"),
                path(Path().M(75, 58).Q(90, 58, 92, 48).Q(82, 50, 71, 55).Z(), f="#1C1F33"),
                path(Path().M(12, 51).Q(17, 53, 22, 54), s="#F4F4FA", sw=2.2),
                path(Path().M(88, 51).Q(83, 53, 78, 54), s="#F4F4FA", sw=2.2)]
    body = group(
        path(Path().M(44, 84).L(42, 92).M(56, 84).L(58, 92), s="#F2B705", sw=2.4),
        path(Path().M(38, 92).L(46, 92).M(54, 92).L(62, 92), s="#F2B705", sw=2.4),
        *wing,
        path(Path().M(46, 20).Q(44, 10, 50, 8).Q(50, 14, 52, 20).Z(), f="#2E3248"),
        ellipse(50, 56, 26, 30, f=shade("#4A5070", "#2E3248", "#1C1F33"), s="#14162A", sw=1.5),
        ellipse(50, 71, 14, 12, f="#3C4260"),
        path(Path().M(41, 38.5).Q(31, 38, 32, 47).Q(33, 53, 38, 52).Q(44, 50, 41, 38.5).Z(),
             f="#FFD23F"),
        path(Path().M(59, 38.5).Q(69, 38, 68, 47).Q(67, 53, 62, 52).Q(56, 50, 59, 38.5).Z(),
             f="#FFD23F"),
        rect(45, 80, 10, 3, 1.5, f="#7DF9FF", o=0.9),
        ellipse(41, 32, 6, 3, f="#FFFFFF", o=0.25),
        eyes(MOYNA_FACE, mood),
        brows(MOYNA_FACE, mood),
        cheeks(MOYNA_FACE, mood),
        _beak(mood),
    ).cls("bod")
    return scene(mood, body, MOYNA_STAGE, flag="tilt")


# ---- 10 Shaplu: a water-lily face that spreads its petals to listen ----------------------------

SHAPLU_FACE = Face(cx=50, eye_y=52, eye_dx=7.5, eye_r=3.8, mouth_y=61, mouth_w=4,
                   cheek="#FF7FA0", cheek_dx=12.5, cheek_y=59, cheek_r=2.8, brow_lift=2.8)
SHAPLU_STAGE = Stage(head=(50, 54), wave_r=40, wave="#F06C9B", shadow_rx=30, zz=(80, 18))


def _petal(cx, cy, length, width, degrees, fill, edge):
    p = Path().M(0, 0).Q(width, -length * 0.45, 0, -length).Q(-width, -length * 0.45, 0, 0).Z()
    t = math.radians(degrees)
    c, s = math.cos(t), math.sin(t)
    return path(p, f=fill, s=edge, sw=1).placed([c, s, -s, c, cx, cy])


def shaplu(mood):
    folded = mood == "paused"
    outer = []
    inner = []
    spread = 0.55 if folded else 1
    for i in range(8):
        degrees = -90 + (i - 3.5) * 22 * spread + 90
        outer.append(_petal(50, 56, 36 if not folded else 34, 10, degrees - 0, "#FFB3CC",
                            "#F06C9B"))
    for i in range(6):
        degrees = (i - 2.5) * 26 * spread
        inner.append(_petal(50, 56, 30, 8.5, degrees, "#FF86B0", "#E0528A"))
    petals = group(*outer, *inner).cls("petals")
    body = group(
        path(Path().M(16, 84).Q(50, 96, 84, 84).Q(88, 76, 66, 74).L(52, 82).L(50, 74)
             .Q(14, 72, 16, 84).Z(), f=shade("#8EDB7A", "#5DBB63", "#3E9A4F"), s="#2F7F40",
             sw=1.4),
        petals,
        circle(50, 56, 17, f=shade("#FFF4B8", "#FFE066", "#F7C948"), s="#E8A93A", sw=1.2),
        *[circle(50 + 12 * math.cos(math.radians(a)), 56 + 12 * math.sin(math.radians(a)), 1.3,
                 f="#F29E38") for a in range(200, 341, 28)],
        eyes(SHAPLU_FACE, mood),
        brows(SHAPLU_FACE, mood),
        cheeks(SHAPLU_FACE, mood),
        mouth(SHAPLU_FACE, mood),
    ).cls("bod")
    return scene(mood, body, SHAPLU_STAGE)


CHARACTERS = [
    {"n": 6, "id": "maiku", "name": "Maiku", "bn": "মাইকু", "draw": maiku,
     "idea": "মাথাটাই একটা microphone; শোনার সময় গলার collar ring আলো হয়ে জ্বলে ওঠে, বোঝা যায়"
             " সে কান পেতে আছে।"},
    {"n": 7, "id": "tinbar", "name": "Tinbar", "bn": "তিনবার", "draw": tinbar,
     "idea": "অ্যাপের logo দিয়ে গড়া: মাত্রার টানটা তার টুপি, তিনটে bar তার অ্যান্টেনা; কথা শুনলে"
             " সেগুলো voice meter হয়ে ওঠানামা করে।"},
    {"n": 8, "id": "zobot", "name": "Zo-bot", "bn": "জো-বট", "draw": zobot,
     "idea": "অ্যান্টেনার জায়গায় একটা বাংলা অক্ষর 'জ'; কথা শুনলেই অক্ষরটা লাফিয়ে ওঠে।"},
    {"n": 9, "id": "moyna", "name": "Moyna", "bn": "ময়না", "draw": moyna,
     "idea": "কথা-বলা ময়না পাখি রোবট, যা শোনে সব মনে রাখে; শোনার সময় মাথা কাত করে ঠোঁট খোলে।"},
    {"n": 10, "id": "shaplu", "name": "Shaplu", "bn": "শাপলু", "draw": shaplu,
     "idea": "শাপলা ফুলের মুখ; কথা শুনলে পাপড়ি মেলে দেয়, ঘুমোলে গুটিয়ে নেয়। নরম pastel"
             " palette।"},
]
