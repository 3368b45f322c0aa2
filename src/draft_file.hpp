// Draft input: reading "draft_content.json" and cutting caption texts out of
// the text materials' styled content.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "cue_time.hpp"

namespace draft2srt {

inline constexpr char draft_name[] = "draft_content.json";

// Nesting allowed in a draft. The parser recurses once per level, and this
// bound keeps the deepest accepted document well inside a 2 MB stack.
inline constexpr std::size_t max_nesting = 10000;

// A draft that cannot be used: missing, unreadable, malformed, or lacking a
// member that the export reads. The message names the file and, for members,
// their path from the root.
struct draft_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One segment of the second track, as it will be timed.
struct segment_span {
    time_value start;
    time_value end;  // start + duration
};

// What the export needs of a draft that parsed as valid JSON.
//
// Problems with the members are not thrown while the document is read: the
// whole document is validated first, and a broken member is reported only
// for a well-formed draft. They are kept here, split the way the export
// meets them: everything on the way to the segments first, then the text
// materials in order.
struct draft_content {
    std::vector<segment_span> segments;  // second track, stored order

    // Caption texts back to back; caption i is
    // captions[caption_ends[i-1] .. caption_ends[i]).
    std::string captions;
    std::vector<std::size_t> caption_ends;

    // First problem on the path to the segments (tracks, the second track,
    // its segments, their time ranges), or empty.
    std::string segments_failure;
    // First problem with the text materials, or empty. text_failure_at is
    // the position of the text material concerned, or npos for "materials"
    // and "texts" themselves.
    std::string text_failure;
    std::size_t text_failure_at = npos;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::size_t text_count() const { return caption_ends.size(); }
    std::string_view caption(std::size_t i) const {
        const std::size_t from = i == 0 ? 0 : caption_ends[i - 1];
        return std::string_view(captions).substr(from, caption_ends[i] - from);
    }
};

// Reads and parses the draft at path, streaming it in chunks. Throws
// draft_error when the file is missing or unreadable, is not valid UTF-8,
// begins with a byte-order mark, or is not one well-formed JSON document.
// shown_dir is the folder named in the "not found" message.
draft_content read_draft(const std::filesystem::path& path, const std::string& shown_dir);

// The same from bytes already in memory (no file involved).
draft_content parse_draft(std::string_view bytes);

// The caption text of a styled content: every stretch between "000>" and the
// last "</size" after it on the same line, joined. Only a line feed ends a
// line.
std::string extract_caption(std::string_view content);

// Appends the caption text of content to out.
void append_caption(std::string& out, std::string_view content);

// Offset of the first byte of the first invalid UTF-8 sequence, or npos.
std::size_t find_invalid_utf8(std::string_view bytes);

}  // namespace draft2srt
