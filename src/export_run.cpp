#include "export_run.hpp"

#include "cue_time.hpp"
#include "file_io.hpp"

namespace draft2srt {

namespace {

constexpr char crlf[] = "\r\n";

std::string entries(std::size_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

}  // namespace

export_texts build_outputs(const draft_content& d) {
    // The segments were timed as the draft was read; a problem there comes
    // before any problem with the text materials.
    if (!d.segments_failure.empty()) throw draft_error(d.segments_failure);
    if (d.text_failure_at == draft_content::npos && !d.text_failure.empty()) {
        throw draft_error(d.text_failure);
    }
    // Text pass: the n-th text material is timed by the n-th segment. Each
    // cue's stamps are written straight into the subtitle text, so segments
    // without a text material are never formatted.
    const std::size_t all_cnt = d.segments.size();
    const std::size_t texts = d.text_count();
    export_texts out;
    out.text.reserve(d.captions.size() + texts * 3 + 2);
    out.srt.reserve(d.captions.size() + texts * 48 + 2);
    std::size_t cnt = 0;
    for (; cnt < texts; ++cnt) {
        if (cnt == d.text_failure_at) throw draft_error(d.text_failure);
        if (cnt >= all_cnt) {
            throw draft_error("draft_content.json: materials.texts has " + entries(texts) +
                              " but tracks[1].segments has " + std::to_string(all_cnt) + ": text " +
                              std::to_string(cnt + 1) + " has no segment");
        }
        const std::string_view caption = d.caption(cnt);
        out.text += caption;
        out.text += "，";
        out.srt += std::to_string(cnt + 1);
        out.srt += crlf;
        append_time_stamp(out.srt, d.segments[cnt].start);
        out.srt += " --> ";
        append_time_stamp(out.srt, d.segments[cnt].end);
        out.srt += crlf;
        out.srt += caption;
        out.srt += crlf;
        out.srt += crlf;
    }
    out.text += crlf;
    out.srt += crlf;
    out.counts_agree = cnt == all_cnt;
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
    const draft_content d = read_draft(draft, shown);
    export_texts out = build_outputs(d);
    std::vector<output_file> files;
    files.push_back({transcript_name, std::move(out.text)});
    files.push_back({subtitles_name, std::move(out.srt)});
    replace_files(currpath, files, {draft});
    if (out.counts_agree) write_stdout(std::string(agreement_text) + line_end);
}

}  // namespace draft2srt
