#include "export_run.hpp"

#include <cstring>
#include <memory>
#include <optional>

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

export_summary export_run(const work_folder& folder, const std::string& shown) {
    export_summary done;
    done.folder = shown;
    try {
        // One run at a time in a folder: a second one waits for the first
        // to finish, then reads the draft afresh.
        std::optional<folder_lock> lock;
        try {
            lock.emplace(folder, run_wait_limit,
                         [] { write_stderr(fit_for_stderr(plain_lines(say(msg::waiting)))); });
        } catch (const lock_timeout&) {
            throw tool_error(say(msg::lock_timeout, {same(std::to_string(run_wait_limit.count() / 1000))}));
        }
        const export_outputs out(read_draft(folder, shown));
        std::vector<output_file> files;
        files.push_back({transcript_name, [&out](const byte_sink& sink) { out.write_transcript(sink); }});
        files.push_back({subtitles_name, [&out](const byte_sink& sink) { out.write_subtitles(sink); }});
        replace_files(folder, files, {draft_name}, lock->locked(),
                      [](const io_note& n) { write_stderr(fit_for_stderr(plain_lines(word(n)))); });
        done.captions = out.text_count();
        done.segments = out.segment_count();
    } catch (const io_error& e) {
        // The outputs, or the folder gone while the draft was read.
        tool_error t(word(e));
        t.untouched = !e.placed && e.why.why != cause::folder_gone;
        throw t;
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
