#include "draft_file.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "drafts.hpp"
#include "member_cases.hpp"
#include "outputs.hpp"

using draft2srt::draft_content;
using draft2srt::draft_error;
using draft2srt::parse_draft;
using drafts::draft_of;
using drafts::seg;
using member_cases::ok_texts;
using member_cases::ok_tracks;
using member_cases::P;

namespace {

// A problem as the English line tells it, or "" for none.
std::string told(const draft2srt::draft_problem& p) { return p ? draft2srt::word(p).en : std::string(); }

// ------------------------------------------------------------ draft parsing

const std::string two_tracks =
    "[{\"segments\":[]},{\"segments\":[" + seg("0", "1500000") + "," + seg("1500000", "2500000") + "]}]";
const std::string two_texts = "{\"texts\":[{\"content\":\"000>A</size\"},{\"content\":\"000>B</size\"}]}";

TEST(ParseDraft, ReadsSegmentsOfTheSecondTrackAndCaptions) {
    const draft_content d = parse_draft(draft_of(two_tracks, two_texts));
    ASSERT_TRUE(told(d.segments_failure).empty()) << told(d.segments_failure);
    ASSERT_TRUE(told(d.text_failure).empty()) << told(d.text_failure);
    ASSERT_EQ(d.segment_count(), 2u);
    EXPECT_EQ(d.segment(1).start.i, 1500000);
    EXPECT_EQ(d.segment(1).end.i, 4000000);
    ASSERT_EQ(d.text_count(), 2u);
    EXPECT_EQ(d.caption(0), "A");
    EXPECT_EQ(d.caption(1), "B");
}

TEST(ParseDraft, ANameOneByteOffIsAnotherMember) {
    // Every byte of every member name counts: with any one of them changed,
    // the member is missing.
    const std::string good = draft_of(two_tracks, two_texts);
    for (const std::string name :
         {"tracks", "segments", "target_timerange", "start", "duration", "materials", "texts", "content"}) {
        const std::size_t at = good.rfind("\"" + name + "\"");  // tracks[1]: the one that counts
        ASSERT_NE(at, std::string::npos) << name;
        for (std::size_t i = 0; i < name.size(); ++i) {
            std::string doc = good;
            doc[at + 1 + i] = static_cast<char>(doc[at + 1 + i] ^ 0x20);  // the letter's other case
            const draft_content d = parse_draft(doc);
            const draft2srt::draft_problem& f = d.segments_failure ? d.segments_failure : d.text_failure;
            EXPECT_EQ(f.what, draft2srt::draft_fault::missing) << name << " with byte " << i << " changed";
            EXPECT_TRUE(f.path.ends_with("." + name) || f.path == name)
                << name << " with byte " << i << " changed: " << f.path;
        }
    }
}

TEST(ParseDraft, OrderAndExtraMembersChangeNothing) {
    const std::string d1 =
        "{\"x\":[1,{\"tracks\":5}],\"big\":123456789012345678901234567890,\"inf\":-1e400,\"materials\":{"
        "\"videos\":[{\"content\":3}],"
        "\"texts\":[{\"id\":\"t\",\"content\":\"000>A</size\",\"k\":[{}]}]},"
        "\"tracks\":[{\"segments\":\"junk\"},{\"type\":\"text\",\"segments\":[{\"id\":1,"
        "\"target_timerange\":{\"duration\":2,\"x\":null,\"start\":1}}]},{\"bad\":true}]}";
    const draft_content d = parse_draft(d1);
    ASSERT_TRUE(told(d.segments_failure).empty()) << told(d.segments_failure);
    ASSERT_TRUE(told(d.text_failure).empty()) << told(d.text_failure);
    ASSERT_EQ(d.segment_count(), 1u);
    EXPECT_EQ(d.segment(0).end.i, 3);
    EXPECT_EQ(d.caption(0), "A");
}

TEST(ParseDraft, ARepeatedMemberTakesItsLastValue) {
    // Every member read is repeated, the earlier value differing from the
    // last one (and sometimes broken, which must not count).
    const std::string d1 =
        "{\"tracks\":[], \"materials\":{\"texts\":[{\"content\":\"000>old</size\"}]},"
        "\"tracks\":[{},{\"segments\":[{\"target_timerange\":{\"start\":1,\"duration\":1}}],"
        "\"segments\":[{\"target_timerange\":{\"start\":\"x\",\"start\":7,\"duration\":1,\"duration\":2}},"
        "{\"target_timerange\":{\"start\":0},\"target_timerange\":{\"start\":20,\"duration\":5}}]}],"
        "\"materials\":{\"texts\":[{\"content\":\"000>gone</size\"},{}],"
        "\"texts\":[{\"content\":\"000>A</size\",\"content\":\"000>B</size\"},"
        "{\"content\":5,\"content\":\"000>C</size\"}]}}";
    const draft_content d = parse_draft(d1);
    ASSERT_TRUE(told(d.segments_failure).empty()) << told(d.segments_failure);
    ASSERT_TRUE(told(d.text_failure).empty()) << told(d.text_failure);
    ASSERT_EQ(d.segment_count(), 2u);
    EXPECT_EQ(d.segment(0).start.i, 7);
    EXPECT_EQ(d.segment(0).end.i, 9);
    EXPECT_EQ(d.segment(1).start.i, 20);
    EXPECT_EQ(d.segment(1).end.i, 25);
    ASSERT_EQ(d.text_count(), 2u);
    EXPECT_EQ(d.caption(0), "B");
    EXPECT_EQ(d.caption(1), "C");
}

TEST(ParseDraft, EscapesAreDecodedBeforeMatching) {
    const draft_content d = parse_draft(draft_of(
        two_tracks, "{\"texts\":[{\"content\":\"000>A</size\\n000>\\u4eca\\u5929\\r</size\\\"\"}]}"));
    ASSERT_EQ(d.text_count(), 1u);
    EXPECT_EQ(d.caption(0), "A\xE4\xBB\x8A\xE5\xA4\xA9\r");
}

TEST(ParseDraft, AMemberNameIsFoundHoweverItIsWritten) {
    // Names are found where they stand in the chunk; one with an escape, one
    // that only begins as a member's, and one cut by the chunk's end are
    // read first.
    struct name_case {
        const char* what;
        std::string members;  // of the one text material
        std::string caption;
    };
    const name_case cases[] = {
        {"plain", "\"content\":\"000>A</size\"", "A"},
        {"its first letter escaped", "\"\\u0063ontent\":\"000>A</size\"", "A"},
        {"a later letter escaped", "\"cont\\u0065nt\":\"000>A</size\"", "A"},
        {"a longer name before it", "\"contents\":\"000>X</size\",\"content\":\"000>A</size\"", "A"},
        {"a longer name after it", "\"content\":\"000>A</size\",\"contentx\":\"000>X</size\"", "A"},
        {"a shorter one", "\"conten\":\"000>X</size\",\"content\":\"000>A</size\",\"c\":1", "A"},
        {"the same first letters", "\"contenT\":\"000>X</size\",\"content\":\"000>A</size\",\"cOntent\":2",
         "A"},
    };
    for (const name_case& c : cases) {
        const draft_content d = parse_draft(draft_of(two_tracks, "{\"texts\":[{" + c.members + "}]}"));
        ASSERT_TRUE(told(d.text_failure).empty()) << c.what << ": " << told(d.text_failure);
        ASSERT_EQ(d.text_count(), 1u) << c.what;
        EXPECT_EQ(d.caption(0), c.caption) << c.what;
    }
    // The name cut by the chunk's end at every byte, and just before it.
    const std::size_t chunk = draft2srt::read_chunk_size;
    const std::string head = "{\"tracks\":" + two_tracks + ",\"materials\":{\"texts\":[{\"pad\":\"";
    for (std::size_t cut = 0; cut <= 10; ++cut) {
        const std::string doc =
            head + std::string(chunk - head.size() - 3 - cut, 'x') + "\",\"content\":\"000>A</size\"}]}}";
        const draft_content d = parse_draft(doc);
        ASSERT_TRUE(told(d.text_failure).empty()) << cut << ": " << told(d.text_failure);
        ASSERT_EQ(d.text_count(), 1u) << cut;
        EXPECT_EQ(d.caption(0), "A") << cut;
    }
}

TEST(ParseDraft, SurrogatePairsAtTheEdgesOfTheRangeAreCharacters) {
    // Each pair, in a caption and in a member the export ignores, is the
    // character it stands for, written as UTF-8.
    struct pair_case {
        const char* escape;
        const char* utf8;
    };
    for (const pair_case& c :
         {pair_case{"\\ud800\\udc00", "\xF0\x90\x80\x80"}, pair_case{"\\ud83c\\udfff", "\xF0\x9F\x8F\xBF"},
          pair_case{"\\udbff\\udc00", "\xF4\x8F\xB0\x80"}, pair_case{"\\udbff\\udfff", "\xF4\x8F\xBF\xBF"}}) {
        const std::string esc = c.escape;
        const draft_content d = parse_draft("{\"skipped\":\"" + esc + "\",\"tracks\":" + two_tracks +
                                            ",\"materials\":{\"texts\":[{\"note\":[\"" + esc +
                                            "\"],\"content\":\"000>" + esc + "</size\"}]}}");
        ASSERT_EQ(d.text_count(), 1u) << esc;
        EXPECT_EQ(d.caption(0), c.utf8) << esc;
    }
}

TEST(ParseDraft, EachNumberIsReadAfresh) {
    // A number in an ignored member keeps nothing of the number before it:
    // not its sign, its point nor its exponent's sign.
    const draft_content d =
        parse_draft("{\"x\":[1e-1,1.55e2147483647,-2,3],\"tracks\":[{},{\"segments\":[" + seg("-1", "2") +
                    "," + seg("1e-1", "1") + "," + seg("2.5", "1") + "]}],\"materials\":" + two_texts + "}");
    ASSERT_TRUE(told(d.segments_failure).empty()) << told(d.segments_failure);
    ASSERT_EQ(d.segment_count(), 3u);
    EXPECT_EQ(d.segment(0).end.i, 1);
    EXPECT_EQ(d.segment(1).start.d, 0.1);
    EXPECT_EQ(d.segment(1).end.d, 1.1);
    EXPECT_EQ(d.segment(2).start.d, 2.5);
}

TEST(ParseDraft, ANumberWithAnyExponentIsValidJson) {
    // Beyond 32 bits, and beyond 64, in members the tool ignores; a time
    // value of zero with a huge exponent is zero.
    const draft_content d = parse_draft(
        "{\"x\":[1e9999999999,-1.5E-99999999999999999999,123456789012345678901e2147483647],\"tracks\":[{},"
        "{\"segments\":[" +
        seg("0e99999999999", "1") + "]}],\"materials\":" + two_texts + "}");
    ASSERT_TRUE(told(d.segments_failure).empty()) << told(d.segments_failure);
    ASSERT_EQ(d.segment_count(), 1u);
    EXPECT_EQ(d.segment(0).start.d, 0.0);
    EXPECT_EQ(d.segment(0).end.d, 1.0);
    EXPECT_EQ(d.text_count(), 2u);
}

TEST(ParseDraft, TimeValuesKeepTheirKindAndAreCorrectlyRounded) {
    // Whole numbers stay exact; a fraction or exponent makes a double that is
    // the correctly rounded value of the text.
    const std::string segs = "[{},{\"segments\":[" + seg("9007199254740993", "0") + "," +
                             seg("1.5e6", "2500000") + "," + seg("0.1", "0.2") + "," + seg("true", "false") +
                             "," + seg("-0", "1E3") + "," + seg("1e-400", "0") + "]}]";
    const draft_content d = parse_draft(draft_of(segs, "{\"texts\":[]}"));
    ASSERT_TRUE(told(d.segments_failure).empty()) << told(d.segments_failure);
    ASSERT_EQ(d.segment_count(), 6u);
    EXPECT_TRUE(d.segment(0).end.is_int);
    EXPECT_EQ(d.segment(0).end.i, 9007199254740993);
    EXPECT_FALSE(d.segment(1).end.is_int);
    EXPECT_EQ(d.segment(1).end.d, 4e6);
    EXPECT_EQ(d.segment(2).end.d, 0.1 + 0.2);
    EXPECT_EQ(d.segment(3).start.i, 1);
    EXPECT_EQ(d.segment(3).end.i, 1);
    EXPECT_EQ(d.segment(4).end.d, 1000.0);
    EXPECT_EQ(d.segment(5).end.d, 0.0);
}

TEST(ParseDraft, FractionalTimeValuesTooSmallAreZeroAndThoseOutsideTwoToThe63Refused) {
    // Both overflow and underflow come out of the conversion as out of
    // range: underflow is zero, with or without an exponent and of either
    // sign; overflow is refused. Within, a value is taken from -2^63 up to
    // but not including 2^63, as the text rounds to a double: the doubles
    // next to -2^63 are 2048 below and 1024 above it, a tie rounds to the
    // even one.
    const std::string zeros(400, '0');
    struct double_case {
        std::string text;
        bool fits;
        double value;
    };
    const double two63 = 9223372036854775808.0;
    for (const double_case& c : {
             double_case{"1e-400", true, 0.0},
             double_case{"-1e-400", true, 0.0},
             double_case{"0." + zeros + "1", true, 0.0},
             double_case{"-0." + zeros + "1", true, 0.0},
             double_case{"-0." + zeros + "1e-5", true, 0.0},
             double_case{"1e-9999999999", true, 0.0},
             double_case{"-0.5e-99999999999999999999", true, 0.0},
             double_case{"1e400", false, 0},
             double_case{"1e9999999999", false, 0},
             double_case{"-1e+99999999999999999999", false, 0},
             double_case{"-1e400", false, 0},
             double_case{"1" + zeros + ".5", false, 0},
             double_case{"-1" + zeros + ".5", false, 0},
             double_case{"-9223372036854775808.0", true, -two63},
             double_case{"-9.223372036854775808e18", true, -two63},
             double_case{"-9223372036854775809.0", true, -two63},
             double_case{"-9223372036854776832.0", true, -two63},  // the tie below: to -2^63
             double_case{"-9223372036854776833.0", false, 0},      // nearer -2^63 - 2048
             double_case{"-9223372036854777856.0", false, 0},      // -2^63 - 2048
             double_case{"-9223372036854774784.0", true, -two63 + 1024},
             double_case{"9223372036854775808.0", false, 0},
             double_case{"9223372036854775807.0", false, 0},  // rounds to 2^63
             double_case{"9223372036854775296.0", false, 0},  // the tie: to 2^63
             double_case{"9223372036854775295.0", true, two63 - 1024},
             double_case{"9223372036854774784.0", true, two63 - 1024},
         }) {
        const std::string shown =
            c.text.size() > 30 ? c.text.substr(0, 12) + "…" + c.text.substr(c.text.size() - 4) : c.text;
        const draft_content d =
            parse_draft(draft_of("[{},{\"segments\":[" + seg(c.text, "0") + "]}]", "{\"texts\":[]}"));
        if (c.fits) {
            ASSERT_TRUE(told(d.segments_failure).empty()) << shown << ": " << told(d.segments_failure);
            EXPECT_FALSE(d.segment(0).start.is_int) << shown;
            EXPECT_EQ(d.segment(0).start.d, c.value) << shown;
        } else {
            EXPECT_NE(
                told(d.segments_failure).find("start: the time value is not a finite number within 2^63"),
                std::string::npos)
                << shown << ": " << told(d.segments_failure);
        }
    }
}

TEST(ParseDraft, WholeTimeValuesUpToTheEdgesOf64Bits) {
    struct whole_case {
        std::string text;
        bool fits;
        std::int64_t value;
    };
    for (const whole_case& c : {
             whole_case{"0", true, 0},
             whole_case{"-0", true, 0},
             whole_case{"-1", true, -1},
             whole_case{"1234567890123456789", true, 1234567890123456789},
             whole_case{"9223372036854775807", true, INT64_MAX},
             whole_case{"9223372036854775808", false, 0},
             whole_case{"-9223372036854775808", true, INT64_MIN},
             whole_case{"-9223372036854775809", false, 0},
             whole_case{"9999999999999999999", false, 0},
             whole_case{"10000000000000000000", false, 0},
             whole_case{"-10000000000000000000", false, 0},
             whole_case{"18446744073709551616", false, 0},
         }) {
        const draft_content d =
            parse_draft(draft_of("[{},{\"segments\":[" + seg(c.text, "0") + "]}]", "{\"texts\":[]}"));
        if (c.fits) {
            ASSERT_TRUE(told(d.segments_failure).empty()) << c.text << ": " << told(d.segments_failure);
            EXPECT_TRUE(d.segment(0).start.is_int) << c.text;
            EXPECT_EQ(d.segment(0).start.i, c.value) << c.text;
        } else {
            EXPECT_NE(
                told(d.segments_failure).find("start: the time value is not a finite number within 2^63"),
                std::string::npos)
                << c.text << ": " << told(d.segments_failure);
        }
    }
}

TEST(ParseDraft, FractionalValuesMatchACorrectlyRoundedConversion) {
    // Values whose naive conversion is one unit off in the last place.
    std::string segs = "[{},{\"segments\":[";
    std::vector<std::string> texts;
    for (int i = 0; i < 1000; ++i) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%d.%06d%d", 1000000 + i * 7919, (i * 104729) % 1000000, i % 10);
        texts.push_back(buf);
        segs += i ? "," : "";
        segs += seg(buf, "0");
    }
    segs += "]}]";
    const draft_content d = parse_draft(draft_of(segs, "{\"texts\":[]}"));
    ASSERT_EQ(d.segment_count(), 1000u);
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(d.segment(static_cast<std::size_t>(i)).start.d,
                  std::stod(texts[static_cast<std::size_t>(i)]))
            << texts[static_cast<std::size_t>(i)];
    }
}

