#!/usr/bin/env python3
"""Writes the editor's icons as small SVG files and the resource file that maps
them to the image names the code asks for.

Only the grey level and the alpha of an icon count: the program tints every
icon from the theme at run time (white takes the light end of a colour set,
black the dark end). So the icons are drawn in white and greys on a
transparent background.

Run from anywhere: python3 resources/style/tools/make_icons.py
"""
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
ICONS = os.path.join(ROOT, "icons")

W = "#ffffff"
G = "#909090"
D = "#404040"


def rect(x, y, w, h, fill=W, rx=0):
    return f'<rect x="{x}" y="{y}" width="{w}" height="{h}" rx="{rx}" fill="{fill}"/>'


def frame(x, y, w, h, sw=2, color=W, rx=0):
    return (f'<rect x="{x + sw / 2}" y="{y + sw / 2}" width="{w - sw}" height="{h - sw}" rx="{rx}" '
            f'fill="none" stroke="{color}" stroke-width="{sw}"/>')


def poly(points, fill=W):
    pts = " ".join(f"{x},{y}" for x, y in points)
    return f'<polygon points="{pts}" fill="{fill}"/>'


def polyline(points, sw=2, color=W, close=False):
    pts = " ".join(f"{x},{y}" for x, y in points)
    tag = "polygon" if close else "polyline"
    return (f'<{tag} points="{pts}" fill="none" stroke="{color}" stroke-width="{sw}" '
            f'stroke-linejoin="round" stroke-linecap="round"/>')


def line(x1, y1, x2, y2, sw=2, color=W, cap="round"):
    return (f'<line x1="{x1}" y1="{y1}" x2="{x2}" y2="{y2}" stroke="{color}" '
            f'stroke-width="{sw}" stroke-linecap="{cap}"/>')


def circle(cx, cy, r, fill=W):
    return f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{fill}"/>'


def ring(cx, cy, r, sw=2, color=W):
    return f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="none" stroke="{color}" stroke-width="{sw}"/>'


def ellipse_ring(cx, cy, rx, ry, sw=2, color=W):
    return (f'<ellipse cx="{cx}" cy="{cy}" rx="{rx}" ry="{ry}" fill="none" stroke="{color}" '
            f'stroke-width="{sw}"/>')


def path(d, fill="none", stroke=W, sw=2):
    return (f'<path d="{d}" fill="{fill}" stroke="{stroke}" stroke-width="{sw}" '
            f'stroke-linejoin="round" stroke-linecap="round"/>')


def text(x, y, s, size=12, fill=W, weight="bold"):
    return (f'<text x="{x}" y="{y}" font-family="DejaVu Sans" font-size="{size}" '
            f'font-weight="{weight}" fill="{fill}" text-anchor="middle">{s}</text>')


# ---- motifs -------------------------------------------------------------

def tri_right(x, y, s, fill=W):
    return poly([(x, y), (x + s, y + s / 2), (x, y + s)], fill)


def tri_left(x, y, s, fill=W):
    return poly([(x + s, y), (x, y + s / 2), (x + s, y + s)], fill)


def plus(cx, cy, r=4, sw=2.5, color=W):
    return line(cx - r, cy, cx + r, cy, sw, color) + line(cx, cy - r, cx, cy + r, sw, color)


def cross(cx, cy, r=4, sw=2.5, color=W):
    return line(cx - r, cy - r, cx + r, cy + r, sw, color) + line(cx - r, cy + r, cx + r, cy - r, sw, color)


def badge_plus():
    return circle(25, 25, 6.5, D) + plus(25, 25, 3.5, 2)


def badge_cross():
    return circle(25, 25, 6.5, D) + cross(25, 25, 3, 2)


def arrow(x1, y1, x2, y2, sw=2, head=5, color=W):
    import math
    a = math.atan2(y2 - y1, x2 - x1)
    hx1 = x2 - head * math.cos(a - 0.5)
    hy1 = y2 - head * math.sin(a - 0.5)
    hx2 = x2 - head * math.cos(a + 0.5)
    hy2 = y2 - head * math.sin(a + 0.5)
    return line(x1, y1, x2, y2, sw, color) + poly([(x2, y2), (round(hx1, 2), round(hy1, 2)),
                                                  (round(hx2, 2), round(hy2, 2))], color)


