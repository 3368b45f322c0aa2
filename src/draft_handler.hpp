// The draft's schema, and the handler that tells the JSON reader
// (json_reader.hpp) which values the export reads, and takes them. Internal
// to the draft reader.
//
// The schema is one table (`schema` below), a row for each place the export
// reads: its path, the kind of value it must hold, what is kept of it, and
// whether it must be there. Paths in messages, presence and kind checks and
// where a value goes follow from the table. A member the export reads is its
// row, the field it is kept in (segment_span) and the export's use of it.
#pragma once

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include "block_storage.hpp"
#include "caption.hpp"
#include "cue_time.hpp"
#include "draft_file.hpp"

namespace draft2srt {

// ------------------------------------------------------------------ schema

// The kind of value a place must hold.
enum class expect : std::uint8_t {
    object,
    array,
    list,    // an array, or an empty object or empty text standing for one
    number,  // true and false count as 1 and 0
    string,
};

// What is kept of a place, and when. A place begins when its member name is
// read or its element begins (a repeated member takes its last value); it
// ends with its value, an element also with a value of the wrong kind.
enum class keep : std::uint8_t {
    nothing,
    segments,        // the second track's segments: emptied when it begins
    segment,         // one segment: begun anew; added to the segments when it ends
    time_range,      // start and duration: the segment's span worked out from them when it ends
    start,           // a time value: the time range's start
    duration,        // a time value: the time range's duration
    segment_number,  // a number, kept as a time value in the segment's `field`
    texts,           // the transcript and where its captions end: emptied when it begins
    text,            // one caption: begun where the transcript ends; closed by a separator when it ends
    content,         // the caption of the value: the text's, an earlier one's dropped when it begins
};

enum class presence : std::uint8_t { required, optional };

struct row {
    // From the root: member names joined by '.', "[n]" for element n of an
    // array and "[]" for every element; "" is the root. A parent has a row
    // before its members'.
    std::string_view path;
    expect kind;
    keep keeps;
    time_value segment_span::*field = nullptr;  // keep::segment_number: where it is kept
    presence is = presence::required;           // an optional member keeps its default when absent
};

// The members of one object are checked for presence, and their problems
// reported, in the order of their rows.
inline constexpr row schema[] = {
    {"", expect::object, keep::nothing},
    {"tracks", expect::array, keep::segments},
    {"tracks[1]", expect::object, keep::nothing},
    {"tracks[1].segments", expect::list, keep::segments},
    {"tracks[1].segments[]", expect::object, keep::segment},
    {"tracks[1].segments[].target_timerange", expect::object, keep::time_range},
    {"tracks[1].segments[].target_timerange.start", expect::number, keep::start},
    {"tracks[1].segments[].target_timerange.duration", expect::number, keep::duration},
    {"materials", expect::object, keep::texts},
    {"materials.texts", expect::list, keep::texts},
    {"materials.texts[]", expect::object, keep::text},
    {"materials.texts[].content", expect::string, keep::content},
};
inline constexpr std::size_t place_count = std::size(schema);

// A row of the schema, by position; ignored: anywhere else.
enum class place : std::uint8_t { root = 0, ignored = 255 };
static_assert(place_count < 255);

constexpr std::size_t at(place p) { return static_cast<std::size_t>(p); }

// Where a place is found in its parent: by member name, or, for the elements
// of an array, by position.
struct place_key {
    std::string_view name;  // a member's; empty for an element
    int position;           // an element's: the only one read, or -1 for every one
};

// A row, with its parent and key worked out from its path.
struct place_rule {
    place self;
    place parent;
    place_key key;
    expect kind;
    keep keeps;
    time_value segment_span::*field;
    presence is;
};

constexpr bool is_element_path(std::string_view path) { return !path.empty() && path.back() == ']'; }

constexpr std::string_view parent_path(std::string_view path) {
    if (is_element_path(path)) return path.substr(0, path.rfind('['));
    const std::size_t dot = path.rfind('.');
    return dot == std::string_view::npos ? std::string_view() : path.substr(0, dot);
}

constexpr place_key key_of(std::string_view path) {
    if (!is_element_path(path)) return {path.substr(path.rfind('.') + 1), -1};  // npos + 1 is 0
    const std::size_t open = path.rfind('[');
    const std::string_view digits = path.substr(open + 1, path.size() - open - 2);
    if (digits.empty()) return {{}, -1};
    int n = 0;
    for (const char c : digits) n = 10 * n + (c - '0');
    return {{}, n};
}

// The row of a path, or place::ignored.
constexpr place place_of(std::string_view path) {
    for (std::size_t i = 0; i < place_count; ++i) {
        if (schema[i].path == path) return static_cast<place>(i);
    }
    return place::ignored;
}

constexpr std::array<place_rule, place_count> make_rules() {
    std::array<place_rule, place_count> r{};
    for (std::size_t i = 0; i < place_count; ++i) {
        const row& w = schema[i];
        const bool root = i == 0;
        r[i] = {static_cast<place>(i),
                root ? place::ignored : place_of(parent_path(w.path)),
                root ? place_key{{}, -1} : key_of(w.path),
                w.kind,
                w.keeps,
                w.field,
                w.is};
    }
    return r;
}
inline constexpr std::array<place_rule, place_count> rules = make_rules();

constexpr const place_rule& rule(place p) { return rules[at(p)]; }
constexpr bool is_element(const place_rule& r) { return r.key.name.empty() && r.self != place::root; }

// The kinds of value a keep goes with: a number or a text for those that
// take a value, an object for those committed when it ends (nothing else
// ends them), a container or an object for the rest.
constexpr bool fits(keep k, expect e) {
    switch (k) {
        case keep::start:
        case keep::duration:
        case keep::segment_number:
            return e == expect::number;
        case keep::content:
            return e == expect::string;
        case keep::segment:
        case keep::time_range:
        case keep::text:
            return e == expect::object;
        case keep::nothing:
        case keep::segments:
        case keep::texts:
            return e == expect::object || e == expect::array || e == expect::list;
    }
    return false;
}

constexpr bool is_container(expect e) { return e == expect::array || e == expect::list; }

// Problems are reported in the order the export meets them: everything on
// the way to the segments first, then the text materials. The problems of
// a member of the root go to the list of what it keeps.
enum class failure_list : std::uint8_t { segments, texts };

constexpr failure_list list_of(place root_member) {
    return rule(root_member).keeps == keep::segments ? failure_list::segments : failure_list::texts;
}

// ------------------------------------------------ the table checks itself

constexpr bool every_row(bool (*holds)(const place_rule&)) {
    for (const place_rule& r : rules) {
        if (!holds(r)) return false;
    }
    return true;
}

// How many rows stand at p: its members, or the row of its elements.
constexpr std::size_t rows_in(place p, bool elements) {
    std::size_t n = 0;
    for (const place_rule& r : rules)
        n += r.self != place::root && r.parent == p && is_element(r) == elements ? 1 : 0;
    return n;
}

// Whether a segment (keep::segment) holds the place at p.
constexpr bool in_segment(place p) {
    for (; p != place::ignored; p = rule(p).parent) {
        if (rule(p).keeps == keep::segment) return true;
    }
    return false;
}

static_assert(schema[0].path.empty(), "the root's row comes first");
static_assert(every_row([](const place_rule& r) { return r.self == place::root || r.parent < r.self; }),
              "a place's parent has a row before it");
static_assert(every_row([](const place_rule& r) { return fits(r.keeps, r.kind); }),
              "a place keeps what its kind of value does not give");
static_assert(every_row([](const place_rule& r) {
                  return (r.keeps == keep::segment_number) == (r.field != nullptr) &&
                         (r.keeps != keep::segment_number || in_segment(r.self));
              }),
              "a number kept in a segment names its field, and lies within a segment");
static_assert(every_row([](const place_rule& r) { return r.is == presence::required || !is_element(r); }),
              "only a member may be optional");
static_assert(every_row([](const place_rule& r) {
                  return !is_element(r) || (r.kind == expect::object && is_container(rule(r.parent).kind));
              }),
              "an element is an object in an array (an element ends with its object)");
static_assert(every_row([](const place_rule& r) {
                  return !is_container(r.kind) || rows_in(r.self, true) == 1;
              }),
              "an array has one row for its elements");
static_assert(every_row([](const place_rule& r) {
                  return r.self == place::root || is_element(r) ||
                         (rule(r.parent).kind == expect::object && r.key.name.size() < 64);
              }),
              "a member is one of an object, with a name shorter than 64 bytes");
static_assert(every_row([](const place_rule& r) {
                  return r.parent != place::root || r.keeps == keep::segments || r.keeps == keep::texts;
              }),
              "a member of the root keeps the segments or the texts, which name its failure list");

// ------------------------------------------------ derived from the table

constexpr std::size_t most_members() {
    std::size_t most = 0;
    for (const place_rule& r : rules) most = std::max(most, rows_in(r.self, false));
    return most;
}

// The members of each place, in the schema's order.
struct member_list {
    place of[most_members()] = {};
    std::size_t size = 0;
    constexpr const place* begin() const { return of; }
    constexpr const place* end() const { return of + size; }
};

constexpr std::array<member_list, place_count> make_members() {
    std::array<member_list, place_count> m{};
    for (const place_rule& r : rules) {
        if (r.self == place::root || is_element(r)) continue;
        member_list& l = m[at(r.parent)];
        l.of[l.size++] = r.self;
    }
    return m;
}
inline constexpr std::array<member_list, place_count> members = make_members();

// Of each place, its members by name length (the names of one place differ
// in length): a key is looked up by its length, then compared once.
using members_by_length = std::array<place, 64>;

constexpr std::array<members_by_length, place_count> make_by_length() {
    std::array<members_by_length, place_count> m{};
    for (members_by_length& row : m) row.fill(place::ignored);
    for (std::size_t i = 0; i < place_count; ++i) {
        for (const place p : members[i]) m[i][rule(p).key.name.size()] = p;
    }
    return m;
}
inline constexpr std::array<members_by_length, place_count> by_length = make_by_length();

constexpr bool lengths_tell_members_apart() {
    for (std::size_t i = 0; i < place_count; ++i) {
        for (const place p : members[i]) {
            if (by_length[i][rule(p).key.name.size()] != p) return false;
        }
    }
    return true;
}
static_assert(lengths_tell_members_apart(), "the member names of a place differ in length");

// Whether two names of the same length are equal: a word at a time,
// overlapping, rather than by a call.
inline bool same_name(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    auto word = [](const char* p, std::size_t k) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, k);
        return w;
    };
    if (n >= 8 && n <= 16) {
        return word(a.data(), 8) == word(b.data(), 8) &&
               word(a.data() + n - 8, 8) == word(b.data() + n - 8, 8);
    }
    if (n >= 4 && n < 8) {
        return word(a.data(), 4) == word(b.data(), 4) &&
               word(a.data() + n - 4, 4) == word(b.data() + n - 4, 4);
    }
    return a == b;
}

