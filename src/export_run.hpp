// Export run: one start of the tool, from the draft to the two files.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

#include "draft_file.hpp"
#include "file_io.hpp"

namespace draft2srt {

inline constexpr char transcript_name[] = "纯文本.txt";
inline constexpr char subtitles_name[] = "字幕.srt";
inline constexpr char agreement_text[] = "完全一致";

// The two outputs of a usable draft, written piece by piece: the subtitle
// file is made as it is written, so it is never held whole.
class export_outputs {
public:
    // Takes the draft's contents over; throws draft_error for a draft that
    // cannot be used (the segment pass, then the text pass).
    explicit export_outputs(draft_content d);

    void write_transcript(const byte_sink& out) const;
    void write_subtitles(const byte_sink& out) const;

    std::size_t text_count() const { return d_.text_count(); }
    std::size_t segment_count() const { return d_.segment_count(); }

private:
    draft_content d_;
};

// How long a run waits for another one in the same folder: far longer than
// any run takes.
inline constexpr std::chrono::milliseconds run_wait_limit{60000};

// What a run did, for a console window of the program's own.
struct export_summary {
    std::size_t captions = 0;  // text materials, one cue each
    std::size_t segments = 0;  // on the second track
    std::string folder;        // where the files were written, as shown
};

// The whole run in folder (its path as messages show it: shown): read the
// draft, build the outputs, replace both files, print the agreement message.
// Another run in the same folder is waited for. Throws tool_error.
export_summary export_run(const work_folder& folder, const std::string& shown);

}  // namespace draft2srt