TEST(ParseDraft, EmptyObjectOrTextStandsForAnEmptyList) {
    for (const char* empty : {"[]", "{}", "\"\""}) {
        const draft_content d = parse_draft(draft_of(std::string("[{},{\"segments\":") + empty + "}]",
                                                     std::string("{\"texts\":") + empty + "}"));
        EXPECT_TRUE(told(d.segments_failure).empty()) << empty << ": " << told(d.segments_failure);
        EXPECT_TRUE(told(d.text_failure).empty()) << empty << ": " << told(d.text_failure);
        EXPECT_EQ(d.segment_count(), 0u);
        EXPECT_EQ(d.text_count(), 0u);
    }
}

// What the English line says to do about a damaged draft.
const std::string again = "; save the project again in the editor, then run again";

// Problems with members: the document is valid JSON, and the problem is
// kept for the export to report in its order, then worded.
TEST(MemberProblems, AreToldWhereTheUserFindsThemInBothLanguages) {
    for (const member_cases::member_case& c : member_cases::table) {
        SCOPED_TRACE(c.what);
        try {
            outputs::build_outputs(parse_draft(c.json));
            ADD_FAILURE() << "accepted";
        } catch (const draft_error& e) {
            EXPECT_EQ(e.what(), c.en);
            const std::string& zh = e.text.zh;
            if (!c.zh.empty()) {
                EXPECT_EQ(zh, c.zh);
            }
            EXPECT_EQ(member_cases::english_outside_detail(zh), "") << zh;
            EXPECT_NE(zh.find(c.where), std::string::npos) << zh;
        }
    }
}

