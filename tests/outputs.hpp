// Both output files' bytes whole, for the tests and the fuzz targets; the
// program itself hands them on piece by piece (export_outputs).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "draft_file.hpp"
#include "export_run.hpp"

namespace outputs {

struct export_texts {
    std::string text;           // transcript file
    std::string srt;            // subtitle file
    bool counts_agree = false;  // as many text materials as segments
};

// Throws draft_error for a draft that cannot be used.
inline export_texts build_outputs(draft2srt::draft_content d) {
    const draft2srt::export_outputs o(std::move(d));
    export_texts t;
    o.write_transcript([&t](std::string_view s) { t.text += s; });
    o.write_subtitles([&t](std::string_view s) { t.srt += s; });
    t.counts_agree = o.text_count() == o.segment_count();
    return t;
}

}  // namespace outputs
