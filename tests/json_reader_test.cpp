// The JSON reader against Boost.JSON's parser as the reference: on a table
// of hard cases and on many thousands of generated and mutated documents,
// both must accept the same documents with the same values, and refuse the
// others with the same error at the same byte. The reader must also give the
// same result however its input is cut into chunks, and skipping values must
// not change what it accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "json_reference.hpp"
#include "utf8_cases.hpp"

using namespace json_check;

namespace {

// --------------------------------------------------------------- cases

TEST(JsonReader, MatchesTheReferenceOnHardCases) {
    const std::vector<std::string> cases = {
        // numbers
        "0",
        "-0",
        "1",
        "-1",
        "01",
        "-01",
        "00",
        "1.",
        "1.5",
        "-1.5",
        ".5",
        "1.e3",
        "1e",
        "1e+",
        "1e-",
        "1E5",
        "1e+5",
        "1e-5",
        "-",
        "--1",
        "+1",
        "1.5.2",
        "1e5e5",
        "0x10",
        "9223372036854775807",
        "9223372036854775808",
        "-9223372036854775808",
        "-9223372036854775809",
        "18446744073709551615",
        "18446744073709551616",
        "123456789012345678901234567890",
        "123456789012345678901.",
        // "1." cut short: incomplete only past the mantissa's 64 bits
        "18446744073709551615.",
        "18446744073709551616.",
        "-9223372036854775808.",
        "-9223372036854775809.",
        "123456789012345678901.5",
        "1e2147483647",
        "1e2147483648",
        "1e99999999999",
        "1e-2147483648",
        "1e-2147483649",
        "12345678901234567890e2147483647",
        "0.0000000000000000000001e-2147483647",
        "1.2345678901234567890123e-2147483630",
        // the last digit after the point that still counts towards the
        // exponent (the mantissa up to 2^53 - 1), and one past it
        "900719925474099.1e-2147483647",
        "900719925474099.11e-2147483647",
        // each number starts afresh: no sign, point or exponent of the one before
        "[1e-1,1.55e2147483647]",
        "[1e-1,1e2147483647]",
        "[-1,1]",
        "[1.5,1]",
        "[1e+2,1e-2147483648]",
        "[1,2.5,-3e2]",
        "[1 2]",
        "[-]",
        "[1.]",
        "[1e]",
        "{\"a\":1.}",
        // nor the sign or over-long integer of one before, in the limit for
        // a "1." cut short
        "[-1,18446744073709551615.",
        "[123456789012345678901,18446744073709551615.",
        // nor the point, sign or over-long integer of one before, in the
        // mantissa that decides the exponent's range
        "[1.5e1,10e-2147483647]",
        "[-1e1,18446744073709551615e2147483647]",
        "[123456789012345678901e1,1e2147483647]",
        // the mantissa's limits for integer digits (2^64 - 1, and 2^63 for a
        // negative number), and one past them, by the largest exponent
        "18446744073709551615e2147483647",
        "18446744073709551616e2147483647",
        "-9223372036854775808e2147483647",
        "-9223372036854775809e2147483647",
        // strings and escapes
        "\"\"",
        "\"a\"",
        "\"a",
        "\"\\\"\"",
        "\"\\\\\"",
        "\"\\/\"",
        "\"\\b\\f\\n\\r\\t\"",
        "\"\\x\"",
        "\"\\u0041\"",
        "\"\\u00e9\"",
        "\"\\u4eca\"",
        "\"\\uD83D\\uDE00\"",
        "\"\\ud800\"",
        "\"\\ud800x\"",
        "\"\\ud800\\\"",
        "\"\\ud800\\u0041\"",
        "\"\\ud800\\udbff\"",
        "\"\\udc00\"",
        "\"\\udfff\\udc00\"",
        "\"\\u12g4\"",
        // hex digits of either case, and the neighbours of each range
        "\"\\u00FF\"",
        "\"\\uFFFD\"",
        "\"\\uAbCd\"",
        "\"\\u09af\"",
        "\"\\u004@\"",
        "\"\\u004G\"",
        "\"\\u004`\"",
        "\"\\u004g\"",
        "\"\\u00/0\"",
        "\"\\u00:0\"",
        // surrogate pairs at the edges of the range: both halves' first and
        // last values, and one past the low half's end
        "\"\\ud800\\udc00\"",
        "\"\\ud83c\\udfff\"",
        "\"\\udbff\\udc00\"",
        "\"\\udbff\\udfff\"",
        "\"\\ud800\\ue000\"",
        "\"\\udbff\\udbff\"",
        "\"\\u\"",
        "\"\\u1\"",
        "\"\\u12\"",
        "\"\\u123\"",
        "\"\\uD800\\u",
        "\"\\uD800\\uDC0",
        "\"a\tb\"",
        std::string("\"a\0b\"", 5),
        "\"\x7F\"",
        "\"\xE4\xBB\x8A\"",
        "\"\xFF\"",
        // the last control character and the first that is not, in a short
        // string and in the first 16 bytes of a long one
        "\"a\x1F\"",
        "\"a\x20\"",
        std::string("\"\x1F") + "0123456789abcdefghij\"",
        std::string("\"\x20") + "0123456789abcdefghij\"",
        // literals
        "true",
        "false",
        "null",
        "tru",
        "truex",
        "trUe",
        "nul",
        "nulll",
        "fals",
        "falsx",
        std::string("[fals\0]", 7),  // a zero byte, as the end of the word "false"
        "[true,false,null]",
        "[t]",
        "NaN",
        "Infinity",
        // containers
        "{}",
        "[]",
        "{\"a\":1}",
        "{\"a\":1,}",
        "[1,]",
        "[,1]",
        "{,}",
        "{\"a\"}",
        "{\"a\":}",
        "{\"a\" 1}",
        "{1:2}",
        "{'a':1}",
        "[}",
        "{]",
        "[[[]]]",
        "{\"a\":{\"b\":[{}]}}",
        "{\"a\":1 \"b\":2}",
        "{\"\\u0041\":1}",
        "{\"a\\\"b\":\"c\\\"d\"}",
        // white space and what follows the document
        "",
        " ",
        " \t\r\n{} \t\r\n",
        "{} x",
        "{}{}",
        "{} {",
        "[] ]",
        "1 2",
        "\"a\"\"b\"",
        "\xC2\xA0{}",
        "{\"a\":1 // c\n}",
        "{\"a\":1 /* c */}",
        // nesting at and beyond the limit
        std::string(depth_limit, '[') + std::string(depth_limit, ']'),
        std::string(depth_limit + 1, '[') + std::string(depth_limit + 1, ']'),
        std::string(depth_limit - 1, '[') + "{\"a\":[]}" + std::string(depth_limit - 1, ']'),
        std::string(depth_limit - 1, '[') + "{\"a\":{}}" + std::string(depth_limit - 1, ']'),
    };
    for (const std::string& doc : cases) {
        const outcome want = reference(doc);
        EXPECT_EQ(ours(doc), want) << "document: " << doc;
        EXPECT_EQ(ours(doc, {1}), want) << "byte by byte: " << doc;
        // A skipped value is checked by the same rules as a read one.
        for (const int skip_every : {1, 2}) {
            const outcome skipping = ours("[" + doc + "]", {}, skip_every);
            const outcome wrapped = reference("[" + doc + "]");
            EXPECT_EQ(skipping.error, wrapped.error) << "skipping: " << doc;
            EXPECT_EQ(skipping.at, wrapped.at) << "skipping: " << doc;
        }
    }
}

// ------------------------------------------------------------ generated

class generator {
public:
    explicit generator(std::uint32_t seed) : rng_(seed) {}