// The place of the elements of the array at parent, or place::ignored.
constexpr place element_of(place parent) {
    for (const place_rule& r : rules) {
        if (is_element(r) && r.parent == parent) return r.self;
    }
    return place::ignored;
}

constexpr std::array<place, place_count> make_elements() {
    std::array<place, place_count> e{};
    for (std::size_t i = 0; i < place_count; ++i) e[i] = element_of(static_cast<place>(i));
    return e;
}
inline constexpr std::array<place, place_count> elements = make_elements();

constexpr const char* kind_text(expect e) {
    switch (e) {
        case expect::object:
            return "an object";
        case expect::array:
        case expect::list:
            return "an array";
        case expect::number:
            return "a number";
        case expect::string:
            return "a string";
    }
    return "";
}

// ----------------------------------------------------------------- handler

// Told by the JSON reader about the values it asks for: the schema's places
// and what leads to them. Everything else is skipped unseen.
class draft_handler {
public:
    draft_content out;

    bool begin_value() {
        at_ = take_place();
        return at_ != place::ignored;
    }

    bool begin_object() {
        const place p = at_;
        const expect k = rule(p).kind;
        if (k == expect::object) {
            push({p, false, false, 0});
            // None of its members has been seen.
            for (const place m : members[at(p)]) state_[at(m)].reset(false);
            return true;
        }
        if (k == expect::list) {
            push({p, false, true, 0});  // fine if it stays empty
            return true;
        }
        report_kind(p, "an object");
        return false;
    }

