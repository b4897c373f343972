"""Characters 11 to 15: Chandu, Cha-bot, Khata, Bangu and Pixu."""

from parts import Face, Stage, arms, brows, cheeks, eyes, mouth, scene
from scene import Path, circle, ellipse, group, path, rect, shade

# ---- 11 Chandu: a pink dot with a floating yellow chandrabindu ---------------------------------

CHANDU_FACE = Face(cx=50, eye_y=60, eye_dx=9.5, eye_r=4.8, mouth_y=71, mouth_w=4.6,
                   cheek="#FFD1E0", cheek_o=0.7, cheek_dx=17, cheek_y=69, cheek_r=3.6,
                   ink="#5A1638", tongue="#FFB3CF")
CHANDU_STAGE = Stage(head=(50, 62), wave_r=36, wave="#FF5F9E", shadow_rx=24, zz=(76, 30))


def chandu(mood):
    crescent = Path().M(33, 20).Q(34, 38, 50, 38.5).Q(66, 38, 67, 20).Q(63, 32, 50, 32.5)
    crescent.Q(37, 32, 33, 20).Z()
    body = group(
        path(crescent, f=shade("#FFE07A", "#FFC83D", "#F2A81D"), s="#E29A12", sw=1).cls("ant"),
        circle(50, 13, 5, f=shade("#FFE07A", "#FFC83D", "#F2A81D"), s="#E29A12", sw=1)
        .cls("dot"),
        circle(50, 65, 27, f=shade("#FF9CC4", "#FF5F9E", "#E2417F"), s="#C93470", sw=1.5),
        ellipse(39, 49, 7.5, 4, f="#FFFFFF", o=0.45),
        eyes(CHANDU_FACE, mood),
        brows(CHANDU_FACE, mood),
        cheeks(CHANDU_FACE, mood),
        mouth(CHANDU_FACE, mood),
    ).cls("bod")
    return scene(mood, body, CHANDU_STAGE)


# ---- 12 Cha-bot: a tea-stall glass of tea with rising steam ------------------------------------

CHABOT_FACE = Face(cx=50, eye_y=58, eye_dx=9, eye_r=4.4, ink="#4A2411", mouth_y=68,
                   mouth_w=4.4, cheek="#FF9C7A", cheek_dx=15.5, cheek_y=66, cheek_r=3.2,
                   brow_lift=3.4)
CHABOT_STAGE = Stage(head=(50, 58), wave_r=36, wave="#D9772B", shadow_rx=28, zz=(76, 14))


def chabot(mood):
    steam = group(*[
        path(Path().M(x, 28).C(x - 5, 22, x + 5, 18, x, 12).C(x - 4, 8, x + 3, 5, x + 1, 2),
             s="#C3CAD6", sw=2.6)
        for x in (40, 50, 60)
    ]).cls("steam")
    glass = Path().M(27, 31).L(73, 31).L(68, 84).Q(67.5, 88, 63, 88).L(37, 88).Q(32.5, 88, 32, 84)
    glass.Z()
    tea = Path().M(29, 41).L(71, 41).L(67, 83).Q(66.6, 86, 63, 86).L(37, 86).Q(33.4, 86, 33, 83)
    tea.Z()
    body = group(
        ellipse(50, 90, 30, 5, f="#FFFFFF", s="#C9CFD8", sw=1.2),
        ellipse(50, 89, 20, 2.6, f="#E6EAF0"),
        arms(mood, (30, 60), (70, 60), 12, "#C9D3E0", width=4.2, hand="#EEF2F8"),
        steam,
        path(glass, f="#EAF4FF", s="#AFC0D3", sw=1.5, o=0.95),
        path(tea, f=shade("#F4B064", "#DB7F30", "#B65C1F")),
        ellipse(50, 41, 21, 3.2, f="#F7D9A8"),
        rect(30, 48, 3, 30, 1.5, f="#FFFFFF", o=0.35),
        path(Path().M(27, 31).L(73, 31), s="#AFC0D3", sw=2),
        eyes(CHABOT_FACE, mood),
        brows(CHABOT_FACE, mood),
        cheeks(CHABOT_FACE, mood),
        mouth(CHABOT_FACE, mood),
    ).cls("bod")
    return scene(mood, body, CHABOT_STAGE)


