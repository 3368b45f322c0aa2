// Micro-benchmarks: time_transform and extract_caption on growing inputs, to
// show both are linear and cheap.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "caption.hpp"
#include "cue_time.hpp"

namespace {

void BM_time_transform_whole(benchmark::State& state) {
    std::int64_t t = 1234567890123;
    std::string out;
    for (auto _ : state) {
        out.clear();
        draft2srt::append_time_stamp(out, draft2srt::time_value::whole(t++));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_time_transform_whole);

void BM_time_transform_fraction(benchmark::State& state) {
    double t = 1234567890.25;
    std::string out;
    for (auto _ : state) {
        out.clear();
        draft2srt::append_time_stamp(out, draft2srt::time_value::real(t += 1.5));
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_time_transform_fraction);

// extract_caption over a content of state.range(0) bytes: head, then piece
// repeated, then tail.
void caption_bench(benchmark::State& state, std::string_view head, std::string_view piece,
                   std::string_view tail) {
    std::string content(head);
    while (content.size() < static_cast<std::size_t>(state.range(0))) content += piece;
    content += tail;
    std::string out(content.size(), '\0');  // touched once and reused: the scan is
    out.clear();                            // measured, not fresh memory
    for (auto _ : state) {
        out.clear();
        draft2srt::append_caption(out, content);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * content.size()));
    state.SetComplexityN(state.range(0));
}

// One long line of styled text: the capture is almost the whole line.
void BM_extract_caption_one_line(benchmark::State& state) {
    caption_bench(state, "<font id=\"\"><size=8.000000>", "今天我们来聊一下 abc ", "</size></font>");
}
BENCHMARK(BM_extract_caption_one_line)->RangeMultiplier(8)->Range(64, 16 << 20)->Complexity();

// Many "000>" and no "</size": the worst case for a backtracking matcher.
void BM_extract_caption_no_close(benchmark::State& state) { caption_bench(state, "", "000>", ""); }
BENCHMARK(BM_extract_caption_no_close)->RangeMultiplier(8)->Range(64, 16 << 20)->Complexity();

// Many short lines.
void BM_extract_caption_many_lines(benchmark::State& state) {
    caption_bench(state, "", "<size=8.000000>字幕</size>\n", "");
}
BENCHMARK(BM_extract_caption_many_lines)->RangeMultiplier(8)->Range(64, 16 << 20)->Complexity();

}  // namespace

BENCHMARK_MAIN();
