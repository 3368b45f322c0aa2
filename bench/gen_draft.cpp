// Writes a synthetic draft of about the requested size, in one of two shapes:
//
//   mixed     three tracks (video, text, audio), one caption per 20 kB of
//             draft with the members a real draft carries, text materials
//             with styled content, and a large pool of other materials that
//             the export ignores: most of the bytes are members it skips.
//   captions  a caption-dense draft: about 670 text materials and as many
//             second-track segments per MB and little else, the materials
//             before the tracks; each text material ~830 bytes with ~30
//             members whose content is one or two styled runs of 5-15 CJK
//             characters, each segment ~780 bytes with ~20 members.
//
// Seeded, so a size, seed and shape always give the same bytes.
//
//   gen_draft SIZE_MB OUT_FILE [SEED] [mixed|captions]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Each next() advances s by a fixed odd constant and mixes the result, so a seed fixes the whole
// stream; every generator below draws from this one rng.
struct rng {
    std::uint64_t s;
    std::uint64_t next() {  // splitmix64: the same numbers on every platform
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Returns a value in 0..n-1, so n must not be zero; for example, caption's word count 2 +
    // below(6) lies in 2..7.
    std::uint64_t below(std::uint64_t n) { return next() % n; }
};

// caption indexes these with below(20) and below(10), so those bounds must equal the table sizes,
// 20 and 10.
const char* const words_zh[] = {"今天", "我们", "来聊一下", "这个", "视频", "剪辑",  "字幕",
                                "非常", "简单", "大家",     "好",   "欢迎", "回来",  "记得",
                                "点赞", "订阅", "首先",     "然后", "最后", "时间线"};
const char* const words_en[] = {"C++", "JSON", "OK", "Vlog", "4K", "AI", "plan", "day", "one", "top"};

// Builds a 36-character, UUID-shaped string in groups of 8, 4, 4, 4 and 12 hex digits; the third
// group starts with 4 and the fourth with 8. Each draw stays below a power of two that fits its
// width: below(1 << 12) is at most 0xFFF, three digits after the fixed 4. So no group outgrows its
// padding, and the text fits in buf's 40 bytes.
std::string id(rng& r) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%08llX-%04llX-4%03llX-8%03llX-%012llX",
                  (unsigned long long)r.below(1ull << 32), (unsigned long long)r.below(1 << 16),
                  (unsigned long long)r.below(1 << 12), (unsigned long long)r.below(1 << 12),
                  (unsigned long long)r.below(1ull << 48));
    return buf;
}

// Joins 2 to 7 words. About one in five is an English word set off by spaces; the rest are Chinese
// words with no gap between them. No word holds a quote or a backslash, so callers put the result
// into JSON strings without escaping.
std::string caption(rng& r) {
    std::string s;
    const int n = 2 + static_cast<int>(r.below(6));
    for (int i = 0; i < n; ++i) {
        if (r.below(5) == 0) {
            if (!s.empty()) s += ' ';
            s += words_en[r.below(10)];
            s += ' ';
        } else {
            s += words_zh[r.below(20)];
        }
    }
    return s;
}

// Builds a JSON array of n keyframe objects separated by commas; n = 0 gives "[]". Each value goes
// through to_string with six decimals, so below(1000) = 437 prints as 0.437000.
std::string keyframes(rng& r, int n) {
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        if (i) s += ",";
        s += "{\"id\":\"" + id(r) + "\",\"time_offset\":" + std::to_string(r.below(5000000)) +
             ",\"values\":[" + std::to_string(r.below(1000) / 1000.0) + "],\"curveType\":\"Line\"}";
    }
    return s + "]";
}

