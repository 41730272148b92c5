#pragma once

#include "printing/pdfium/pdfium_binding.h"

namespace bfp::test {

// What a watched PDFium did: the page bitmaps it was asked to make, and the
// one (counted from 0) it is to refuse, as if out of memory. Process-wide, as
// the library hands out plain functions.
struct BitmapWatch {
    int created = 0;
    int refuse_at = -1;
};
BitmapWatch& bitmap_watch();

// The library `real` loads, with FPDFBitmap_CreateEx going through the watch.
pdfium::LibraryTry watched_pdfium(pdfium::LibraryTry real);

}  // namespace bfp::test