    void end_object(std::size_t n) {
        const frame f = pop();
        if (f.empty_list) {
            if (n != 0) report_kind(f.at, "a non-empty object");
        } else {
            close_object(f.at);
        }
    }

    bool begin_array() {
        const place p = at_;
        const expect k = rule(p).kind;
        if (k == expect::array || k == expect::list) {
            push({p, true, false, 0});
            return true;
        }
        report_kind(p, "an array");
        return false;
    }

    void end_array(std::size_t n) {
        const frame f = pop();
        const int wanted = rule(elements[at(f.at)]).key.position;
        if (wanted >= 0 && n <= static_cast<std::size_t>(wanted)) {
            problem(f.at, path(f.at) + " has " + entries(n) + std::string(second_track_note));
        }
    }

    // In line, as it is asked for every member name.
    [[gnu::always_inline]] bool key(std::string_view name) {
        if (name.size() >= 64) return false;  // none this long
        const place p = by_length_[name.size()];
        if (p == place::ignored || !same_name(rule(p).key.name, name)) return false;
        take_key(p);
        return true;
    }

    void string(std::string_view s) {
        const place p = at_;
        switch (rule(p).kind) {
            case expect::string:
                take_text(p, s);
                break;
            case expect::list:
                if (!s.empty()) report_kind(p, "a non-empty string");  // "" is an empty list
                break;
            case expect::object:
            case expect::array:
            case expect::number:
                report_kind(p, "a string");
                break;
        }
    }

