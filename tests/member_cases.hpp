// Drafts that parse as JSON but cannot be used, each with the whole message
// it must give in English and what its Chinese line must say: the table
// that the draft reader's tests and the end-to-end tests are both held to.
#pragma once

#include <string>
#include <vector>

#include "drafts.hpp"

namespace member_cases {

// One row of the table below. A row may give four values; aggregate initialisation then leaves zh
// as "", as most rows do.
struct member_case {
    // A short description of the case. Each row gives a string literal, so the pointer refers to
    // storage that lives for the whole program.
    const char* what;
    // The whole document text as it is read. It is built with draft_of, segments or texts, or
    // written out raw, as with "[]" or "\"x\"".
    std::string json;
    std::string en;       // the whole English message
    std::string where;    // what the Chinese line names: the segment or caption, "" for the draft
    std::string zh = {};  // the whole Chinese message, where a case gives it
};

// The prefix every English message in the table starts with: the draft's file name, then ": ". The
// not_a_draft message starts with it too.
inline const std::string P = "draft_content.json: ";
// What the English line says to do about a draft whose members are wrong.
inline const std::string again = "; save the project again in the video editor, then run again";
// A valid materials object whose texts array is empty. Rows that break only the tracks pair it
// with their tracks, so the texts never give the failure.
inline const std::string ok_texts = "{\"texts\":[]}";
// The smallest tracks value the table treats as valid: two tracks, the first an empty object and
// the second an empty segments array. The table's paths only ever point into tracks[1], the track
// the captions are timed by.
inline const std::string ok_tracks = "[{},{\"segments\":[]}]";

// Places s inside the second track's segments array and pairs it with valid texts. For example,
// segments("{\"x\":1}") yields tracks "[{},{\"segments\":[{\"x\":1}]}]".
inline std::string segments(const std::string& s) {
    return drafts::draft_of("[{},{\"segments\":[" + s + "]}]", ok_texts);
}
// Uses t as the whole value of materials.texts beside valid tracks. For example, texts("true")
// makes texts a boolean.
inline std::string texts(const std::string& t) {
    return drafts::draft_of(ok_tracks, "{\"texts\":" + t + "}");
}

// Builds the message for a member of the wrong JSON type. For example, kind("the texts",
// "materials.texts: expected an array, found a boolean") gives "draft_content.json: the texts is
// not of the kind the export reads (materials.texts: expected an array, found a boolean)" followed
// by again.
inline std::string kind(const std::string& thing, const std::string& detail) {
    return P + thing + " is not of the kind the export reads (" + detail + ")" + again;
}
// Builds the message for an absent member. For example, missing("track 2", "segments",
// "tracks[1].segments") gives "draft_content.json: track 2 has no segments (missing:
// tracks[1].segments)" followed by again.
inline std::string missing(const std::string& where, const std::string& part, const std::string& path) {
    return P + where + " has no " + part + " (missing: " + path + ")" + again;
}
// The bracket always holds the path and the same wording. The table uses this message for
// non-finite values, for whole numbers beyond the int64 range in either direction, for 2^63
// written as a double and for a 400-digit number alike.
inline std::string out_of_range(const std::string& thing, const std::string& path) {
    return P + thing + " is out of range (" + path +
           ": the time value is not a finite number within 2^63 microseconds)" + again;
}
// Follows "tracks has N entry" or "tracks has N entries" in the table. It carries its own advice
// in place of again, since saving again alone would not add a second track.
inline const std::string one_track =
    ", but the captions are timed by the second track; add the captions in the "
    "video editor, save the project, then run again";
// The message for documents that parse but are no draft at all: an array, a string, or an object
// holding other members. Its advice says that saving again will not help, so it does not end with
// again.
inline const std::string not_a_draft =
    P +
    "the file is not a draft that draft2srt can read (a video editor may store its project in an encoded "
    "form, or it is another program's file); saving the project again will not change that";
// The whole Chinese line for the same cases. It has no support bracket, so english_outside_detail
// keeps all of it.
inline const std::string not_a_draft_zh =
    "draft_content.json 不是 draft2srt "
    "能读取的草稿：剪辑软件可能把项目保存成了加密或编码后的格式，也可能它是别的"
    "程序的文件。在剪辑软件里重新保存也不会改变这一点。";
// The Chinese advice. In the table's zh strings it sits between the message and the support
// bracket, as again ends each English line.
inline const std::string again_zh = "请在剪辑软件里打开项目、重新保存，再运行一次。";

// The first segment of the second track, which many rows share. Names count from 1 while paths
// count from 0, so "segment 1 of track 2" is tracks[1].segments[0].
inline const std::string S0 = "segment 1 of track 2";
// The Chinese name for the same segment. It is what those rows give as where.
inline const std::string Z0 = "第 2 条轨道上的第 1 个片段";

using drafts::seg;

// The English words of a Chinese line outside its detail for support (the
// bracket "（供技术支持参考：…）" at its end) but for the names it may hold: the
// draft's file name, draft2srt, Windows, UTF-8 and BOM. "" when there are
// none.
inline std::string english_outside_detail(std::string zh) {
    // The opening of the support bracket. The text within it is taken from the English detail, so
    // its letters are not counted.
    const std::string detail = "（供技术支持参考：";
    // Cuts from the last bracket opening only when the line also ends with the closing full-width
    // bracket. A line whose bracket is not closed at the end keeps all its text, so any English in
    // it still shows.
    if (const std::size_t d = zh.rfind(detail); d != std::string::npos && zh.ends_with("）")) zh.resize(d);
    // Every occurrence of each allowed name is taken out. draft_content.json comes first in the
    // list, so its letters are gone before any shorter name is searched for.
    for (const std::string name : {"draft_content.json", "draft2srt", "Windows", "UTF-8", "BOM"}) {
        // The search starts from the beginning again after each replacement. This ends because the
        // single space put in holds none of the names.
        for (std::size_t at; (at = zh.find(name)) != std::string::npos;) zh.replace(at, name.size(), " ");
    }
    std::string words;
    // Only ASCII letters are kept. Every byte of a UTF-8 Chinese character is 0x80 or above, so it
    // falls outside both ranges whether char is signed or not. Digits, spaces and punctuation drop
    // out too.
    for (const char c : zh) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) words += c;
    }
    // The kept letters are joined with no separator, so "tracks has" comes back as "trackshas". A
    // line that is all Chinese apart from the allowed names gives "".
    return words;
}

