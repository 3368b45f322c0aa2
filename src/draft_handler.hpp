// The draft's schema, and the handler that tells the JSON reader
// (json_reader.hpp) which values the export reads, and takes them. Internal
// to the draft reader.
//
// The schema is one table (`schema` below), a row for each place the export
// reads: its path, the kind of value it must hold, its role, the field of a
// plain record (segment_fields, text_fields) that a value goes to, what the
// user calls it, and whether it must be there. The handler does a few
// things by role: a list is cleared when it begins, an element (a segment,
// a text) begun anew and committed when it ends, a value stored into its
// field; the caption is the one value cut straight into the transcript.
// A member the export reads is its row, its field and the export's use of
// it. Problems are values (draft_problem.hpp), worded by messages.cpp.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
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
#include "draft_problem.hpp"
#include "json_reader.hpp"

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

// What the handler does with a place. A place begins when its member name
// is read or its element begins (a repeated member takes its last value);
// it ends with its value, an element also with a value of the wrong kind.
enum class role : std::uint8_t {
    leads,    // leads to what is kept
    list,     // the segments or the texts: cleared when it begins
    segment,  // an element: its record begun anew, and added to the segments when it ends
    text,     // an element: its record begun anew, and added to the texts when it ends
    value,    // a number or a string, stored into its field
    caption,  // the text's caption, cut out of the value into the transcript
};

enum class presence : std::uint8_t { required, optional };

// The field of a record that a value goes to.
struct field_ref {
    time_value segment_fields::*segment_number = nullptr;
    std::string segment_fields::*segment_string = nullptr;
    time_value text_fields::*text_number = nullptr;
    std::string text_fields::*text_string = nullptr;

    constexpr field_ref() = default;
    constexpr field_ref(time_value segment_fields::*f) : segment_number(f) {}
    constexpr field_ref(std::string segment_fields::*f) : segment_string(f) {}
    constexpr field_ref(time_value text_fields::*f) : text_number(f) {}
    constexpr field_ref(std::string text_fields::*f) : text_string(f) {}

    constexpr bool of_segment() const { return segment_number != nullptr || segment_string != nullptr; }
    constexpr bool of_text() const { return text_number != nullptr || text_string != nullptr; }
    constexpr bool number() const { return segment_number != nullptr || text_number != nullptr; }
    constexpr bool any() const { return of_segment() || of_text(); }
};

struct row {
    // From the root: member names joined by '.', "[n]" for element n of an
    // array and "[]" for every element; "" is the root. A parent has a row
    // before its members'.
    std::string_view path;
    expect kind;
    role does;
    field_ref to = {};                    // role::value: where it is kept
    draft_part part = draft_part::other;  // what a message calls it
    presence is = presence::required;     // an optional member keeps its default when absent
};

// The members of one object are checked for presence, and their problems
// reported, in the order of their rows.
inline constexpr row schema[] = {
    {"", expect::object, role::leads},
    {"tracks", expect::array, role::leads, {}, draft_part::tracks},
    {"tracks[1]", expect::object, role::leads, {}, draft_part::track},
    {"tracks[1].segments", expect::list, role::list, {}, draft_part::segments},
    {"tracks[1].segments[]", expect::object, role::segment, {}, draft_part::segment},
    {"tracks[1].segments[].target_timerange", expect::object, role::leads, {}, draft_part::time_range},
    {"tracks[1].segments[].target_timerange.start", expect::number, role::value, &segment_fields::start,
     draft_part::start},
    {"tracks[1].segments[].target_timerange.duration", expect::number, role::value, &segment_fields::duration,
     draft_part::duration},
    {"materials", expect::object, role::leads, {}, draft_part::materials},
    {"materials.texts", expect::list, role::list, {}, draft_part::texts},
    {"materials.texts[]", expect::object, role::text, {}, draft_part::text},
    {"materials.texts[].content", expect::string, role::caption, {}, draft_part::content},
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
    role does;
    field_ref to;
    draft_part part;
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
                w.does,
                w.to,
                w.part,
                w.is};
    }
    return r;
}
inline constexpr std::array<place_rule, place_count> rules = make_rules();

