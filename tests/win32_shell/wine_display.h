#pragma once

#include <cstdlib>

// Wine makes windows (and holds its notification area) in its desktop window,
// which needs an X display (scripts/test runs the Windows suites under xvfb-run).
#define SKIP_WITHOUT_DISPLAY() \
    if (!_wgetenv(L"DISPLAY")) \
    GTEST_SKIP() << "windows need an X display under Wine"
