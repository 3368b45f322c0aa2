// Draft input: reading "draft_content.json" into what the export needs of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "block_storage.hpp"
#include "cue_time.hpp"
#include "file_io.hpp"
#include "messages.hpp"

namespace draft2srt {

inline constexpr char draft_name[] = "draft_content.json";

// Nesting allowed in a draft. The reader does not recurse (a level costs it
// one byte on the heap), so no draft can exhaust the stack.
inline constexpr std::size_t max_nesting = 10000;

// The draft is read and parsed in pieces of this many bytes.
inline constexpr std::size_t read_chunk_size = std::size_t{1} << 17;

// What follows every caption in the transcript: a full-width comma.
inline constexpr std::string_view caption_separator = "，";

// A draft that cannot be used: missing, unreadable, malformed, or lacking a
// member that the export reads.
struct draft_error : tool_error {
    using tool_error::tool_error;
};

// The English account of a problem with the draft's members: the file name,
// ": ", and what is wrong, with the member's path from the root.
std::string draft_message(std::string_view what);

// How a draft with fewer than two tracks is told, after "tracks has N
// entries".
inline constexpr std::string_view second_track_note = ", but the captions are timed by the second track";

// "1 entry", "5 entries".
std::string entries(std::size_t n);

// One segment of the second track, as it will be timed.
struct segment_span {
    time_value start;
    time_value end;  // start + duration
};

// What the export needs of a draft that parsed as valid JSON. Problems with
// its members are kept here, not thrown, so that a malformed document is
// reported first; they are split the way the export meets them.
struct draft_content {
    // The transcript but for its line end, every caption followed by
    // caption_separator; caption_ends[i] is where caption i ends in it.
    text_blocks transcript;
    block_list<std::size_t> caption_ends;

    // First problem on the path to the segments (tracks, the second track,
    // its segments, their time ranges), or empty.
    std::string segments_failure;
    // First problem with the text materials, or empty; text_failure_at: the
    // text material's position, npos for "materials" and "texts" themselves.
    std::string text_failure;
    std::size_t text_failure_at = npos;

    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    std::size_t text_count() const { return caption_ends.size(); }
    std::string_view caption(std::size_t i) const {
        const std::size_t from = i == 0 ? 0 : caption_ends[i - 1] + caption_separator.size();
        return transcript.slice(from, caption_ends[i]);
    }

    // The second track's segments, in stored order.
    std::size_t segment_count() const { return segments_.size(); }
    const segment_span& segment(std::size_t i) const { return segments_[i]; }
    void add_segment(const segment_span& s) { segments_.push_back(s); }
    void clear_segments() { segments_.clear(); }

private:
    block_list<segment_span> segments_;
};

// Reads the draft in dir in chunks. Throws draft_error when it is missing,
// unreadable, not UTF-8 JSON (or has a byte-order mark, or is UTF-16), or
// no draft at all (not JSON from its first byte);
// folder_gone where dir was removed. shown_dir: dir as messages name it.
draft_content read_draft(const work_folder& dir, const std::string& shown_dir);

// The same from bytes already in memory (no file involved).
draft_content parse_draft(std::string_view bytes);

}  // namespace draft2srt