    void number(std::string_view text, bool integer) {
        if (rule(at_).kind == expect::number) {
            take_number(at_, text, integer);
        } else {
            report_kind(at_, "a number");
        }
    }

    void boolean(bool b) {
        if (rule(at_).kind == expect::number) {
            take_number(at_, b ? "1" : "0", true);  // true and false count as 1 and 0
        } else {
            report_kind(at_, "a boolean");
        }
    }

    void null() { report_kind(at_, "null"); }

private:
    // An open object or array at a place the export reads.
    struct frame {
        place at;
        bool is_array;
        bool empty_list;    // an object in place of a list: fine if it stays empty
        std::size_t begun;  // arrays: elements begun so far
    };

    // Of one place, within the object or array that holds it now.
    struct member_state {
        bool seen = false;
        std::string problem;  // the first one, or empty
        // The position of the element it concerns (which text material).
        std::size_t element_at = draft_content::npos;

        // Anew, keeping the problem's buffer (done for every member read).
        void reset(bool now_seen) {
            seen = now_seen;
            problem.clear();
            element_at = draft_content::npos;
        }
    };

    // The open objects and arrays at places the export reads, innermost
    // last: at most one per place.
    std::array<frame, place_count> frames_{};
    std::size_t depth_ = 0;
    const place* by_length_ = by_length[at(place::root)].data();  // of the innermost open place
    place next_ = place::root;                                    // the place of the value that comes next
    place at_ = place::ignored;                                   // the place of the value being read
    member_state state_[place_count];
    std::size_t position_[place_count] = {};  // elements: position in their array

    // What is being kept, until it is committed.
    time_value start_, duration_;   // of the time range being read
    segment_span span_;             // of the segment being read
    std::size_t caption_mark_ = 0;  // where the caption of the text being read begins

    void push(const frame& f) {
        frames_[depth_++] = f;
        by_length_ = by_length[at(f.at)].data();
    }

    frame pop() {
        const frame f = frames_[--depth_];
        if (depth_ != 0) by_length_ = by_length[at(frames_[depth_ - 1].at)].data();
        return f;
    }

    // The name of the member at p has been read: its value is the next.
    [[gnu::noinline]] void take_key(place p) {
        next_ = p;
        begin_place(p);
    }

