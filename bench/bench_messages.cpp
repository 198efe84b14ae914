// Serialising and parsing a message that carries a 14 MiB text, the size of a large document batch.
#include <benchmark/benchmark.h>

#include <random>

#include "platform/messages/TestMessages.h"
#include "platform/messages/XMLDecoder.h"

namespace {

// Repeats the unit until the text reaches `size`, then cuts it to exactly `size` bytes. The cut
// can fall inside an element, so only the length is guaranteed, not well-formed markup.
std::string batchLikeText(size_t size) {
    // Document XML as batches carry it: mostly plain text with markup characters to escape.
    std::string unit =
        "<doc><field name = \"contentid\">KQLM_C1_MP5_F3_L1234</field><field name = \"LogLine\">"
        "2024-03-05 07:04:09 GET /index.html?a=1&b=2 200 5123 \"Mozilla/5.0\"</field></doc>";
    std::string s;
    // The last append can overshoot by up to one unit before `resize` trims it, so reserving that
    // much extra avoids a reallocation.
    s.reserve(size + unit.size());
    while (s.size() < size) s += unit;
    s.resize(size);
    return s;
}

LMTest::TestAll bigMessage() {
    LMTest::TestAll m;
    m.set_number(5);
    // 14u << 20 is 14 × 1,048,576 = 14,680,064 bytes of text.
    m.set_text(batchLikeText(14u << 20));
    m.set_ints({1, 2, 3});
    return m;
}

void BM_SerializeBatchMessage(benchmark::State& state) {
    auto m = bigMessage();
    std::string out;
    for (auto _ : state) {
        // The same `out` string is reused every round. `DoNotOptimize` keeps the serialised result
        // observable so the call is not dropped.
        m.serialize(out, 0);
        benchmark::DoNotOptimize(out.data());
    }
    // The byte rate counts only the text, not markup or escapes, so all three benchmarks report
    // the same unit. `xml_bytes` shows the real serialised size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(m.text().size()));
    state.counters["xml_bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_SerializeBatchMessage)->Unit(benchmark::kMillisecond);

void BM_ParseBatchMessage(benchmark::State& state) {
    auto m = bigMessage();
    std::string xml;
    // Serialised once, outside the timed loop, so only parsing is measured.
    m.serialize(xml, 0);
    for (auto _ : state) {
        // A fresh object each round, so every parse starts empty; its destruction at the end of
        // the round is timed too.
        LMTest::TestAll back;
        // A nonzero return from `unserialize` counts as a failed parse.
        if (back.unserialize(xml) != 0) state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(back.text().data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(m.text().size()));
}
BENCHMARK(BM_ParseBatchMessage)->Unit(benchmark::kMillisecond);

void BM_DecodeBatchMessage(benchmark::State& state) {
    auto m = bigMessage();
    std::string xml;
    m.serialize(xml, 0);
    for (auto _ : state) {
        auto back = XMLDecoder::decode(xml);
        benchmark::DoNotOptimize(back.get());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(m.text().size()));
}
BENCHMARK(BM_DecodeBatchMessage)->Unit(benchmark::kMillisecond);

}

BENCHMARK_MAIN();