constexpr const place_rule& rule(place p) { return rules[at(p)]; }
constexpr bool is_element(const place_rule& r) { return r.key.name.empty() && r.self != place::root; }
constexpr bool is_container(expect e) { return e == expect::array || e == expect::list; }

// The kinds of value a role goes with: a value's is its field's, the
// caption's a text, an element's an object (nothing else ends it).
constexpr bool fits(const place_rule& r) {
    switch (r.does) {
        case role::value:
            return r.to.any() && r.to.number() == (r.kind == expect::number) &&
                   (r.kind == expect::number || r.kind == expect::string);
        case role::caption:
            return r.kind == expect::string;
        case role::segment:
        case role::text:
            return r.kind == expect::object && is_element(r);
        case role::list:
            return is_container(r.kind);
        case role::leads:
            return r.kind == expect::object || is_container(r.kind);
    }
    return false;
}

// Whether the place at p lies within (or is) a place of the role.
constexpr bool within(place p, role e) {
    for (; p != place::ignored; p = rule(p).parent) {
        if (rule(p).does == e) return true;
    }
    return false;
}

// Whether the place at p is the one at outer or lies within it.
constexpr bool is_within(place p, place outer) {
    for (; p != place::ignored; p = rule(p).parent) {
        if (p == outer) return true;
    }
    return false;
}

// Whether a place of the role is the one at p or lies within it.
constexpr bool holds(place p, role e) {
    for (const place_rule& r : rules) {
        if (r.does == e && is_within(r.self, p)) return true;
    }
    return false;
}

// Problems are reported in the order the export meets them: everything on
// the way to the segments first, then the text materials. The problems of
// a member of the root go to the list of what it holds.
enum class failure_list : std::uint8_t { segments, texts };

constexpr failure_list list_of(place root_member) {
    return holds(root_member, role::segment) ? failure_list::segments : failure_list::texts;
}

// ------------------------------------------------ the table checks itself

constexpr bool every_row(bool (*ok)(const place_rule&)) {
    for (const place_rule& r : rules) {
        if (!ok(r)) return false;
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

// The place of the elements of the array at parent, or place::ignored.
constexpr place element_of(place parent) {
    for (const place_rule& r : rules) {
        if (is_element(r) && r.parent == parent) return r.self;
    }
    return place::ignored;
}

static_assert(schema[0].path.empty(), "the root's row comes first");
static_assert(every_row([](const place_rule& r) { return r.self == place::root || r.parent < r.self; }),
              "a place's parent has a row before it");
static_assert(every_row(fits), "a place's role does not go with its kind of value");
static_assert(every_row([](const place_rule& r) {
                  return (!r.to.of_segment() || within(r.self, role::segment)) &&
                         (!r.to.of_text() || within(r.self, role::text));
              }),
              "a field of a segment or a text lies within one");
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
                  const place e = element_of(r.self);
                  return r.does != role::list ||
                         ((rule(e).does == role::segment || rule(e).does == role::text) &&
                          rule(e).key.position < 0);
              }),
              "a list holds every segment or every text");
static_assert(every_row([](const place_rule& r) {
                  return r.self == place::root || is_element(r) ||
                         (rule(r.parent).kind == expect::object && !r.key.name.empty() &&
                          r.key.name.size() < 64);
              }),
              "a member is one of an object, with a name of 1 to 63 bytes");
static_assert(every_row([](const place_rule& r) { return rows_in(r.self, false) <= 32; }),
              "a place has at most 32 members");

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

// A member's bit among its parent's members; a place's required members.
constexpr std::array<std::uint32_t, place_count> make_bits() {
    std::array<std::uint32_t, place_count> b{};
    for (const member_list& l : members) {
        for (std::size_t i = 0; i < l.size; ++i) b[at(l.of[i])] = std::uint32_t{1} << i;
    }
    return b;
}
inline constexpr std::array<std::uint32_t, place_count> member_bit = make_bits();

