// Export run: one start of the tool, from the draft to the two files.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "draft_file.hpp"

namespace draft2srt {

inline constexpr char transcript_name[] = "纯文本.txt";
inline constexpr char subtitles_name[] = "字幕.srt";
inline constexpr char agreement_text[] = "完全一致";

#ifdef _WIN32
inline constexpr char line_end[] = "\r\n";
#else
inline constexpr char line_end[] = "\n";
#endif

// The two output files' bytes for a draft, or a draft_error for a draft that
// cannot be used.
struct export_texts {
    std::string text;  // transcript file
    std::string srt;   // subtitle file
    bool counts_agree = false;
};

// Builds both files' contents: the segment pass, then the text pass. Takes
// the draft's contents over: the transcript is handed on, not copied.
export_texts build_outputs(draft_content d);

// The error report for a failed run: "draft2srt: error: " and the message
// on one line, then the line end. Control characters (from a folder's name,
// say) are escaped as \n, \t, \r, \xNN or \uXXXX, and bytes that are not
// UTF-8 as \xNN.
std::string error_line(std::string_view message);

// The whole run in the folder currpath: read the draft, build the outputs,
// replace both files, print the agreement message.
void export_run(const std::filesystem::path& currpath);

}  // namespace draft2srt
