// A problem with the members of a draft that parsed as JSON, as a value:
// what is wrong and where. The draft reader finds most of them, the export
// the rest; messages.cpp words them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace draft2srt {

enum class draft_fault : std::uint8_t {
    none,
    not_a_draft,       // the top level is no object, or holds neither "tracks" nor "materials"
    missing,           // a member the export reads is not there
    wrong_kind,        // a value of another kind than the export reads
    out_of_range,      // a time value that is not a finite number within 2^63 microseconds
    end_out_of_range,  // a segment's start plus its duration is beyond 2^63 microseconds
    too_few_tracks,    // fewer than two tracks: the captions are timed by the second one
    too_many_texts,    // more text materials than segments on the second track
};

// The part of a draft a problem is about, as the user knows it; other: a
// member that has no words of its own.
enum class draft_part : std::uint8_t {
    other,
    tracks,      // the timeline's tracks
    track,       // one track
    segments,    // a track's segments
    segment,     // one segment
    time_range,  // where a segment lies on the timeline
    start,       // its start
    duration,    // its length
    materials,   // the material pool
    texts,       // the text materials
    text,        // one text material: a caption
    content,     // a text material's styled text
};

// The kind of a JSON value, as the export reads it or as it was found.
enum class json_kind : std::uint8_t {
    object,
    array,
    number,
    string,
    boolean,
    null,
    non_empty_object,  // where an empty one stands for an empty list
    non_empty_string,  // the same
};

struct draft_problem {
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    draft_fault what = draft_fault::none;
    draft_part part = draft_part::other;  // the member or element that is missing or wrong
    // Where, by position from 0 (npos: not within one): the track, the
    // segment on it, the text material.
    std::size_t track = npos;
    std::size_t segment = npos;
    std::size_t text = npos;
    json_kind expected = json_kind::object;  // wrong_kind
    json_kind found = json_kind::object;     // wrong_kind
    // too_few_tracks: the tracks there are; too_many_texts: the text
    // materials, and the segments they have.
    std::size_t count = 0;
    std::size_t segments = 0;
    // The member's path from the root, for support: "tracks[1].segments[4].target_timerange.start".
    std::string path;

    explicit operator bool() const { return what != draft_fault::none; }
};

}  // namespace draft2srt