constexpr std::array<std::uint32_t, place_count> make_required() {
    std::array<std::uint32_t, place_count> m{};
    for (std::size_t i = 0; i < place_count; ++i) {
        for (const place p : members[i]) m[i] |= rule(p).is == presence::required ? member_bit[at(p)] : 0;
    }
    return m;
}
inline constexpr std::array<std::uint32_t, place_count> required_members = make_required();

constexpr std::array<place, place_count> make_elements() {
    std::array<place, place_count> e{};
    for (std::size_t i = 0; i < place_count; ++i) e[i] = element_of(static_cast<place>(i));
    return e;
}
inline constexpr std::array<place, place_count> elements = make_elements();

// The place whose problem a segment's end out of range is: where its start is.
constexpr place start_holder() {
    for (const place_rule& r : rules) {
        if (r.to.segment_number == &segment_fields::start) return r.parent;
    }
    return place::ignored;
}

// ------------------------------------------------- member names, at once

// Of each place, its members by the first byte of their names: a name is
// found by its first byte, then compared once, in the chunk as it stands
// before it is read as a string (key_at) or once it is read (key). A byte
// that begins two members' names is marked `shared`: such a name is found
// by comparing it with each; a backslash, which may begin an escape of any
// first letter, is marked `unsure`: such a name is read before it is found.
inline constexpr place shared = static_cast<place>(254);
inline constexpr place unsure = static_cast<place>(253);
static_assert(place_count < 253);

using name_table = std::array<place, 256>;

constexpr std::array<name_table, place_count> make_names() {
    std::array<name_table, place_count> m{};
    for (name_table& t : m) t.fill(place::ignored);
    for (std::size_t i = 0; i < place_count; ++i) {
        for (const place p : members[i]) {
            place& slot = m[i][static_cast<unsigned char>(rule(p).key.name[0])];
            slot = slot == place::ignored ? p : shared;
        }
        m[i]['\\'] = unsure;
    }
    return m;
}
inline constexpr std::array<name_table, place_count> names = make_names();
static_assert(every_row([](const place_rule& r) { return r.key.name.empty() || r.key.name[0] != '\\'; }),
              "a member name begins with a backslash");

// Whether two names of the same length are equal: a word at a time,
// overlapping, rather than by a call.
[[gnu::always_inline]] inline bool same_name(const char* a, const char* b, std::size_t n) {
    auto word = [](const char* p, std::size_t k) {
        std::uint64_t w = 0;
        std::memcpy(&w, p, k);
        return w;
    };
    if (n >= 8 && n <= 16) return word(a, 8) == word(b, 8) && word(a + n - 8, 8) == word(b + n - 8, 8);
    if (n >= 4 && n < 8) return word(a, 4) == word(b, 4) && word(a + n - 4, 4) == word(b + n - 4, 4);
    return std::memcmp(a, b, n) == 0;
}

// The member named name of the place whose table is t (members: its
// members), or place::ignored.
inline place find_member(const place* t, const member_list& of, std::string_view name) {
    if (name.empty()) return place::ignored;
    const place p = t[static_cast<unsigned char>(name[0])];
    if (p == shared) {
        for (const place m : of) {
            if (rule(m).key.name == name) return m;
        }
        return place::ignored;
    }
    if (p == place::ignored || p == unsure) return place::ignored;
    const std::string_view known = rule(p).key.name;
    return known.size() == name.size() && same_name(known.data(), name.data(), name.size()) ? p
                                                                                            : place::ignored;
}

constexpr json_kind kind_of(expect e) {
    switch (e) {
        case expect::object:
            return json_kind::object;
        case expect::array:
        case expect::list:
            return json_kind::array;
        case expect::number:
            return json_kind::number;
        case expect::string:
            return json_kind::string;
    }
    return json_kind::object;
}

// ----------------------------------------------------------------- handler

// Told by the JSON reader about the values it asks for: the schema's places
// and what leads to them. Everything else is skipped unseen.
class draft_handler {
public:
    draft_content out;

    // end_object is told whether an object had members, not how many.
    static constexpr bool counts_members = false;

