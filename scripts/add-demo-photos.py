#!/usr/bin/env python3
"""Adds a small photo library to a simulated device's folder (docs/simulated-device.md):
albums, a burst of five frames (one picked), a photo trashed yesterday and one trashed 40 days
ago whose file is still there, an edited HEIC, a video and thumbnail files with coloured
pictures, all under <device folder>/media.

Usage: scripts/add-demo-photos.py <device folder>
"""
import os
import sqlite3
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCHEMA = os.path.join(HERE, '..', 'tests', 'fixtures', 'photos', 'form-a.sql')
SLOT = 28828  # "4031.ithmb" and "120x120.ithmb"
EPOCH_2001 = 978307200


def stored(seconds_since_1970):
    return seconds_since_1970 - EPOCH_2001


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'wb') as f:
        f.write(data)


def thumbnail(index):
    # 120 x 120 words of RGB555: a diagonal blend whose colours differ per photo.
    hues = [(31, 8, 4), (4, 20, 31), (6, 28, 8), (31, 24, 2), (20, 4, 28), (2, 26, 26), (28, 14, 20)]
    r0, g0, b0 = hues[index % len(hues)]
    words = bytearray()
    for y in range(120):
        for x in range(120):
            t = (x + y) / 238.0
            r = int(r0 * (1 - t) + 31 * t * 0.3)
            g = int(g0 * (1 - t * 0.5))
            b = int(b0 * (0.5 + t * 0.5))
            words += struct.pack('<H', (r << 10) | (g << 5) | b)
    return bytes(words) + bytes(SLOT - len(words))


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    media = os.path.join(sys.argv[1], 'media')
    database = os.path.join(media, 'PhotoData', 'Photos.sqlite')
    os.makedirs(os.path.dirname(database), exist_ok=True)
    if os.path.exists(database):
        os.remove(database)
    now = time.time()
    # (id, file name, width, height, duration, days ago, editor, trashed days ago, burst, pick)
    assets = [
        (1, 'IMG_0001.JPG', 4032, 3024, 0, 30, None, None, None, 0),
        (2, 'IMG_0002.HEIC', 3024, 4032, 0, 20, 'com.apple.mobileslideshow', None, None, 0),
        (3, 'IMG_0003.MOV', 1920, 1080, 12.5, 15, None, None, None, 0),
        (4, 'IMG_0100.JPG', 4032, 3024, 0, 10, None, None, 'BURST-1', 2),
        (5, 'IMG_0101.JPG', 4032, 3024, 0, 10, None, None, 'BURST-1', 2),
        (6, 'IMG_0102.JPG', 4032, 3024, 0, 10, None, None, 'BURST-1', 16),
        (7, 'IMG_0103.JPG', 4032, 3024, 0, 10, None, None, 'BURST-1', 2),
        (8, 'IMG_0104.JPG', 4032, 3024, 0, 10, None, None, 'BURST-1', 2),
        (9, 'IMG_0009.JPG', 4032, 3024, 0, 5, None, 1, None, 0),
        (10, 'IMG_0010.JPG', 4032, 3024, 0, 60, None, 40, None, 0),
        (11, 'IMG_0011.PNG', 120, 120, 0, 2, None, None, None, 0),
    ]
    db = sqlite3.connect(database)
    with open(SCHEMA) as f:
        db.executescript(f.read())
    db.executemany('INSERT INTO ZGENERICALBUM VALUES (?, ?, 1, ?, ?)',
                   [(100, 25, 2, 'Holidays'), (101, 26, 2, 'Anna'), (102, 25, 1000, 'Camera Roll')])
    db.executemany('INSERT INTO Z_26ASSETS VALUES (?, ?, ?)',
                   [(100, 1, 1), (100, 2, 2), (100, 3, 3), (101, 2, 1), (102, 1, 1), (102, 2, 2), (102, 3, 3)])
    for (pk, name, w, h, duration, age, editor, trashed, burst, pick) in assets:
        created = stored(now - age * 86400)
        trash_date = stored(now - trashed * 86400) if trashed else None
        db.execute('INSERT INTO ZGENERICASSET VALUES (?, 34, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, 0, ?, ?, 0)',
                   (pk, pk - 1, 'DCIM/100APPLE', name, w, h, duration, created, 1 if trashed else 0, burst, pick,
                    trash_date))
        db.execute('INSERT INTO ZADDITIONALASSETATTRIBUTES VALUES (?, 35, ?, ?)', (pk, pk, editor))
        write(os.path.join(media, 'DCIM', '100APPLE', name), name.encode() + b' demo file\n')
        if editor:
            base = os.path.splitext(name)[0]
            write(os.path.join(media, 'PhotoData', 'Mutations', 'DCIM', '100APPLE', base, 'Adjustments',
                               'FullSizeRender.jpg'), b'rendered ' + name.encode())
    db.commit()
    db.close()
    slots = b''.join(thumbnail(i) for i in range(len(assets)))
    write(os.path.join(media, 'PhotoData', 'Thumbnails', '4031.ithmb'), slots)
    write(os.path.join(media, 'PhotoData', 'Thumbnails', '120x120.ithmb'), slots)


if __name__ == '__main__':
    main()