    std::string document() {
        std::string s;
        value(s, 0);
        return s;
    }

    // A few random edits: a byte replaced, inserted or deleted, or the
    // text cut short, with bytes that matter to JSON.
    std::string mutate(std::string s) {
        static constexpr std::string_view alphabet = "{}[]:,\"\\ 0123456789.eE+-tfnrule/ux\t\n\x01\x80";
        const int edits = pick(1, 3);
        for (int i = 0; i < edits && !s.empty(); ++i) {
            const std::size_t at = static_cast<std::size_t>(pick(0, static_cast<int>(s.size()) - 1));
            const char c = alphabet[static_cast<std::size_t>(pick(0, static_cast<int>(alphabet.size()) - 1))];
            switch (pick(0, 3)) {
                case 0:
                    s[at] = c;
                    break;
                case 1:
                    s.insert(at, 1, c);
                    break;
                case 2:
                    s.erase(at, 1);
                    break;
                default:
                    s.resize(at);
                    break;
            }
        }
        return s;
    }

    std::vector<std::size_t> cuts() {
        std::vector<std::size_t> c(static_cast<std::size_t>(pick(1, 4)));
        for (auto& n : c) n = static_cast<std::size_t>(pick(1, 9));
        return c;
    }

    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

private:
    std::mt19937 rng_;