    // The place of the value that begins now: by position in an array read,
    // otherwise as the last key (or the start, for the root) set it.
    place take_place() {
        if (depth_ != 0 && frames_[depth_ - 1].is_array) {
            frame& f = frames_[depth_ - 1];
            const std::size_t i = f.begun++;
            const place e = elements[at(f.at)];
            const int wanted = rule(e).key.position;
            if (wanted >= 0 && i != static_cast<std::size_t>(wanted)) return place::ignored;
            position_[at(e)] = i;
            begin_place(e);
            return e;
        }
        const place p = next_;
        next_ = place::ignored;
        return p;
    }

    // The text of a path, for a message: "tracks[1].segments[3]".
    std::string path(place p) const {
        const place_rule& r = rule(p);
        if (r.parent == place::root) return std::string(r.key.name);
        std::string base = path(r.parent);
        if (!is_element(r)) return base + "." + std::string(r.key.name);
        return base + "[" + std::to_string(position_[at(p)]) + "]";
    }

    // Records a problem of the value at p; the first one counts.
    void problem(place p, std::string msg, std::size_t element_at = draft_content::npos) {
        if (p == place::root) {
            fail(failure_list::segments, std::move(msg), element_at);
            return;
        }
        member_state& s = state_[at(p)];
        if (s.problem.empty()) {
            s.problem = std::move(msg);
            s.element_at = element_at;
        }
    }

    void fail(failure_list list, std::string msg, std::size_t element_at) {
        std::string& failure = list == failure_list::segments ? out.segments_failure : out.text_failure;
        if (!failure.empty()) return;
        failure = draft_message(msg);
        if (list == failure_list::texts) out.text_failure_at = element_at;
    }

    void report_kind(place p, const char* found) {
        if (p == place::root) {
            problem(p, std::string("the document is ") + found + ", expected an object");
            return;
        }
        problem(p, path(p) + ": expected " + kind_text(rule(p).kind) + ", found " + found);
        if (is_element(rule(p))) end_place(p);
    }

    void out_of_range(place p) {
        problem(p, path(p) + ": the time value is not a finite number within 2^63 microseconds");
    }

    // A problem of a member or element, handed to the place that holds it
    // (at the root, to its failure list).
    void pass_up(place from, std::string msg, std::size_t element_at) {
        const place parent = rule(from).parent;
        if (parent == place::root) {
            fail(list_of(from), std::move(msg), element_at);
        } else {
            problem(parent, std::move(msg), element_at);
        }
    }

    // An object at p ends: its members are checked in the schema's order.
    void close_object(place p) {
        for (const place m : members[at(p)]) {
            const member_state& s = state_[at(m)];
            if (!s.seen) {
                if (rule(m).is == presence::optional) continue;
                pass_up(m,
                        (p == place::root ? std::string("the root object") : path(p)) + " has no member \"" +
                            std::string(rule(m).key.name) + "\"",
                        draft_content::npos);
            } else if (!s.problem.empty()) {
                pass_up(m, s.problem, s.element_at);
            }
        }
        end_place(p);
    }

    // -------------------------------------------------- what is kept, by row

    // A place begins: no problem yet, and what it keeps begun anew.
    [[gnu::noinline]] void begin_place(place p) {
        state_[at(p)].reset(true);
        switch (rule(p).keeps) {
            case keep::segments:
                out.clear_segments();
                break;
            case keep::segment:
                span_ = segment_span{};
                break;
            case keep::texts:
                out.transcript.clear();
                out.caption_ends.clear();
                break;
            case keep::text:
                caption_mark_ = out.transcript.size();
                break;
            case keep::content:
                out.transcript.truncate(caption_mark_);
                break;
            case keep::nothing:
            case keep::time_range:
            case keep::start:
            case keep::duration:
            case keep::segment_number:
                break;  // nothing to begin
        }
    }

