// The hidden names a run gives its files, .NAME.XXXXXXXXXXXXXXXX.tmp or
// .old (16 lower-case hex digits), as the tests compare them: their random
// part masked, or left out. By hand: GCC 12 warns about std::regex in the
// sanitizer build.
#pragma once

#include <algorithm>
#include <string>

namespace hidden_names {

// Whether s holds, from at, the random part of a hidden name and its end:
// 16 hex digits (or X's, where masked) and ".tmp" or ".old".
inline bool random_part_at(const std::string& s, std::size_t at, bool masked_too = false) {
    const auto digit = [masked_too](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (masked_too && c == 'X');
    };
    if (s.size() < at + 20 || !std::all_of(s.begin() + at, s.begin() + at + 16, digit)) return false;
    return s.compare(at + 16, 4, ".tmp") == 0 || s.compare(at + 16, 4, ".old") == 0;
}

// s with the random part of every hidden name as X's, but within keep (a
// name that must stay as it is).
inline std::string masked(std::string s, const std::string& keep = "") {
    const std::size_t keep_part = keep.size() >= 21 ? keep.size() - 21 : std::string::npos;
    for (std::size_t at = 0; (at = s.find('.', at)) != std::string::npos; ++at) {
        if (!random_part_at(s, at + 1)) continue;
        if (keep_part != std::string::npos && at >= keep_part &&
            s.compare(at - keep_part, keep.size(), keep) == 0)
            continue;
        s.replace(at + 1, 16, 16, 'X');
    }
    return s;
}

// s without the random parts and their ends (masked ones too).
inline std::string left_out(std::string s) {
    for (std::size_t at = 0; at < s.size();) {
        if (random_part_at(s, at, true)) {
            s.erase(at, 20);
        } else {
            ++at;
        }
    }
    return s;
}

}  // namespace hidden_names