    void space(std::string& s) {
        static constexpr std::string_view ws[] = {"", "", "", " ", "\n", "\t", "\r\n  "};
        s += ws[static_cast<std::size_t>(pick(0, 6))];
    }

    void value(std::string& s, int depth) {
        space(s);
        const int kind = depth >= static_cast<int>(depth_limit) + 1 ? pick(2, 6) : pick(0, 6);
        switch (kind) {
            case 0: {
                s += '{';
                const int n = pick(0, 3);
                for (int i = 0; i < n; ++i) {
                    if (i) s += ',';
                    space(s);
                    string(s);
                    space(s);
                    s += ':';
                    value(s, depth + 1);
                }
                space(s);
                s += '}';
                break;
            }
            case 1: {
                s += '[';
                const int n = pick(0, 3);
                for (int i = 0; i < n; ++i) {
                    if (i) s += ',';
                    value(s, depth + 1);
                }
                space(s);
                s += ']';
                break;
            }
            case 2:
            case 3:
                string(s);
                break;
            case 4:
            case 5:
                number(s);
                break;
            default: {
                static constexpr std::string_view lits[] = {"true", "false", "null"};
                s += lits[static_cast<std::size_t>(pick(0, 2))];
                break;
            }
        }
        space(s);
    }

    void digits(std::string& s, int lo, int hi) {
        const int n = pick(lo, hi);
        for (int i = 0; i < n; ++i) s += static_cast<char>('0' + pick(0, 9));
    }

    void number(std::string& s) {
        if (pick(0, 3) == 0) s += '-';
        if (pick(0, 2) == 0) {
            s += '0';
        } else {
            s += static_cast<char>('1' + pick(0, 8));
            digits(s, 0, pick(0, 4) == 0 ? 24 : 6);
        }
        if (pick(0, 1) == 0) {
            s += '.';
            digits(s, 1, pick(0, 4) == 0 ? 24 : 6);
        }
        if (pick(0, 3) == 0) {
            s += pick(0, 1) ? 'e' : 'E';
            const int sign = pick(0, 2);
            if (sign == 1) s += '+';
            if (sign == 2) s += '-';
            if (pick(0, 5) == 0) {
                s += pick(0, 1) ? "2147483647" : "214748364";
                digits(s, 0, 1);
            } else {
                digits(s, 1, 3);
            }
        }
    }

