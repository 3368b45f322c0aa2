// Fuzz target: extract_caption against a plain reference that follows the
// rule literally (leftmost "000>" with a "</size" after it on its line,
// greedy to the last "</size" there, resume after it); and the cut from the
// content's text as a JSON string writes it (append_caption_escaped) against
// the same, the input's slashes written as "\/" or not by its length.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "caption.hpp"
#include "fuzz_check.hpp"
#include "json_text.hpp"

namespace {

std::string reference(std::string_view s) {
    std::string out;
    std::size_t at = 0;
    while (at < s.size()) {
        bool matched = false;
        for (std::size_t p = at; p + 4 <= s.size(); ++p) {
            if (s.compare(p, 4, "000>") != 0) continue;
            std::size_t line_end = s.find('\n', p);
            if (line_end == std::string_view::npos) line_end = s.size();
            std::size_t last = std::string_view::npos;
            for (std::size_t q = p + 4; q + 6 <= line_end; ++q) {
                if (s.compare(q, 6, "</size") == 0) last = q;
            }
            if (last == std::string_view::npos) continue;
            out.append(s.substr(p + 4, last - p - 4));
            at = last + 6;
            matched = true;
            break;
        }
        if (!matched) break;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;  // the reference is quadratic
    const std::string_view s(reinterpret_cast<const char*>(data), size);
    const std::string got = draft2srt::extract_caption(s);
    fuzz_require(got == reference(s), "extract_caption differs from the reference");
    fuzz_require(got.find('\n') == std::string::npos, "caption holds a line feed");
    std::string text;
    if (json_text_check::json_text(s, size % 2 == 1, text)) {
        std::string cut;
        draft2srt::append_caption_escaped(cut, text);
        fuzz_require(cut == got, "append_caption_escaped differs from extract_caption");
    }
    return 0;
}
