// draft2srt: exports the captions of the draft in the working folder.
#include <exception>
#include <filesystem>
#include <new>
#include <string>

#include "console.hpp"
#include "error_line.hpp"
#include "export_run.hpp"
#include "file_io.hpp"

int main() {
    draft2srt::init_process();
    // A window of its own (a double-click) waits for a key before it closes.
    const draft2srt::key_wait_at_end wait_at_end;
    try {
        std::filesystem::path currpath;
        try {
            currpath = std::filesystem::current_path();
        } catch (const std::filesystem::filesystem_error& e) {
            throw draft2srt::io_error("cannot tell the working folder: " + e.code().message() +
                                      " (was it moved or deleted?)");
        }
        // The folder itself, from here on, whatever is done to its path.
        const draft2srt::work_folder folder(".");
        draft2srt::export_run(folder, draft2srt::path_text(currpath));
        return 0;
    } catch (const std::bad_alloc&) {
        draft2srt::write_stderr(draft2srt::error_line(
            "the export needs more memory than the system could give; close other programs and run again"));
    } catch (const std::exception& e) {
        draft2srt::write_stderr(draft2srt::error_line(e.what()));
    } catch (...) {
        draft2srt::write_stderr(draft2srt::error_line("unexpected failure"));
    }
    return 1;
}
