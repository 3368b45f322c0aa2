#include "export_run.hpp"

#include <optional>

#include "cue_time.hpp"
#include "file_io.hpp"
#include "utf8.hpp"

namespace draft2srt {

namespace {

constexpr std::string_view crlf = "\r\n";

// The longest time stamp: a signed hours field of up to 11 characters, then
// ":MM:SS,mmm".
constexpr std::size_t max_stamp_size = 21;

// Appends n in decimal.
void append_number(std::string& out, std::size_t n) {
    char buf[24];
    char* p = buf + sizeof buf;
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    out.append(p, static_cast<std::size_t>(buf + sizeof buf - p));
}

}  // namespace

export_outputs::export_outputs(draft_content d) : d_(std::move(d)) {
    // The segments were timed as the draft was read; a problem there comes
    // before any problem with the text materials.
    if (!d_.segments_failure.empty()) throw draft_error(d_.segments_failure);
    if (d_.text_failure_at == draft_content::npos && !d_.text_failure.empty()) {
        throw draft_error(d_.text_failure);
    }
    // Text pass: the n-th text material is timed by the n-th segment. The
    // first text material that fails stops it: one with a bad content, or
    // one without a segment (at the same position, the bad content first).
    const std::size_t all_cnt = d_.segment_count();
    const std::size_t texts = d_.text_count();
    if (d_.text_failure_at != draft_content::npos && d_.text_failure_at <= all_cnt) {
        throw draft_error(d_.text_failure);
    }
    if (texts > all_cnt) {
        throw draft_error(draft_message("materials.texts has " + entries(texts) +
                                        " but tracks[1].segments has " + std::to_string(all_cnt) + ": text " +
                                        std::to_string(all_cnt + 1) + " has no segment"));
    }
    agree_ = texts == all_cnt;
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
    std::string buf;
    buf.reserve(piece + 2 * max_stamp_size + 64);
    auto flush = [&] {
        if (!buf.empty()) out(buf);
        buf.clear();
    };
    const std::size_t texts = d_.text_count();
    for (std::size_t cnt = 0; cnt < texts; ++cnt) {
        const segment_span s = d_.segment(cnt);
        append_number(buf, cnt + 1);
        buf += crlf;
        append_time_stamp(buf, s.start);
        buf += " --> ";
        append_time_stamp(buf, s.end);
        buf += crlf;
        const std::string_view caption = d_.caption(cnt);
        if (buf.size() + caption.size() > piece) {
            flush();
            out(caption);
        } else {
            buf += caption;
        }
        buf += crlf;
        buf += crlf;
        if (buf.size() >= piece) flush();
    }
    buf += crlf;
    flush();
}

export_texts build_outputs(draft_content d) {
    const export_outputs o(std::move(d));
    export_texts t;
    o.write_transcript([&t](std::string_view s) { t.text += s; });
    o.write_subtitles([&t](std::string_view s) { t.srt += s; });
    t.counts_agree = o.counts_agree();
    return t;
}

namespace {

// Appends prefix and the byte c as two hexadecimal digits.
void append_hex(std::string& out, std::string_view prefix, unsigned char c) {
    static const char hex[] = "0123456789ABCDEF";
    out += prefix;
    out += hex[c >> 4];
    out += hex[c & 15];
}

// Appends valid UTF-8 text with its control characters escaped: C0 controls
// and DEL as \n, \t, \r or \xNN, C1 controls and the line and paragraph
// separators (U+2028, U+2029) as \uXXXX.
void append_escaped(std::string& out, std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        const auto next = i + 1 < s.size() ? static_cast<unsigned char>(s[i + 1]) : 0;
        const auto third = i + 2 < s.size() ? static_cast<unsigned char>(s[i + 2]) : 0;
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            append_hex(out, "\\x", c);
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            append_hex(out, "\\u00", next);
            ++i;
        } else if (c == 0xE2 && next == 0x80 && (third == 0xA8 || third == 0xA9)) {
            out += third == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            out += s[i];
        }
    }
}

}  // namespace

std::string error_line(std::string_view message) {
    std::string line = "draft2srt: error: ";
    // Bytes that are not UTF-8 (from a folder's name, say) are shown as \xNN,
    // so the line is always valid UTF-8.
    while (!message.empty()) {
        const std::size_t bad = find_invalid_utf8(message);
        append_escaped(line, message.substr(0, bad));
        if (bad == std::string_view::npos) break;
        append_hex(line, "\\x", static_cast<unsigned char>(message[bad]));
        message.remove_prefix(bad + 1);
    }
    return line + line_end;
}

void export_run(const std::filesystem::path& currpath) {
    const std::string shown = path_text(currpath);
    const std::filesystem::path draft = currpath / utf8_path(draft_name);
    bool agree = false;
    {
        // One run at a time in a folder: a second one waits for the first
        // to finish, then reads the draft afresh.
        std::optional<folder_lock> lock;
        try {
            lock.emplace(currpath, run_wait_limit, [] {
                write_stderr("draft2srt: waiting for another draft2srt in this folder to finish" +
                             std::string(line_end));
            });
        } catch (const lock_timeout&) {
            throw io_error("another draft2srt in this folder has not finished within " +
                           std::to_string(run_wait_limit.count() / 1000) + " s; run again once it has");
        }
        const export_outputs out(read_draft(draft, shown));
        std::vector<output_file> files;
        files.push_back({transcript_name, [&out](const byte_sink& sink) { out.write_transcript(sink); }});
        files.push_back({subtitles_name, [&out](const byte_sink& sink) { out.write_subtitles(sink); }});
        replace_files(currpath, files, {draft}, lock->locked());
        agree = out.counts_agree();
    }
    if (agree) write_stdout(std::string(agreement_text) + line_end);
}

}  // namespace draft2srt
