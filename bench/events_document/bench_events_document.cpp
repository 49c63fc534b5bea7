// Encodes and atomically writes a full events document (500,000 samples and
// 100,000 events), as the end of a long recording does, and prints the time.
//   bench_events_document PATH [RUNS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>

#include "recorder/input/events_document.h"

// Builds one large document in memory, then times writeEventsFile on it several times and prints
// the fastest run. The document is built once, outside the timed loop, from a generator with a
// fixed seed, so each run writes the same data to the same path. The first failed write ends the
// program.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_events_document PATH [RUNS]\n");
        return 2;
    }
    int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const char* kinds[] = {"arrow", "ibeam", "pointinghand", "closedhand"};
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> unit(0, 1);
    kavlin::EventsDocument document;
    document.durationMs = 1234567.891;
    for (size_t i = 0; i < kavlin::kMaxCursorSamples; ++i) {
        // The jitter stays below 1 ms against a step of 16.67 ms, so the times still rise from
        // sample to sample.
        kavlin::CursorSample sample{i * 16.67 + unit(random), unit(random), unit(random), std::nullopt};
        // Samples 0, 5, 10 and so on keep no kind, so both the empty and the filled case are
        // encoded.
        if (i % 5) sample.kind = kinds[i % 4];
        document.cursor.push_back(sample);
    }
    for (size_t i = 0; i < kavlin::kMaxInputEvents; ++i)
        document.events.push_back({i % 2 ? "mouseUp" : "click", i % 2 ? "mouseUp" : "mouseDown",
                                   i * 80.5 + unit(random), unit(random), unit(random), int64_t(1 + i % 3)});
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        auto start = std::chrono::steady_clock::now();
        if (std::optional<std::string> failure = kavlin::writeEventsFile(argv[1], document)) {
            std::fprintf(stderr, "writing %s failed: %s\n", argv[1], failure->c_str());
            return 1;
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        best = std::min(best, seconds);
    }
    std::printf("kavlin encode+atomic write: best of %d runs %.3f s\n", runs, best);
}
