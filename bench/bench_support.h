// What every benchmark program needs besides what it measures: a set-up step that must succeed,
// a temporary directory of its own, and the latency of each timed call with its percentiles.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/result.h"
#include "base/time/percentile.h"

namespace quillmark::bench {

// A failed set-up ends the benchmark with the error's whole chain.
template <class T>
T must(base::Result<T> result) {
    if (!result.ok()) throw std::runtime_error(result.error().joined());
    return std::move(result).value();
}

inline void must(base::Result<void> result) {
    if (!result.ok()) throw std::runtime_error(result.error().joined());
}

// The exit status of a benchmark program whose whole work is `run()`: 0, or 1 with what ended
// it on standard error after the program's name.
template <class Run>
int run_program(const char* program, Run&& run) {
    try {
        run();
        return 0;
    } catch (const std::exception& ex) {
        std::fprintf(stderr, "%s: %s\n", program, ex.what());
        return 1;
    }
}

// A fresh directory under the temporary directory, named from `prefix`; the caller removes it.
inline std::filesystem::path make_scratch_dir(std::string_view prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

// Runs `body()` once for each round of the benchmark loop `state`, timing each call on its own;
// the latencies in nanoseconds.
template <class State, class Body>
std::vector<std::uint64_t> time_each(State& state, Body&& body) {
    std::vector<std::uint64_t> nanos;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        body();
        nanos.push_back(static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count()));
    }
    return nanos;
}

// The nearest-rank percentile of latencies in nanoseconds, in units of `unit_nanos` (1e3 for
// microseconds, 1e6 for milliseconds).
inline double percentile_in(const std::vector<std::uint64_t>& nanos, unsigned percent, double unit_nanos) {
    return static_cast<double>(base::percentile(nanos, percent)) / unit_nanos;
}

} // namespace quillmark::bench
