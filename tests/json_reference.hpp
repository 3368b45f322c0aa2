// The JSON reader held against Boost.JSON's parser, shared by the unit test
// and the fuzz target: what each gives for a document, as one comparable
// outcome. Boost's parser is the reference: the reader must accept the same
// documents with the same values, and refuse the others with the same error
// at the same byte, however its input is cut and whatever it skips; where
// the reader keeps a rule of its own (any exponent), the reference says so.
#pragma once

#include <boost/json/basic_parser_impl.hpp>
#include <boost/version.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "json_reader.hpp"
#include "utf8.hpp"

namespace json_check {

namespace json = boost::json;
using draft2srt::json_error;
using draft2srt::json_reader;

constexpr std::size_t depth_limit = 12;

// What a parse gave: the values it met in order (for an accepted document),
// or the error and its offset.
struct outcome {
    std::string events;
    json_error error = json_error::none;
    std::uint64_t at = 0;
    bool operator==(const outcome&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const outcome& o) {
    return os << "error " << static_cast<int>(o.error) << " at " << o.at << ", events " << o.events;
}

// ------------------------------------------------------------ reference

struct boost_recorder {
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    std::string ev, part;
    // Where number texts are taken from, if not from what was parsed: a
    // number that ends with the byte at offset `fed` is the text before it.
    const std::string* source = nullptr;
    std::size_t fed = 0;
    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) { return ev += "{", true; }
    bool on_object_end(std::size_t n, json::error_code&) { return ev += "}" + std::to_string(n), true; }
    bool on_array_begin(json::error_code&) { return ev += "[", true; }
    bool on_array_end(std::size_t n, json::error_code&) { return ev += "]" + std::to_string(n), true; }
    bool on_key_part(json::string_view s, std::size_t, json::error_code&) { return part.append(s), true; }
    bool on_key(json::string_view s, std::size_t, json::error_code&) { return flush("k", s); }
    bool on_string_part(json::string_view s, std::size_t, json::error_code&) { return part.append(s), true; }
    bool on_string(json::string_view s, std::size_t, json::error_code&) { return flush("s", s); }
    bool on_number_part(json::string_view s, json::error_code&) { return part.append(s), true; }
    bool on_int64(std::int64_t, json::string_view s, json::error_code&) { return number(s); }
    bool on_uint64(std::uint64_t, json::string_view s, json::error_code&) { return number(s); }
    bool on_double(double, json::string_view s, json::error_code&) { return number(s); }
    bool on_bool(bool b, json::error_code&) { return ev += b ? "T" : "F", true; }
    bool on_null(json::error_code&) { return ev += "N", true; }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }
    bool number(json::string_view s) {
        if (source == nullptr) return flush("n", s);
        const std::size_t n = part.size() + s.size();
        part.assign(*source, fed - n, n);
        return flush("n", {});
    }
    bool flush(const char* tag, json::string_view s) {
        part.append(s);
        ev += tag;
        ev += std::to_string(part.size()) + ":" + part;
        part.clear();
        return true;
    }
};

inline json_error from_boost(const json::error_code& ec) {
    switch (static_cast<json::error>(ec.value())) {
        case json::error::syntax:
            return json_error::syntax;
        case json::error::extra_data:
            return json_error::extra_data;
        case json::error::incomplete:
            return json_error::incomplete;
        case json::error::too_deep:
            return json_error::too_deep;
        case json::error::expected_hex_digit:
            return json_error::expected_hex_digit;
        case json::error::illegal_leading_surrogate:
        case json::error::illegal_trailing_surrogate:
            return json_error::unpaired_surrogate;
        default:
            return json_error::none;
    }
}

inline json::parse_options strict() {
    json::parse_options opt;
    opt.max_depth = depth_limit;
    opt.allow_invalid_utf8 = true;
    return opt;
}

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Boost's outcome, with its error code in ec. For an error it is fed one
// byte at a time too, so that the error shows at the byte that makes it
// (its kind is the one the whole text gives at once); so it is when number
// texts come from source.
inline outcome boost_outcome(const std::string& doc, const std::string* source, json::error_code& ec) {
    outcome o;
    {
        json::basic_parser<boost_recorder> whole(strict());
        const std::size_t used = whole.write_some(false, doc.data(), doc.size(), ec);
        if (!ec && used < doc.size()) ec = json::error::extra_data;
        if (!ec && source == nullptr) {
            o.events = whole.handler().ev;
            return o;
        }
        o.error = from_boost(ec);
    }
    json::basic_parser<boost_recorder> bytes(strict());
    bytes.handler().source = source;
    json::error_code byte_ec;
    for (std::size_t i = 0; i < doc.size(); ++i) {
        bytes.handler().fed = i;
        // A byte the parser does not take (the document ended before it)
        // must be white space.
        const bool taken = !bytes.done() && bytes.write_some(true, doc.data() + i, 1, byte_ec) == 1;
        if (byte_ec || (!taken && !is_space(doc[i]))) {
            o.at = i;
            return o;
        }
    }
    o.at = doc.size();
    if (ec) return o;
    bytes.handler().fed = doc.size();
    if (!bytes.done()) bytes.write_some(false, doc.data() + doc.size(), 0, byte_ec);
    o.events = bytes.handler().ev;
    o.at = 0;
    return o;
}