    void string(std::string& s) {
        static constexpr std::string_view pieces[] = {"a",
                                                      "key",
                                                      "今天",
                                                      "\xF0\x9F\x98\x80",
                                                      "\\\"",
                                                      "\\\\",
                                                      "\\/",
                                                      "\\n",
                                                      "\\t",
                                                      "\\u0041",
                                                      "\\u00e9",
                                                      "\\u4ECA",
                                                      "\\uD83D\\uDE00",
                                                      "<font color=\\\"#fff\\\">",
                                                      " ",
                                                      "0123456789abcdef0123456789"};
        s += '"';
        const int n = pick(0, 5);
        for (int i = 0; i < n; ++i) s += pieces[static_cast<std::size_t>(pick(0, 15))];
        s += '"';
    }
};

TEST(JsonReader, AcceptsANumberWithAnyExponent) {
    // The reader's own rule, whatever Boost.JSON's version does; the number
    // is told with its text, whole and cut anywhere.
    for (const std::string doc :
         {"1e2147483648", "-1E-99999999999999999999", "18446744073709551616e2147483647", "0.5e+2147483647",
          "1e000000000000000000001"}) {
        for (const std::vector<std::size_t>& cuts : std::vector<std::vector<std::size_t>>{{}, {1}, {2, 3}}) {
            const outcome o = ours(doc, cuts);
            EXPECT_EQ(o.error, json_error::none) << doc;
            EXPECT_EQ(o.events, "n" + std::to_string(doc.size()) + ":" + doc) << doc;
        }
    }
    // Where Boost.JSON refuses one, the reference reads it by the reader's
    // rule, and what comes after it as Boost.JSON does.
    EXPECT_EQ(reference("[1e9999999999,2]").events, "[n12:1e9999999999n1:2]2");
    EXPECT_EQ(reference("[1e9999999999 x]"), ours("[1e9999999999 x]"));
    EXPECT_EQ(reference("[1e9999999999 x]").error, json_error::syntax);
}

TEST(JsonReader, MatchesTheReferenceOnGeneratedDocuments) {
    generator g(20261216);
    int accepted = 0, refused = 0, bad_utf8 = 0;
    for (int i = 0; i < 20000; ++i) {
        const std::string good = g.document();
        const std::string doc = i % 4 == 0 ? good : g.mutate(good);
        const outcome want = reference(doc);
        (want.error == json_error::none ? accepted : refused)++;
        ASSERT_EQ(ours(doc), want) << "document: " << doc;
        ASSERT_EQ(ours(doc, g.cuts()), want) << "in pieces: " << doc;
        // Skipping values changes what is told, never whether or where the
        // document fails.
        const outcome skipping = ours(doc, g.cuts(), g.pick(1, 4));
        ASSERT_EQ(skipping.error, want.error) << "skipping: " << doc;
        ASSERT_EQ(skipping.at, want.at) << "skipping: " << doc;
        // Checking UTF-8 refuses what holds a bad sequence in a string
        // before anything else is wrong, and changes nothing else.
        const outcome checked = reference_checked(doc);
        bad_utf8 += checked.error == json_error::invalid_utf8 ? 1 : 0;
        ASSERT_EQ(ours<true>(doc), checked) << "checking UTF-8: " << doc;
        ASSERT_EQ(ours<true>(doc, {1 + doc.size() % 5, 3}), checked) << "checking UTF-8 in pieces: " << doc;
    }
    // Both kinds are well represented.
    EXPECT_GT(accepted, 4000);
    EXPECT_GT(refused, 8000);
    EXPECT_GT(bad_utf8, 300);
}

TEST(JsonReader, SkippedValuesAreLeftOutWhole) {
    // Skipping every second value: the skipped one leaves no trace but "_",
    // whatever it holds; a skipped container's contents are not offered.
    const std::string doc = R"({"a":[1,{"b":"x"},3],"c":{"d":[true]},"e":"f\"g"})";
    EXPECT_EQ(ours(doc, {}, 2).events, R"({k1:a_k1:c{k1:d_}1k1:es3:f"g}3)");
    EXPECT_EQ(ours(doc, {3}, 2).events, ours(doc, {}, 2).events);
}