# ---- 13 Khata: a blue school exercise book whose spiral binding is its hair --------------------

KHATA_FACE = Face(cx=52, eye_y=47, eye_dx=10, eye_r=4.8, style="sclera", ink="#1C2E5A",
                  iris="#1C2E5A", lid="#3A7BD5", mouth_y=58, mouth_w=4.8, cheek="#FF9EB8",
                  cheek_dx=17, cheek_y=55.5, cheek_r=3.4, brow_lift=3.6)
KHATA_STAGE = Stage(head=(50, 52), wave_r=39, wave="#3A7BD5", shadow_rx=26, zz=(80, 14))


def khata(mood):
    rings = [path(Path().M(x, 31).C(x - 3.4, 31, x - 3.4, 21, x, 21).C(x + 2.6, 21, x + 2.6, 26,
                                                                       x + 1.6, 28),
                  s="#9AA3B5", sw=2) for x in range(30, 76, 6)]
    body = group(
        arms(mood, (24, 62), (78, 62), 12, "#2A5FAF", width=4.8, hand="#6FA3F2"),
        rect(34, 84, 8, 8, 3, f="#24427A"),
        rect(60, 84, 8, 8, 3, f="#24427A"),
        rect(23, 25, 56, 62, 5, f="#FFFFFF", s="#C9D3E2", sw=1),
        rect(22, 26, 56, 62, 5, f=shade("#6BA6FF", "#3A7BD5", "#2A5FAF"), s="#22508F", sw=1.5),
        rect(22, 26, 8, 62, 4, f="#22508F", o=0.45),
        *rings,
        rect(34, 65, 36, 14, 2, f="#FFFDF4", s="#D7CBB2", sw=1),
        path(Path().M(38, 70).L(66, 70), s="#E05A6F", sw=1.2),
        path(Path().M(38, 74.5).L(60, 74.5), s="#9DB7E8", sw=1.2),
        eyes(KHATA_FACE, mood),
        brows(KHATA_FACE, mood),
        cheeks(KHATA_FACE, mood),
        mouth(KHATA_FACE, mood),
    ).cls("bod")
    return scene(mood, body, KHATA_STAGE)


# ---- 14 Bangu: a frog robot with eyes on top of its head; it croaks to speech ------------------

BANGU_FACE = Face(cx=50, eye_y=38, eye_dx=15, eye_r=6.6, style="sclera", ink="#1E3D1A",
                  iris="#1E3D1A", lid="#6CC644", mouth_y=61, mouth_w=9, cheek="#FF9A8B",
                  cheek_dx=22, cheek_y=58, cheek_r=4, brow_lift=3)
BANGU_STAGE = Stage(head=(50, 56), wave_r=42, wave="#6CC644", shadow_rx=32, zz=(82, 18))


def bangu(mood):
    antenna = group(
        path(Path().M(50, 40).L(50, 24), s="#3F7D2C", sw=2.4),
        circle(50, 21, 4, f="#FF6FAE", s="#E0407F", sw=1).cls("bulb"),
    ).cls("ant")
    croak = None
    if mood == "listening":
        croak = ellipse(50, 76, 12, 8, f="#FFF1A8", s="#D6B94E", sw=1.2).cls("croak")
    green = shade("#A8EB6A", "#6CC644", "#4E9F36")
    body = group(
        arms(mood, (22, 70), (78, 70), 11, "#4E9F36", width=5, hand="#8FD65A"),
        ellipse(33, 90, 11, 4, f="#4E9F36"),
        ellipse(67, 90, 11, 4, f="#4E9F36"),
        antenna,
        circle(35, 38, 11.5, f=green, s="#3F8A2C", sw=1.5),
        circle(65, 38, 11.5, f=green, s="#3F8A2C", sw=1.5),
        ellipse(50, 64, 35, 26, f=green, s="#3F8A2C", sw=1.5),
        ellipse(50, 74, 22, 13, f="#DDF5B5"),
        croak,
        eyes(BANGU_FACE, mood),
        brows(BANGU_FACE, mood),
        cheeks(BANGU_FACE, mood),
        mouth(BANGU_FACE, mood),
    ).cls("bod")
    return scene(mood, body, BANGU_STAGE)


