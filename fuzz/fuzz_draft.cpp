// Fuzz target: raw bytes as a draft, through to both output files. Every
// accepted input must give outputs of the right shape.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "draft_file.hpp"
#include "fuzz_check.hpp"
#include "outputs.hpp"
#include "utf8.hpp"

// Parses the bytes and builds both outputs. A rejected draft is checked only for the form of its
// messages; an accepted one is checked for encoding, line ends and the exact layout of cues and
// transcript.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    outputs::export_texts out;
    draft2srt::draft_content d;
    // Only draft_error is caught, so any other exception escapes and ends the run as a failure.
    try {
        d = draft2srt::parse_draft(bytes);
        out = outputs::build_outputs(d);
    } catch (const draft2srt::draft_error& e) {
        const std::string_view msg = e.what();
        // A rejection must give a one-line English message starting with the file name, and a
        // one-line Chinese message naming the draft.
        fuzz_require(msg.rfind("draft_content.json: ", 0) == 0, "error without the file name");
        fuzz_require(msg.find('\n') == std::string_view::npos, "error of more than one line");
        const std::string& zh = e.text.zh;
        fuzz_require(zh.find("草稿") != std::string::npos, "a Chinese message that does not name the draft");
        fuzz_require(zh.find('\n') == std::string::npos, "a Chinese message of more than one line");
        return 0;
    }
    // No mark is ever added; the transcript begins with one only when the
    // first caption does, as the caption is kept byte for byte.
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    // With no text material, the transcript must not start with a BOM.
    const bool first_has_bom = d.text_count() > 0 && d.caption(0).starts_with(bom);
    fuzz_require(out.text.starts_with(bom) == first_has_bom,
                 "transcript and first caption differ on a leading BOM");
    fuzz_require(!out.srt.starts_with(bom), "subtitle file begins with a BOM");
    // Both files must be valid UTF-8, and every line feed must follow a carriage return.
    for (const std::string* s : {&out.text, &out.srt}) {
        fuzz_require(draft2srt::find_invalid_utf8(*s) == std::string_view::npos, "output not UTF-8");
        for (std::size_t i = 0; i < s->size(); ++i) {
            if ((*s)[i] == '\n') fuzz_require(i > 0 && (*s)[i - 1] == '\r', "bare line feed");
        }
    }
    // Captions hold no line feed, so the file splits on CR LF unambiguously.
    std::string transcript;
    std::size_t pos = 0, cue = 0;
    // Returns the next line without its CR LF and moves pos past it. A line with no terminator
    // aborts the run as a file cut short.
    auto line = [&]() {
        const std::size_t e = out.srt.find("\r\n", pos);
        fuzz_require(e != std::string::npos, "subtitle file cut short");
        std::string_view l(out.srt.data() + pos, e - pos);
        pos = e + 2;
        return l;
    };
    // Reads cues until the end or a final lone CR LF. Each cue is a number, a time range, a
    // caption and a blank line.
    while (pos < out.srt.size() && out.srt.compare(pos, std::string::npos, "\r\n") != 0) {
        ++cue;
        fuzz_require(line() == std::to_string(cue), "cue numbers do not run 1..n");
        const std::string_view range = line();
        const std::size_t arrow = range.find(" --> ");
        fuzz_require(arrow != std::string_view::npos, "no arrow in the time line");
        fuzz_require(is_time_stamp(range.substr(0, arrow)), "bad start stamp");
        fuzz_require(is_time_stamp(range.substr(arrow + 5)), "bad end stamp");
        const std::string_view caption = line();
        fuzz_require(caption == d.caption(cue - 1), "caption differs");
        fuzz_require(line().empty(), "no empty line after the cue");
        transcript.append(caption);
        // Rebuilds the transcript from the cues: each caption followed by a fullwidth comma, with
        // CR LF added at the end below.
        transcript += "，";
    }
    // Exactly one CR LF must remain after the last cue; with no cues at all, the file is just
    // "\r\n".
    fuzz_require(out.srt.size() - pos == 2, "subtitle file does not end with one more line end");
    fuzz_require(cue == d.text_count(), "one cue per text material");
    fuzz_require(out.text == transcript + "\r\n", "transcript differs from the cues");
    // counts_agree must be true exactly when the text and segment counts are equal.
    fuzz_require(out.counts_agree == (d.text_count() == d.segment_count()), "agreement wrong");
    return 0;
}