// Builds one track segment that points at material through material_id, placed at start for
// duration. The two extra_material_refs are fresh ids that match no material. render_index falls
// in 14000..14099, and common_keyframes holds 0 to 2 entries.
std::string segment(rng& r, std::int64_t start, std::int64_t duration, const std::string& material) {
    return "{\"id\":\"" + id(r) + "\",\"material_id\":\"" + material +
           "\",\"target_timerange\":{\"duration\":" + std::to_string(duration) +
           ",\"start\":" + std::to_string(start) +
           "},\"source_timerange\":null,\"speed\":1.0,"
           "\"volume\":1.0,\"visible\":true,\"reverse\":false,\"render_index\":" +
           std::to_string(14000 + r.below(100)) +
           ",\"clip\":{\"alpha\":1.0,\"flip\":{\"horizontal\":false,\"vertical\":false},\"rotation\":0.0,"
           "\"scale\":{\"x\":1.0,\"y\":1.0},\"transform\":{\"x\":0.0,\"y\":-0.73}},"
           "\"common_keyframes\":" +
           keyframes(r, static_cast<int>(r.below(3))) + ",\"extra_material_refs\":[\"" + id(r) + "\",\"" +
           id(r) +
           "\"],\"uniform_scale\":{\"on\":true,"
           "\"value\":1.0},\"track_attribute\":0,\"last_nonzero_volume\":1.0}";
}

// Appends the style members of a text material, one per name, with values
// of four kinds in turn.
template <std::size_t N>
void append_style_members(std::string& s, rng& r, const char* const (&names)[N]) {
    for (std::size_t i = 0; i < N; ++i) {
        s += ",\"";
        s += names[i];
        s += "\":";
        // The kind depends on the position only, so a name always gets the same kind: indexes 0,
        // 4, 8… get integers 0..99; 1, 5… get fractions; 2, 6… get colour strings; 3, 7… get
        // booleans.
        switch (i % 4) {
            case 0:
                s += std::to_string(r.below(100));
                break;
            case 1:
                s += std::to_string(r.below(1000) / 1000.0);
                break;
            case 2:
                // 100000 + below(899999) lies in 100000..999998, so the colour always has six
                // digits after the #.
                s += "\"#" + std::to_string(100000 + r.below(899999)) + "\"";
                break;
            default:
                s += r.below(2) ? "true" : "false";
                break;
        }
    }
}

// Builds a subtitle material for the mixed shape. The content is one styled run around caption(r),
// followed by 30 style members and empty fonts and words. mid must be the id already given to the
// matching text-track segment; write_mixed pairs them by index.
std::string text_material(rng& r, const std::string& mid) {
    const std::string cap = caption(r);
    std::string s = "{\"id\":\"" + mid +
                    "\",\"type\":\"subtitle\",\"content\":\"<font id=\\\"\\\" "
                    "path=\\\"C:/fonts/a.ttf\\\"><color=(1.000000, 1.000000, 1.000000, 1.000000)>"
                    "<size=8.000000>" +
                    cap + "</size></color></font>\"";
    const char* const names[] = {
        "alignment",    "background_alpha", "background_color", "background_style",
        "bold_width",   "border_alpha",     "border_color",     "border_width",
        "check_flag",   "font_category_id", "font_id",          "font_name",
        "font_path",    "font_resource_id", "font_size",        "font_source_platform",
        "font_title",   "global_alpha",     "has_shadow",       "italic_degree",
        "ktv_color",    "letter_spacing",   "line_spacing",     "shadow_alpha",
        "shadow_angle", "shadow_color",     "shadow_distance",  "style_name",
        "text_alpha",   "text_color"};
    append_style_members(s, r, names);
    s += ",\"fonts\":[],\"words\":{\"start_time\":[],\"end_time\":[],\"text\":[]}}";
    return s;
}

