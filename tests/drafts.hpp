// Small drafts for the tests, made as JSON text: one place for all of them.
#pragma once

#include <string>

namespace drafts {

// A segment of the second track: its start and duration as JSON text (a
// number, or anything else a test wants there).
inline std::string seg(const std::string& start, const std::string& duration) {
    return "{\"target_timerange\":{\"start\":" + start + ",\"duration\":" + duration + "}}";
}
inline std::string seg(long long start, long long duration) {
    return seg(std::to_string(start), std::to_string(duration));
}

// A draft of the given tracks (a JSON array) and materials (a JSON object).
inline std::string draft_of(const std::string& tracks, const std::string& materials) {
    return "{\"tracks\":" + tracks + ",\"materials\":" + materials + "}";
}

// A draft whose second track holds the given segments and whose text
// materials are the given ones (each comma-separated JSON); its first track
// has a segment of its own, never read.
inline std::string draft(const std::string& segments, const std::string& texts) {
    return draft_of("[{\"segments\":[" + seg(0, 777) + "]},{\"segments\":[" + segments + "]}]",
                    "{\"texts\":[" + texts + "]}");
}

// A text material whose content holds the caption in the usual mark-up.
inline std::string text(const std::string& caption) {
    return "{\"content\":\"<font id=\\\"\\\"><size=8.000000>" + caption + "</size></font>\"}";
}

}  // namespace drafts