// clang-format off
inline const std::vector<member_case> table = {
    {"the document is an array", "[]", not_a_draft, "", not_a_draft_zh},
    {"the document is a string", "\"x\"", not_a_draft, "", not_a_draft_zh},
    {"another program's JSON", "{\"version\":3,\"items\":[1]}", not_a_draft, "", not_a_draft_zh},
    {"no tracks", "{\"materials\":{\"texts\":[]}}", missing("the draft", "tracks", "tracks"), "",
     "草稿 draft_content.json 里没有轨道。" + again_zh + "（供技术支持参考：缺少 tracks）"},
    {"no materials", "{\"tracks\":" + ok_tracks + "}", missing("the draft", "materials", "materials"), ""},
    {"tracks is an object", drafts::draft_of("{}", ok_texts),
     kind("the tracks", "tracks: expected an array, found an object"), ""},
    {"one track", drafts::draft_of("[{\"segments\":[]}]", ok_texts), P + "tracks has 1 entry" + one_track, "",
     "草稿的时间线上不到两条轨道，而字幕的时间取自第 2 条轨道：这个项目可能还没有字幕。请先在剪辑软件里加上字幕，保存项目后再运行。（供技术支持参考：tracks has 1 entry）"},
    {"no tracks at all", drafts::draft_of("[]", ok_texts), P + "tracks has 0 entries" + one_track, ""},
    {"the second track is not an object", drafts::draft_of("[{},7]", ok_texts),
     kind("track 2", "tracks[1]: expected an object, found a number"), "第 2 条轨道"},
    {"the second track has no segments", drafts::draft_of("[{},{}]", ok_texts),
     missing("track 2", "segments", "tracks[1].segments"), "第 2 条轨道",
     "草稿 draft_content.json 里第 2 条轨道没有片段列表。" + again_zh +
         "（供技术支持参考：缺少 tracks[1].segments）"},
    {"segments is a number", drafts::draft_of("[{},{\"segments\":3}]", ok_texts),
     kind("the segments of track 2", "tracks[1].segments: expected an array, found a number"), "第 2 条轨道"},
    {"segments is a non-empty object", drafts::draft_of("[{},{\"segments\":{\"a\":1}}]", ok_texts),
     kind("the segments of track 2", "tracks[1].segments: expected an array, found a non-empty object"),
     "第 2 条轨道"},
    {"segments is a non-empty string", drafts::draft_of("[{},{\"segments\":\"abc\"}]", ok_texts),
     kind("the segments of track 2", "tracks[1].segments: expected an array, found a non-empty string"),
     "第 2 条轨道"},
    {"a segment is null", segments(seg("0", "1") + ",null"),
     kind("segment 2 of track 2", "tracks[1].segments[1]: expected an object, found null"),
     "第 2 条轨道上的第 2 个片段",
     "草稿 draft_content.json 里第 2 条轨道上的第 2 个片段的格式不对。" + again_zh +
         "（供技术支持参考：tracks[1].segments[1]: expected an object, found null）"},
    {"a segment without target_timerange", segments("{\"x\":1}"),
     missing(S0, "time range", "tracks[1].segments[0].target_timerange"), Z0},
    {"target_timerange is an array", segments("{\"target_timerange\":[]}"),
     kind("the time range of " + S0,
          "tracks[1].segments[0].target_timerange: expected an object, found an array"),
     Z0},
    {"start missing", segments("{\"target_timerange\":{\"duration\":1}}"),
     missing(S0, "start", "tracks[1].segments[0].target_timerange.start"), Z0},
    {"duration missing", segments("{\"target_timerange\":{\"start\":1}}"),
     missing(S0, "duration", "tracks[1].segments[0].target_timerange.duration"), Z0,
     "草稿 draft_content.json 里第 2 条轨道上的第 1 个片段没有时长。" + again_zh +
         "（供技术支持参考：缺少 tracks[1].segments[0].target_timerange.duration）"},
    {"start is a string",
     segments(seg("0", "1") + "," + seg("0", "1") + "," + seg("0", "1") + "," + seg("\"5\"", "1")),
     kind("the start of segment 4 of track 2",
          "tracks[1].segments[3].target_timerange.start: expected a number, found a string"),
     "第 2 条轨道上的第 4 个片段",
     "草稿 draft_content.json 里第 2 条轨道上的第 4 个片段的开始时间的格式不对。" + again_zh +
         "（供技术支持参考：tracks[1].segments[3].target_timerange.start: expected a number, found a string）"},
    {"duration is null", segments(seg("0", "null")),
     kind("the duration of " + S0,
          "tracks[1].segments[0].target_timerange.duration: expected a number, found null"),
     Z0},
    {"duration is an object", segments(seg("0", "{}")),
     kind("the duration of " + S0,
          "tracks[1].segments[0].target_timerange.duration: expected a number, found an object"),
     Z0},
    {"start not finite", segments(seg("1e400", "0")),
     out_of_range("the start of " + S0, "tracks[1].segments[0].target_timerange.start"), Z0,
     "草稿 draft_content.json 里第 2 条轨道上的第 1 个片段的开始时间超出了能处理的范围。" + again_zh +
         "（供技术支持参考：tracks[1].segments[0].target_timerange.start: the time value is not a finite number within 2^63 microseconds）"},
    {"start beyond int64", segments(seg("9223372036854775808", "0")),
     out_of_range("the start of " + S0, "tracks[1].segments[0].target_timerange.start"), Z0},
    {"start a whole number below int64", segments(seg("-9223372036854775809", "0")),
     out_of_range("the start of " + S0, "tracks[1].segments[0].target_timerange.start"), Z0},
    {"start the largest uint64", segments(seg("18446744073709551615", "0")),
     out_of_range("the start of " + S0, "tracks[1].segments[0].target_timerange.start"), Z0},
    {"duration beyond uint64", segments(seg("0", "18446744073709551616")),
     out_of_range("the duration of " + S0, "tracks[1].segments[0].target_timerange.duration"), Z0},
    {"start 2^63 as a double", segments(seg("9.223372036854775808e18", "0")),
     out_of_range("the start of " + S0, "tracks[1].segments[0].target_timerange.start"), Z0},
    {"a huge number of digits", segments(seg(std::string(400, '9') + ".5", "0")),
     out_of_range("the start of " + S0, "tracks[1].segments[0].target_timerange.start"), Z0},
    {"start plus duration overflows", segments(seg("9223372036854775807", "1")),
     P + S0 +
         " ends out of range (tracks[1].segments[0].target_timerange: start plus duration is more than 2^63 microseconds)" +
         again,
     Z0,
     "草稿 draft_content.json 里第 2 条轨道上的第 1 个片段的结束时间太晚了：开始时间加上时长超出了能处理的范围。" +
         again_zh +
         "（供技术支持参考：tracks[1].segments[0].target_timerange: start plus duration is more than 2^63 microseconds）"},
    {"repeated segments: the last one, broken, counts",
     drafts::draft_of("[{},{\"segments\":[],\"segments\":3}]", ok_texts),
     kind("the segments of track 2", "tracks[1].segments: expected an array, found a number"), "第 2 条轨道"},
    {"repeated duration: the last one, broken, counts",
     segments("{\"target_timerange\":{\"start\":0,\"duration\":1,\"duration\":null}}"),
     kind("the duration of " + S0,
          "tracks[1].segments[0].target_timerange.duration: expected a number, found null"),
     Z0},
    {"repeated texts: the last one, broken, counts",
     drafts::draft_of(ok_tracks, "{\"texts\":[],\"texts\":true}"),
     kind("the texts", "materials.texts: expected an array, found a boolean"), ""},
    {"materials is an array", drafts::draft_of(ok_tracks, "[]"),
     kind("the materials", "materials: expected an object, found an array"), "",
     "草稿 draft_content.json 里素材的格式不对。" + again_zh +
         "（供技术支持参考：materials: expected an object, found an array）"},
    {"no texts", drafts::draft_of(ok_tracks, "{}"), missing("the draft", "texts", "materials.texts"), ""},
    {"texts is true", texts("true"), kind("the texts", "materials.texts: expected an array, found a boolean"),
     ""},
    {"texts is a non-empty string", texts("\"abc\""),
     kind("the texts", "materials.texts: expected an array, found a non-empty string"), ""},
    {"a text is a string", texts("[\"x\"]"),
     kind("caption 1", "materials.texts[0]: expected an object, found a string"), "第 1 条字幕"},
    {"a text without content", drafts::draft(seg(0, 1) + "," + seg(1, 1), "{\"content\":\"\"},{}"),
     missing("caption 2", "content", "materials.texts[1].content"), "第 2 条字幕",
     "草稿 draft_content.json 里第 2 条字幕没有文字内容。" + again_zh +
         "（供技术支持参考：缺少 materials.texts[1].content）"},
    {"content is a number", texts("[{\"content\":1}]"),
     kind("the content of caption 1", "materials.texts[0].content: expected a string, found a number"),
     "第 1 条字幕"},
    {"content is an array", texts("[{\"content\":[\"000>A</size\"]}]"),
     kind("the content of caption 1", "materials.texts[0].content: expected a string, found an array"),
     "第 1 条字幕"},
    {"more texts than segments", drafts::draft(seg(0, 1), drafts::text("A") + "," + drafts::text("B")),
     P + "materials.texts has 2 entries but tracks[1].segments has 1: text 2 has no segment; check the second track in the video editor",
     "第 2 条字幕",
     "草稿里的字幕比第 2 条轨道上的片段多：有 2 条字幕，只有 1 个片段，第 2 条字幕没有时间。请在剪辑软件里检查第 2 条轨道，保存项目后再运行。"},
};
// clang-format on

}  // namespace member_cases
