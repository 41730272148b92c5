# The prebuilt PDFium library (scripts/lib/pdfium.sh unpacks it) is copied into
# ${CMAKE_BINARY_DIR}/pdfium/, the folder the tests hand the printer backends.
# PDFium is bound at run time, so a build without it still builds; printing a
# PDF then fails with "PDFium library unavailable: …".
if(WIN32)
  set(BFP_PDFIUM_FILE pdfium.dll)
  set(BFP_PDFIUM_PLATFORM win-x64)
else()
  set(BFP_PDFIUM_FILE libpdfium.so)
  set(BFP_PDFIUM_PLATFORM linux-x64)
endif()
set(BFP_PDFIUM_DIR ${CMAKE_SOURCE_DIR}/third_party/pdfium/current/${BFP_PDFIUM_PLATFORM}
    CACHE PATH "Folder holding the prebuilt ${BFP_PDFIUM_FILE}")
set(BFP_PDFIUM_BUILD_DIR ${CMAKE_BINARY_DIR}/pdfium)
if(EXISTS ${BFP_PDFIUM_DIR}/${BFP_PDFIUM_FILE})
  configure_file(${BFP_PDFIUM_DIR}/${BFP_PDFIUM_FILE} ${BFP_PDFIUM_BUILD_DIR}/${BFP_PDFIUM_FILE} COPYONLY)
else()
  message(WARNING "No ${BFP_PDFIUM_FILE} in ${BFP_PDFIUM_DIR} (run scripts/test to fetch it): the PDF printing tests will fail")
endif()
