// What the platform implementations of the system layer share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "file_io.hpp"

namespace draft2srt::detail {

// The C library's text for an errno value.
std::string errno_text(int err);

// "cannot write NAME: WHY".
[[noreturn]] void fail_write(const std::string& name, const std::string& why);

// A fresh name for a temporary file beside NAME: ".NAME.XXXXXXXXXXXXXXXX.tmp".
std::string temp_name(const std::string& name, std::uint64_t pid);

// The file that writing to p really replaces: p itself, or for a symbolic
// link, what it points to (followed link by link, so a link to a file that
// does not exist yet creates that file).
std::filesystem::path resolve_target(const std::filesystem::path& p, const std::string& name);

// Refuses targets that are one and the same file: two of them (through a
// link, say), or one of them and a file in keep.
void check_distinct(const std::vector<std::filesystem::path>& targets, const std::vector<output_file>& files,
                    const std::vector<std::filesystem::path>& keep);

// The folders that hold the given targets, each once, with the names of the
// files in it joined by " and " (for a message about flushing that folder).
struct folder_group {
    std::filesystem::path folder;
    std::string names;
};
std::vector<folder_group> group_by_folder(const std::vector<std::filesystem::path>& targets,
                                          const std::vector<output_file>& files);

}  // namespace draft2srt::detail