// Builds a padding material. Its kind cycles video, audio, effect by i, and the file name carries
// i. extra_info is 40..239 'x' characters and keyframes holds 1..4 entries, so the sizes vary from
// one material to the next.
std::string other_material(rng& r, std::size_t i) {
    const char* kinds[] = {"video", "audio", "effect"};
    const char* kind = kinds[i % 3];
    return std::string("{\"id\":\"") + id(r) + "\",\"type\":\"" + kind + "\",\"path\":\"C:/Users/editor/" +
           "Projects/素材/" + kind + "_" + std::to_string(i) +
           ".mp4\",\"duration\":" + std::to_string(r.below(600000000)) +
           ",\"width\":1920,\"height\":1080,\"crop\":{\"lower_left_x\":0.0,"
           "\"lower_left_y\":1.0,\"lower_right_x\":1.0,\"lower_right_y\":1.0,\"upper_left_x\":0.0,"
           "\"upper_left_y\":0.0,\"upper_right_x\":1.0,\"upper_right_y\":0.0},\"category_name\":\"local\","
           "\"md5\":\"" +
           id(r) + "\",\"extra_info\":\"" + std::string(40 + r.below(200), 'x') +
           "\",\"keyframes\":" + keyframes(r, 1 + static_cast<int>(r.below(4))) + "}";
}

// ------------------------------------------------------ caption-dense shape

const char* const chars_zh[] = {"今", "天", "我", "们", "来", "聊", "一", "下", "这", "个", "视", "频",
                                "字", "幕", "非", "常", "简", "单", "大", "家", "好", "欢", "迎", "回",
                                "记", "得", "点", "赞", "首", "先", "然", "后", "最", "时", "间", "线"};

// Draws n characters from chars_zh. The range comes from sizeof, so it follows the table. Each
// character takes three bytes in UTF-8.
std::string cjk_run(rng& r, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += chars_zh[r.below(sizeof chars_zh / sizeof *chars_zh)];
    return s;
}

// Wraps n CJK characters in the same font, colour and size mark-up as text_material. The quotes
// are written as \" so the run can sit inside a JSON string.
std::string styled_run(rng& r, int n) {
    return "<font id=\\\"\\\" path=\\\"C:/fonts/a.ttf\\\"><color=(1.000000, 1.000000, "
           "1.000000, 1.000000)><size=8.000000>" +
           cjk_run(r, n) + "</size></color></font>";
}

// 5-15 CJK characters in one styled run, or in two: mostly on two lines,
// sometimes both on one line (then the caption holds the mark-up between).
std::string dense_content(rng& r) {
    // n lies in 5..15. A split gives n / 2 and n - n / 2 characters, so n = 11 gives runs of 5 and
    // 6.
    const int n = 5 + static_cast<int>(r.below(11));
    // Of 16 draws, 1 puts two runs on one line, 3 put two runs on two lines joined by the JSON
    // escape \n, and the other 12 give a single run.
    switch (r.below(16)) {
        case 0:
            return styled_run(r, n / 2) + styled_run(r, n - n / 2);
        case 1:
        case 2:
        case 3:
            return styled_run(r, n / 2) + "\\n" + styled_run(r, n - n / 2);
        default:
            return styled_run(r, n);
    }
}

// Builds a subtitle material with 24 style members instead of text_material's 30, plus sub_type.
// mid pairs it with the segment of the same index in write_captions.
std::string dense_text(rng& r, const std::string& mid) {
    std::string s = "{\"id\":\"" + mid + "\",\"type\":\"subtitle\",\"content\":\"" + dense_content(r) + "\"";
    const char* const names[] = {"alignment",     "background_alpha", "background_color", "bold_width",
                                 "border_alpha",  "border_color",     "border_width",     "check_flag",
                                 "font_id",       "font_size",        "global_alpha",     "has_shadow",
                                 "italic_degree", "letter_spacing",   "line_spacing",     "shadow_alpha",
                                 "shadow_angle",  "shadow_color",     "shadow_distance",  "text_alpha",
                                 "text_color",    "text_size",        "typesetting",      "underline"};
    append_style_members(s, r, names);
    s += ",\"fonts\":[],\"sub_type\":0,\"words\":{\"start_time\":[],\"end_time\":[],\"text\":[]}}";
    return s;
}

