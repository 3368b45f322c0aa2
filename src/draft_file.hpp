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
#include "draft_problem.hpp"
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

// One segment of the second track, as it will be timed.
struct segment_span {
    time_value start;
    time_value end;  // start + duration
};

// What the export reads of one segment and of one text material: the
// fields that the schema's rows (draft_handler.hpp) fill in, kept as they
// are for every segment and text.
struct segment_fields {
    time_value start;
    time_value duration;
};
struct text_fields {};

// The segment's end, start + duration; false where it is out of range.
inline bool segment_end(const segment_fields& s, time_value& end) {
    return time_add(s.start, s.duration, end);
}

// What the export needs of a draft that parsed as valid JSON. Problems with
// its members are kept here, not thrown, so that a malformed document is
// reported first; they are split the way the export meets them.
struct draft_content {
    // The transcript but for its line end, every caption followed by
    // caption_separator.
    text_blocks transcript;

    // First problem on the path to the segments (tracks, the second track,
    // its segments, their time ranges; a document that is not a draft), or
    // none.
    draft_problem segments_failure;
    // First problem with the text materials, or none; its text: the text
    // material's position, npos for "materials" and "texts" themselves.
    draft_problem text_failure;

    static constexpr std::size_t npos = draft_problem::npos;

    // The text materials, in stored order.
    std::size_t text_count() const { return texts_.size(); }
    std::string_view caption(std::size_t i) const {
        const std::size_t from = i == 0 ? 0 : texts_[i - 1].caption_end + caption_separator.size();
        return transcript.slice(from, texts_[i].caption_end);
    }
    const text_fields& text(std::size_t i) const { return texts_[i].fields; }
    // A text whose caption ends where the transcript does now.
    void add_text(const text_fields& t) { texts_.push_back({transcript.size(), t}); }
    void clear_texts() {
        transcript.clear();
        texts_.clear();
    }

    // The second track's segments, in stored order; each one's end is in
    // range (add_segment refuses one whose is not).
    std::size_t segment_count() const { return segments_.size(); }
    const segment_fields& segment_at(std::size_t i) const { return segments_[i]; }
    segment_span segment(std::size_t i) const {
        segment_span s{segments_[i].start, {}};
        segment_end(segments_[i], s.end);
        return s;
    }
    bool add_segment(const segment_fields& s) {
        time_value end;
        if (!segment_end(s, end)) return false;
        segments_.push_back(s);
        return true;
    }
    void clear_segments() { segments_.clear(); }

private:
    struct text_record {
        std::size_t caption_end;  // in transcript
        [[no_unique_address]] text_fields fields;
    };
    block_list<text_record> texts_;
    block_list<segment_fields> segments_;
};

// Reads the draft in dir in chunks. Throws draft_error when it is missing,
// unreadable, not UTF-8 JSON (or has a byte-order mark, or is UTF-16), or
// no draft at all (not JSON from its first byte);
// folder_gone where dir was removed. shown_dir: dir as messages name it.
draft_content read_draft(const work_folder& dir, const std::string& shown_dir);

// The same from bytes already in memory (no file involved).
draft_content parse_draft(std::string_view bytes);

}  // namespace draft2srt
