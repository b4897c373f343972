"""Characters 1 to 5: Golu, Boxu, Capsu, Uro and Betar."""

from parts import Face, Stage, arms, brows, cheeks, eyes, mouth, scene
from scene import Path, circle, ellipse, group, path, rect, shade

# ---- 1 Golu: a ball-shaped yellow robot with a pink bulb on its antenna ------------------------

GOLU_FACE = Face(cx=50, eye_y=51, eye_dx=12.5, eye_r=5.6, mouth_y=64, mouth_w=5.5,
                 cheek="#FF7FA8", cheek_dx=21, cheek_y=61)
GOLU_STAGE = Stage(head=(50, 54), wave_r=43, wave="#FF8FB8", shadow_rx=27, zz=(76, 20))


def golu(mood):
    antenna = group(
        path(Path().M(50, 21).L(50, 8.5), s="#6E6A86", sw=2.4),
        ellipse(50, 21, 6, 2.6, f="#8C88A3"),
        circle(50, 5.5, 4.6, f="#FF5FA2", s="#E0407F", sw=1).cls("bulb"),
    ).cls("ant")
    body = group(
        arms(mood, (19, 63), (81, 63), 16, "#EDA32C", width=5.5, hand="#F7C14A"),
        ellipse(38, 91, 8.5, 4, f="#E39A28"),
        ellipse(62, 91, 8.5, 4, f="#E39A28"),
        circle(50, 55, 34, f=shade("#FFE98A", "#FFCC3E", "#F0A62A"), s="#D9901F", sw=1.5),
        ellipse(37, 34, 10, 5.5, f="#FFFFFF", o=0.45),
        rect(12.5, 49, 5, 13, 2.5, f="#8C88A3"),
        rect(82.5, 49, 5, 13, 2.5, f="#8C88A3"),
        antenna,
        eyes(GOLU_FACE, mood),
        brows(GOLU_FACE, mood),
        cheeks(GOLU_FACE, mood),
        mouth(GOLU_FACE, mood),
    ).cls("bod")
    return scene(mood, body, GOLU_STAGE)


# ---- 2 Boxu: a small TV-box robot, its face on a light mint screen -----------------------------

BOXU_FACE = Face(cx=50, eye_y=50, eye_dx=10, eye_r=4.2, style="pill", ink="#1D5C55",
                 mouth_y=60.5, mouth_w=4.6, cheek="#FF9AA8", cheek_dx=17, cheek_y=58.5,
                 cheek_r=3.4)
BOXU_STAGE = Stage(head=(50, 54), wave_r=41, wave="#FF8A65", shadow_rx=28, zz=(80, 26))


def boxu(mood):
    antenna = group(
        path(Path().M(46, 28).L(35, 11), s="#5B5F73", sw=2.2),
        path(Path().M(54, 28).L(66, 9), s="#5B5F73", sw=2.2),
        circle(35, 10, 2.8, f="#FFD166"),
        circle(66, 8, 2.8, f="#FFD166"),
        ellipse(50, 28.5, 9, 4, f="#5B5F73"),
    ).cls("ant")
    body = group(
        arms(mood, (20, 62), (80, 62), 13, "#D9573D", width=5, hand="#FF8A65"),
        rect(31, 80, 8, 11, 3, f="#5B5F73"),
        rect(61, 80, 8, 11, 3, f="#5B5F73"),
        rect(27, 88, 15, 5, 2.5, f="#3F4254"),
        rect(58, 88, 15, 5, 2.5, f="#3F4254"),
        antenna,
        rect(18, 28, 64, 56, 11, f=shade("#FF9B73", "#FF7A59", "#E45F42"), s="#C94E35", sw=1.5),
        rect(25, 35, 50, 38, 8, f="#C8F4E2", s="#1D5C55", sw=1.6),
        rect(29, 38, 12, 4, 2, f="#FFFFFF", o=0.7),
        circle(32, 78, 2.4, f="#FFE3D3"),
        circle(40, 78, 2.4, f="#FFE3D3"),
        rect(56, 76.5, 18, 3, 1.5, f="#C94E35"),
        eyes(BOXU_FACE, mood),
        brows(BOXU_FACE, mood),
        cheeks(BOXU_FACE, mood),
        mouth(BOXU_FACE, mood),
    ).cls("bod")
    return scene(mood, body, BOXU_STAGE)


