"""Characters 16 to 20, made from the application's logo: a headline stroke with three bars under
it, in the logo's plum and yellow. Tinpa, Kantha, Lekhu, Doel and Jhulu."""

from parts import WHITE, Face, Stage, arms, brows, cheeks, eyes, mouth, scene
from scene import Path, circle, ellipse, group, path, rect, shade

PLUM = "#5B2A86"
PLUM_DARK = "#431C66"
PLUM_SHADE = shade("#7A45AD", "#5B2A86", "#47206B")
GOLD = "#FFC83D"
GOLD_SHADE = shade("#FFE07A", "#FFC83D", "#F2A81D")

# ---- 16 Tinpa: the logo as a body, three bars for three legs -----------------------------------

TINPA_FACE = Face(cx=50, eye_y=33, eye_dx=7.5, eye_r=3.8, mouth_y=41.5, mouth_w=4,
                  cheek="#FF8FA3", cheek_dx=12.5, cheek_y=40, cheek_r=2.8, brow_lift=2.6,
                  ink="#3B1D57")
TINPA_STAGE = Stage(head=(50, 40), wave_r=34, wave="#8E5BC8", shadow_rx=30, zz=(72, 10))


def tinpa(mood):
    legs = [rect(x, 56, 7, h, 3.5, f=PLUM_SHADE, s=PLUM_DARK, sw=1).cls("leg " + e)
            for x, h, e in ((25, 33, "e1"), (46.5, 35, "e2"), (68, 33, "e3"))]
    antenna = group(
        path(Path().M(50, 19).L(50, 9), s=PLUM_DARK, sw=2.2),
        circle(50, 7, 3.6, f="#FF6FAE", s="#E0407F", sw=1).cls("bulb"),
    ).cls("ant")
    body = group(
        *legs,
        antenna,
        circle(50, 35, 16.5, f=GOLD_SHADE, s="#E29A12", sw=1.5),
        ellipse(43, 26, 4.5, 2.4, f="#FFFFFF", o=0.5),
        rect(14, 50, 72, 9, 4.5, f=PLUM_SHADE, s=PLUM_DARK, sw=1.2),
        rect(18, 51.5, 30, 2.2, 1.1, f="#FFFFFF", o=0.3),
        eyes(TINPA_FACE, mood),
        brows(TINPA_FACE, mood),
        cheeks(TINPA_FACE, mood),
        mouth(TINPA_FACE, mood),
    ).cls("bod")
    return scene(mood, body, TINPA_STAGE)


# ---- 17 Kantha: the application icon come alive -------------------------------------------------

KANTHA_FACE = Face(cx=50, eye_y=49, eye_dx=9, eye_r=4, ink="#FFE7A3", cheek="#FF8FB0",
                   cheek_dx=15, cheek_y=56, cheek_r=3, talks=False, brow_lift=2.4,
                   closed_ink="#FFE7A3", mouth_y=58, mouth_w=4, tongue="#FF8FB0")
KANTHA_STAGE = Stage(head=(50, 52), wave_r=42, wave="#B07BE0", shadow_rx=30, zz=(82, 12))


def _stitched_ring(cx, cy, r):
    ticks = []
    import math

    for k in range(12):
        a = math.radians(k * 30)
        x1, y1 = cx + (r - 2.5) * math.cos(a), cy + (r - 2.5) * math.sin(a)
        x2, y2 = cx + (r + 2.5) * math.cos(a), cy + (r + 2.5) * math.sin(a)
        ticks.append(path(Path().M(x1, y1).L(x2, y2), s=GOLD, sw=1.4))
    return group(circle(cx, cy, r, s=GOLD, sw=2.4, sd=[3.2, 2.4]), *ticks).cls("spinring")


def kantha(mood):
    bars = [rect(x, 34.4, 2.6, h, 1.3, f=GOLD).cls("eq eqt " + e)
            for x, h, e in ((44, 5, "e1"), (48.7, 7, "e2"), (53.4, 4.5, "e3"))]
    body = group(
        arms(mood, (18, 62), (82, 62), 10, PLUM_DARK, width=5, hand="#8E5BC8"),
        rect(30, 84, 10, 8, 3, f=PLUM_DARK),
        rect(60, 84, 10, 8, 3, f=PLUM_DARK),
        rect(15, 16, 70, 72, 17, f=PLUM_SHADE, s=PLUM_DARK, sw=1.5),
        rect(20, 21, 60, 62, 13, s="#F3D9FF", sw=1.3, sd=[3, 2.6], so=0.55),
        _stitched_ring(50, 50, 25),
        rect(42, 32, 16, 2.8, 1.4, f=GOLD),
        *bars,
        eyes(KANTHA_FACE, mood),
        brows(KANTHA_FACE, mood),
        cheeks(KANTHA_FACE, mood),
        mouth(KANTHA_FACE, mood),
    ).cls("bod")
    return scene(mood, body, KANTHA_STAGE)