def quad():
    return polyline([(5, 8), (25, 5), (27, 25), (7, 27)], 2, W, True)


def triangle_shape(s=1.0):
    return polyline([(16, 5), (28, 26), (4, 26)], 2, W, True)


def regular(n, cx=14, cy=15, r=10):
    import math
    pts = [(round(cx + r * math.sin(2 * math.pi * i / n), 2),
            round(cy - r * math.cos(2 * math.pi * i / n), 2)) for i in range(n)]
    return polyline(pts, 2, W, True)


def film():
    parts = [rect(5, 7, 22, 18, W, 2)]
    for x in (7, 12, 17, 22):
        parts.append(rect(x, 8.5, 3, 2, D))
        parts.append(rect(x, 21.5, 3, 2, D))
    return "".join(parts)


def picture():
    return (frame(4, 6, 24, 20, 2) + poly([(7, 23), (13, 14), (18, 20), (21, 16), (25, 23)])
            + circle(21, 11, 2.2))


def monitor():
    return frame(4, 5, 24, 17, 2) + rect(13, 22, 6, 3) + rect(9, 25, 14, 2)


def speaker():
    return poly([(5, 12), (10, 12), (16, 6), (16, 26), (10, 20), (5, 20)])


def gear():
    import math
    parts = []
    for i in range(8):
        a = i * math.pi / 4
        x = 16 + 11 * math.cos(a)
        y = 16 + 11 * math.sin(a)
        parts.append(line(16, 16, round(x, 2), round(y, 2), 5, W, "butt"))
    return "".join(parts) + circle(16, 16, 8) + circle(16, 16, 3.5, D)


def eye():
    return path("M3 16 Q16 4 29 16 Q16 28 3 16 Z", W, W, 1) + circle(16, 16, 5, D) + circle(16, 16, 2.5)


def keyboard_glyph():
    parts = [frame(3, 9, 26, 15, 2, W, 2)]
    for x in (7, 11, 15, 19, 23):
        parts.append(rect(x - 1, 13, 2, 2))
    parts.append(rect(9, 18, 14, 2))
    return "".join(parts)


def midi_glyph():
    parts = [ring(16, 16, 11, 2.5)]
    import math
    for i in range(5):
        a = math.pi + i * math.pi / 4
        parts.append(circle(round(16 + 6 * math.cos(a), 2), round(16 + 6 * math.sin(a), 2), 1.8))
    parts.append(rect(14, 23, 4, 3))
    return "".join(parts)


def grid_dots(n=3):
    parts = []
    for i in range(n):
        for j in range(n):
            parts.append(circle(8 + i * 8, 8 + j * 8, 2.2))
    return "".join(parts)


def deck():
    return rect(4, 6, 24, 20, W, 3) + rect(7, 9, 18, 10, D) + tri_right(14, 11, 6) + rect(7, 21, 18, 2, D)


def mixer():
    return (line(9, 5, 9, 27, 2, G) + line(16, 5, 16, 27, 2, G) + line(23, 5, 23, 27, 2, G)
            + rect(6, 9, 6, 4, W, 1) + rect(13, 18, 6, 4, W, 1) + rect(20, 12, 6, 4, W, 1))


def crossfader():
    return rect(3, 15, 26, 3, G, 1.5) + rect(13, 9, 6, 15, W, 1.5)


def camera():
    return rect(3, 10, 19, 13, W, 2) + poly([(22, 14), (29, 10), (29, 23), (22, 19)]) + circle(12.5, 16.5, 3.5, D)


def lens_webcam():
    return ring(16, 13, 9, 2.5) + circle(16, 13, 4) + rect(10, 24, 12, 3, W, 1.5) + line(16, 22, 16, 24, 2)


def loop_arrow():
    return path("M8 20 A8 8 0 1 1 20 24", "none", W, 2.5) + poly([(15, 21), (22, 21), (20, 28)])


def random_glyph():
    return (path("M4 10 H10 L20 22 H25", "none", W, 2.2) + poly([(24, 18), (29, 22), (24, 26)])
            + path("M4 22 H10 L20 10 H25", "none", W, 2.2) + poly([(24, 6), (29, 10), (24, 14)]))


