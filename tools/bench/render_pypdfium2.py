"""PDF render time per page with pypdfium2, for scripts/bench: the same
document, resolutions, warm-up and iteration count as the agent's figure.
Prints "DPI MEDIAN_MS" lines."""
import statistics
import sys
import time

import pypdfium2 as pdfium

WARM_UP = 5


def main():
    path, iterations = sys.argv[1], int(sys.argv[2])
    pdf = pdfium.PdfDocument(path)
    for dpi in (203, 300):
        times = []
        for i in range(iterations + WARM_UP):
            start = time.perf_counter()
            page = pdf[0]
            bitmap = page.render(scale=dpi / 72, fill_color=(255, 255, 255, 255), draw_annots=True)
            page.close()
            end = time.perf_counter()
            del bitmap
            if i >= WARM_UP:
                times.append((end - start) * 1000)
        print(dpi, statistics.median(times))


if __name__ == "__main__":
    main()
