#include "export_run.hpp"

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

export_texts build_outputs(draft_content d) {
    // The segments were timed as the draft was read; a problem there comes
    // before any problem with the text materials.
    if (!d.segments_failure.empty()) throw draft_error(d.segments_failure);
    if (d.text_failure_at == draft_content::npos && !d.text_failure.empty()) {
        throw draft_error(d.text_failure);
    }
    // Text pass: the n-th text material is timed by the n-th segment. The
    // first text material that fails stops it: one with a bad content, or
    // one without a segment (at the same position, the bad content first).
    const std::size_t all_cnt = d.segment_count();
    const std::size_t texts = d.text_count();
    if (d.text_failure_at != draft_content::npos && d.text_failure_at <= all_cnt) {
        throw draft_error(d.text_failure);
    }
    if (texts > all_cnt) {
        throw draft_error(draft_message("materials.texts has " + entries(texts) + " but tracks[1].segments has " +
                                        std::to_string(all_cnt) + ": text " + std::to_string(all_cnt + 1) +
                                        " has no segment"));
    }

    export_texts out;
    // The subtitle text is sized once, for the longest stamps (pages that
    // are never written cost nothing), and filled from slices of the
    // transcript; each cue's stamps are written straight into it.
    const std::size_t captions_size = d.transcript.size() - texts * caption_separator.size();
    reserve_more(out.srt, captions_size + texts * (20 + 3 * crlf.size() + 2 * max_stamp_size + 5 + crlf.size()) +
                              crlf.size());
    for (std::size_t cnt = 0; cnt < texts; ++cnt) {
        const segment_span s = d.segment(cnt);
        append_number(out.srt, cnt + 1);
        out.srt += crlf;
        append_time_stamp(out.srt, s.start);
        out.srt += " --> ";
        append_time_stamp(out.srt, s.end);
        out.srt += crlf;
        out.srt += d.caption(cnt);
        out.srt += crlf;
        out.srt += crlf;
    }
    out.srt += crlf;
    // The transcript was built as the draft was read: only its line end is
    // missing.
    out.text = std::move(d.transcript);
    reserve_more(out.text, crlf.size());
    out.text += crlf;
    out.counts_agree = texts == all_cnt;
    return out;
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
    export_texts out = build_outputs(read_draft(draft, shown));
    std::vector<output_file> files;
    files.push_back({transcript_name, std::move(out.text)});
    files.push_back({subtitles_name, std::move(out.srt)});
    replace_files(currpath, files, {draft});
    if (out.counts_agree) write_stdout(std::string(agreement_text) + line_end);
}

}  // namespace draft2srt