def chain_link():
    return (f'<rect x="4" y="11" width="14" height="10" rx="5" fill="none" stroke="{W}" stroke-width="2.5" '
            f'transform="rotate(-30 11 16)"/>'
            f'<rect x="14" y="11" width="14" height="10" rx="5" fill="none" stroke="{W}" stroke-width="2.5" '
            f'transform="rotate(-30 21 16)"/>')


def bezier_curve():
    return (path("M5 24 C9 4 23 28 27 8", "none", W, 2.5) + line(5, 24, 9, 6, 1.2, G) + line(27, 8, 23, 26, 1.2, G)
            + rect(3, 22, 4, 4) + rect(25, 6, 4, 4) + circle(9, 6, 2, G) + circle(23, 26, 2, G))


def warp_grid():
    return (path("M5 6 Q16 10 27 6 M5 16 Q16 20 27 16 M5 26 Q16 30 27 26", "none", W, 1.8)
            + path("M5 6 Q9 16 5 26 M16 8 Q20 18 16 28 M27 6 Q31 16 27 26", "none", W, 1.8))


def blend_glyph():
    return (f'<defs><linearGradient id="g" x1="0" x2="1"><stop offset="0" stop-color="#fff"/>'
            f'<stop offset="1" stop-color="#fff" stop-opacity="0"/></linearGradient></defs>'
            + rect(4, 7, 14, 18, W, 1) + rect(14, 7, 14, 18, "url(#g)", 1))


def color_glyph():
    return circle(12, 12, 7, W) + circle(20, 12, 7, G) + circle(16, 20, 7, "#c8c8c8")


def zoom_glass(sign):
    g = ring(13, 13, 8, 2.5) + line(19, 19, 27, 27, 4)
    if sign == "+":
        g += plus(13, 13, 4, 2)
    elif sign == "-":
        g += line(9, 13, 17, 13, 2)
    return g


def folder():
    return poly([(3, 9), (12, 9), (14, 12), (29, 12), (29, 26), (3, 26)])


def page():
    return poly([(7, 3), (19, 3), (25, 9), (25, 29), (7, 29)]) + poly([(19, 3), (19, 9), (25, 9)], G)


def floppy():
    return rect(5, 5, 22, 22, W, 2) + rect(9, 5, 12, 8, D) + rect(9, 18, 14, 9, D)


def reload_glyph():
    return path("M25 16 A9 9 0 1 1 21 8.5", "none", W, 2.5) + poly([(18, 4), (26, 6), (21, 12)])


def corner(kind):
    # 16 x 16 corner handle: an L in the named corner.
    pts = {"tl": [(2, 14), (2, 2), (14, 2)], "tr": [(2, 2), (14, 2), (14, 14)],
           "dr": [(14, 2), (14, 14), (2, 14)], "dl": [(2, 2), (2, 14), (14, 14)]}[kind]
    return polyline(pts, 3, W)


def slider_arrow(down=True):
    return poly([(8, 12), (24, 12), (16, 21)]) if down else poly([(8, 20), (24, 20), (16, 11)])


def sensor_matrix():
    return grid_dots(3) + frame(3, 3, 26, 26, 1.5, G)


def kinect():
    return rect(3, 11, 26, 8, W, 3) + circle(10, 15, 2.2, D) + circle(16, 15, 2.2, D) + circle(22, 15, 2.2, D) + rect(12, 19, 8, 3) + rect(9, 22, 14, 2)


def io_glyph():
    return frame(3, 8, 12, 16, 2) + frame(17, 8, 12, 16, 2) + arrow(10, 16, 22, 16, 2, 4)


def sm_glyph():
    return quad() + circle(16, 16, 5, G)


def accel(n):
    return "".join(tri_right(4 + i * 7, 9, 12) for i in range(n))


def play_mode(kind):
    base = rect(4, 8, 16, 3) + rect(4, 14, 16, 3) + rect(4, 20, 10, 3)
    extra = {"once": tri_right(21, 15, 8), "loop": path("M22 10 A5 5 0 1 1 22 22", "none", W, 2),
             "next": tri_right(20, 16, 7) + rect(27, 16, 2, 7),
             "prev": tri_left(22, 16, 7) + rect(20, 16, 2, 7),
             "random": cross(24, 21, 3.5, 2)}[kind]
    return base + extra


