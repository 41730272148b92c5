#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "webview2/vtable_slot.h"
#include "webview2/webview2.h"

// The generated declarations, compiled, against the generator's own count of
// every method's vtable slot.
namespace {

using namespace bfp::webview2;
using bfp::test::vtable_slot;

struct Slot {
    const char* interface_name;
    const char* method;
    std::ptrdiff_t generator;
    std::ptrdiff_t compiled;
};

#define BFP_WEBVIEW2_SLOT(I, M, S) {#I, #M, S, vtable_slot(&I::M)},
const std::vector<Slot> SLOTS = {
#include "webview2/webview2_slots.inc"
};
#undef BFP_WEBVIEW2_SLOT

TEST(WebView2Declarations, TheSlotReadingMatchesIUnknown) {
    EXPECT_EQ(vtable_slot(&IUnknown::AddRef), 1);
    EXPECT_EQ(vtable_slot(&IUnknown::Release), 2);
}

TEST(WebView2Declarations, EveryMethodSitsInTheSlotTheGeneratorCounted) {
    ASSERT_GT(SLOTS.size(), 100u);
    for (const Slot& s : SLOTS)
        EXPECT_EQ(s.compiled, s.generator) << s.interface_name << "::" << s.method;
}

TEST(WebView2Declarations, InterfacesAfterALeadingGapStartPastTheirBases) {
    // ICoreWebView2 ends at slot 60 (ICoreWebView2_2 starts at 61); the gaps
    // of ICoreWebView2_2 put ICoreWebView2_3's first method at 68.
    EXPECT_EQ(vtable_slot(&ICoreWebView2::remove_WindowCloseRequested), 60);
    EXPECT_EQ(vtable_slot(&ICoreWebView2_3::TrySuspend), 68);
}

}  // namespace
