# SPDX-License-Identifier: MIT
"""Where an image lies, pixel for pixel, inside a larger one.

    find_image.py SCREEN.ppm IMAGE.ppm

Prints "X Y" of the first place (top to bottom, left to right) where every
pixel of IMAGE equals SCREEN's; exits 1 when there is none. Both are binary
PPM (P6, maxval 255).
"""
import sys


def read_ppm(path):
    with open(path, "rb") as handle:
        data = handle.read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            while data[pos:pos + 1] not in (b"\n", b""):
                pos += 1
            continue
        start = pos
        while data[pos:pos + 1] and not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(data[start:pos])
    if fields[0] != b"P6" or fields[3] != b"255":
        sys.exit(f"{path}: not a binary PPM of maxval 255")
    width, height = int(fields[1]), int(fields[2])
    pixels = data[pos + 1:pos + 1 + width * height * 3]
    if len(pixels) != width * height * 3:
        sys.exit(f"{path}: cut short")
    return width, height, pixels


def find(screen, image):
    sw, sh, sp = screen
    iw, ih, ip = image
    line = iw * 3
    first = ip[:line]
    for y in range(sh - ih + 1):
        row = sp[y * sw * 3:(y + 1) * sw * 3]
        at = row.find(first)
        while at >= 0:
            x = at // 3
            if at % 3 == 0 and all(
                    sp[((y + r) * sw + x) * 3:((y + r) * sw + x) * 3 + line] == ip[r * line:(r + 1) * line]
                    for r in range(1, ih)):
                return x, y
            at = row.find(first, at + 1)
    return None


def main():
    found = find(read_ppm(sys.argv[1]), read_ppm(sys.argv[2]))
    if found is None:
        sys.exit(1)
    print(*found)


if __name__ == "__main__":
    main()
