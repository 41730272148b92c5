/*
 * Checks that PdfiumBinder goes through a list of library load tries in order and binds the first
 * library that loads and resolves every function it asks for. Each test builds its tries from an
 * Attempts object. Those closures count every attempt and return FakeLibrary objects, and each
 * FakeLibrary bumps a shared unload counter when it is destroyed. FPDF_InitLibrary resolves to
 * fake_init, so init_calls shows how often a bound library was initialised. The binder is given
 * the fixture's mutex and returns that same mutex on success.
 */
#include "printing/pdfium/pdfium_binding.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace bfp::pdfium {
namespace {

// fake_init has no object to report to, so it counts in this global; SetUp zeroes it before each
// test.
int init_calls = 0;
void fake_init() {
    ++init_calls;
}
void fake_other() {}

// A library exporting every function except `missing`.
class FakeLibrary final : public NativeLibrary {
  public:
    // unloaded points at a counter owned by Attempts, which must outlive this library.
    FakeLibrary(std::string missing, int* unloaded)
        : missing_(std::move(missing)), unloaded_(unloaded) {}
    // Counting in the destructor lets a test tell a library the binder dropped from one it kept.
    ~FakeLibrary() override { ++*unloaded_; }
    Symbol symbol(const char* name) const override {
        if (missing_ == name)
            return nullptr;
        // Only the init entry point is told apart, so init_calls counts initialisations; every
        // other symbol resolves to a no-op.
        return std::string(name) == "FPDF_InitLibrary" ? &fake_init : &fake_other;
    }
    // This name appears in the binder's error for a missing function, as in "fake.dll lacks the
    // function ...".
    std::string describe() const override { return "fake.dll"; }

  private:
    std::string missing_;
    int* unloaded_;
};

// The tries capture this, so an Attempts must outlive every try and library it creates.
struct Attempts {
    int count = 0;
    int unloaded = 0;
    LibraryTry fails(std::string why) {
        return [this, why] {
            ++count;
            return Result<std::unique_ptr<NativeLibrary>, std::string>(make_err(why));
        };
    }
    LibraryTry loads(std::string missing = "") {
        return [this, missing] {
            ++count;
            return Result<std::unique_ptr<NativeLibrary>, std::string>(
                std::unique_ptr<NativeLibrary>(std::make_unique<FakeLibrary>(missing, &unloaded)));
        };
    }
};

class PdfiumBinding : public testing::Test {
  protected:
    void SetUp() override { init_calls = 0; }
    // Declared first, so it outlives the library the binder keeps: that
    // library counts its unloading here.
    Attempts attempts_;
    std::mutex lock_;
    // Built after lock_ because members are initialised in declaration order; the binder keeps
    // lock_'s address and returns it on success.
    PdfiumBinder binder_{lock_};
};

TEST_F(PdfiumBinding, ReportsTheLastTrysFailureAndBindsLaterWhenTheLibraryAppears) {
    const std::vector<LibraryTry> missing = {attempts_.fails("cannot load a.dll"),
                                             attempts_.fails("cannot load b.dll")};
    // Both tries fail, and the error quotes only the second one's message.
    auto first = binder_.bind(missing);
    ASSERT_FALSE(first.ok());
    EXPECT_EQ(first.error(),
              PrintError::print_failed("PDFium library unavailable: cannot load b.dll"));
    EXPECT_FALSE(binder_.bound());

    // Nothing was stored: the next print tries again and succeeds.
    const std::vector<LibraryTry> present = {attempts_.loads()};
    auto second = binder_.bind(present);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->lock, &lock_);
    EXPECT_EQ(init_calls, 1);
    // Two failed tries plus the one that loaded make 3.
    EXPECT_EQ(attempts_.count, 3);
}

TEST_F(PdfiumBinding, ALibraryLackingAFunctionIsUnloadedAndTheNextTryUsed) {
    const std::vector<LibraryTry> tries = {attempts_.loads("FPDF_FFLDraw"), attempts_.loads()};
    ASSERT_TRUE(binder_.bind(tries).ok());
    // The first library lacks FPDF_FFLDraw and is destroyed before the second is tried; the second
    // stays bound, so one unload.
    EXPECT_EQ(attempts_.unloaded, 1);
    EXPECT_EQ(init_calls, 1);
}

TEST_F(PdfiumBinding, NamesTheMissingFunctionWhenItIsTheLastTry) {
    const std::vector<LibraryTry> tries = {attempts_.loads("FPDFBitmap_GetStride")};
    auto bound = binder_.bind(tries);
    ASSERT_FALSE(bound.ok());
    EXPECT_EQ(bound.error().detail,
              "PDFium library unavailable: fake.dll lacks the function FPDFBitmap_GetStride");
    EXPECT_EQ(attempts_.unloaded, 1);
    // No library resolved every function, so initialisation never ran.
    EXPECT_EQ(init_calls, 0);
}

TEST_F(PdfiumBinding, BindsAndInitialisesOnceAcrossThreads) {
    const std::vector<LibraryTry> tries = {attempts_.loads()};
    std::vector<std::jthread> threads;
    std::atomic<int> ok{0};
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            if (binder_.bind(tries).ok())
                ++ok;
        });
    }
    // Destroying the jthreads joins them, so the counts below are final.
    threads.clear();
    EXPECT_EQ(ok.load(), 8);
    // Eight binds but one attempt: the other threads get the library the first bound.
    EXPECT_EQ(attempts_.count, 1);
    EXPECT_EQ(init_calls, 1);
    EXPECT_EQ(attempts_.unloaded, 0);  // the bound library stays loaded
}

}  // namespace
}  // namespace bfp::pdfium