# ---- 18 Lekhu: the logo as a little person -------------------------------------------------------

LEKHU_FACE = Face(cx=50, eye_y=33, eye_dx=6.5, eye_r=3.4, mouth_y=41, mouth_w=3.6,
                  cheek="#FF8FA3", cheek_dx=11, cheek_y=39, cheek_r=2.6, brow_lift=2.2,
                  ink="#3B1D57", brows=False)
LEKHU_STAGE = Stage(head=(50, 42), wave_r=30, wave="#8E5BC8", shadow_rx=20, zz=(68, 10))


def lekhu(mood):
    limbs = [rect(31, 51, 6, 26, 3, f=PLUM_SHADE, s=PLUM_DARK, sw=1).cls("leg e1"),
             rect(63, 51, 6, 26, 3, f=PLUM_SHADE, s=PLUM_DARK, sw=1).cls("leg e3")]
    body = group(
        *limbs,
        ellipse(44, 91, 6, 2.8, f=PLUM_DARK),
        ellipse(56, 91, 6, 2.8, f=PLUM_DARK),
        rect(43, 47, 14, 44, 6, f=PLUM_SHADE, s=PLUM_DARK, sw=1.2),
        rect(36, 47, 28, 6, 3, f=PLUM_SHADE, s=PLUM_DARK, sw=1),
        circle(50, 34, 13.5, f=shade("#FFE9D2", "#FFD3AE", "#F4B98A"), s="#D9956A", sw=1.2),
        path(Path().M(35, 24).Q(50, 18, 65, 24).L(67, 26).L(33, 26).Z(), f=PLUM_DARK),
        rect(30, 20, 40, 6.5, 3.2, f=PLUM_SHADE, s=PLUM_DARK, sw=1),
        circle(50, 15.5, 3.6, f=GOLD_SHADE, s="#E29A12", sw=1).cls("bulb"),
        eyes(LEKHU_FACE, mood),
        cheeks(LEKHU_FACE, mood),
        mouth(LEKHU_FACE, mood),
    ).cls("bod")
    return scene(mood, body, LEKHU_STAGE)


# ---- 19 Doel: a magpie-robin robot perched on the headline stroke --------------------------------

DOEL_FACE = Face(cx=48, eye_y=33, eye_dx=7, eye_r=3.8, style="sclera", ink="#15151F",
                 iris="#15151F", lid="#26262F", cheek="#FF8FA3", cheek_dx=12, cheek_y=40,
                 cheek_r=2.6, talks=False, brow_lift=2.6, closed_ink="#EDEDF5",
                 brow_ink="#D4D4E0")
DOEL_STAGE = Stage(head=(48, 40), wave_r=34, wave="#8E5BC8", shadow_rx=30, zz=(70, 10))


def _doel_beak(mood):
    if mood == "listening":
        return group(path(Path().M(44, 39).L(52, 39).L(48, 46).Z(), f="#7A2E2E"),
                     path(Path().M(43.5, 38.5).Q(48, 36.5, 52.5, 38.5).L(48, 41.5).Z(),
                          f="#3A3A46"),
                     path(Path().M(45, 44).L(51, 44).L(48, 47.5).Z(), f="#3A3A46"))
    return path(Path().M(43.5, 38.5).Q(48, 36.5, 52.5, 38.5).L(48, 45).Z(), f="#3A3A46")


def doel(mood):
    hanging = [rect(x, 76, 6, h, 3, f=PLUM_SHADE, s=PLUM_DARK, sw=1).cls("leg " + e)
               for x, h, e in ((24, 15, "e1"), (47, 18, "e2"), (70, 14, "e3"))]
    tail = group(
        path(Path().M(60, 60).Q(66, 46, 74, 34).Q(79, 32, 81, 36).Q(74, 50, 66, 62).Z(),
             f="#1E1E28"),
        path(Path().M(74, 34).Q(79, 32, 81, 36).L(79.5, 39).Q(77, 36, 73, 37.5).Z(), f=WHITE),
        path(Path().M(63, 61).Q(72, 52, 84, 46).Q(87, 47, 86, 50).Q(76, 56, 67, 64).Z(),
             f="#2A2A36"),
        path(Path().M(84, 46).Q(87, 47, 86, 50).L(83.5, 51).Q(84, 48, 82, 47).Z(), f=WHITE),
    ).cls("flick")
    wing = path(Path().M(36, 50).Q(30, 60, 40, 66).Q(46, 60, 44, 52).Z(), f="#1E1E28")
    if mood == "listening":
        wing = path(Path().M(36, 50).Q(20, 46, 16, 36).Q(28, 40, 42, 50).Z(), f="#1E1E28")
    body = group(
        *hanging,
        rect(10, 70, 80, 8, 4, f=PLUM_SHADE, s=PLUM_DARK, sw=1.2),
        path(Path().M(44, 62).L(42, 71).M(54, 62).L(56, 71), s="#9A9AA8", sw=2),
        tail,
        ellipse(50, 54, 18, 13, f=shade("#3A3A48", "#1E1E28", "#15151F")),
        ellipse(51, 58, 12, 8.5, f="#F7F7FB"),
        circle(48, 35, 13.5, f=shade("#3A3A48", "#24242F", "#1A1A24")),
        wing,
        path(Path().M(34, 53).Q(38, 56, 42, 57), s=WHITE, sw=2),
        rect(45, 46.5, 6, 2, 1, f="#7DF9FF", o=0.9),
        eyes(DOEL_FACE, mood),
        brows(DOEL_FACE, mood),
        cheeks(DOEL_FACE, mood),
        _doel_beak(mood),
    ).cls("bod")
    return scene(mood, body, DOEL_STAGE)