# ---- 15 Pixu: an 8-bit pixel-face robot ---------------------------------------------------------

PIXU_FACE = Face(cx=50, eye_y=48, eye_dx=10, eye_r=5.6, style="pixel", ink="#5CFF9D",
                 mouth_y=61, cheek="#FF4FD8", cheek_o=0.6, cheek_dx=18, cheek_y=56, cheek_r=3,
                 square=True, tongue="#FF4FD8", brows=False)
PIXU_STAGE = Stage(head=(50, 52), wave_r=38, wave="#5CFF9D", shadow_rx=25, zz=(80, 20))


def pixu(mood):
    antenna = group(
        rect(48.5, 14, 3, 12, 0, f="#8A93A6"),
        rect(44, 25, 12, 3, 0, f="#8A93A6"),
        rect(46, 7, 8, 8, 0, f="#FF4FD8").cls("bulb"),
    ).cls("ant")
    body = group(
        arms(mood, (26, 70), (74, 70), 10, "#8A93A6", width=4.6, hand="#C5CCD8"),
        rect(36, 84, 9, 8, 0, f="#59627A"),
        rect(55, 84, 9, 8, 0, f="#59627A"),
        rect(34, 76, 32, 10, 2, f="#C5CCD8", s="#8A93A6", sw=1),
        antenna,
        rect(22, 28, 56, 50, 8, f=shade("#F1F4F8", "#D6DCE5", "#B4BDCB"), s="#8A93A6", sw=1.5),
        rect(28, 34, 44, 36, 3, f="#1B2140", s="#0E1226", sw=1),
        rect(30, 36, 40, 2, 0, f="#FFFFFF", o=0.12),
        rect(66, 72, 4, 3, 0, f="#FF4FD8"),
        rect(60, 72, 4, 3, 0, f="#5CFF9D"),
        eyes(PIXU_FACE, mood),
        cheeks(PIXU_FACE, mood),
        mouth(PIXU_FACE, mood),
    ).cls("bod")
    return scene(mood, body, PIXU_STAGE)


CHARACTERS = [
    {"n": 11, "id": "chandu", "name": "Chandu", "bn": "চাঁদু", "draw": chandu,
     "idea": "একটা গোলাপি বিন্দু, মাথার ওপরে ভাসছে হলুদ চন্দ্রবিন্দু; সবচেয়ে minimal রূপ,"
             " কথা শুনলে চাঁদটা দোলে আর বিন্দুটা লাফায়।"},
    {"n": 12, "id": "chabot", "name": "Cha-bot", "bn": "চা-বট", "draw": chabot,
     "idea": "চায়ের দোকানের কাচের গ্লাসে এক কাপ চা, ওপরে ধোঁয়া উঠছে; আড্ডা আর meeting-এর কথা"
             " সে notes করে রাখে।"},
    {"n": 13, "id": "khata", "name": "Khata", "bn": "খাতা", "draw": khata,
     "idea": "স্কুলের নীল খাতা রোবট, spiral binding-টাই তার চুল; সামনে নাম লেখার label।"},
    {"n": 14, "id": "bangu", "name": "Bangu", "bn": "ব্যাঙু", "draw": bangu,
     "idea": "ব্যাঙ রোবট, মাথার ওপরে বড় বড় চোখ; কথা শুনলে গলা ফুলিয়ে ঘ্যাঙর-ঘ্যাং করে।"},
    {"n": 15, "id": "pixu", "name": "Pixu", "bn": "পিক্সু", "draw": pixu,
     "idea": "8-bit pixel মুখের রোবট; চৌকো pixel-গুলো ছোট আকারেও ঝকঝকে crisp থাকে।"},
]