TEST(MemberProblemsAt, ABadTextIsReportedWhereTheExportMeetsIt) {
    // The second text material's content is bad: reported where the export
    // gets to it, before its missing segment, but after the first text
    // without a segment; a missing list before any of it.
    const std::string texts = "{\"texts\":[{\"content\":\"\"},{\"content\":2},{}]}";
    struct at_case {
        const char* what;
        std::string json;
        std::string message;
    };
    const std::string bad_content =
        "the content of caption 2 is not of the kind the export reads (materials.texts[1].content: expected "
        "a "
        "string, found a number)" +
        member_cases::again;
    const at_case cases[] = {
        {"a segment for each",
         draft_of("[{},{\"segments\":[" + seg("0", "1") + "," + seg("1", "1") + "]}]", texts), bad_content},
        {"a segment for the first only", draft_of("[{},{\"segments\":[" + seg("0", "1") + "]}]", texts),
         bad_content},
        {"no segments", draft_of(ok_tracks, texts),
         "materials.texts has 3 entries but tracks[1].segments has 0: text 1 has no segment; check the "
         "second track in the video editor"},
        {"no texts member", draft_of(ok_tracks, "{}"),
         "the draft has no texts (missing: materials.texts)" + member_cases::again},
    };
    for (const at_case& c : cases) {
        try {
            outputs::build_outputs(parse_draft(c.json));
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const draft_error& e) {
            EXPECT_EQ(e.what(), P + c.message) << c.what;
        }
    }
}