# ---- 20 Jhulu: a friend hanging from the headline stroke by two bar arms -------------------------

JHULU_FACE = Face(cx=50, eye_y=58, eye_dx=9, eye_r=4.4, mouth_y=68, mouth_w=4.4,
                  cheek="#FF7F98", cheek_dx=15.5, cheek_y=66, cheek_r=3.2, brow_lift=3)
JHULU_STAGE = Stage(head=(50, 62), wave_r=32, wave="#FF8A5B", shadow_rx=20, zz=(76, 46),
                    offset={"noting": (-5, 0), "writing": (-5, 0)})


def jhulu(mood):
    body = group(
        rect(30, 11, 7, 36, 3.5, f=PLUM_SHADE, s=PLUM_DARK, sw=1),
        rect(63, 11, 7, 36, 3.5, f=PLUM_SHADE, s=PLUM_DARK, sw=1),
        circle(33.5, 12, 4.4, f="#FF9A6B", s="#E06F43", sw=1),
        circle(66.5, 12, 4.4, f="#FF9A6B", s="#E06F43", sw=1),
        rect(47, 25, 6, 16, 3, f=PLUM_SHADE, s=PLUM_DARK, sw=1),
        rect(40, 80, 6, 10, 3, f="#E06F43"),
        rect(54, 80, 6, 10, 3, f="#E06F43"),
        circle(50, 61, 21, f=shade("#FFC09A", "#FF9A6B", "#F07A48"), s="#E06F43", sw=1.5),
        ellipse(41, 48, 6, 3, f="#FFFFFF", o=0.45),
        eyes(JHULU_FACE, mood),
        brows(JHULU_FACE, mood),
        cheeks(JHULU_FACE, mood),
        mouth(JHULU_FACE, mood),
    ).cls("bod")
    bar = rect(10, 6, 80, 8, 4, f=PLUM_SHADE, s=PLUM_DARK, sw=1.2)
    return scene(mood, body, JHULU_STAGE, flag="swing", before_body=bar)


CHARACTERS = [
    {"n": 16, "id": "tinpa", "name": "Tinpa", "bn": "তিনপা", "logo": True, "draw": tinpa,
     "idea": "logo-টাই শরীর: মাত্রার টান তার কাঁধ, তিনটে bar তার তিনটে পা; কথা শুনলে পা দুলিয়ে"
             " নাচে।"},
    {"n": 17, "id": "kantha", "name": "Kantha", "bn": "কাঁথা", "logo": True, "draw": kantha,
     "idea": "অ্যাপের icon জ্যান্ত হয়ে উঠেছে: বেগুনি tile, নকশিকাঁথার running stitch, হলুদ সেলাইয়ের"
             " বৃত্ত; মুখের ছোট্ট logo কথার তালে নাচে।"},
    {"n": 18, "id": "lekhu", "name": "Lekhu", "bn": "লেখু", "logo": True, "draw": lekhu,
     "idea": "logo দিয়ে ছোট্ট মানুষ: মাত্রার টান তার টুপি, মাঝের bar শরীর, দুপাশের bar হাত-পা;"
             " টুপির হলুদ ফুটকি শুনলে জ্বলে।"},
    {"n": 19, "id": "doel", "name": "Doel", "bn": "দোয়েল", "logo": True, "draw": doel,
     "idea": "মাত্রার টানে বসে থাকা দোয়েল রোবট, নিচে তিনটে bar ঝুলছে; মাঝে মাঝে লেজ নাচায়, শুনলে"
             " ঠোঁট খোলে।"},
    {"n": 20, "id": "jhulu", "name": "Jhulu", "bn": "ঝুলু", "logo": True, "draw": jhulu,
     "idea": "মাত্রার টান থেকে দুটো bar-হাতে ঝুলে থাকা বন্ধু, মাঝের bar তার অ্যান্টেনা; সারাক্ষণ"
             " আলতো দোল খায়।"},
]
