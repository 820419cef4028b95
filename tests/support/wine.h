#pragma once

namespace vantle::testing {

// Whether the tests run under Wine, whose WinHTTP and TLS differ from
// Windows' own where a test says so (wine_windows.cpp; false elsewhere).
bool UnderWine();

}  // namespace vantle::testing