def clip_icons():
    icons = {}
    img = {}

    # transport
    icons["play"] = tri_right(9, 6, 20)
    icons["play2"] = tri_right(9, 6, 20)
    icons["pause"] = rect(8, 7, 6, 18, W, 1) + rect(18, 7, 6, 18, W, 1)
    icons["pause2"] = icons["pause"]
    icons["stop"] = rect(8, 8, 16, 16, W, 1)
    icons["toStart"] = rect(6, 7, 3, 18) + tri_left(9, 7, 17)
    icons["tobegin"] = icons["toStart"]
    icons["toEnd"] = tri_right(6, 7, 17) + rect(23, 7, 3, 18)
    icons["prevframe"] = tri_left(4, 8, 12) + tri_left(14, 8, 12) + rect(26, 8, 2, 12)
    icons["nextframe"] = rect(4, 8, 2, 12) + tri_right(6, 8, 12) + tri_right(16, 8, 12)
    icons["beginLoop"] = rect(6, 6, 3, 20) + path("M13 10 H24 V22 H13", "none", W, 2) + tri_right(12, 18, 7)
    icons["endLoop"] = rect(23, 6, 3, 20) + path("M19 10 H8 V22 H19", "none", W, 2) + tri_right(13, 18, 7)
    icons["resetLoop"] = rect(5, 6, 3, 20) + rect(24, 6, 3, 20) + cross(16, 16, 5, 2.5)
    icons["playLoop"] = loop_arrow()
    icons["playOnce"] = tri_right(6, 8, 16) + rect(23, 8, 3, 16)
    icons["playNext"] = play_mode("next")
    icons["playPrev"] = play_mode("prev")
    icons["playRandom"] = random_glyph()
    icons["nextFirst"] = play_mode("once")
    icons["nextSkip"] = tri_right(4, 9, 14) + tri_right(16, 9, 14)
    icons["startContinue"] = tri_right(10, 6, 20) + rect(4, 6, 3, 20, G)
    icons["startRandom"] = random_glyph()
    icons["startRestart"] = reload_glyph()
    icons["playlistmenu"] = rect(5, 8, 22, 3) + rect(5, 14.5, 22, 3) + rect(5, 21, 22, 3)
    icons["filmCuts"] = film() + line(16, 4, 16, 28, 2, G)
    icons["accel1"] = accel(1)
    icons["accel2"] = accel(2)
    icons["accel3"] = accel(3)

    # decks, mixers, sync
    icons["addDeck"] = deck() + badge_plus()
    icons["decks"] = deck()
    icons["decksOn"] = rect(2, 4, 28, 24, G, 4) + deck()
    icons["addMixer"] = mixer() + badge_plus()
    icons["crossfade"] = crossfader()
    icons["crossfader"] = crossfader()
    icons["ABsyncOff"] = text(10, 21, "A", 13, G) + text(23, 21, "B", 13, G)
    icons["ABsyncOnA"] = text(10, 21, "A", 13, W) + text(23, 21, "B", 13, G)
    icons["ABsyncOnB"] = text(10, 21, "A", 13, G) + text(23, 21, "B", 13, W)
    icons["syncSettings"] = reload_glyph()
    icons["syncSettingsOn"] = circle(16, 16, 14, G) + reload_glyph()
    icons["mute"] = speaker() + cross(24, 16, 4, 2.5)
    icons["solo"] = text(16, 22, "S", 18)
    icons["audio"] = speaker() + path("M20 11 Q24 16 20 21 M23 8 Q29 16 23 24", "none", W, 2)
    icons["audio_source"] = icons["audio"]
    icons["link"] = chain_link()
    icons["linked"] = chain_link()

    # files and project commands
    icons["NewFile"] = page() + badge_plus()
    icons["Save"] = floppy()
    icons["SaveAs"] = floppy() + badge_plus()
    icons["Reload"] = reload_glyph()
    icons["SaveAndReload"] = floppy() + circle(24, 24, 7, D) + path("M28 24 A4 4 0 1 1 26 20.5", "none", W, 1.8)
    icons["Fullscreen"] = (polyline([(4, 11), (4, 4), (11, 4)], 2.5) + polyline([(21, 4), (28, 4), (28, 11)], 2.5)
                           + polyline([(28, 21), (28, 28), (21, 28)], 2.5) + polyline([(11, 28), (4, 28), (4, 21)], 2.5))
    icons["settings"] = gear()
    icons["info"] = ring(16, 16, 12, 2.5) + rect(14.5, 14, 3, 10, W, 1) + circle(16, 9.5, 2)
    icons["delete"] = cross(16, 16, 8, 3.5)
    icons["x"] = cross(16, 16, 7, 3.5)
    icons["smallPlus"] = plus(16, 16, 6, 3)
    icons["editName"] = poly([(6, 26), (7, 20), (21, 6), (26, 11), (12, 25)]) + rect(4, 27, 24, 2, G)
    icons["hide"] = eye() + line(5, 27, 27, 5, 3)
    icons["hideInEditor"] = eye()
    icons["hideInRender"] = monitor() + circle(16, 13.5, 3.5)
    icons["groupCollapse"] = tri_right(11, 10, 12)
    icons["groupExpand"] = poly([(10, 11), (22, 11), (16, 21)])
    icons["toggleTreeview"] = (rect(5, 6, 10, 3) + rect(10, 13, 12, 3) + rect(10, 20, 12, 3)
                               + line(7, 9, 7, 22, 1.5, G))
    icons["slideDown"] = slider_arrow(True)
    icons["OrderURight"] = path("M8 24 V9 A5 5 0 0 1 18 9 V20", "none", W, 2.5) + poly([(14, 19), (22, 19), (18, 26)])
    icons["OrderZRight"] = polyline([(6, 7), (26, 7), (6, 25), (26, 25)], 2.5) + poly([(23, 21), (29, 25), (23, 29)])

    # slices, masks, groups
    icons["addAreaIcon"] = quad() + badge_plus()
    icons["addTriAreaIcon"] = triangle_shape() + badge_plus()
    icons["addCustomIcon"] = regular(6) + badge_plus()
    icons["addGroupIcon"] = folder() + badge_plus()
    icons["addTriMaskAreaIcon"] = poly([(14, 5), (24, 23), (4, 23)], G) + badge_plus()
    icons["addPentagonMaskAreaIcon"] = regular(5) + badge_plus()
    icons["addHexagonMaskAreaIcon"] = regular(6) + badge_plus()
    icons["addCircleMaskAreaIcon"] = ellipse_ring(14, 15, 11, 8, 2) + badge_plus()
    icons["addKinectIcon"] = kinect() + badge_plus()
    icons["addKinectMask"] = kinect() + badge_plus()
    icons["addSensorMatrixIcon"] = sensor_matrix() + badge_plus()
    icons["addVectorSensor"] = path("M4 24 L12 8 L20 20 L26 6", "none", W, 2) + circle(4, 24, 2.2) + circle(12, 8, 2.2) + circle(20, 20, 2.2) + badge_plus()
    icons["addSensorAutoIcon"] = lens_webcam() + badge_plus()
    icons["addDefMask"] = poly([(5, 8), (25, 5), (27, 25), (7, 27)], G) + badge_plus()
    icons["addFigure"] = path("M5 22 C5 6 22 4 24 14", "none", W, 2.5) + badge_plus()
    icons["delFigure"] = path("M5 22 C5 6 22 4 24 14", "none", W, 2.5) + badge_cross()
    icons["addImage"] = picture() + badge_plus()
    icons["delImage"] = picture() + badge_cross()
    icons["addMedia"] = film() + badge_plus()
    icons["delMedia"] = film() + badge_cross()
    icons["plusPoint"] = circle(13, 13, 5) + badge_plus()
    icons["delPoint"] = circle(13, 13, 5) + badge_cross()
    icons["deleteArea"] = quad() + badge_cross()
    icons["imageMaskTool"] = picture()
    icons["linearCorner"] = polyline([(5, 26), (5, 6), (26, 6)], 2.5) + rect(3, 4, 5, 5)
    icons["bezier1"] = bezier_curve()
    icons["bezier2"] = path("M5 26 Q5 6 26 6", "none", W, 2.5) + line(5, 6, 5, 26, 1.2, G) + line(5, 6, 26, 6, 1.2, G) + circle(5, 6, 2.2, G)
    icons["selectNormal"] = poly([(8, 4), (8, 25), (13, 20), (17, 28), (20, 27), (16, 19), (23, 19)])
    icons["selectRect"] = frame(4, 4, 24, 24, 2, W) .replace('stroke-width="2"', 'stroke-width="2" stroke-dasharray="4 3"')
    icons["selectFree"] = path("M6 12 C6 3 26 3 26 13 C26 22 14 18 12 26", "none", W, 2).replace(
        'stroke-width="2"', 'stroke-width="2" stroke-dasharray="4 3"')
    icons["setOrientation"] = frame(4, 4, 24, 24, 2, G) + rect(4, 4, 10, 10)
    icons["fitImage"] = frame(3, 3, 26, 26, 2, G) + arrow(16, 16, 6, 6, 2, 4) + arrow(16, 16, 26, 26, 2, 4)
    icons["fitImage2"] = frame(3, 3, 26, 26, 2, G) + arrow(16, 16, 26, 6, 2, 4) + arrow(16, 16, 6, 26, 2, 4)
    icons["circle"] = circle(16, 16, 12)
    icons["circleMask"] = ring(16, 16, 11, 3)
    icons["circleFired"] = circle(16, 16, 12) + circle(16, 16, 6, G)

    # tools
    icons["bezier_btn_icon"] = bezier_curve()
    icons["blend_btn_icon"] = blend_glyph()
    icons["color_btn_icon"] = color_glyph()
    icons["edit_btn_icon"] = quad() + circle(5, 8, 3) + circle(25, 5, 3) + circle(27, 25, 3) + circle(7, 27, 3)
    icons["trans_btn_icon"] = (arrow(16, 16, 16, 3, 2, 5) + arrow(16, 16, 16, 29, 2, 5)
                               + arrow(16, 16, 3, 16, 2, 5) + arrow(16, 16, 29, 16, 2, 5))
    icons["warp_btn_icon"] = warp_grid()
    icons["warpLine"] = path("M4 20 Q16 6 28 20", "none", W, 2.5) + circle(16, 13, 3)
    icons["warpPoint"] = warp_grid() + circle(16, 18, 3.5)
    icons["warpRect"] = warp_grid() + frame(10, 10, 12, 12, 2, G)
    icons["warpReset"] = warp_grid() + circle(24, 24, 7, D) + path("M28 24 A4 4 0 1 1 26 20.5", "none", W, 1.8)
    icons["io_btn_icon"] = io_glyph()
    icons["sm_btn_icon"] = sm_glyph()
    icons["anchor_green"] = circle(16, 16, 5) + ring(16, 16, 10, 2)
    icons["rotate_green"] = path("M26 16 A10 10 0 1 1 20 6.8", "none", W, 2.5) + poly([(17, 2), (26, 6), (19, 11)])
    icons["diag_arr_geen"] = arrow(16, 16, 5, 5, 2.5, 6) + arrow(16, 16, 27, 27, 2.5, 6)
    icons["diag2_arr_geen"] = arrow(16, 16, 27, 5, 2.5, 6) + arrow(16, 16, 5, 27, 2.5, 6)
    icons["leftright_arr_green"] = arrow(16, 16, 3, 16, 2.5, 6) + arrow(16, 16, 29, 16, 2.5, 6)
    icons["updown_arr_green"] = arrow(16, 16, 16, 3, 2.5, 6) + arrow(16, 16, 16, 29, 2.5, 6)

    # preview tool bar, canvas
    icons["noKeepAspect"] = frame(3, 8, 26, 16, 2) + arrow(16, 16, 6, 16, 2, 4) + arrow(16, 16, 26, 16, 2, 4)
    icons["zoomWithCrop"] = frame(7, 3, 18, 26, 2, G) + frame(3, 8, 26, 16, 2)
    icons["zoom1to1"] = text(16, 21, "1:1", 11)
    icons["zoom2to1"] = text(16, 21, "2:1", 11)
    icons["zoom1to2"] = text(16, 21, "1:2", 11)
    icons["zoomNorm"] = zoom_glass("") + rect(10, 10, 6, 6, W)
    icons["chessBoard"] = "".join(rect(4 + 6 * i, 4 + 6 * j, 6, 6, W if (i + j) % 2 == 0 else G)
                                  for i in range(4) for j in range(4))
    icons["canvas"] = frame(3, 5, 26, 20, 2) + quad().replace('stroke-width="2"', 'stroke-width="1.5"').replace(W, G)
    icons["previewBG"] = "".join(rect(8 * i, 8 * j, 8, 8, "#606060" if (i + j) % 2 == 0 else "#a0a0a0")
                                 for i in range(4) for j in range(4))

    # sources and outputs
    icons["image"] = picture()
    icons["video"] = film()
    icons["colorSource"] = color_glyph()
    icons["rgba_icon"] = text(16, 20, "RGBA", 9)
    icons["hsla_icon"] = text(16, 20, "HSLA", 9)
    icons["qmlSource"] = text(16, 21, "QML", 10)
    icons["web-camera"] = lens_webcam()
    icons["decklink"] = rect(3, 9, 26, 14, W, 2) + rect(6, 23, 6, 3) + rect(20, 23, 6, 3) + rect(7, 12, 12, 8, D)
    icons["screen"] = monitor()
    icons["network_stream"] = (ring(16, 16, 11, 2) + ellipse_ring(16, 16, 5, 11, 2)
                               + line(5, 16, 27, 16, 2))
    icons["movieLoadFailed"] = film() + circle(16, 16, 7, D) + cross(16, 16, 4, 2.5)
    icons["ndi_icon"] = text(16, 21, "NDI", 11)
    icons["spout"] = path("M6 22 Q16 2 26 22", "none", W, 3) + circle(16, 24, 4)
    icons["keys16x16"] = keyboard_glyph()
    icons["midi16x16"] = midi_glyph()

    # scheduler page button
    clock = ring(16, 16, 10, 2.5) + path("M16 10 L16 16 L21 19", "none", W, 2.5)
    icons["scheduler"] = clock
    icons["schedulerOn"] = circle(16, 16, 14, G) + clock

    # more of the kinds above, with the "on" state their tool buttons show
    on = circle(26, 6, 3.5, W)
    icons["dmx"] = text(16, 21, "DMX", 10)
    icons["dmxOn"] = icons["dmx"] + on
    icons["midiOn"] = midi_glyph() + on
    icons["keysOn"] = keyboard_glyph() + on
    icons["ndiOn"] = icons["ndi_icon"] + on
    icons["spoutOn"] = icons["spout"] + on
    icons["captureDevice"] = rect(3, 9, 26, 14, W, 2) + circle(10, 16, 3, D) + circle(22, 16, 3, D)
    icons["cameraOn"] = lens_webcam() + on
    icons["schedulerAdd"] = icons["scheduler"] + badge_plus()
    icons["schedulerDelete"] = icons["scheduler"] + badge_cross()
    icons["crossfadeA"] = crossfader() + text(7, 12, "A", 9)
    icons["crossfadeB"] = crossfader() + text(25, 12, "B", 9)
    icons["maskInvert"] = rect(3, 3, 26, 26, W, 3) + circle(16, 16, 8, D)
    icons["maskFeather"] = circle(16, 16, 12, D) + circle(16, 16, 9, G) + circle(16, 16, 6, W)
    icons["warpBezier"] = path("M4 24 C10 4 22 28 28 8", "none", W, 2.5) + circle(4, 24, 2.5) + circle(28, 8, 2.5)
    icons["blendCurve"] = path("M4 26 C14 26 18 6 28 6", "none", W, 2.5) + line(4, 29, 28, 29, 1.5, G)

    img["cor_tl"] = corner("tl")
    img["cor_tr"] = corner("tr")
    img["cor_dr"] = corner("dr")
    img["cor_dl"] = corner("dl")
    img["zoomPlus"] = zoom_glass("+")
    img["zoomMinus"] = zoom_glass("-")
    img["input_icon"] = frame(3, 6, 18, 20, 2) + arrow(30, 16, 12, 16, 2.5, 6)
    img["output_icon"] = frame(11, 6, 18, 20, 2) + arrow(2, 16, 20, 16, 2.5, 6)
    img["move_btn_icon"] = icons["trans_btn_icon"]
    img["split_btn_icon"] = quad() + line(15, 4, 17, 28, 2.5, G)
    img["effects_icon"] = poly([(16, 3), (19, 12), (29, 12), (21, 18), (24, 28), (16, 22), (8, 28), (11, 18), (3, 12), (13, 12)])
    img["expand_icon"] = slider_arrow(True)
    img["collapse_icon"] = slider_arrow(False)
    return icons, img


