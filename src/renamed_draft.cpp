/*
 * Finds a file in the working folder named as the draft plus one short extension of letters or
 * digits. files_beginning lists the candidates, and the first that passes the check below is
 * returned.
 */
#include "renamed_draft.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "draft_file.hpp"

namespace draft2srt {

namespace {

bool draft_with_hidden_extension(const std::string& name) {
    const std::string_view ext = std::string_view(name).substr(std::strlen(draft_name));
    // files_beginning gives only names that start with draft_name, so ext is what follows it. It
    // must be a dot and one to five letters or digits: ".txt" has size 4 and passes.
    if (ext.size() < 2 || ext.size() > 6 || ext[0] != '.') return false;
    return std::all_of(ext.begin() + 1, ext.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

}  // namespace

std::optional<std::string> renamed_draft(const work_folder& dir) {
    for (const std::string& name : files_beginning(dir, draft_name)) {
        if (draft_with_hidden_extension(name)) return name;
    }
    return std::nullopt;
}

}  // namespace draft2srt
