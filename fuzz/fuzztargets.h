#pragma once
// The bodies of the fuzz targets. libFuzzer calls them through LLVMFuzzerTestOneInput in the
// *_fuzz programs; the replay test calls them directly on the seed corpus and on every input
// that once failed (fuzz/regressions), in any build.
//
// A target returns normally when the input was handled soundly and aborts with a message on
// standard error when a property of the program did not hold.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Arbitrary bytes as a KISS log: framed in one pass and in pieces, every record, text, the raw
// log and both exports touched.
void fuzzKissReader(const std::uint8_t* data, std::size_t size);

// Arbitrary bytes as a SatNOGS DB frame export: in one piece and in pieces, records in time
// order, repeats dropped.
void fuzzSatnogsExport(const std::uint8_t* data, std::size_t size);

// Arbitrary bytes as conf.ini.
void fuzzSettings(const std::uint8_t* data, std::size_t size);

// Aborts with `what` when `condition` does not hold; used for the properties the targets check
// besides "no crash". An abort is what libFuzzer and the replay test both report as a failure.
inline void fuzzCheck(bool condition, const char* what) {
    if (condition)
        return;
    std::fprintf(stderr, "property violated: %s\n", what);
    std::abort();
}