// Documents that are not valid JSON or UTF-8 are refused outright.
struct bad_case {
    const char* what;
    std::string bytes;
    std::string message;
};

// The error a document is refused with; a failure where it is accepted.
std::optional<draft_error> refusal(const bad_case& c) {
    try {
        parse_draft(c.bytes);
    } catch (const draft_error& e) {
        return e;
    }
    ADD_FAILURE() << c.what << ": accepted";
    return std::nullopt;
}

const std::string good = draft_of(two_tracks, two_texts);

// ASCII text as UTF-16, after the given byte-order mark.
std::string utf16(const std::string& bom, const std::string& ascii, bool big_endian) {
    std::string s = bom;
    for (const char c : ascii) {
        if (big_endian) s += '\0';
        s += c;
        if (!big_endian) s += '\0';
    }
    return s;
}

const std::string utf16_message = "the file is UTF-16 text; save the draft as UTF-8";
const std::string bom_message =
    "the file begins with an invisible mark (a byte-order mark) that a draft must not have; open it in "
    "Notepad, choose File, Save as, set Encoding to \"UTF-8\" (not \"UTF-8 with BOM\") and save it";

// The English line of a damaged draft's message says what to do; those of a
// draft in the wrong encoding say how to save it instead.
std::string advised(const std::string& m) { return m == utf16_message || m == bom_message ? m : m + again; }