SIZES = {"keys16x16": 16, "midi16x16": 16, "keysOn": 16, "midiOn": 16, "cor_tl": 16, "cor_tr": 16, "cor_dr": 16, "cor_dl": 16}


def write_svg(name, body):
    # Each icon also at double resolution, under the "@2x" name that Qt's
    # high-DPI loading looks for.
    size = SIZES.get(name, 32)
    view = 16 if name.startswith("cor_") else 32
    for scale, suffix in ((1, ""), (2, "@2x")):
        text_ = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{size * scale}" height="{size * scale}" '
                 f'viewBox="0 0 {view} {view}">{body}</svg>\n')
        with open(os.path.join(ICONS, name + suffix + ".svg"), "w") as f:
            f.write(text_)


def about_logo():
    # The about box's logo: a slice outline on a projector's beam beside the
    # name, on the window's dark ground.
    return (poly([(6, 70), (40, 8), (74, 70)], "#a93326")
            + polyline([(18, 28), (62, 22), (66, 62), (14, 66)], 3, W, True)
            + f'<text x="86" y="52" font-family="DejaVu Sans" font-size="30" font-weight="bold" '
              f'fill="{W}">KOVRA 2</text>')


def write_logo():
    for scale, suffix in ((1, ""), (2, "@2x")):
        with open(os.path.join(ICONS, "about_logo" + suffix + ".svg"), "w") as f:
            f.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{220 * scale}" height="{80 * scale}" '
                    f'viewBox="0 0 220 80">{about_logo()}</svg>\n')