// Differs from segment: common_keyframes is always empty, and there are extra members such as
// cartoon, hdr_settings and the empty group, raw and template ids. The only draws are the id,
// render_index and the two refs.
std::string dense_segment(rng& r, std::int64_t start, std::int64_t duration, const std::string& material) {
    return "{\"id\":\"" + id(r) + "\",\"material_id\":\"" + material +
           "\",\"target_timerange\":{\"duration\":" + std::to_string(duration) +
           ",\"start\":" + std::to_string(start) +
           "},\"source_timerange\":null,\"speed\":1.0,"
           "\"volume\":1.0,\"visible\":true,\"reverse\":false,\"cartoon\":false,\"render_index\":" +
           std::to_string(14000 + r.below(100)) +
           ",\"clip\":{\"alpha\":1.0,\"flip\":{\"horizontal\":false,\"vertical\":false},\"rotation\":0.0,"
           "\"scale\":{\"x\":1.0,\"y\":1.0},\"transform\":{\"x\":0.0,\"y\":-0.73}},"
           "\"common_keyframes\":[],\"enable_adjust\":true,\"extra_material_refs\":[\"" +
           id(r) + "\",\"" + id(r) +
           "\"],\"group_id\":\"\",\"hdr_settings\":{\"intensity\":1.0,\"mode\":1,\"nits\":1000},"
           "\"intensifies_audio\":false,\"raw_segment_id\":\"\",\"template_id\":\"\",\"uniform_scale\":{"
           "\"on\":true,"
           "\"value\":1.0},\"track_attribute\":0,\"last_nonzero_volume\":1.0}";
}

}  // namespace

namespace {

// written counts every byte passed to put, whether or not fwrite stores it. write_mixed decides
// how much padding to write from this count, and main reports it.
struct writer {
    std::FILE* f;
    std::uint64_t written = 0;
    void put(const std::string& s) {
        std::fwrite(s.data(), 1, s.size(), f);
        written += s.size();
    }
};

// Returns the number of captions.
std::size_t write_mixed(writer& w, rng& r, std::uint64_t target) {
    // Captions: one per 20 kB of draft, the rest is the material pool.
    const std::size_t captions = static_cast<std::size_t>(target / 20000) + 3;
    // t is the end of the text timeline so far; it also sets the audio segment's length and the
    // draft's duration.
    std::int64_t t = 0;
    // Opens the root object and the tracks array with one video segment of 600000000, then leaves
    // the text track's segments array open.
    w.put("{\"id\":\"" + id(r) +
          "\",\"version\":360000,\"fps\":30.0,\"canvas_config\":{\"width\":1920,"
          "\"height\":1080,\"ratio\":\"original\"},\"tracks\":[{\"type\":\"video\",\"id\":\"" +
          id(r) + "\",\"segments\":[" + segment(r, 0, 600000000, id(r)) + "]},{\"type\":\"text\",\"id\":\"" +
          id(r) + "\",\"segments\":[");
    // Keeps each segment's material id so that the text material written later carries the same
    // id.
    std::vector<std::string> mids;
    mids.reserve(captions);
    for (std::size_t i = 0; i < captions; ++i) {
        mids.push_back(id(r));
        // d lies in 800000..4799999. Adding it to t makes the segments abut: segment i starts
        // exactly where segment i - 1 ends.
        const std::int64_t d = 800000 + static_cast<std::int64_t>(r.below(4000000));
        if (i) w.put(",");
        w.put(segment(r, t, d, mids.back()));
        t += d;
    }
    // The audio segment spans 0..t, the whole caption timeline. The materials then open with the
    // texts, in segment order.
    w.put("]},{\"type\":\"audio\",\"id\":\"" + id(r) + "\",\"segments\":[" + segment(r, 0, t, id(r)) +
          "]}],\"materials\":{\"texts\":[");
    for (std::size_t i = 0; i < captions; ++i) {
        if (i) w.put(",");
        w.put(text_material(r, mids[i]));
    }
    w.put("],\"videos\":[");
    // Adds padding while written + 200 is below target. The test runs before each material, so the
    // file can overshoot by one material plus the closing text. If the captions alone reach the
    // target, the videos array stays empty.
    for (std::size_t i = 0; w.written + 200 < target; ++i) {
        if (i) w.put(",");
        w.put(other_material(r, i));
    }
    // duration is the text timeline's end, the same length as the audio segment.
    w.put("],\"audios\":[],\"effects\":[]},\"duration\":" + std::to_string(t) + "}\n");
    return captions;
}

// Returns the number of captions.
std::size_t write_captions(writer& w, rng& r, std::uint64_t target) {
    // A text material and its segment take about 1,620 bytes together.
    const std::size_t captions = static_cast<std::size_t>(target / 1620) + 3;
    // Here the materials come before the tracks, so the ids are collected first and read back by
    // index for the segments. For SIZE_MB 1, there are 1048576 / 1620 + 3 = 650 captions.
    std::vector<std::string> mids;
    mids.reserve(captions);
    w.put("{\"id\":\"" + id(r) +
          "\",\"version\":360000,\"fps\":30.0,\"canvas_config\":{\"width\":1920,"
          "\"height\":1080,\"ratio\":\"original\"},\"materials\":{\"texts\":[");
    for (std::size_t i = 0; i < captions; ++i) {
        mids.push_back(id(r));
        if (i) w.put(",");
        w.put(dense_text(r, mids.back()));
    }
    // Writes a single padding material, then the tracks: one long video segment and an open text
    // track.
    w.put("],\"videos\":[" + other_material(r, 0) +
          "],\"audios\":[],\"effects\":[]},"
          "\"tracks\":[{\"type\":\"video\",\"id\":\"" +
          id(r) + "\",\"segments\":[" + segment(r, 0, 600000000, id(r)) + "]},{\"type\":\"text\",\"id\":\"" +
          id(r) + "\",\"segments\":[");
    // Times the segments the same way as write_mixed: durations of 800000..4799999 that abut from
    // 0.
    std::int64_t t = 0;
    for (std::size_t i = 0; i < captions; ++i) {
        const std::int64_t d = 800000 + static_cast<std::int64_t>(r.below(4000000));
        if (i) w.put(",");
        w.put(dense_segment(r, t, d, mids[i]));
        t += d;
    }
    // Closes the text track, the tracks array and the root; this shape has no audio track.
    w.put("]}],\"duration\":" + std::to_string(t) + "}\n");
    return captions;
}

}  // namespace

