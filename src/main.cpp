// draft2srt: exports the captions of the draft in the working folder.
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "console.hpp"
#include "error_line.hpp"
#include "export_run.hpp"
#include "file_io.hpp"
#include "messages.hpp"

namespace {

using namespace draft2srt;

// n, and in English with its noun: "1 segment", "2 segments".
bilingual counted(std::size_t n, const std::string& one, const std::string& more) {
    return {std::to_string(n), std::to_string(n) + " " + (n == 1 ? one : more)};
}

// What a window of the program's own says after an export: what agreed, or
// that the counts differ, with the number of captions; then the two files
// and the folder they are in, its path on a line of its own (a long one is
// easier to read whole, and is named once for both languages).
std::string exported_text(const export_summary& s) {
    const bilingual caption_count = counted(s.captions, "caption", "captions");
    const bilingual segment_count = counted(s.segments, "segment", "segments");
    bilingual t;
    if (s.captions == s.segments) {
        t = say(msg::window_agreed, {caption_count, segment_count});
    } else {
        const std::size_t left = s.segments - s.captions;
        t = say(msg::window_counts_differ,
                {caption_count, segment_count, counted(left, "segment has", "segments have")});
    }
    const bilingual files = say(msg::window_exported);
    return "\n" + t.zh + "\n" + t.en + "\n\n" + files.zh + "\n" + files.en + "\n" + s.folder + "\n";
}

// Reports a failure on standard error; a window of the program's own also
// says, where the run changed nothing, that the outputs already there were
// left as they were, or that none was written.
void report(const own_window& window, const bilingual& message, bool untouched,
            const std::vector<std::string>& present = {}) {
    write_stderr(fit_for_stderr(error_lines(message)));
    if (!untouched) return;
    bilingual t;
    if (present.size() >= 2) {
        t = say(msg::window_untouched);
    } else if (present.size() == 1) {
        const std::string other = present[0] == transcript_name ? subtitles_name : transcript_name;
        t = say(msg::window_untouched_one, {same(present[0]), same(other)});
    } else {
        t = say(msg::window_nothing_written);
    }
    window.show("\n" + t.zh + "\n" + t.en + "\n");
}

}  // namespace

int main() {
    init_streams();
    init_process();
    // A window of its own (a double-click) waits for a key before it closes.
    const own_window window;
    try {
        std::filesystem::path currpath;
        try {
            currpath = std::filesystem::current_path();
        } catch (const std::filesystem::filesystem_error& e) {
            throw tool_error(say(msg::working_folder_unknown, {word(error_code_reason(e.code()))}));
        }
        // The folder itself, from here on, whatever is done to its path.
        std::optional<work_folder> folder;
        try {
            folder.emplace(".");
        } catch (const io_error& e) {
            throw tool_error(word_unopened_folder(e.why));
        }
        window.show(exported_text(export_run(*folder, path_text(currpath))));
        return 0;
    } catch (const tool_error& e) {
        report(window, e.text, e.untouched, e.present);
    } catch (const std::bad_alloc&) {
        report(window, say(msg::no_memory), false);
    } catch (const std::exception& e) {
        report(window, say(msg::unexpected, {same(e.what())}), false);
    } catch (...) {
        report(window, say(msg::unexpected, {same("unknown")}), false);
    }
    return 1;
}
