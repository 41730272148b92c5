#pragma once

// The part of PDFium's public C API the printer backends call, declared here
// (no PDFium header is part of the build) and bound at run time. Types and
// constants keep PDFium's names so the code reads like its documentation.
// On x86-64 PDFium's calling convention is the platform's default one.

#include <cstddef>

namespace bfp::pdfium {

struct fpdf_document_t__;
struct fpdf_page_t__;
struct fpdf_bitmap_t__;
struct fpdf_form_handle_t__;
using FPDF_DOCUMENT = fpdf_document_t__*;
using FPDF_PAGE = fpdf_page_t__*;
using FPDF_BITMAP = fpdf_bitmap_t__*;
using FPDF_FORMHANDLE = fpdf_form_handle_t__*;
using FPDF_BOOL = int;
using FPDF_DWORD = unsigned int;
using FPDF_BYTESTRING = const char*;

inline constexpr int FPDFBitmap_BGRA = 4;
inline constexpr int FPDF_ANNOT = 0x01;
inline constexpr int FORMTYPE_NONE = 0;

// FPDF_GetLastError values.
inline constexpr unsigned long FPDF_ERR_SUCCESS = 0;
inline constexpr unsigned long FPDF_ERR_UNKNOWN = 1;
inline constexpr unsigned long FPDF_ERR_FILE = 2;
inline constexpr unsigned long FPDF_ERR_FORMAT = 3;
inline constexpr unsigned long FPDF_ERR_PASSWORD = 4;
inline constexpr unsigned long FPDF_ERR_SECURITY = 5;
inline constexpr unsigned long FPDF_ERR_PAGE = 6;

// FPDF_FORMFILLINFO up to its version-2 members. Every callback stays absent,
// so each is declared as an untyped pointer slot; only the layout matters.
// PDFium keeps a pointer to the record for the life of the form handle.
struct FPDF_FORMFILLINFO {
    int version;
    // Version 1.
    void* Release;
    void* FFI_Invalidate;
    void* FFI_OutputSelectedRect;
    void* FFI_SetCursor;
    void* FFI_SetTimer;
    void* FFI_KillTimer;
    void* FFI_GetLocalTime;
    void* FFI_OnChange;
    void* FFI_GetPage;
    void* FFI_GetCurrentPage;
    void* FFI_GetRotation;
    void* FFI_ExecuteNamedAction;
    void* FFI_SetTextFieldFocus;
    void* FFI_DoURIAction;
    void* FFI_DoGoToAction;
    void* m_pJsPlatform;
    // Version 2.
    FPDF_BOOL xfa_disabled;
    void* FFI_DisplayCaret;
    void* FFI_GetCurrentPageIndex;
    void* FFI_SetCurrentPage;
    void* FFI_GotoURL;
    void* FFI_GetPageViewRect;
    void* FFI_PageEvent;
    void* FFI_PopupMenu;
    void* FFI_OpenFile;
    void* FFI_EmailTo;
    void* FFI_UploadTo;
    void* FFI_GetPlatform;
    void* FFI_GetLanguage;
    void* FFI_DownloadFromURL;
    void* FFI_PostRequestURL;
    void* FFI_PutRequestURL;
    void* FFI_OnFocusChange;
    void* FFI_DoURIActionWithKeyboardModifier;
};

// A pointer to a function of type F.
template <class F>
using Fn = F*;

// The resolved functions; every one must be present for a binding.
struct PdfiumApi {
    Fn<void()> FPDF_InitLibrary;
    Fn<FPDF_DOCUMENT(const void* data, std::size_t size, FPDF_BYTESTRING password)>
        FPDF_LoadMemDocument64;
    Fn<unsigned long()> FPDF_GetLastError;
    Fn<FPDF_FORMHANDLE(FPDF_DOCUMENT document, FPDF_FORMFILLINFO* info)>
        FPDFDOC_InitFormFillEnvironment;
    Fn<int(FPDF_DOCUMENT document)> FPDF_GetFormType;
    Fn<void(FPDF_FORMHANDLE form)> FPDFDOC_ExitFormFillEnvironment;
    Fn<int(FPDF_DOCUMENT document)> FPDF_GetPageCount;
    Fn<FPDF_PAGE(FPDF_DOCUMENT document, int index)> FPDF_LoadPage;
    Fn<float(FPDF_PAGE page)> FPDF_GetPageWidthF;
    Fn<float(FPDF_PAGE page)> FPDF_GetPageHeightF;
    Fn<FPDF_BITMAP(int width, int height, int format, void* first_scan, int stride)>
        FPDFBitmap_CreateEx;
    // Returns FPDF_BOOL in newer releases and nothing in older ones; unused.
    Fn<void(FPDF_BITMAP bitmap, int left, int top, int width, int height, FPDF_DWORD color)>
        FPDFBitmap_FillRect;
    Fn<void(FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y, int size_x, int size_y,
            int rotate, int flags)>
        FPDF_RenderPageBitmap;
    Fn<void(FPDF_FORMHANDLE form, FPDF_BITMAP bitmap, FPDF_PAGE page, int start_x, int start_y,
            int size_x, int size_y, int rotate, int flags)>
        FPDF_FFLDraw;
    Fn<int(FPDF_BITMAP bitmap)> FPDFBitmap_GetWidth;
    Fn<int(FPDF_BITMAP bitmap)> FPDFBitmap_GetHeight;
    Fn<void*(FPDF_BITMAP bitmap)> FPDFBitmap_GetBuffer;
    Fn<int(FPDF_BITMAP bitmap)> FPDFBitmap_GetStride;
    Fn<void(FPDF_BITMAP bitmap)> FPDFBitmap_Destroy;
    Fn<void(FPDF_PAGE page)> FPDF_ClosePage;
    Fn<void(FPDF_DOCUMENT document)> FPDF_CloseDocument;
};

}  // namespace bfp::pdfium
