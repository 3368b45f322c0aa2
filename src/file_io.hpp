// The tool's contact with the system: reading the draft, replacing the output
// files all or nothing, and writing to standard output and standard error.
#pragma once

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace draft2srt {

// A failure of the system while reading or writing, with the system's reason.
struct io_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// UTF-8 text of a path, for messages.
std::string path_text(const std::filesystem::path& p);

// A path from UTF-8 text.
std::filesystem::path utf8_path(std::string_view s);

// The draft, opened for reading. Refuses at once anything that is not a
// regular file (a folder, a FIFO, a device), so the run never blocks.
class input_file {
public:
    // shown_dir is the folder named when the file is not there.
    input_file(const std::filesystem::path& path, const std::string& shown_dir);
    ~input_file();
    input_file(const input_file&) = delete;
    input_file& operator=(const input_file&) = delete;

    // Reads up to n bytes; returns 0 at the end of the file.
    std::size_t read(char* dst, std::size_t n);

private:
    int fd_ = -1;
};

struct output_file {
    std::string name;      // file name in the folder, UTF-8
    std::string contents;  // the exact bytes to write
};

// Replaces the files in dir with the given contents, all or nothing for each
// file: every file is first written in full to a temporary file beside its
// target and flushed to disk, and only then renamed over the target. On a
// failure before the renames, no target is touched and no temporary file is
// left. Targets are replaced in order, so a failure on a later rename leaves
// the earlier ones new and the later ones as they were. A replaced file keeps
// its permission bits; a target that is a symbolic link has the file it
// points to replaced.
void replace_files(const std::filesystem::path& dir, const std::vector<output_file>& files);

// Writes all of s to standard output; throws io_error on failure.
void write_stdout(std::string_view s);

// Writes s to standard error, as well as it can.
void write_stderr(std::string_view s) noexcept;

// Sets up the process: standard streams that are closed get a harmless
// stand-in (so no file the tool opens can take their place), and a write
// past the file size limit fails with an error instead of a signal.
void init_process() noexcept;

}  // namespace draft2srt
