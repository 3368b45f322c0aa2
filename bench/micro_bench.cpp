// Micro-benchmarks: time_transform and extract_caption on growing inputs, to
// show both are linear and cheap.
#include <benchmark/benchmark.h>

#include <string>

#include "cue_time.hpp"
#include "draft_file.hpp"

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

// One long line of styled text: the capture is almost the whole line.
void BM_extract_caption_one_line(benchmark::State& state) {
    std::string content = "<font id=\"\"><size=8.000000>";
    while (content.size() < static_cast<std::size_t>(state.range(0))) content += "今天我们来聊一下 abc ";
    content += "</size></font>";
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
BENCHMARK(BM_extract_caption_one_line)->RangeMultiplier(8)->Range(64, 16 << 20)->Complexity();

// Many "000>" and no "</size": the worst case for a backtracking matcher.
void BM_extract_caption_no_close(benchmark::State& state) {
    std::string content;
    while (content.size() < static_cast<std::size_t>(state.range(0))) content += "000>";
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
BENCHMARK(BM_extract_caption_no_close)->RangeMultiplier(8)->Range(64, 16 << 20)->Complexity();

// Many short lines.
void BM_extract_caption_many_lines(benchmark::State& state) {
    std::string content;
    while (content.size() < static_cast<std::size_t>(state.range(0))) content += "<size=8.000000>字幕</size>\n";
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
BENCHMARK(BM_extract_caption_many_lines)->RangeMultiplier(8)->Range(64, 16 << 20)->Complexity();

}  // namespace

BENCHMARK_MAIN();
