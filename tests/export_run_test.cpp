/*
 * Feeds drafts through parse_draft and build_outputs, then checks the exact bytes of the
 * transcript and the SRT, the counts_agree flag, and the draft_error messages. make_draft builds
 * each draft with the shared drafts helpers, and styled wraps a caption in the size markers that
 * build_outputs reads the caption from. The failure tests also check which error comes first when
 * a draft has several faults.
 */
#include "export_run.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drafts.hpp"
#include "outputs.hpp"

using draft2srt::draft_error;
using draft2srt::parse_draft;
using outputs::build_outputs;

namespace {

// A draft whose second track holds the given segments and whose texts hold
// the given contents (already JSON-escaped).
std::string make_draft(const std::vector<std::pair<long long, long long>>& segs,
                       const std::vector<std::string>& contents) {
    std::string segments, texts;
    // The i ? "," : "" puts a comma before every entry except the first, so an empty vector gives
    // an empty array body.
    for (std::size_t i = 0; i < segs.size(); ++i)
        segments += (i ? "," : "") + drafts::seg(segs[i].first, segs[i].second);
    for (std::size_t i = 0; i < contents.size(); ++i)
        texts += (i ? ",{\"content\":\"" : "{\"content\":\"") + contents[i] + "\"}";
    return drafts::draft(segments, texts);
}

// The "carriage return kept as it is" case shows that "000>" and "</size" alone are enough to mark
// a caption. A text without them gives an empty caption.
std::string styled(const std::string& caption) { return "<size=8.000000>" + caption + "</size>"; }

TEST(BuildOutputs, TypicalDraftGivesExactBytes) {
    const auto out = build_outputs(
        parse_draft(make_draft({{0, 1500000}, {1500000, 2500000}}, {styled("今天"), styled("来聊")})));
    // Times are in microseconds: the second cue runs from 1500000 to 1500000 + 2500000 = 4000000,
    // shown as 00:00:04,000. Every caption ends with a full-width comma in the transcript. The SRT
    // adds one more CRLF after the last cue's blank line.
    EXPECT_EQ(out.text, "今天，来聊，\r\n");
    EXPECT_EQ(out.srt,
              "1\r\n00:00:00,000 --> 00:00:01,500\r\n今天\r\n\r\n"
              "2\r\n00:00:01,500 --> 00:00:04,000\r\n来聊\r\n\r\n\r\n");
    EXPECT_TRUE(out.counts_agree);
}

TEST(BuildOutputs, CountsAndEmptyCases) {
    struct c {
        const char* what;
        std::vector<std::pair<long long, long long>> segs;
        std::vector<std::string> texts;
        std::string text, srt;
        bool agree;
    };
    // Fewer texts than segments is no error: the extra segments give no cue, and counts_agree is
    // false. A duration of 1000 µs shows as ,001 and one of 1 µs as ,000. Cues keep the stored
    // order, so their times may go backwards.
    const std::vector<c> cases = {
        {"nothing at all", {}, {}, "\r\n", "\r\n", true},
        {"segments but no texts", {{0, 1}, {1, 1}}, {}, "\r\n", "\r\n", false},
        {"one segment more than texts",
         {{0, 1000}, {5000000, 1000}},
         {styled("A")},
         "A，\r\n",
         "1\r\n00:00:00,000 --> 00:00:00,001\r\nA\r\n\r\n\r\n",
         false},
        {"a text without a caption",
         {{0, 1000}},
         {"no markers"},
         "，\r\n",
         "1\r\n00:00:00,000 --> 00:00:00,001\r\n\r\n\r\n\r\n",
         true},
        {"three captions",
         {{0, 1}, {1, 1}, {2, 1}},
         {styled("A"), styled("B"), styled("C")},
         "A，B，C，\r\n",
         "1\r\n00:00:00,000 --> 00:00:00,000\r\nA\r\n\r\n2\r\n00:00:00,000 --> 00:00:00,000\r\nB\r\n\r\n"
         "3\r\n00:00:00,000 --> 00:00:00,000\r\nC\r\n\r\n\r\n",
         true},
        {"carriage return kept as it is",
         {{0, 1}},
         {"000>A\\rB</size"},
         "A\rB，\r\n",
         "1\r\n00:00:00,000 --> 00:00:00,000\r\nA\rB\r\n\r\n\r\n",
         true},
        {"segments in stored order, not sorted",
         {{9000000, 1000000}, {0, 1000000}},
         {styled("A"), styled("B")},
         "A，B，\r\n",
         "1\r\n00:00:09,000 --> 00:00:10,000\r\nA\r\n\r\n2\r\n00:00:00,000 --> 00:00:01,000\r\nB\r\n\r\n\r\n",
         true},
    };
    for (const auto& k : cases) {
        const auto out = build_outputs(parse_draft(make_draft(k.segs, k.texts)));
        EXPECT_EQ(out.text, k.text) << k.what;
        EXPECT_EQ(out.srt, k.srt) << k.what;
        EXPECT_EQ(out.counts_agree, k.agree) << k.what;
    }
}

// Cue numbers are plain decimal with no padding. "10" and "12" must each follow a blank line, and
// "010" must appear nowhere.
TEST(BuildOutputs, TenthCueIsNumberedTen) {
    std::vector<std::pair<long long, long long>> segs(12, {0, 1});
    std::vector<std::string> texts(12, styled("x"));
    const auto out = build_outputs(parse_draft(make_draft(segs, texts)));
    EXPECT_NE(out.srt.find("\r\n\r\n10\r\n00:00:00,000"), std::string::npos);
    EXPECT_NE(out.srt.find("\r\n\r\n12\r\n"), std::string::npos);
    EXPECT_EQ(out.srt.find("\r\n010"), std::string::npos);
}

// Only draft_error is caught, so any other exception fails the test. "(no failure)" makes a
// missing throw visible in the EXPECT_EQ difference.
std::string failure(const std::string& json) {
    try {
        build_outputs(parse_draft(json));
    } catch (const draft_error& e) {
        return e.what();
    }
    return "(no failure)";
}

// Positions count from 1, and a count of 1 takes the singular "entry": with 5 texts and 4 segments
// the message names text 5.
TEST(BuildOutputs, MoreTextsThanSegmentsFails) {
    EXPECT_EQ(failure(make_draft({{0, 1}, {1, 1}, {2, 1}, {3, 1}}, {"a", "b", "c", "d", "e"})),
              "draft_content.json: materials.texts has 5 entries but tracks[1].segments has 4: text 5 "
              "has no segment; check the second track in the video editor");
    EXPECT_EQ(failure(make_draft({}, {"a"})),
              "draft_content.json: materials.texts has 1 entry but tracks[1].segments has 0: text 1 "
              "has no segment; check the second track in the video editor");
}

TEST(BuildOutputs, FailuresComeInTheOrderOfThePasses) {
    // start holds the string "0" where a number is expected. The path in parentheses uses the
    // JSON's 0-based indices (tracks[1].segments[0]), while the words count from 1 (segment 1 of
    // track 2).
    const std::string bad_start = "{\"target_timerange\":{\"start\":\"0\",\"duration\":1}}";
    // A bad segment is reported before any text problem, wherever it stands.
    EXPECT_EQ(failure("{\"materials\":{\"texts\":[7]},\"tracks\":[{},{\"segments\":[" + bad_start + "]}]}"),
              "draft_content.json: the start of segment 1 of track 2 is not of the kind the export reads "
              "(tracks[1].segments[0].target_timerange.start: expected a number, found a string); save the "
              "project again in the video editor, then run again");
    // A bad text at a position that has a segment comes before the count.
    EXPECT_EQ(
        failure(make_draft({{0, 1}}, {"a", "b"})
                    .replace(make_draft({{0, 1}}, {"a", "b"}).find("{\"content\":\"b\"}"), 15,
                             "{\"content\":2}")),
        "draft_content.json: the content of caption 2 is not of the kind the export reads "
        "(materials.texts[1].content: expected a string, found a number); save the project again in the "
        "video editor, then run again");
    // ...and a text after the first one without a segment never is.
    std::string late = make_draft({{0, 1}}, {"a", "b", "c"});
    // 15 is the length of {"content":"c"}, so the whole object becomes one whose content is a
    // number.
    late.replace(late.find("{\"content\":\"c\"}"), 15, "{\"content\":2}");
    // The count check stops at text 2, the first text without a segment, so the bad content of
    // text 3 is never reached.
    EXPECT_EQ(failure(late),
              "draft_content.json: materials.texts has 3 entries but tracks[1].segments has 1: text 2 "
              "has no segment; check the second track in the video editor");
}

}  // namespace
