/*
 * Loads WebView2Loader.dll from the test folder in a single-threaded COM apartment and checks its
 * answers through WebView2Loader. It covers browser versions compared part by part, and "no
 * runtime" answered both for a version query and for environment creation. Creation must keep no
 * reference on the handler or options it was given. The fixture loads the loader for each test and
 * lets it go before CoUninitialize. The last two tests go through create_webview2_host and check
 * that its error names what is missing: the runtime or the loader file.
 */
#include <gtest/gtest.h>

#include <objbase.h>

#include <filesystem>
#include <string>

#include "shell/win32/webview2_com.h"
#include "shell/win32/webview2_host.h"
#include "shell/win32/webview2_loader.h"

// WebView2Loader.dll from the pinned wheel, called through the generated
// declarations. Wine has no WebView2 runtime, so the loader's "none" answers
// are what can be checked here.
namespace {

using namespace bfp::shell;
using namespace bfp::webview2;

const std::filesystem::path LOADER_FOLDER = BFP_TEST_WEBVIEW2_FOLDER;
constexpr HRESULT NO_RUNTIME = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // 0x80070002

// The references left on a COM object besides the caller's own.
template <class T>
ULONG references(const ComPtr<T>& object) {
    object->AddRef();
    return object->Release();
}

class WebView2LoaderCalls : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        auto loaded = WebView2Loader::load(LOADER_FOLDER);
        ASSERT_TRUE(loaded) << loaded.error().message;
        loader_ = std::move(loaded).value();
    }
    void TearDown() override {
        // The loader is let go before COM is uninitialized, the reverse of SetUp's order.
        loader_.reset();
        ::CoUninitialize();
    }
    std::shared_ptr<const WebView2Loader> loader_;
};

TEST_F(WebView2LoaderCalls, ComparesBrowserVersionsNumberByNumber) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        int expected;
    };
    const Case cases[] = {
        {L"120.0.2210.61", L"120.0.2210.61", 0},
        {L"120.0.2210.61", L"121.0.2277.83", -1},
        {L"121.0.2277.83", L"120.0.2210.61", 1},
        {L"99.0.1150.30", L"100.0.1185.29", -1},  // not compared as text
        {L"1.2.3.10", L"1.2.3.9", 1},
    };
    for (const Case& c : cases) {
        // Seeded with a value no comparison gives, so a call that leaves it unwritten cannot pass
        // for 0, -1 or 1.
        INT32 result = 7;
        EXPECT_EQ(loader_->compare_versions(c.a, c.b, &result), S_OK);
        EXPECT_EQ(result, c.expected)
            << std::string(c.a, c.a + wcslen(c.a)) << " vs " << std::string(c.b, c.b + wcslen(c.b));
    }
}

TEST_F(WebView2LoaderCalls, FindsNoRuntimeUnderWine) {
    LPWSTR version = nullptr;
    const HRESULT hr = loader_->available_version(nullptr, &version);
    EXPECT_EQ(take_co_text(version), "");
    EXPECT_EQ(hr, NO_RUNTIME);
}

TEST_F(WebView2LoaderCalls, EnvironmentCreationAnswersNoRuntimeAndKeepsNoReference) {
    int calls = 0;
    auto handler = make_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        [&calls](INT32, ICoreWebView2Environment*) -> HRESULT {
            ++calls;
            return S_OK;
        });
    auto options = EnvironmentOptions::make();
    const std::wstring folder =
        (std::filesystem::temp_directory_path() / "bfp-webview2-test").wstring();

    const HRESULT hr =
        loader_->create_environment(nullptr, folder.c_str(), options.get(), handler.get());

    EXPECT_EQ(hr, NO_RUNTIME);
    // Any completion the loader might post to this thread would be dispatched here, so a count of
    // zero below means the handler was never called, not merely not yet.
    MSG msg;
    while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE))
        ::DispatchMessageW(&msg);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(references(handler), 1u);
    EXPECT_EQ(references(options), 1u);
}

TEST_F(WebView2LoaderCalls, OurOptionsAskForAVersionTheLoaderReads) {
    auto options = EnvironmentOptions::make();
    LPWSTR target = nullptr;
    ASSERT_EQ(options->get_TargetCompatibleBrowserVersion(&target), S_OK);
    const std::wstring version = target;
    ::CoTaskMemFree(target);
    INT32 result = 7;
    // The options' target version must read, to the loader, as newer than 100.0.1185.29.
    EXPECT_EQ(loader_->compare_versions(version.c_str(), L"100.0.1185.29", &result), S_OK);
    EXPECT_EQ(result, 1);
    LPWSTR arguments = nullptr;
    ASSERT_EQ(options->get_AdditionalBrowserArguments(&arguments), S_OK);
    EXPECT_EQ(take_co_text(arguments), "");
}

// The runtime may call into the loader's code until the process ends.
TEST_F(WebView2LoaderCalls, KeepsTheLoaderLoadedForTheLifeOfTheProcess) {
    const WebView2Loader* first = loader_.get();
    loader_.reset();
    EXPECT_NE(::GetModuleHandleW(WEBVIEW2_LOADER_FILE), nullptr);
    auto again = WebView2Loader::load(LOADER_FOLDER);
    ASSERT_TRUE(again) << again.error().message;
    // The second load must hand back the very same object, not a new one.
    EXPECT_EQ(again.value().get(), first);
    loader_ = std::move(again).value();
}

TEST(WebView2Host, SaysTheRuntimeIsNeededWhenNoneIsInstalled) {
    WebViewHostOptions options;
    options.program_folder = LOADER_FOLDER;
    options.user_data_folder = std::filesystem::temp_directory_path() / "bfp-webview2-test";
    auto host = create_webview2_host(options);
    // Without a runtime no host can be made, and the error text must name the runtime.
    ASSERT_FALSE(host);
    EXPECT_NE(host.error().message.find("Microsoft Edge WebView2 Runtime is needed"),
              std::string::npos)
        << host.error().message;
}

TEST(WebView2Host, NamesTheLoaderWhenTheProgramFolderLacksIt) {
    WebViewHostOptions options;
    options.program_folder = std::filesystem::temp_directory_path() / "bfp-no-webview2-loader";
    auto host = create_webview2_host(options);
    ASSERT_FALSE(host);
    EXPECT_NE(host.error().message.find("WebView2Loader.dll"), std::string::npos)
        << host.error().message;
}

}  // namespace
