"""Times Pillow's Image.transpose for GeometryBench, which runs it as a child process.

    python3 PillowBench.py MODE WIDTH HEIGHT RAWFILE REPETITIONS MIN_SECONDS

MODE is a Pillow mode ("1", "L" or "RGB") and RAWFILE holds the image in that mode's raw
layout (rows back to back, 1-bit rows padded to whole bytes). For each operation, prints
one line: the operation's name and the seconds per call of each repetition, each
repetition calling it until MIN_SECONDS have passed.
"""
import sys
import time

from PIL import Image

OPERATIONS = [
    ("VerticalFlip", Image.Transpose.FLIP_LEFT_RIGHT),
    ("HorizontalFlip", Image.Transpose.FLIP_TOP_BOTTOM),
    ("Rotate180", Image.Transpose.ROTATE_180),
    ("Rotate90", Image.Transpose.ROTATE_90),
    ("Rotate270", Image.Transpose.ROTATE_270),
]


def seconds_per_call(image, method, min_seconds):
    calls = 0
    start = time.perf_counter()
    while True:
        image.transpose(method)
        calls += 1
        elapsed = time.perf_counter() - start
        if elapsed >= min_seconds:
            return elapsed / calls


def main():
    mode, width, height, path = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    repetitions, min_seconds = int(sys.argv[5]), float(sys.argv[6])
    with open(path, "rb") as raw:
        image = Image.frombytes(mode, (width, height), raw.read())
    image.load()
    for name, method in OPERATIONS:
        times = [seconds_per_call(image, method, min_seconds) for _ in range(repetitions)]
        print(name, " ".join("%.9f" % t for t in times), flush=True)


if __name__ == "__main__":
    main()