    bool begin_value() {
        at_ = take_place();
        return at_ != place::ignored;
    }

    bool begin_object() {
        const place p = at_;
        const expect k = rule(p).kind;
        if (k == expect::object) {
            push({p, false, false, 0});
            seen_[at(p)] = 0;  // none of its members yet
            troubled_[at(p)] = false;
            return true;
        }
        if (k == expect::list) {
            push({p, false, true, 0});  // fine if it stays empty
            return true;
        }
        report_kind(p, json_kind::object);
        return false;
    }

    void end_object(std::size_t n) {
        const frame f = pop();
        if (f.empty_list) {
            if (n != 0) report_kind(f.at, json_kind::non_empty_object);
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
        report_kind(p, json_kind::array);
        return false;
    }

    void end_array(std::size_t n) {
        const frame f = pop();
        const int wanted = rule(elements[at(f.at)]).key.position;
        if (wanted >= 0 && n <= static_cast<std::size_t>(wanted)) {
            draft_problem d = problem_of(f.at, draft_fault::too_few_tracks);
            d.count = n;
            record(f.at, std::move(d));
        }
    }

    // In line, as it is asked for every member name of an object read: the
    // name as it stands from p on, before it is read (see json_reader).
    [[gnu::always_inline]] int key_at(const char* p, const char* end) {
        if (p == end) return -1;
        const place m = names_[static_cast<unsigned char>(*p)];
        if (m == place::ignored) return 0;  // no member's name begins so
        if (m == shared || m == unsure) return -1;
        const std::string_view name = rule(m).key.name;
        if (end - p <= static_cast<std::ptrdiff_t>(name.size())) return -1;  // perhaps cut by the chunk's end
        if (!same_name(name.data(), p, name.size())) {
            // Another name, unless an escape stands where they differ.
            return std::memchr(p, '\\', name.size()) != nullptr ? -1 : 0;
        }
        if (p[name.size()] != '"') return 0;  // a longer name
        take_key(m);
        return static_cast<int>(name.size());
    }

    // A member name once it is read (unescaped, or joined across chunks).
    bool key(std::string_view name) {
        const place p = find_member(names_, members[at(frames_[depth_ - 1].at)], name);
        if (p == place::ignored) return false;
        take_key(p);
        return true;
    }

    // raw: as the document writes it, its escapes of one character undecoded
    // (see json_reader).
    void string(std::string_view s, bool raw) {
        const place p = at_;
        switch (rule(p).kind) {
            case expect::string:
                take_text(p, s, raw);
                break;
            case expect::list:
                if (!s.empty()) report_kind(p, json_kind::non_empty_string);  // "" is an empty list
                break;
            case expect::object:
            case expect::array:
            case expect::number:
                report_kind(p, json_kind::string);
                break;
        }
    }

    void number(std::string_view text, bool integer) {
        if (rule(at_).kind == expect::number) {
            take_number(at_, text, integer);
        } else {
            report_kind(at_, json_kind::number);
        }
    }

    void boolean(bool b) {
        if (rule(at_).kind == expect::number) {
            take_number(at_, b ? "1" : "0", true);  // true and false count as 1 and 0
        } else {
            report_kind(at_, json_kind::boolean);
        }
    }

    void null() { report_kind(at_, json_kind::null); }

private:
    // An open object or array at a place the export reads.
    struct frame {
        place at;
        bool is_array;
        bool empty_list;    // an object in place of a list: fine if it stays empty
        std::size_t begun;  // arrays: elements begun so far
    };

    // The open objects and arrays at places the export reads, innermost
    // last: at most one per place.
    std::array<frame, place_count> frames_{};
    std::size_t depth_ = 0;
    const place* names_ = names[at(place::root)].data();  // of the innermost open place
    place next_ = place::root;                            // the place of the value that comes next
    place at_ = place::ignored;                           // the place of the value being read
    // Of each place, within the object or array that holds it now: its
    // first problem; of each object, the members seen, and whether one of
    // them has a problem.
    draft_problem problem_[place_count];
    std::uint32_t seen_[place_count] = {};
    bool troubled_[place_count] = {};
    std::size_t position_[place_count] = {};  // elements: position in their array

    // The records being read, until they are committed.
    segment_fields segment_;
    text_fields text_;
    std::size_t caption_mark_ = 0;  // where the caption of the text being read begins

    void push(const frame& f) {
        frames_[depth_++] = f;
        names_ = names[at(f.at)].data();
    }

    frame pop() {
        const frame f = frames_[--depth_];
        if (depth_ != 0) names_ = names[at(frames_[depth_ - 1].at)].data();
        return f;
    }

    // The name of the member at p has been read: its value is the next.
    [[gnu::noinline]] void take_key(place p) {
        next_ = p;
        seen_[at(rule(p).parent)] |= member_bit[at(p)];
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
        if (p == place::root) return {};
        if (r.parent == place::root) return std::string(r.key.name);
        std::string base = path(r.parent);
        if (!is_element(r)) return base + "." + std::string(r.key.name);
        return base + "[" + std::to_string(position_[at(p)]) + "]";
    }

    // A problem of the place at p: what it is called, and the elements that
    // hold it by position.
    [[gnu::noinline]] draft_problem problem_of(place p, draft_fault what) const {
        draft_problem d;
        d.what = what;
        d.part = rule(p).part;
        d.expected = kind_of(rule(p).kind);
        d.path = path(p);
        for (place q = p; q != place::root; q = rule(q).parent) {
            if (!is_element(rule(q))) continue;
            const std::size_t i = position_[at(q)];
            switch (rule(q).part) {
                case draft_part::track:
                    d.track = i;
                    break;
                case draft_part::segment:
                    d.segment = i;
                    break;
                case draft_part::text:
                    d.text = i;
                    break;
                default:
                    break;
            }
        }
        return d;
    }

    // Records a problem for the place at p (within the object that holds
    // it); the first one counts.
    void record(place p, draft_problem d) {
        if (p == place::root) {
            fail(failure_list::segments, std::move(d));
            return;
        }
        draft_problem& mine = problem_[at(p)];
        if (!mine) mine = std::move(d);
        troubled_[at(rule(p).parent)] = true;
    }

    void fail(failure_list list, draft_problem d) {
        draft_problem& failure = list == failure_list::segments ? out.segments_failure : out.text_failure;
        if (!failure) failure = std::move(d);
    }

    void report_kind(place p, json_kind found) {
        if (p == place::root) {
            record(p, problem_of(p, draft_fault::not_a_draft));
            return;
        }
        draft_problem d = problem_of(p, draft_fault::wrong_kind);
        d.found = found;
        record(p, std::move(d));
        if (is_element(rule(p))) end_place(p);
    }

    void out_of_range(place p) { record(p, problem_of(p, draft_fault::out_of_range)); }

    // A problem of a member or element, handed to the place that holds it
    // (at the root, to its failure list).
    void pass_up(place from, const draft_problem& d) {
        const place parent = rule(from).parent;
        if (parent == place::root) {
            fail(list_of(from), d);
        } else {
            record(parent, d);
        }
    }

    // An object at p ends: with every required member and no problem, what
    // it keeps is committed; else its members are checked in the schema's
    // order.
    void close_object(place p) {
        const std::uint32_t seen = seen_[at(p)];
        if (!troubled_[at(p)] && (seen & required_members[at(p)]) == required_members[at(p)]) {
            end_place(p);
            return;
        }
        check_members(p, seen);
        end_place(p);
    }

    [[gnu::noinline]] void check_members(place p, std::uint32_t seen) {
        if (p == place::root && seen == 0) {
            // Neither the tracks nor the materials: another program's file.
            record(p, problem_of(p, draft_fault::not_a_draft));
            return;
        }
        for (const place m : members[at(p)]) {
            if ((seen & member_bit[at(m)]) == 0) {
                if (rule(m).is == presence::required) pass_up(m, problem_of(m, draft_fault::missing));
            } else if (problem_[at(m)]) {
                pass_up(m, problem_[at(m)]);
            }
        }
    }

    // -------------------------------------------------- what is done, by role

    // A place begins: no problem yet, and what it keeps begun anew.
    void begin_place(place p) {
        problem_[at(p)].what = draft_fault::none;
        const role r = rule(p).does;
        if (r != role::leads && r != role::value) begin_kept(p);
    }

    [[gnu::noinline]] void begin_kept(place p) {
        switch (rule(p).does) {
            case role::list:
                if (rule(elements[at(p)]).does == role::segment) {
                    out.clear_segments();
                } else {
                    out.clear_texts();
                }
                break;
            case role::segment:
                segment_ = segment_fields{};
                break;
            case role::text:
                text_ = text_fields{};
                caption_mark_ = out.transcript.size();
                break;
            case role::caption:
                out.transcript.truncate(caption_mark_);  // an earlier caption of the text's
                break;
            case role::leads:
            case role::value:
                break;  // nothing to begin
        }
    }

    // An accepted number, into its field; integer: no point and no exponent.
    void take_number(place p, std::string_view text, bool integer) {
        const field_ref& f = rule(p).to;
        if (f.segment_number != nullptr) read_time(p, text, integer, segment_.*f.segment_number);
        if (f.text_number != nullptr) read_time(p, text, integer, text_.*f.text_number);
    }

    // An accepted text: the caption, or into its field.
    void take_text(place p, std::string_view s, bool raw) {
        if (rule(p).does == role::caption) {
            // The caption is never longer than its content, nor its content
            // than the text that writes it.
            std::string& to = out.transcript.room(s.size() + caption_separator.size());
            if (raw) {
                append_caption_escaped(to, s);
            } else {
                append_caption(to, s);
            }
            return;
        }
        const field_ref& f = rule(p).to;
        std::string* to = nullptr;
        if (f.segment_string != nullptr) to = &(segment_.*f.segment_string);
        if (f.text_string != nullptr) to = &(text_.*f.text_string);
        if (to == nullptr) return;
        if (raw) {
            to->clear();
            json_detail::append_unescaped(*to, s.data(), s.data() + s.size());
        } else {
            *to = s;
        }
    }

    // The value at p ends: an element is committed, and its problem handed
    // on (a broken text material counts too).
    void end_place(place p) {
        switch (rule(p).does) {
            case role::segment:
                if (!problem_[at(p)] && !out.add_segment(segment_)) {
                    record(p, problem_of(start_holder(), draft_fault::end_out_of_range));
                }
                break;
            case role::text:
                out.add_text(text_);
                out.transcript.room(caption_separator.size()) += caption_separator;
                break;
            case role::leads:
            case role::list:
            case role::value:
            case role::caption:
                break;  // nothing to commit
        }
        if (is_element(rule(p)) && problem_[at(p)]) pass_up(p, problem_[at(p)]);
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

    // The value of eight decimal digits, all at once (little-endian).
    static std::uint64_t eight_digits(const char* p) {
        std::uint64_t x = 0;
        std::memcpy(&x, p, 8);
        x -= 0x3030303030303030;                              // each byte its digit, the first lowest
        x = (x * 10 + (x >> 8)) & 0x00FF00FF00FF00FF;         // pairs
        x = (x * 100 + (x >> 16)) & 0x0000FFFF0000FFFF;       // fours
        return (x * 10000 + (x >> 32)) & 0x00000000FFFFFFFF;  // eight
    }

    // The value of the text of a JSON integer, if it is within 64 bits.
    static bool whole_number(std::string_view text, std::int64_t& v) {
        const bool negative = text[0] == '-';
        const std::size_t from = negative ? 1 : 0;
        if (text.size() - from > 19) return false;  // 10^19 and more
        std::uint64_t m = 0;
        std::size_t i = from;
        if constexpr (std::endian::native == std::endian::little) {
            for (; text.size() - i >= 8; i += 8) m = 100000000 * m + eight_digits(text.data() + i);
        }
        for (; i < text.size(); ++i) m = 10 * m + static_cast<std::uint64_t>(text[i] - '0');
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
