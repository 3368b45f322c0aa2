#include "export_run.hpp"

#include "cue_time.hpp"
#include "file_io.hpp"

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

std::string error_line(std::string_view message) {
    static const char hex[] = "0123456789ABCDEF";
    std::string line = "draft2srt: error: ";
    for (const char ch : message) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c != 0x7F) {
            line += ch;
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\t') {
            line += "\\t";
        } else if (c == '\r') {
            line += "\\r";
        } else {
            line += "\\x";
            line += hex[c >> 4];
            line += hex[c & 15];
        }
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