def app_icon():
    # The application icon: a slice outline mapped over a projector beam.
    return (rect(0, 0, 32, 32, "#223a54", 6) + poly([(4, 26), (16, 6), (28, 26)], "#a93326")
            + polyline([(8, 10), (24, 8), (26, 24), (6, 26)], 2, W, True))


def main():
    os.makedirs(ICONS, exist_ok=True)
    for f in os.listdir(ICONS):
        if f.endswith(".svg"):
            os.remove(os.path.join(ICONS, f))
    icons, img = clip_icons()
    for name, body in list(icons.items()) + list(img.items()):
        write_svg(name, body)
    write_logo()
    with open(os.path.join(ICONS, "app_icon.svg"), "w") as f:
        f.write('<svg xmlns="http://www.w3.org/2000/svg" width="64" height="64" viewBox="0 0 32 32">'
                + app_icon() + "</svg>\n")

    lines = ['<!DOCTYPE RCC>', '<!-- Written by tools/make_icons.py; icons are SVG under the image names the code uses, each with its @2x variant. -->',
             '<RCC version="1.0">', '  <qresource prefix="/img">']
    for name in sorted(icons):
        for suffix in ("", "@2x"):
            lines.append(f'    <file alias="images/{name}{suffix}.png">icons/{name}{suffix}.svg</file>')
    for name in sorted(img):
        for suffix in ("", "@2x"):
            lines.append(f'    <file alias="{name}{suffix}.png">icons/{name}{suffix}.svg</file>')
    lines += ['  </qresource>', '  <qresource prefix="/images">']
    for suffix in ("", "@2x"):
        lines.append(f'    <file alias="images/about_logo{suffix}.png">icons/about_logo{suffix}.svg</file>')
    lines += ['  </qresource>', '  <qresource prefix="/">',
              '    <file>qtquickcontrols2.conf</file>',
              '  </qresource>', '  <qresource prefix="/icons">',
              '    <file alias="icon.ico">icons/app_icon.svg</file>',
              '    <file alias="icon_w.ico">icons/app_icon.svg</file>',
              '  </qresource>', '  <qresource prefix="/fonts">']
    for font in sorted(os.listdir(os.path.join(ROOT, "fonts"))):
        lines.append(f'    <file alias="{font}">fonts/{font}</file>')
    lines += ['  </qresource>', '  <qresource prefix="/res">',
              '    <file alias="Digital Dismay.otf">fonts/DSEG7Classic-Regular.ttf</file>',
              '  </qresource>', '</RCC>', '']
    with open(os.path.join(ROOT, "style.qrc"), "w") as f:
        f.write("\n".join(lines))
    print(f"{len(icons) + len(img) + 1} icons written")


if __name__ == "__main__":
    main()
