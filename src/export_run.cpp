#include "export_run.hpp"

#include "cue_time.hpp"
#include "file_io.hpp"

namespace draft2srt {

namespace {

constexpr char crlf[] = "\r\n";

std::string entries(std::size_t n) { return std::to_string(n) + (n == 1 ? " entry" : " entries"); }

}  // namespace

export_texts build_outputs(const draft_content& d) {
    // Segment pass: one cue time range per segment of the second track.
    if (!d.segments_failure.empty()) throw draft_error(d.segments_failure);
    const std::size_t all_cnt = d.segments.size();
    std::string time_list;  // ranges back to back, each "start --> end"
    std::vector<std::size_t> range_ends;
    time_list.reserve(all_cnt * 32);
    range_ends.reserve(all_cnt);
    for (const segment_span& seg : d.segments) {
        append_time_stamp(time_list, seg.start);
        time_list += " --> ";
        append_time_stamp(time_list, seg.end);
        range_ends.push_back(time_list.size());
    }

    // Text pass: the n-th text material is timed by the n-th range.
    if (d.text_failure_at == draft_content::npos && !d.text_failure.empty()) {
        throw draft_error(d.text_failure);
    }
    export_texts out;
    const std::size_t texts = d.text_count();
    out.text.reserve(d.captions.size() + texts * 3 + 2);
    out.srt.reserve(d.captions.size() + time_list.size() + texts * 16 + 2);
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
        const std::size_t from = cnt == 0 ? 0 : range_ends[cnt - 1];
        out.srt += std::to_string(cnt + 1);
        out.srt += crlf;
        out.srt.append(time_list, from, range_ends[cnt] - from);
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

void export_run(const std::filesystem::path& currpath) {
    const std::string shown = path_text(currpath);
    const draft_content d = read_draft(currpath / utf8_path(draft_name), shown);
    export_texts out = build_outputs(d);
    std::vector<output_file> files;
    files.push_back({transcript_name, std::move(out.text)});
    files.push_back({subtitles_name, std::move(out.srt)});
    replace_files(currpath, files);
    if (out.counts_agree) write_stdout(std::string(agreement_text) + line_end);
}

}  // namespace draft2srt