TEST(BadDocuments, AreRefusedWithAPosition) {
    const bad_case cases[] = {
        bad_case{"empty file", "", "the file is empty"},
        bad_case{"only white space", " \n",
                 "line 2, column 1: the document ends too early (is the file cut short?)"},
        bad_case{"byte-order mark", "\xEF\xBB\xBF" + good, bom_message},
        bad_case{"a byte-order mark alone", "\xEF\xBB\xBF", bom_message},
        bad_case{"UTF-16 LE with its byte-order mark", utf16("\xFF\xFE", good, false), utf16_message},
        bad_case{"a UTF-16 LE byte-order mark alone", "\xFF\xFE", utf16_message},
        bad_case{"a UTF-16 BE byte-order mark alone", "\xFE\xFF", utf16_message},
        bad_case{"a UTF-16 LE byte-order mark and one byte", "\xFF\xFE{", utf16_message},
        bad_case{"UTF-16 BE with its byte-order mark", utf16("\xFE\xFF", good, true), utf16_message},
        bad_case{"UTF-16 LE without a byte-order mark", utf16("", good, false), utf16_message},
        bad_case{"UTF-16 BE without a byte-order mark", utf16("", good, true), utf16_message},
        bad_case{"UTF-16 LE, white space first", utf16("", " \n" + good, false), utf16_message},
        // Zeros that do not fall as UTF-16's do are a syntax error at the
        // first of them: a damaged file, not UTF-16.
        bad_case{"{ and then zero bytes", std::string("{\0\0\0\0\0", 6), "line 1, column 2: syntax error"},
        bad_case{"zero bytes only", std::string(1u << 20, '\0'), "line 1, column 1: syntax error"},
        bad_case{"ASCII, then a zero in every other byte", std::string("{ \"\0a\0b\0", 8),
                 "line 1, column 4: syntax error"},
        bad_case{"a zero high byte, then a zero low byte", std::string("{\0\0a", 4),
                 "line 1, column 2: syntax error"},
        // Bad UTF-8 wins over a syntax error wherever it is, but the search
        // for it past the part already read ends at a zero byte: what
        // follows one is not text.
        bad_case{"bad UTF-8 past the part read, before a zero byte, wins",
                 "{x " + std::string(draft2srt::read_chunk_size, ' ') + std::string("\xFF \0", 3),
                 "not valid UTF-8 at byte " + std::to_string(draft2srt::read_chunk_size + 3)},
        bad_case{"bad UTF-8 after a zero byte, in the part read, wins", std::string("{x \0 \xFF", 6),
                 "not valid UTF-8 at byte 5"},
        bad_case{"a character cut by a zero byte, in a later chunk than the syntax error",
                 "{x " + std::string(draft2srt::read_chunk_size, ' ') + std::string("\xE4\0", 2),
                 "not valid UTF-8 at byte " + std::to_string(draft2srt::read_chunk_size + 3)},
        bad_case{"bad UTF-8 right after a character that spans two chunks",
                 "{x " + std::string(draft2srt::read_chunk_size - 4, ' ') + "\xE5\xAD\x97\xFF",
                 "not valid UTF-8 at byte " + std::to_string(draft2srt::read_chunk_size + 2)},
        // A character cut short by the end of the file is bad UTF-8 only where
        // the bytes before it are text: after a zero byte it is not, and the
        // syntax error before both stands.
        bad_case{"a syntax error, a zero byte, then a character cut short by the end, in one chunk",
                 std::string("{\"a\":1,,\0\"\xE4", 11), "line 1, column 8: syntax error"},
        bad_case{"bad UTF-8 past a zero byte is not looked for",
                 std::string("{x \0", 4) + std::string(draft2srt::read_chunk_size, ' ') + "\xFF",
                 "line 1, column 2: syntax error"},
        bad_case{"bad UTF-8 past the part read, and no zero byte at all, wins",
                 "{x " + std::string(draft2srt::read_chunk_size, ' ') + "\xFF",
                 "not valid UTF-8 at byte " + std::to_string(draft2srt::read_chunk_size + 3)},
        bad_case{"bad UTF-8 a chunk after a zero byte beyond the part read is not looked for",
                 "{x " + std::string(draft2srt::read_chunk_size, ' ') + std::string("\0", 1) +
                     std::string(draft2srt::read_chunk_size, ' ') + "\xFF",
                 "line 1, column 2: syntax error"},
        bad_case{"a NUL byte later is a syntax error", std::string("{\"a\":\0}", 7),
                 "line 1, column 6: syntax error"},
        bad_case{"cut short", good.substr(0, 40),
                 "line 1, column 41: the document ends too early (is the file cut short?)"},
        bad_case{"trailing garbage", good + "\n x",
                 "line 2, column 2: unexpected text after the end of the document"},
        bad_case{"second document", good + good,
                 "line 1, column " + std::to_string(good.size() + 1) +
                     ": unexpected text after the end of the document"},
        bad_case{"NaN", "{\"a\":NaN}", "line 1, column 6: syntax error"},
        bad_case{"comment", "{\"a\":1 // note\n}", "line 1, column 8: syntax error"},
        bad_case{"trailing comma", "{\"a\":[1,]}", "line 1, column 9: syntax error"},
        bad_case{"single quotes", "{'a':1}", "line 1, column 2: syntax error"},
        bad_case{"raw control character in a string", "{\"a\":\"x\ty\"}", "line 1, column 8: syntax error"},
        bad_case{"column counts characters", "{\"今天\": x}", "line 1, column 8: syntax error"},
        bad_case{"line counts line feeds", "{\n\"a\":\n\n  -}", "line 4, column 4: syntax error"},
        bad_case{"unpaired surrogate escape", "{\"a\":\"\\ud800\"}", "line 1, column 13: syntax error"},
        bad_case{"bad hex", "{\"a\":\"\\u12g4\"}", "line 1, column 11: \\u escape without four hex digits"},
        bad_case{"overlong UTF-8 in a string", "{\"a\":\"\xC0\x80\"}", "not valid UTF-8 at byte 6"},
        bad_case{"UTF-8 surrogate in a string", "{\"a\":\"\xED\xA0\x80\"}", "not valid UTF-8 at byte 6"},
        bad_case{"beyond U+10FFFF", "{\"a\":\"\xF4\x90\x80\x80\"}", "not valid UTF-8 at byte 6"},
        bad_case{"ends inside a UTF-8 sequence in a string", "{\"a\":\"\xE4", "not valid UTF-8 at byte 6"},
        bad_case{"a valid draft, then the start of a UTF-8 sequence", good + "\xE4\xBB",
                 "not valid UTF-8 at byte " + std::to_string(good.size())},
        bad_case{"bad UTF-8 outside strings", "{\"a\":1\xFF}", "not valid UTF-8 at byte 6"},
        bad_case{"bad UTF-8 wins over an earlier syntax error", "{x \"\xFF\"}", "not valid UTF-8 at byte 4"},
        bad_case{"nested too deep", "{\"a\":" + std::string(10000, '[') + std::string(10000, ']') + "}",
                 "line 1, column 10005: nested deeper than 10000 levels"}};
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        if (const auto e = refusal(c)) {
            EXPECT_EQ(e->what(), P + advised(c.message)) << c.what;
        }
    }
}