TEST(JsonReader, AValueWhoseKeyIsRefusedIsNotOffered) {
    // The handler refuses the key "skip": its value is checked but never
    // offered ("?" marks an offer), in one piece or byte by byte.
    struct refusing : recorder {
        bool begin_value() { return ev += "?", true; }
        bool key(std::string_view s) { return put("k", s), s != "skip"; }
    };
    const std::string doc = R"({"skip":[1,{"a":2}],"keep":3})";
    for (const std::size_t cut : {doc.size(), std::size_t{1}}) {
        refusing r;
        json_reader<refusing> reader(r, depth_limit);
        for (std::size_t at = 0; at < doc.size(); at += cut) {
            ASSERT_TRUE(reader.feed(doc.data() + at, std::min(cut, doc.size() - at)));
        }
        ASSERT_TRUE(reader.finish());
        EXPECT_EQ(r.ev, "?{k4:skipk4:keep?n1:3}2") << "in pieces of " << cut;
    }
}

// The reader that checks UTF-8 holds strings to the same rule as
// find_invalid_utf8, on the same table: in a value, a key and a skipped
// value; short, or after 20 bytes (so that the 16-byte scan meets it); whole,
// and cut at every byte.
TEST(JsonReaderUtf8, ChecksStringsByTheRuleOfFindInvalidUtf8) {
    struct place {
        const char* name;
        std::string before, after;
        int skip_every;
    };
    const std::string pad(20, 'x');
    const std::vector<place> places = {
        {"a value", "\"", "\"", 0},
        {"a key", "{\"", "\":1}", 0},
        {"after 20 bytes", "[\"" + pad, "\"]", 0},
        {"a skipped value, after an escape", "[\"\\n" + pad, "\\t\"]", 1},
        {"before an escape", "\"", "\\u4ECA\"", 0},
    };
    for (const auto& k : utf8_cases::table) {
        for (const place& at : places) {
            const std::string doc = at.before + k.bytes + at.after;
            outcome want = reference(doc);
            if (k.bad != utf8_cases::ok) {
                want = outcome{};
                want.error = json_error::invalid_utf8;
                want.at = at.before.size() + k.bad;
            }
            for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
                const std::vector<std::size_t> cuts =
                    cut == 0 ? std::vector<std::size_t>{} : std::vector{cut};
                const outcome got = ours<true>(doc, cuts, at.skip_every);
                EXPECT_EQ(got.error, want.error) << at.name << ", in pieces of " << cut << ": " << doc;
                EXPECT_EQ(got.at, want.at) << at.name << ", in pieces of " << cut << ": " << doc;
                if (at.skip_every == 0) {
                    EXPECT_EQ(got.events, want.events) << at.name << ": " << doc;
                }
            }
        }
    }
}

TEST(JsonReaderUtf8, OutsideStringsABadByteIsASyntaxErrorAndTheFirstErrorCounts) {
    struct c {
        std::string doc;
        json_error error;
        std::uint64_t at;
    };
    const std::vector<c> cases = {
        {"[1,\xFF]", json_error::syntax, 3},
        {"\xE4\xBB\x8A", json_error::syntax, 0},
        {"{\"a\":1}\xE4", json_error::extra_data, 7},
        {"[\"\xE4\xBB\x8A\", x \"\xFF\"]", json_error::syntax, 8},  // the syntax error first
        {"[\"\xFF\", x]", json_error::invalid_utf8, 2},             // the bad byte first
        {"\"\xE4\xBB", json_error::invalid_utf8, 1},                // the input ends in it
        {"\"\xE4\xBB\x8A", json_error::incomplete, 4},              // after it
    };
    for (const c& k : cases) {
        for (const std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{2}}) {
            const std::vector<std::size_t> cuts = cut == 0 ? std::vector<std::size_t>{} : std::vector{cut};
            const outcome got = ours<true>(k.doc, cuts);
            EXPECT_EQ(got.error, k.error) << k.doc << ", in pieces of " << cut;
            EXPECT_EQ(got.at, k.at) << k.doc << ", in pieces of " << cut;
        }
    }
}

}  // namespace
