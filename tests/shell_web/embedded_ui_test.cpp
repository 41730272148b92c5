/*
 * Tests the files built into the program for its page. The page, its script and its style sheet
 * must be found by path with the right MIME types, and other paths must not. The default window
 * icon must have the expected size and alpha, and the page's own policy must match the one the
 * hosts send.
 */
#include "shell/embedded_ui.h"

#include <gtest/gtest.h>

#include <string>

#include "shell/embedded_files.h"

namespace bfp::shell {
namespace {

TEST(EmbeddedFiles, HoldThePageItsScriptAndStyleSheet) {
    const struct {
        const char* path;
        const char* mime;
        const char* starts;
    } files[] = {
        {"index.html", "text/html", "<!doctype html>"},
        {"app.js", "text/javascript", "//"},
        {"style.css", "text/css", ""},
    };
    for (const auto& f : files) {
        const EmbeddedFile* file = find_embedded_file(ui_files(), f.path);
        ASSERT_NE(file, nullptr) << f.path;
        EXPECT_EQ(file->mime_type, f.mime);
        // The bytes are read as text to check how each file begins; style.css has an empty
        // expected start, so for it only the 100-byte minimum counts.
        std::string text(reinterpret_cast<const char*>(file->bytes.data()), file->bytes.size());
        EXPECT_TRUE(text.starts_with(f.starts)) << f.path;
        EXPECT_GT(text.size(), 100u) << f.path;
    }
    // Neither a parent-relative path nor the icon file is in ui_files().
    EXPECT_EQ(find_embedded_file(ui_files(), "../CMakeLists.txt"), nullptr);
    EXPECT_EQ(find_embedded_file(ui_files(), "window-icon-32.rgba"), nullptr);
}

TEST(EmbeddedFiles, TheDefaultIconIs32By32Rgba) {
    auto icon = default_window_icon();
    // 32 × 32 pixels × 4 bytes gives 4096. Byte 3 of each pixel is alpha, so (16*32+16)*4+3 = 2115
    // is the centre pixel's alpha and index 3 is the top-left pixel's.
    EXPECT_EQ(icon.size(), 4096u);
    // Opaque in the middle, transparent in the corner.
    EXPECT_EQ(icon[(16 * 32 + 16) * 4 + 3], 255);
    EXPECT_EQ(icon[3], 0);
}

TEST(EmbeddedFiles, ThePageDeclaresTheSamePolicyTheHostsSend) {
    const EmbeddedFile* page = find_embedded_file(ui_files(), "index.html");
    ASSERT_NE(page, nullptr);
    std::string html(reinterpret_cast<const char*>(page->bytes.data()), page->bytes.size());
    // The header adds frame-ancestors, which a <meta> policy cannot carry.
    std::string policy(UI_CONTENT_SECURITY_POLICY);
    // Everything before the last "; frame-ancestors" is the part the page must contain word for
    // word.
    std::string meta_policy = policy.substr(0, policy.rfind("; frame-ancestors"));
    EXPECT_NE(html.find(meta_policy), std::string::npos);
}

}  // namespace
}  // namespace bfp::shell