int main(int argc, char** argv) {
    // argv[4] is read only when argc > 4, so shape can be taken before argc is checked.
    const std::string shape = argc > 4 ? argv[4] : "mixed";
    if (argc < 3 || (shape != "mixed" && shape != "captions")) {
        std::fprintf(stderr, "usage: gen_draft SIZE_MB OUT_FILE [SEED] [mixed|captions]\n");
        return 2;
    }
    // atof gives 0 for text that is not a number. The target is then 0, and each shape still
    // writes its 3 extra captions and no more padding than that.
    const double mb = std::atof(argv[1]);
    // SIZE_MB 2.5 gives 2.5 × 1048576 = 2621440 bytes.
    const std::uint64_t target = static_cast<std::uint64_t>(mb * 1024 * 1024);
    // SEED defaults to 1. strtoull gives 0 for text that is not a number, and 0 is a usable seed
    // too.
    rng r{argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1};
    // Binary mode keeps newline translation from changing the bytes that written counts.
    writer w{std::fopen(argv[2], "wb")};
    if (!w.f) {
        std::perror(argv[2]);
        return 1;
    }
    const std::size_t captions = shape == "mixed" ? write_mixed(w, r, target) : write_captions(w, r, target);
    // fclose flushes the buffered output, so a write that fails late shows up here.
    if (std::fclose(w.f) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    // Reports size in units of 1048576 bytes, the unit the target was computed in.
    std::printf("%s: %.1f MB, %zu captions\n", argv[2], w.written / 1048576.0, captions);
    return 0;
}
