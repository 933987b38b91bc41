// The libFuzzer entry point of one target; CORVANEL_FUZZ_FUNCTION names it. A broken
// invariant is printed and aborts, which libFuzzer records as a crash with its input.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* pData, std::size_t nSize) {
    std::string strError = CORVANEL_FUZZ_FUNCTION(pData, nSize);
    if (!strError.empty()) {
        std::fprintf(stderr, "invariant broken: %s\n", strError.c_str());
        std::abort();
    }
    return 0;
}