// A file that is not JSON from its first byte past white space is no draft
// at all: no "save again" helps, whatever follows, valid UTF-8 or not. A
// JSON object broken later, and zero bytes where the "{" should be (what a
// power cut leaves), are a damaged draft.
TEST(BadDocuments, NotJsonFromTheFirstByteIsNoDraft) {
    const std::string not_a_draft =
        "draft_content.json: the file is not a draft that draft2srt can read (a video editor may store "
        "its project in an encoded form, or it is another program's file); saving the project again will "
        "not change that";
    const std::string ws(draft2srt::read_chunk_size + 5, ' ');  // white space past the first chunk
    const bad_case cases[] = {
        bad_case{"encoded as base64", "eyJ0cmFja3MiOlt7fSx7InNlZ21lbnRzIjpbXX1dfQ==", not_a_draft},
        bad_case{"white space, then base64", " \r\n\teyJ0cmFja3MiOltdfQ==", not_a_draft},
        bad_case{"binary bytes that are not UTF-8", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11),
                 not_a_draft},
        bad_case{"binary bytes with a zero later", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16),
                 not_a_draft},
        bad_case{"another program's JSON array", "[{\"tracks\":[]}]", not_a_draft},
        bad_case{"a string", "\"draft\"", not_a_draft},
        bad_case{"a number", "1", not_a_draft},
        bad_case{"not JSON after white space longer than a chunk", ws + "x\xFF", not_a_draft},
        bad_case{"zero bytes", std::string(64, '\0'), "line 1, column 1: syntax error" + again},
        bad_case{"white space, then zero bytes", std::string(" \n\0\0", 4),
                 "line 2, column 1: syntax error" + again},
        bad_case{"an object, then base64", "{eyJ0cmFja3MiOltdfQ==", "line 1, column 2: syntax error" + again},
        bad_case{"an object, then bytes that are not UTF-8", "{\xFF\xD8",
                 "not valid UTF-8 at byte 1" + again},
    };
    for (const bad_case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto e = refusal(c);
        if (!e) continue;
        EXPECT_EQ(e->what(), c.message == not_a_draft ? c.message : P + c.message);
        const bool damaged = c.message != not_a_draft;
        EXPECT_EQ(e->text.zh.find("已损坏") != std::string::npos, damaged) << e->text.zh;
        EXPECT_EQ(e->text.zh.find("重新保存项目，") != std::string::npos, damaged) << e->text.zh;
    }
    // The same white space before a draft keeps it a draft.
    EXPECT_EQ(parse_draft(ws + good).text_count(), 2u);
}

