#include "export_run.hpp"

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "console.hpp"
#include "cue_time.hpp"
#include "file_io.hpp"

namespace draft2srt {

namespace {

constexpr std::string_view crlf = "\r\n";

// Writes n in decimal from p on; where it ends.
char* put_number(char* p, std::size_t n) {
    char buf[24];
    char* b = buf + sizeof buf;
    do {
        *--b = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    const auto k = static_cast<std::size_t>(buf + sizeof buf - b);
    std::memcpy(p, b, k);
    return p + k;
}

char* put(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// A problem with the draft's members, worded.
[[noreturn]] void fail_member(const draft_problem& p) { throw draft_error(word(p)); }

}  // namespace

export_outputs::export_outputs(draft_content d) : d_(std::move(d)) {
    // The segments were timed as the draft was read; a problem there comes
    // before any problem with the text materials.
    if (d_.segments_failure) fail_member(d_.segments_failure);
    if (d_.text_failure && d_.text_failure.text == draft_content::npos) fail_member(d_.text_failure);
    // Text pass: the n-th text material is timed by the n-th segment. The
    // first text material that fails stops it: one with a bad content, or
    // one without a segment (at the same position, the bad content first).
    const std::size_t all_cnt = d_.segment_count();
    const std::size_t texts = d_.text_count();
    if (d_.text_failure && d_.text_failure.text <= all_cnt) fail_member(d_.text_failure);
    if (texts > all_cnt) {
        draft_problem p;
        p.what = draft_fault::too_many_texts;
        p.part = draft_part::texts;
        p.text = all_cnt;
        p.count = texts;
        p.segments = all_cnt;
        fail_member(p);
    }
}

void export_outputs::write_transcript(const byte_sink& out) const {
    // Built as the draft was read: only its line end is missing.
    for (const std::string& block : d_.transcript.blocks()) out(block);
    out(crlf);
}

void export_outputs::write_subtitles(const byte_sink& out) const {
    // Cues are made in a buffer that is handed on whenever it holds enough
    // for a large write; a long caption goes on by itself, uncopied.
    constexpr std::size_t piece = std::size_t{1} << 18;
    // A cue but for its caption: number, time line, and the line ends.
    constexpr std::size_t most_around = 24 + 2 * max_stamp_size + 5 + 4 * crlf.size();
    const std::unique_ptr<char[]> buf(new char[piece + most_around]);  // no zero fill
    char* w = buf.get();
    auto flush = [&] {
        if (w != buf.get()) out(std::string_view(buf.get(), static_cast<std::size_t>(w - buf.get())));
        w = buf.get();
    };
    const std::size_t texts = d_.text_count();
    for (std::size_t cnt = 0; cnt < texts; ++cnt) {
        const segment_span s = d_.segment(cnt);
        w = put_number(w, cnt + 1);
        w = put(w, crlf);
        w = put_time_stamp(w, s.start);
        w = put(w, " --> ");
        w = put_time_stamp(w, s.end);
        w = put(w, crlf);
        const std::string_view caption = d_.caption(cnt);
        if (static_cast<std::size_t>(w - buf.get()) + caption.size() > piece) {
            flush();
            out(caption);
        } else {
            w = put(w, caption);
        }
        w = put(w, crlf);
        w = put(w, crlf);
        if (static_cast<std::size_t>(w - buf.get()) >= piece) flush();
    }
    w = put(w, crlf);
    flush();
}

namespace {

// The notes of a run, said together once its files are in place or it has
// failed: a put-back file as it stands at the end, then a blank line before
// what follows. outputs_in: where this run's new files went in (a put-back
// file said as replaced), or empty where nothing can be said of them (the
// folder went away, or the failure was not the file layer's).
void say_notes(const std::vector<io_note>& notes, const std::function<bool(const std::string&)>& outputs_in) {
    std::string text;
    for (const io_note& n : notes) {
        if (n.what == io_note::kind::put_back && !outputs_in) continue;
        const bool replaced = n.what == io_note::kind::put_back && outputs_in(n.file);
        text += plain_lines(word(n, replaced));
    }
    if (text.empty()) return;
    write_stderr(fit_for_stderr(text + line_end));
}

// The outputs that stand in folder.
std::vector<std::string> outputs_present(const work_folder& folder) {
    std::vector<std::string> present;
    for (const char* name : {transcript_name, subtitles_name}) {
        if (name_present(folder, name)) present.emplace_back(name);
    }
    return present;
}

}  // namespace

export_summary export_run(const work_folder& folder, const std::string& shown) {
    export_summary done;
    done.folder = shown;
    std::vector<std::string> present;
    try {
        try {
            // One run at a time in a folder: a second one waits for the
            // first to finish, then reads the draft afresh.
            std::optional<folder_lock> lock;
            try {
                lock.emplace(folder, run_wait_limit,
                             [] { write_stderr(fit_for_stderr(plain_lines(say(msg::waiting)))); });
            } catch (const lock_timeout&) {
                present = outputs_present(folder);
                throw tool_error(
                    say(msg::lock_timeout, {same(std::to_string(run_wait_limit.count() / 1000))}));
            }
            present = outputs_present(folder);
            const export_outputs out(read_draft(folder, shown));
            std::vector<output_file> files;
            files.push_back({transcript_name, [&out](const byte_sink& sink) { out.write_transcript(sink); }});
            files.push_back({subtitles_name, [&out](const byte_sink& sink) { out.write_subtitles(sink); }});
            std::vector<io_note> notes;
            try {
                replace_files(folder, files, {draft_name}, lock->locked(),
                              [&notes](const io_note& n) { notes.push_back(n); });
            } catch (const io_error& e) {
                // Only a file this run placed and could not take back
                // replaced the one put back, or all of them where only the
                // folder's flush failed.
                if (e.why.why == cause::folder_gone) {
                    say_notes(notes, {});
                } else {
                    say_notes(notes, [&e](const std::string& file) {
                        if (e.step == io_step::flush) return true;
                        for (const left_behind& l : e.left)
                            if (l.file == file) return true;
                        return false;
                    });
                }
                throw;
            } catch (...) {
                say_notes(notes, {});
                throw;
            }
            say_notes(notes, [](const std::string&) { return true; });
            done.captions = out.text_count();
            done.segments = out.segment_count();
        } catch (const io_error& e) {
            // The outputs, or the folder gone while the draft was read.
            tool_error t(word(e));
            t.untouched = !e.placed && e.why.why != cause::folder_gone;
            throw t;
        }
    } catch (tool_error& t) {
        t.present = present;
        throw;
    }
    if (done.captions == done.segments) {
        try {
            write_stdout(std::string(agreement_text) + line_end);
        } catch (const io_error& e) {
            tool_error t(word(e));
            t.untouched = false;
            throw t;
        }
    }
    return done;
}

}  // namespace draft2srt