    // An accepted number, read as what its place keeps; integer: no point
    // and no exponent.
    void take_number(place p, std::string_view text, bool integer) {
        switch (rule(p).keeps) {
            case keep::start:
                read_time(p, text, integer, start_);
                break;
            case keep::duration:
                read_time(p, text, integer, duration_);
                break;
            case keep::segment_number:
                read_time(p, text, integer, span_.*rule(p).field);
                break;
            case keep::nothing:
            case keep::segments:
            case keep::segment:
            case keep::time_range:
            case keep::texts:
            case keep::text:
            case keep::content:
                break;  // no number reaches these (the schema checks)
        }
    }

    // An accepted text.
    void take_text(place p, std::string_view s) {
        if (rule(p).keeps == keep::content) {
            // The caption is never longer than its content.
            append_caption(out.transcript.room(s.size() + caption_separator.size()), s);
        }
    }

    // The value at p ends: what it kept is committed, and an element's
    // problem handed on (a broken text material counts too).
    void end_place(place p) {
        switch (rule(p).keeps) {
            case keep::segment:
                out.add_segment(span_);
                break;
            case keep::time_range:
                end_time_range(p);
                break;
            case keep::text:
                out.caption_ends.push_back(out.transcript.size());
                out.transcript.room(caption_separator.size()) += caption_separator;
                break;
            case keep::nothing:
            case keep::segments:
            case keep::start:
            case keep::duration:
            case keep::segment_number:
            case keep::texts:
            case keep::content:
                break;  // nothing to commit
        }
        const member_state& s = state_[at(p)];
        if (is_element(rule(p)) && !s.problem.empty()) pass_up(p, s.problem, position_[at(p)]);
    }

    // The segment's span, from a time range without a problem of its own.
    void end_time_range(place p) {
        if (!state_[at(p)].problem.empty()) return;
        span_.start = start_;
        if (!time_add(start_, duration_, span_.end)) {
            problem(p, path(p) + ": start plus duration is out of range (more than 2^63 microseconds)");
        }
    }

    // A time value: a whole number in line, any other by read_real.
    void read_time(place p, std::string_view text, bool integer, time_value& to) {
        if (!integer) {
            read_real(p, text, to);
            return;
        }
        std::int64_t v = 0;
        if (whole_number(text, v)) {
            to = time_value::whole(v);
        } else {
            out_of_range(p);  // an integer of 2^63 or more
        }
    }

    // A time value with a fraction or an exponent, correctly rounded.
    [[gnu::noinline]] void read_real(place p, std::string_view text, time_value& to) {
        double d = 0.0;
        const auto r = std::from_chars(text.data(), text.data() + text.size(), d);
        if (r.ec == std::errc::result_out_of_range && !is_tiny(text)) {
            out_of_range(p);  // a huge value
            return;
        }
        if (r.ec == std::errc::result_out_of_range) d = 0.0;  // underflow: ~0
        const time_value v = time_value::real(d);
        if (!time_in_range(v)) {
            out_of_range(p);
            return;
        }
        to = v;
    }

    // The value of the text of a JSON integer, if it is within 64 bits.
    static bool whole_number(std::string_view text, std::int64_t& v) {
        const bool negative = text[0] == '-';
        const std::size_t from = negative ? 1 : 0;
        if (text.size() - from > 19) return false;  // 10^19 and more
        std::uint64_t m = 0;
        for (std::size_t i = from; i < text.size(); ++i)
            m = 10 * m + static_cast<std::uint64_t>(text[i] - '0');
        constexpr std::uint64_t most = std::uint64_t{1} << 63;  // the magnitude of INT64_MIN
        if (m > (negative ? most : most - 1)) return false;
        v = negative ? static_cast<std::int64_t>(0 - m) : static_cast<std::int64_t>(m);
        return true;
    }

    static bool is_tiny(std::string_view text) {
        // from_chars reports underflow as out of range too: it is one with a
        // negative exponent, or with none and a zero whole part.
        const std::size_t e = text.find_first_of("eE");
        if (e == std::string_view::npos) {
            const std::size_t d = text[0] == '-' ? 1 : 0;
            return text.size() > d && text[d] == '0';
        }
        return e + 1 < text.size() && text[e + 1] == '-';
    }
};

}  // namespace draft2srt