// Zeroes the exponent's digits of the number that holds the byte at `at` or
// ends before it; false if there were none but zeros.
inline bool zero_exponent(std::string& doc, std::size_t at) {
    const auto in_number = [](char c) {
        return (c >= '0' && c <= '9') || std::strchr(".eE+-", c) != nullptr;
    };
    std::size_t from = std::min(at, doc.size()), to = from;
    while (from > 0 && in_number(doc[from - 1])) --from;
    while (to < doc.size() && in_number(doc[to])) ++to;
    std::size_t i = doc.find_first_of("eE", from);
    if (i >= to) return false;
    if (++i < to && (doc[i] == '+' || doc[i] == '-')) ++i;
    bool changed = false;
    for (; i < to && doc[i] >= '0' && doc[i] <= '9'; ++i) {
        changed = changed || doc[i] != '0';
        doc[i] = '0';
    }
    return changed;
}

// What the reader must give: Boost's outcome, with one rule of the reader's
// own: every number JSON allows is accepted, whatever its exponent.
inline outcome reference(const std::string& doc) {
    json::error_code ec;
    outcome o = boost_outcome(doc, nullptr, ec);
#if BOOST_VERSION < 108300
    // Boost.JSON before 1.83 refuses an exponent beyond 32 bits (with the
    // digits its mantissa leaves out). Such a number is given to it with
    // its exponent's digits as zeros, and its text taken from the document.
    // At most one round a byte, should zero_exponent go wrong.
    std::string given = doc;
    for (std::size_t n = 0;
         n < doc.size() && ec == json::error::exponent_overflow && zero_exponent(given, o.at); ++n)
        o = boost_outcome(given, &doc, ec);
#else
    // 1.83 saturates a large exponent. It still refuses a number of more
    // digits than an int counts, which the reader accepts; no test makes one.
#endif
    return o;
}

// What the reader that checks UTF-8 must give: the reference's outcome,
// unless the text holds an invalid or cut UTF-8 sequence (by the rule of
// utf8.hpp, find_invalid_utf8) before the byte at which that fails. Outside
// strings such a byte is an error of the reference's at its place.
inline outcome reference_checked(const std::string& doc) {
    outcome want = reference(doc);
    const std::size_t bad = draft2srt::find_invalid_utf8(doc);
    if (bad != std::string_view::npos && (want.error == json_error::none || want.at > bad)) {
        want = outcome{};
        want.error = json_error::invalid_utf8;
        want.at = bad;
    }
    return want;
}

// ------------------------------------------------------------ the reader

// Records every value; with skip_every > 0 it skips every skip_every-th
// value it is offered (and records that it did).
struct recorder {
    std::string ev;
    int skip_every = 0;
    int offered = 0;
    bool begin_value() {
        if (skip_every > 0 && ++offered % skip_every == 0) {
            ev += "_";
            return false;
        }
        return true;
    }
    bool begin_object() { return ev += "{", true; }
    void end_object(std::size_t n) { ev += "}" + std::to_string(n); }
    bool begin_array() { return ev += "[", true; }
    void end_array(std::size_t n) { ev += "]" + std::to_string(n); }
    bool key(std::string_view s) { return put("k", s), true; }
    // Told raw where the reader can (its text as it stands): unescaped here
    // as the export does, so that the events are the reference's either way.
    void string(std::string_view s, bool raw) {
        if (!raw) {
            put("s", s);
            return;
        }
        std::string text;
        draft2srt::json_detail::append_unescaped(text, s.data(), s.data() + s.size());
        put("s", text);
    }
    // Whether the number is an integer, as the reader tells, must be what
    // its text says (a wrong one shows in the events).
    void number(std::string_view s, bool integer) {
        put("n", s);
        if (integer != (s.find_first_of(".eE") == std::string_view::npos))
            ev += integer ? "<int?>" : "<real?>";
    }
    void boolean(bool b) { ev += b ? "T" : "F"; }
    void null() { ev += "N"; }
    void put(const char* tag, std::string_view s) {
        ev += tag;
        ev += std::to_string(s.size()) + ":";
        ev += s;
    }
};

// The reader fed in pieces: cuts are the sizes of the pieces, repeated;
// with checks_utf8, the reader that checks the UTF-8 in strings.
template <bool checks_utf8 = false>
inline outcome ours(const std::string& doc, const std::vector<std::size_t>& cuts = {}, int skip_every = 0) {
    recorder r;
    r.skip_every = skip_every;
    json_reader<recorder, checks_utf8> reader(r, depth_limit);
    outcome o;
    std::size_t at = 0, k = 0;
    bool ok = true;
    while (ok && at < doc.size()) {
        const std::size_t n = cuts.empty() ? doc.size() : std::min(cuts[k++ % cuts.size()], doc.size() - at);
        ok = reader.feed(doc.data() + at, n);
        at += n;
    }
    if (ok) ok = reader.finish();
    if (!ok) {
        o.error = reader.error();
        o.at = reader.error_offset();
    } else {
        o.events = r.ev;
    }
    return o;
}

}  // namespace json_check