TEST(BadDocumentsDepth, TenThousandLevelsAreAcceptedAndAMillionRefused) {
    const std::string at_limit = "{\"a\":" + std::string(9999, '[') + std::string(9999, ']') +
                                 ",\"tracks\":" + ok_tracks + ",\"materials\":" + ok_texts + "}";
    EXPECT_TRUE(told(parse_draft(at_limit).segments_failure).empty());
    EXPECT_THROW(parse_draft("{\"a\":" + std::string(1000000, '[')), draft_error);
}

TEST(BadDocumentsTruncated, EveryCutOfAValidDraftIsRefused) {
    const std::string whole = good;
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        EXPECT_THROW(parse_draft(whole.substr(0, cut)), draft_error) << cut;
    }
    EXPECT_NO_THROW(parse_draft(whole + "\n\t "));
}

TEST(BigDocuments, AHundredMegabyteContentStringOnOneLine) {
    std::string content(100u << 20, 'x');
    const std::string doc = draft_of(two_tracks, "{\"texts\":[{\"content\":\"000>" + content + "</size\"}]}");
    content.clear();
    const draft_content d = parse_draft(doc);
    ASSERT_TRUE(told(d.text_failure).empty()) << told(d.text_failure);
    ASSERT_EQ(d.text_count(), 1u);
    EXPECT_EQ(d.caption(0).size(), 100u << 20);
}