# ---- 3 Capsu: a two-coloured capsule, its face above the seam ----------------------------------

CAPSU_FACE = Face(cx=50, eye_y=38, eye_dx=8.5, eye_r=4.6, mouth_y=47, mouth_w=4.4,
                  cheek="#FF9EB1", cheek_dx=14, cheek_y=45, cheek_r=3.4, brow_lift=3.5)
CAPSU_STAGE = Stage(head=(50, 44), wave_r=34, wave="#30B5A6", shadow_rx=21, zz=(70, 16))


def capsu(mood):
    top = Path().M(29, 54).L(29, 34).C(29, 22, 38.5, 13, 50, 13).C(61.5, 13, 71, 22, 71, 34)
    top.L(71, 54).Z()
    body = group(
        rect(29, 13, 42, 80, 21, f=shade("#FFF8EC", "#FBEBD2", "#EBD2AE"), s="#C9A57A", sw=1.5),
        path(top, f=shade("#5FE0D0", "#2FC0AF", "#1E9F91"), s="#178577", sw=1.5),
        rect(28, 52, 44, 5, 2.5, f="#F2F2F2", s="#B8B2A6", sw=1),
        rect(34, 18, 5, 26, 2.5, f="#FFFFFF", o=0.4),
        rect(35, 62, 4, 20, 2, f="#FFFFFF", o=0.6),
        eyes(CAPSU_FACE, mood),
        brows(CAPSU_FACE, mood),
        cheeks(CAPSU_FACE, mood),
        mouth(CAPSU_FACE, mood),
    ).cls("bod")
    return scene(mood, body, CAPSU_STAGE)


# ---- 4 Uro: a tiny drone with a rotor on its head, always hovering -----------------------------

URO_FACE = Face(cx=50, eye_y=56, eye_dx=9.5, eye_r=5, style="sclera", ink="#1B3A57",
                iris="#1B3A57", lid="#3DB5E6", mouth_y=67, mouth_w=4.4, cheek="#FF9EC7",
                cheek_dx=17, cheek_y=64, cheek_r=3.4)
URO_STAGE = Stage(head=(50, 56), wave_r=37, wave="#3DB5E6", shadow_rx=20, shadow_o=0.12,
                  shadow_o_paused=0.2, zz=(74, 28))


def uro(mood):
    body = group(
        path(Path().M(34, 78).L(30, 86).L(70, 86).L(66, 78), s="#8A97A8", sw=2.6),
        path(Path().M(26, 86).L(74, 86), s="#6F7C8E", sw=3),
        arms(mood, (28, 63), (72, 63), 12, "#2A9ED0", width=4.5, hand="#7FD6F7"),
        path(Path().M(50, 38).L(50, 27), s="#6F7C8E", sw=3),
        ellipse(50, 26.5, 5, 2.6, f="#6F7C8E"),
        ellipse(50, 24, 27, 3.2, f="#A9B6C6", o=0.85).cls("rotor"),
        rect(26, 36, 48, 44, 20, f=shade("#8BE0FF", "#4CC9F0", "#2A9ED0"), s="#1F86B3", sw=1.5),
        rect(32, 45, 36, 27, 12, f="#EAF9FF"),
        circle(36, 40, 2, f="#FFFFFF", o=0.8),
        eyes(URO_FACE, mood),
        brows(URO_FACE, mood),
        cheeks(URO_FACE, mood),
        mouth(URO_FACE, mood),
    ).cls("bod")
    return scene(mood, body, URO_STAGE, flag="hover")


# ---- 5 Betar: an old radio robot; its speaker grille is its face -------------------------------

BETAR_FACE = Face(cx=38, eye_y=56, eye_dx=7, eye_r=3.6, ink="#FFE7BF", mouth_y=65, mouth_w=4,
                  cheek="#FF8E7A", cheek_dx=11.5, cheek_y=63, cheek_r=2.8, tongue="#FF7A8A",
                  talks=False, brow_lift=3)
