// The draft's schema, and the handler that tells the JSON reader
// (json_reader.hpp) which values the export reads, and takes them. Internal
// to the draft reader.
//
// The schema is one table (`schema` below): for every place in the document
// that the export reads, where it is found (its parent and member name, or
// its position in an array), what kind of value it must be, and which of the
// two failure lists its problems belong to. Paths in messages, presence
// checks and kind checks all come from that table; what is done with a value
// once it is accepted is in the handler's data hooks.
#pragma once

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "caption.hpp"
#include "cue_time.hpp"
#include "draft_file.hpp"

namespace draft2srt {

// ------------------------------------------------------------------ schema

// A place in the document that the export reads.
enum class place : std::uint8_t {
    ignored,  // anywhere else
    root,
    tracks,
    track,  // tracks[1]
    segments,
    segment,
    timerange,  // a segment's target_timerange
    start,
    duration,
    materials,
    texts,
    text,
    content,
};
inline constexpr std::size_t place_count = 13;

// The kind of value a place must hold.
enum class expect : std::uint8_t {
    object,
    array,
    list,    // an array, or an empty object or empty text standing for one
    number,  // true and false count as 1 and 0
    string,
};

// Problems are reported in the order the export meets them: everything on
// the way to the segments first, then the text materials.
enum class failure_list : std::uint8_t { segments, texts };

struct place_rule {
    place parent;           // the object or array it is found in
    std::string_view name;  // its member name; empty for the elements of an array
    int position;           // for elements: the only position read, or -1 for every one
    expect kind;
    failure_list list;
};

// One row per place, in the order of `place`. The members of one object are
// checked for presence, and their problems reported, in this order.
inline constexpr place_rule schema[place_count] = {
    /* ignored   */ {place::ignored, "", -1, expect::object, failure_list::segments},
    /* root      */ {place::ignored, "", -1, expect::object, failure_list::segments},
    /* tracks    */ {place::root, "tracks", -1, expect::array, failure_list::segments},
    /* track     */ {place::tracks, "", 1, expect::object, failure_list::segments},
    /* segments  */ {place::track, "segments", -1, expect::list, failure_list::segments},
    /* segment   */ {place::segments, "", -1, expect::object, failure_list::segments},
    /* timerange */ {place::segment, "target_timerange", -1, expect::object, failure_list::segments},
    /* start     */ {place::timerange, "start", -1, expect::number, failure_list::segments},
    /* duration  */ {place::timerange, "duration", -1, expect::number, failure_list::segments},
    /* materials */ {place::root, "materials", -1, expect::object, failure_list::texts},
    /* texts     */ {place::materials, "texts", -1, expect::list, failure_list::texts},
    /* text      */ {place::texts, "", -1, expect::object, failure_list::texts},
    /* content   */ {place::text, "content", -1, expect::string, failure_list::texts},
};

constexpr std::size_t at(place p) { return static_cast<std::size_t>(p); }
constexpr const place_rule& rule(place p) { return schema[at(p)]; }

// The members of each place, in the schema's order (at most two).
struct member_list {
    place of[2] = {place::ignored, place::ignored};
    std::size_t size = 0;
    constexpr const place* begin() const { return of; }
    constexpr const place* end() const { return of + size; }
};

constexpr std::array<member_list, place_count> make_members() {
    std::array<member_list, place_count> m{};
    for (std::size_t i = 1; i < place_count; ++i) {
        if (schema[i].name.empty()) continue;
        member_list& l = m[at(schema[i].parent)];
        l.of[l.size++] = static_cast<place>(i);
    }
    return m;
}
inline constexpr std::array<member_list, place_count> members = make_members();

// Of each place, the lengths of its members' names: bit n for a name of n
// bytes (all are shorter than 64). Most keys are told apart by length alone.
constexpr std::array<std::uint64_t, place_count> make_name_lengths() {
    std::array<std::uint64_t, place_count> m{};
    for (std::size_t i = 0; i < place_count; ++i) {
        for (const place p : members[i]) m[i] |= std::uint64_t{1} << rule(p).name.size();
    }
    return m;
}
inline constexpr std::array<std::uint64_t, place_count> name_lengths = make_name_lengths();

// Whether two names of the same length are the same: names are short, so
// they are compared a word at a time, overlapping, rather than by a call.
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

// The member of parent called name, or place::ignored.
inline place member_of(place parent, std::string_view name) {
    for (const place m : members[at(parent)]) {
        const std::string_view own = rule(m).name;
        if (own.size() == name.size() && same_name(own, name)) return m;
    }
    return place::ignored;
}

// The place of the elements of the array at parent, or place::ignored.
constexpr place element_of(place parent) {
    for (std::size_t i = 1; i < place_count; ++i) {
        if (schema[i].parent == parent && schema[i].name.empty()) return static_cast<place>(i);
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

// Told by the JSON reader (json_reader.hpp) about the values it asks for:
// the places of the schema, and the members and elements on the way to
// them. Everything else is skipped by the reader unseen.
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
            open_object(p);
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
        const frame f = frames_[--depth_];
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
        const frame f = frames_[--depth_];
        const int wanted = rule(elements[at(f.at)]).position;
        if (wanted >= 0 && n <= static_cast<std::size_t>(wanted)) {
            problem(f.at,
                    path(f.at) + " has " + entries(n) + ", but the captions are timed by the second track");
        }
    }

    bool key(std::string_view name) {
        const place parent = frames_[depth_ - 1].at;
        next_ = place::ignored;
        if (name.size() >= 64 || (name_lengths[at(parent)] >> name.size() & 1) == 0)
            return false;  // none this long
        const place p = member_of(parent, name);
        next_ = p;
        if (p == place::ignored) return false;
        restart(p);
        return true;
    }

    void string(std::string_view s) {
        const place p = at_;
        switch (rule(p).kind) {
            case expect::string:
                set_content(s);
                break;
            case expect::list:
                if (!s.empty()) report_kind(p, "a non-empty string");  // "" is an empty list
                break;
            default:
                report_kind(p, "a string");
                break;
        }
    }

    void number(std::string_view text) {
        const place p = at_;
        if (!is_time(p)) {
            report_kind(p, "a number");
        } else if (text.find_first_of(".eE") == std::string_view::npos) {
            std::int64_t v = 0;
            if (whole_number(text, v)) {
                set_time(p, time_value::whole(v));
            } else {
                out_of_range(p);  // an integer of 2^63 or more
            }
        } else {
            read_real(p, text);
        }
    }

    void boolean(bool b) {
        if (is_time(at_)) {
            set_time(at_, time_value::whole(b ? 1 : 0));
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
        std::string problem;                        // the first one, or empty
        std::size_t text_at = draft_content::npos;  // the text material it concerns

        // Anew, keeping the problem's buffer: this is done for every member
        // read.
        void reset(bool now_seen) {
            seen = now_seen;
            problem.clear();
            text_at = draft_content::npos;
        }
    };

    // The open objects and arrays at places the export reads, innermost
    // last: a place is met at most once on the way from the root, so there
    // are at most place_count of them.
    std::array<frame, place_count> frames_{};
    std::size_t depth_ = 0;
    place next_ = place::root;   // the place of the value that comes next
    place at_ = place::ignored;  // the place of the value being read
    member_state state_[place_count];
    std::size_t position_[place_count] = {};  // elements: position in their array

    time_value start_, duration_;   // of the time range being read
    segment_span span_;             // of the segment being read
    std::size_t caption_mark_ = 0;  // where the caption of the text being read begins

    static bool is_time(place p) { return p == place::start || p == place::duration; }

    void push(const frame& f) { frames_[depth_++] = f; }

    // The place of the value that begins now: by position in an array the
    // export reads, otherwise as the last key (or, for the root, the start)
    // set it.
    place take_place() {
        if (depth_ != 0 && frames_[depth_ - 1].is_array) {
            frame& f = frames_[depth_ - 1];
            const std::size_t i = f.begun++;
            const place e = elements[at(f.at)];
            const int wanted = rule(e).position;
            if (wanted >= 0 && i != static_cast<std::size_t>(wanted)) return place::ignored;
            position_[at(e)] = i;
            state_[at(e)].reset(true);
            return e;
        }
        const place p = next_;
        next_ = place::ignored;
        return p;
    }

    // The text of a path, for a message: "tracks[1].segments[3]".
    std::string path(place p) const {
        const place_rule& r = rule(p);
        if (r.parent == place::root) return std::string(r.name);
        std::string base = path(r.parent);
        if (!r.name.empty()) return base + "." + std::string(r.name);
        return base + "[" + std::to_string(position_[at(p)]) + "]";
    }

    // Records a problem of the value at p; the first one counts.
    void problem(place p, std::string msg, std::size_t text_at = draft_content::npos) {
        if (p == place::root) {
            fail(failure_list::segments, std::move(msg), text_at);
            return;
        }
        member_state& s = state_[at(p)];
        if (s.problem.empty()) {
            s.problem = std::move(msg);
            s.text_at = text_at;
        }
    }

    void fail(failure_list list, std::string msg, std::size_t text_at) {
        std::string& failure = list == failure_list::segments ? out.segments_failure : out.text_failure;
        if (!failure.empty()) return;
        failure = draft_message(msg);
        if (list == failure_list::texts) out.text_failure_at = text_at;
    }

    void report_kind(place p, const char* found) {
        if (p == place::root) {
            problem(p, std::string("the document is ") + found + ", expected an object");
            return;
        }
        problem(p, path(p) + ": expected " + kind_text(rule(p).kind) + ", found " + found);
        if (rule(p).name.empty()) close_element(p);
    }

    void out_of_range(place p) {
        problem(p, path(p) + ": the time value is not a finite number within 2^63 microseconds");
    }

    // A problem of a member or element, handed to the place that holds it
    // (at the root, to its failure list).
    void pass_up(place from, std::string msg, std::size_t text_at) {
        const place parent = rule(from).parent;
        if (parent == place::root) {
            fail(rule(from).list, std::move(msg), text_at);
        } else {
            problem(parent, std::move(msg), text_at);
        }
    }

    // ------------------------------------------------- resets and data hooks

    // A member begins, perhaps again: a repeated member takes its last value,
    // so what an earlier one left is dropped.
    [[gnu::noinline]] void restart(place p) {
        state_[at(p)].reset(true);
        switch (p) {
            case place::tracks:
            case place::segments:
                out.clear_segments();
                break;
            case place::materials:
            case place::texts:
                drop_texts();
                break;
            case place::content:
                out.transcript.truncate(caption_mark_);
                break;
            default:
                break;
        }
    }

    void drop_texts() {
        out.transcript.clear();
        out.caption_ends.clear();
    }

    // An object begins at p: none of its members has been seen.
    void open_object(place p) {
        for (const place m : members[at(p)]) state_[at(m)].reset(false);
        if (p == place::segment) span_ = segment_span{};
        if (p == place::text) caption_mark_ = out.transcript.size();
    }

    // An object at p ends: its members are checked in the schema's order.
    void close_object(place p) {
        for (const place m : members[at(p)]) {
            const member_state& s = state_[at(m)];
            if (!s.seen) {
                pass_up(m,
                        (p == place::root ? std::string("the root object") : path(p)) + " has no member \"" +
                            std::string(rule(m).name) + "\"",
                        draft_content::npos);
            } else if (!s.problem.empty()) {
                pass_up(m, s.problem, s.text_at);
            }
        }
        if (p == place::timerange) close_timerange();
        if (rule(p).name.empty() && p != place::root) close_element(p);
    }

    void close_timerange() {
        if (!state_[at(place::timerange)].problem.empty()) return;
        span_.start = start_;
        if (!time_add(start_, duration_, span_.end)) {
            problem(place::timerange,
                    path(place::timerange) +
                        ": start plus duration is out of range (more than 2^63 microseconds)");
        }
    }

    // An element of an array ends: its problem goes to the array, and what it
    // gave is kept (every text material counts, even a broken one).
    void close_element(place p) {
        const member_state& s = state_[at(p)];
        if (!s.problem.empty()) {
            pass_up(p, s.problem, p == place::text ? position_[at(p)] : s.text_at);
        }
        if (p == place::segment) out.add_segment(span_);
        if (p == place::text) {
            out.caption_ends.push_back(out.transcript.size());
            out.transcript.room(caption_separator.size()) += caption_separator;
        }
    }

    void set_content(std::string_view content) {
        // The caption is never longer than its content.
        append_caption(out.transcript.room(content.size() + caption_separator.size()), content);
    }

    // p is start or duration.
    void set_time(place p, const time_value& v) { (p == place::start ? start_ : duration_) = v; }

    // A number with a fraction or an exponent at a time value. Its text is
    // converted here, correctly rounded.
    [[gnu::noinline]] void read_real(place p, std::string_view text) {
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
        set_time(p, v);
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
        // from_chars reports both overflow and underflow as out of range:
        // it is an underflow when the exponent is negative, or when there is
        // no exponent (then the whole part must be zero).
        const std::size_t e = text.find_first_of("eE");
        if (e == std::string_view::npos) {
            const std::size_t d = text[0] == '-' ? 1 : 0;
            return text.size() > d && text[d] == '0';
        }
        return e + 1 < text.size() && text[e + 1] == '-';
    }
};

}  // namespace draft2srt