TEST(BigDocuments, AMillionTextMaterialsAndSegments) {
    const std::size_t n = 1000000;
    std::string segs = "[{},{\"segments\":[", texts = "{\"texts\":[";
    for (std::size_t i = 0; i < n; ++i) {
        segs += i ? "," : "";
        segs += seg(std::to_string(i * 1000), "1000");
        texts += i ? "," : "";
        texts += "{\"content\":\"000>" + std::to_string(i % 10) + "</size\"}";
    }
    const draft_content d = parse_draft(draft_of(segs + "]}]", texts + "]}"));
    ASSERT_EQ(d.segment_count(), n);
    ASSERT_EQ(d.text_count(), n);
    EXPECT_EQ(d.segment(n - 1).end.i, static_cast<std::int64_t>(n * 1000));
    EXPECT_EQ(d.caption(n - 1), "9");
}

TEST(BigDocuments, CaptionsAcrossManyBlocksStayWhole) {
    // The transcript is kept in blocks: captions of every length, texts
    // without a caption, captions larger than a block, and repeated
    // contents whose first value would not have fitted where the second
    // goes, all come back whole and in order.
    std::string texts = "{\"texts\":[";
    std::vector<std::string> want;
    for (std::size_t i = 0; i < 60000; ++i) {
        std::string caption(i * 7919 % 301, static_cast<char>('a' + i % 26));
        if (i % 20000 == 19999) caption.assign(5u << 20, 'L');  // larger than a block
        texts += i ? "," : "";
        if (i % 97 == 5) {
            texts += "{\"content\":\"no caption here\"}";
            caption.clear();
        } else if (i % 89 == 3) {
            texts += "{\"content\":\"000>" + std::string(70000, 'x') + "</size\",\"content\":\"000>" +
                     caption + "</size\"}";
        } else {
            texts += "{\"content\":\"000>" + caption + "</size\"}";
        }
        want.push_back(caption);
    }
    std::string segments = "[{},{\"segments\":[";
    for (std::size_t i = 0; i < want.size(); ++i) segments += (i ? "," : "") + seg("0", "1");
    const draft_content d = parse_draft(draft_of(segments + "]}]", texts + "]}"));
    ASSERT_EQ(d.text_count(), want.size());
    std::string transcript;
    for (std::size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(d.caption(i), want[i]) << "caption " << i;
        transcript += want[i] + "，";
    }
    EXPECT_TRUE(outputs::build_outputs(d).text == transcript + "\r\n");
}

// Documents larger than one read: positions and UTF-8 sequences that cross
// the boundary between two chunks.
TEST(LargeDocuments, ErrorsAndCharactersAcrossChunkBoundaries) {
    const std::size_t chunk = draft2srt::read_chunk_size;
    for (std::size_t shift = 0; shift < 4; ++shift) {
        // A three-byte character straddling the boundary at every offset.
        std::string doc = "{\"pad\":\"" + std::string(chunk - 8 - 1 - shift, 'x') +
                          "\xE4\xBB\x8A"
                          "\",\"tracks\":" +
                          ok_tracks + ",\"materials\":" + ok_texts + "}";
        EXPECT_TRUE(told(parse_draft(doc).segments_failure).empty()) << shift;
        // The straddling character followed at once by another one; and by
        // an invalid byte, which is named.
        std::string twice = doc;
        twice.insert(chunk - 1 - shift + 3, "\xE5\xA4\xA9");
        EXPECT_TRUE(told(parse_draft(twice).segments_failure).empty()) << shift;
        std::string then_bad = doc;
        then_bad.insert(chunk - 1 - shift + 3, "\xFF");
        // The same with a bad continuation byte.
        std::string bad = doc;
        bad[chunk - 1 - shift + 2] = 'y';
        for (const auto& [refused, at] :
             {std::pair{&bad, chunk - 1 - shift}, std::pair{&then_bad, chunk + 2 - shift}}) {
            try {
                parse_draft(*refused);
                ADD_FAILURE() << "accepted, shift " << shift;
            } catch (const draft_error& e) {
                EXPECT_EQ(e.what(), P + "not valid UTF-8 at byte " + std::to_string(at) + again) << shift;
            }
        }
    }
    std::string doc = "{\"pad\":\"" + std::string(3 * chunk, 'x') + "\",\n \"a\": tru}";
    try {
        parse_draft(doc);
        ADD_FAILURE() << "accepted";
    } catch (const draft_error& e) {
        EXPECT_EQ(e.what(), "draft_content.json: line 2, column 10: syntax error" + again);
    }
}

}  // namespace
