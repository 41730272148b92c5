#pragma once

#include <windows.h>

#include <filesystem>
#include <memory>
#include <string>

#include "shell/win32/web_view_host.h"

// The web view of the end-to-end tests: stands where WebView2 stands, behind
// the same interface, and talks to the test through files in the folder that
// BFP_TEST_PAGE_DIR names:
//   in-<n>.txt    (n = 1, 2, ...) one page message, taken in order: the first
//                 line is the address of the document that posts it, the rest
//                 the message text;
//   scripts.txt   every script the shell runs in the page, one per line;
//   loaded        written once the page's document is there;
//   created.txt   one line for each web view the shell made;
//   released.txt  one line for each web view the shell let go;
//   focus.txt     one line each time the shell put the focus into the page;
//   lose          when the test writes it: the web view is lost, as when
//                 WebView2's browser process ends (taken, then removed);
//   fail-creates  when the test writes a number n into it: the next n
//                 web views the shell asks for cannot be made.
// Nothing else of the program is replaced.
namespace bfp::test {

class ScriptWebViewHost final : public shell::WebViewHost {
  public:
    explicit ScriptWebViewHost(std::filesystem::path folder) : folder_(std::move(folder)) {}
    ~ScriptWebViewHost() override;

    shell::ShellResult<void> create(HWND parent, shell::WebViewEvents events) override;
    void fit_to_parent() override;
    void run_script(const std::string& script) override;
    void set_visible(bool visible) override { visible_ = visible; }
    void focus() override;
    void parent_moved() override {}

  private:
    static LRESULT CALLBACK proc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void take_messages();

    std::filesystem::path folder_;
    shell::WebViewEvents events_;
    HWND parent_ = nullptr;
    HWND view_ = nullptr;
    bool visible_ = false;
};

shell::ShellResult<std::unique_ptr<shell::WebViewHost>> create_script_web_view_host(
    const shell::WebViewHostOptions& options);

}  // namespace bfp::test