BETAR_STAGE = Stage(head=(48, 58), wave_r=44, wave="#E39B4F", shadow_rx=33, zz=(82, 22))


def betar(mood):
    grille = [path(Path().M(38 - w, y).L(38 + w, y), s="#5A4A42", sw=1.2)
              for y, w in ((48, 9), (53, 13), (58, 14.5), (63, 14), (68, 11), (73, 5))]
    heights = {"e1": 14, "e2": 19, "e3": 11}
    bars = [rect(x, 60 - heights[e] / 2, 3.6, heights[e], 1.2, f="#7CFFB2").cls("eq eqc " + e)
            for x, e in ((65.2, "e1"), (70.2, "e2"), (75.2, "e3"))]
    antenna = group(
        path(Path().M(76, 36).L(88, 9), s="#8C8C96", sw=2.2),
        circle(88.4, 8, 2.6, f="#FF6B6B"),
        ellipse(76, 36, 4, 2, f="#6B5A50"),
    ).cls("ant")
    body = group(
        arms(mood, (15, 66), (85, 66), 11, "#9C5E2A", width=5, hand="#C8874A"),
        rect(24, 83, 9, 8, 2, f="#6B4A33"),
        rect(67, 83, 9, 8, 2, f="#6B4A33"),
        antenna,
        path(Path().M(34, 37).C(34, 24, 66, 24, 66, 37), s="#6B4A33", sw=3.2),
        rect(13, 36, 74, 50, 11, f=shade("#E8B06C", "#CF8B45", "#A9692E"), s="#8A5426", sw=1.5),
        rect(13, 41, 74, 3, 1.5, f="#F3CB8E", o=0.6),
        circle(38, 60, 18, f="#3A2C28", s="#2A1F1C", sw=1),
        *grille,
        rect(62, 47, 20, 26, 4, f="#2A2133", s="#1A1420", sw=1),
        *bars,
        circle(66, 79, 2.6, f="#F3D7B0"),
        circle(77, 79, 2.6, f="#F3D7B0"),
        eyes(BETAR_FACE, mood),
        brows(BETAR_FACE, mood),
        cheeks(BETAR_FACE, mood),
        mouth(BETAR_FACE, mood),
    ).cls("bod")
    return scene(mood, body, BETAR_STAGE)


CHARACTERS = [
    {"n": 1, "id": "golu", "name": "Golu", "bn": "গোলু", "draw": golu,
     "idea": "গোলগাল হলুদ রোবট, হাসিখুশি আর সহজ silhouette; কথা শুনলেই অ্যান্টেনার গোলাপি বাল্বটা"
             " জ্বলে-নিভে pulse করে।"},
    {"n": 2, "id": "boxu", "name": "Boxu", "bn": "বক্সু", "draw": boxu,
     "idea": "ছোট্ট টিভি-বাক্স রোবট; হালকা mint স্ক্রিনেই তার মুখ, আর খরগোশ-কানের অ্যান্টেনা কথা"
             " শুনলে দোলে।"},
    {"n": 3, "id": "capsu", "name": "Capsu", "bn": "ক্যাপসু", "draw": capsu,
     "idea": "দুই রঙের ক্যাপসুল, মাঝের seam-এর ওপরে মুখ; সবচেয়ে সরল silhouette, ছোট আকারেও"
             " পরিষ্কার পড়া যায়।"},
    {"n": 4, "id": "uro", "name": "Uro", "bn": "উড়ো", "draw": uro,
     "idea": "মাথায় rotor-ওয়ালা পুঁচকে ড্রোন; সারাক্ষণ hover করে ভাসে, ঘুমোলে ধীরে নেমে বসে।"},
    {"n": 5, "id": "betar", "name": "Betar", "bn": "বেতার", "draw": betar,
     "idea": "পুরোনো রেডিও রোবট, speaker grille-ই তার মুখ; পাশের equaliser bar-গুলো কথার তালে"
             " নাচে।"},
]
