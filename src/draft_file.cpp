#include "draft_file.hpp"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/src.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <charconv>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>

#include "file_io.hpp"

namespace draft2srt {

namespace json = boost::json;

// ---------------------------------------------------------------- captions

void append_caption(std::string& out, std::string_view content) {
    static constexpr std::string_view open = "000>";
    static constexpr std::string_view close = "</size";
    std::size_t pos = 0;
    const std::size_t n = content.size();
    while (pos < n) {
        const void* nl = std::memchr(content.data() + pos, '\n', n - pos);
        const std::size_t line_end =
            nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - content.data()) : n;
        const std::string_view line = content.substr(pos, line_end - pos);
        // On one line the leftmost "000>" opens the match and the greedy
        // capture runs to the last "</size"; after it the line holds no
        // further "</size", so a line gives at most one capture.
        const std::size_t a = line.find(open);
        if (a != std::string_view::npos) {
            const std::size_t b = line.rfind(close);
            if (b != std::string_view::npos && b >= a + open.size()) {
                out.append(line.substr(a + open.size(), b - a - open.size()));
            }
        }
        pos = line_end + 1;
    }
}

std::string extract_caption(std::string_view content) {
    std::string out;
    append_caption(out, content);
    return out;
}

// ------------------------------------------------------------------ UTF-8

namespace {

// Length of the UTF-8 sequence at p (avail bytes left): its length when it is
// valid, 0 when it is not, -1 when it is a valid start cut short by avail.
int utf8_sequence(const unsigned char* p, std::size_t avail) {
    const unsigned c = p[0];
    if (c < 0x80) return 1;
    int len = 0;
    unsigned lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;  // no overlong forms
        if (c == 0xED) hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;  // no overlong forms
        if (c == 0xF4) hi = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    for (int k = 1; k < len; ++k) {
        if (static_cast<std::size_t>(k) >= avail) return -1;
        const unsigned b = p[k];
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) return 0;
    }
    return len;
}

}  // namespace

std::size_t find_invalid_utf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        // Drafts are mostly ASCII: skip it 64 bytes, then 8 bytes at a time.
        constexpr std::uint64_t high = 0x8080808080808080ull;
#if defined(__SSE2__)
        while (i + 64 <= n) {
            const auto* v = reinterpret_cast<const __m128i*>(p + i);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(v), _mm_loadu_si128(v + 1)),
                                             _mm_or_si128(_mm_loadu_si128(v + 2), _mm_loadu_si128(v + 3)));
            if (_mm_movemask_epi8(any) != 0) break;
            i += 64;
        }
#else
        while (i + 64 <= n) {
            std::uint64_t w[8];
            std::memcpy(w, p + i, 64);
            if (((w[0] | w[1] | w[2] | w[3] | w[4] | w[5] | w[6] | w[7]) & high) != 0) break;
            i += 64;
        }
#endif
        while (i + 8 <= n) {
            std::uint64_t w;
            std::memcpy(&w, p + i, 8);
            if ((w & high) != 0) break;
            i += 8;
        }
        if (i >= n) break;
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const int len = utf8_sequence(p + i, n - i);
        if (len <= 0) return i;
        i += static_cast<std::size_t>(len);
    }
    return std::string_view::npos;
}

namespace {

// Checks UTF-8 chunk by chunk, carrying a sequence that a chunk's end cuts.
class utf8_checker {
public:
    // Offset of the first invalid sequence in this chunk (or one carried into
    // it), or -1. base is the offset of p[0] in the whole input.
    std::int64_t feed(const char* data, std::size_t n, std::uint64_t base) {
        const auto* p = reinterpret_cast<const unsigned char*>(data);
        std::size_t i = 0;
        if (held_ != 0) {
            while (held_ < 4 && i < n) hold_[held_++] = p[i++];
            const int len = utf8_sequence(hold_, held_);
            if (len == 0) return static_cast<std::int64_t>(held_at_);
            if (len < 0) return -1;  // still cut short: all of p went in
            i -= static_cast<std::size_t>(held_ - len);  // bytes after it are p's
            held_ = 0;
        }
        const std::size_t bad = find_invalid_utf8(std::string_view(data + i, n - i));
        if (bad == std::string_view::npos) return -1;
        const std::size_t at = i + bad;
        if (utf8_sequence(p + at, n - at) < 0) {
            held_ = n - at;
            std::memcpy(hold_, p + at, held_);
            held_at_ = base + at;
            return -1;
        }
        return static_cast<std::int64_t>(base + at);
    }

    // At the end of the input: a sequence still cut short is invalid.
    std::int64_t finish() const { return held_ != 0 ? static_cast<std::int64_t>(held_at_) : -1; }

private:
    unsigned char hold_[4] = {};
    std::size_t held_ = 0;
    std::uint64_t held_at_ = 0;
};

}  // namespace

namespace {

// ------------------------------------------------------------------ parsing

// What a value found at some place in the document means to the export.
enum class slot : std::uint8_t {
    ignore,
    root,
    tracks,
    track,        // tracks[1]
    segments,
    segment,
    timerange,    // a segment's target_timerange
    start,
    duration,
    materials,
    texts,
    text,
    content,
    probe,        // an object in place of "segments"/"texts": fine if empty
};

constexpr const char* kind_name_object = "an object";
constexpr const char* kind_name_array = "an array";
constexpr const char* kind_name_string = "a string";
constexpr const char* kind_name_number = "a number";
constexpr const char* kind_name_bool = "a boolean";
constexpr const char* kind_name_null = "null";

struct number_slot {
    enum state_t : std::uint8_t { missing, ok, bad } state = missing;
    time_value value;
    std::string problem;  // for bad
};

class draft_handler {
public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    draft_content out;

    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }

    bool on_object_begin(json::error_code&) {
        if (ignore_depth_ != 0) {
            ++ignore_depth_;
            return true;
        }
        const slot s = take_slot();
        switch (s) {
            case slot::root:
            case slot::track:
            case slot::segment:
            case slot::timerange:
            case slot::materials:
            case slot::text:
                push(s);
                begin_object(s);
                return true;
            case slot::segments:
            case slot::texts:
                push(slot::probe, s);
                return true;
            default:
                wrong_kind(s, kind_name_object);
                ++ignore_depth_;
                return true;
        }
    }

    bool on_object_end(std::size_t n, json::error_code&) {
        if (ignore_depth_ != 0) {
            --ignore_depth_;
            return true;
        }
        const frame f = frames_.back();
        frames_.pop_back();
        if (f.kind == slot::probe) {
            // An empty object stands for an empty list.
            if (n != 0) wrong_kind(f.of, "a non-empty object");
            else list_accepted(f.of);
        } else {
            end_object(f.kind);
        }
        return true;
    }

    bool on_array_begin(json::error_code&) {
        if (ignore_depth_ != 0) {
            ++ignore_depth_;
            return true;
        }
        const slot s = take_slot();
        switch (s) {
            case slot::tracks:
            case slot::segments:
            case slot::texts:
                push(s);
                return true;
            default:
                wrong_kind(s, kind_name_array);
                ++ignore_depth_;
                return true;
        }
    }

    bool on_array_end(std::size_t n, json::error_code&) {
        if (ignore_depth_ != 0) {
            --ignore_depth_;
            return true;
        }
        const frame f = frames_.back();
        frames_.pop_back();
        list_accepted(f.kind);
        if (f.kind == slot::tracks && n < 2) {
            fail_segments("draft_content.json: tracks has " + std::to_string(n) +
                          (n == 1 ? " entry" : " entries") +
                          ", but the captions are timed by the second track");
        }
        return true;
    }

    bool on_key_part(json::string_view s, std::size_t, json::error_code&) {
        if (ignore_depth_ == 0) key_.append(s.data(), s.size());
        return true;
    }

    bool on_key(json::string_view s, std::size_t, json::error_code&) {
        if (ignore_depth_ != 0) return true;
        if (key_.empty()) {
            on_member(std::string_view(s.data(), s.size()));
        } else {
            key_.append(s.data(), s.size());
            on_member(key_);
            key_.clear();
        }
        return true;
    }

    bool on_string_part(json::string_view s, std::size_t, json::error_code&) {
        if (ignore_depth_ == 0 && next_ == slot::content) str_.append(s.data(), s.size());
        return true;
    }

    bool on_string(json::string_view s, std::size_t total, json::error_code&) {
        if (ignore_depth_ != 0) return true;
        const slot s_at = take_slot();
        switch (s_at) {
            case slot::ignore:
                return true;
            case slot::content:
                if (str_.empty()) {
                    set_content(std::string_view(s.data(), s.size()));
                } else {
                    str_.append(s.data(), s.size());
                    set_content(str_);
                    str_.clear();
                }
                return true;
            case slot::segments:
            case slot::texts:
                // An empty text stands for an empty list.
                if (total == 0) {
                    list_accepted(s_at);
                    return true;
                }
                wrong_kind(s_at, "a non-empty string");
                return true;
            default:
                wrong_kind(s_at, kind_name_string);
                return true;
        }
    }

    bool on_number_part(json::string_view s, json::error_code&) {
        if (ignore_depth_ == 0 && (next_ == slot::start || next_ == slot::duration)) {
            num_.append(s.data(), s.size());
        }
        return true;
    }

    bool on_int64(std::int64_t v, json::string_view, json::error_code&) {
        if (ignore_depth_ != 0) return true;
        num_.clear();
        number(take_slot(), time_value::whole(v));
        return true;
    }

    bool on_uint64(std::uint64_t, json::string_view, json::error_code&) {
        if (ignore_depth_ != 0) return true;
        num_.clear();
        const slot s = take_slot();
        if (s == slot::start || s == slot::duration) {
            out_of_range(s);
        } else {
            number(s, time_value::whole(0));
        }
        return true;
    }

    bool on_double(double, json::string_view s, json::error_code&) {
        if (ignore_depth_ != 0) return true;
        const slot at = take_slot();
        if (at != slot::start && at != slot::duration) {
            num_.clear();
            number(at, time_value::whole(0));
            return true;
        }
        // The parser's own conversion is not correctly rounded, so the
        // number's text is converted here.
        num_.append(s.data(), s.size());
        const bool integral = num_.find_first_of(".eE") == std::string::npos;
        double d = 0.0;
        const auto r = std::from_chars(num_.data(), num_.data() + num_.size(), d);
        const bool overflow = r.ec == std::errc::result_out_of_range && !is_tiny(num_);
        num_.clear();
        if (integral || overflow) {
            out_of_range(at);
            return true;
        }
        if (r.ec == std::errc::result_out_of_range) d = 0.0;  // underflow: ~0
        const time_value v = time_value::real(d);
        if (!time_in_range(v)) {
            out_of_range(at);
            return true;
        }
        number(at, v);
        return true;
    }

    bool on_bool(bool b, json::error_code&) {
        if (ignore_depth_ != 0) return true;
        const slot s = take_slot();
        // true and false as a time value count as 1 and 0.
        if (s == slot::start || s == slot::duration) {
            number(s, time_value::whole(b ? 1 : 0));
        } else {
            wrong_kind(s, kind_name_bool);
        }
        return true;
    }

    bool on_null(json::error_code&) {
        if (ignore_depth_ != 0) return true;
        wrong_kind(take_slot(), kind_name_null);
        return true;
    }

    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }

private:
    struct frame {
        slot kind;
        slot of;               // for probe: what the object stands in for
        std::size_t index;     // arrays: elements begun so far
    };

    std::vector<frame> frames_;
    std::size_t ignore_depth_ = 0;
    slot next_ = slot::root;  // meaning of the value that comes next
    std::string key_;         // a key that arrived in parts
    std::string str_;         // a content string that arrived in parts
    std::string num_;         // a time value's text

    // Root members.
    bool tracks_seen_ = false;
    bool materials_seen_ = false;
    // The second track.
    bool track_seen_ = false;
    bool segments_seen_ = false;
    // The segment being read.
    bool timerange_seen_ = false;
    std::string segment_problem_;
    segment_span span_;
    number_slot start_, duration_;
    // Materials and the text being read.
    bool texts_seen_ = false;
    bool content_seen_ = false;
    std::string content_problem_;
    std::size_t caption_mark_ = 0;

    std::size_t segment_index_ = 0;
    std::size_t text_index_ = 0;

    void push(slot s, slot of = slot::ignore) { frames_.push_back({s, of, 0}); }

    // The meaning of the value that begins now: by position in a known
    // array, otherwise as the last key (or, for the root, the start) set it.
    slot take_slot() {
        if (!frames_.empty()) {
            frame& f = frames_.back();
            switch (f.kind) {
                case slot::tracks:
                    return f.index++ == 1 ? slot::track : slot::ignore;
                case slot::segments:
                    segment_index_ = f.index++;
                    return slot::segment;
                case slot::texts:
                    text_index_ = f.index++;
                    return slot::text;
                default:
                    break;
            }
        }
        const slot s = next_;
        next_ = slot::ignore;
        return s;
    }

    void on_member(std::string_view k) {
        next_ = slot::ignore;
        switch (frames_.back().kind) {
            case slot::root:
                if (k == "tracks") {
                    // A repeated member takes its last value.
                    tracks_seen_ = true;
                    track_seen_ = segments_seen_ = false;
                    out.segments.clear();
                    out.segments_failure.clear();
                    next_ = slot::tracks;
                } else if (k == "materials") {
                    materials_seen_ = true;
                    texts_seen_ = false;
                    reset_texts();
                    next_ = slot::materials;
                }
                break;
            case slot::track:
                if (k == "segments") {
                    segments_seen_ = false;  // set once the value is accepted
                    out.segments.clear();
                    out.segments_failure.clear();
                    next_ = slot::segments;
                }
                break;
            case slot::segment:
                if (k == "target_timerange") {
                    timerange_seen_ = true;
                    segment_problem_.clear();
                    start_ = number_slot{};
                    duration_ = number_slot{};
                    next_ = slot::timerange;
                }
                break;
            case slot::timerange:
                if (k == "start") next_ = slot::start;
                else if (k == "duration") next_ = slot::duration;
                break;
            case slot::materials:
                if (k == "texts") {
                    texts_seen_ = false;
                    reset_texts();
                    next_ = slot::texts;
                }
                break;
            case slot::text:
                if (k == "content") {
                    content_seen_ = true;
                    content_problem_.clear();
                    out.captions.resize(caption_mark_);
                    next_ = slot::content;
                }
                break;
            default:
                break;  // probe objects: members ignored
        }
    }

    void reset_texts() {
        out.captions.clear();
        out.caption_ends.clear();
        out.text_failure.clear();
        out.text_failure_at = draft_content::npos;
    }

    void begin_object(slot s) {
        switch (s) {
            case slot::track:
                track_seen_ = true;
                break;
            case slot::segment:
                timerange_seen_ = false;
                segment_problem_.clear();
                span_ = segment_span{};
                break;
            case slot::timerange:
                start_ = number_slot{};
                duration_ = number_slot{};
                break;
            case slot::text:
                content_seen_ = false;
                content_problem_.clear();
                caption_mark_ = out.captions.size();
                break;
            default:
                break;
        }
    }

    void end_object(slot s) {
        switch (s) {
            case slot::root:
                if (!tracks_seen_) {
                    fail_segments("draft_content.json: the root object has no member \"tracks\"");
                }
                if (!materials_seen_) {
                    fail_texts(draft_content::npos,
                               "draft_content.json: the root object has no member \"materials\"");
                }
                break;
            case slot::track:
                if (!segments_seen_) missing("tracks[1]", "segments");
                break;
            case slot::timerange:
                end_timerange();
                break;
            case slot::segment:
                if (!timerange_seen_) {
                    missing(segment_path(), "target_timerange");
                } else if (!segment_problem_.empty()) {
                    fail_segments(segment_problem_);
                }
                out.segments.push_back(span_);
                break;
            case slot::materials:
                if (!texts_seen_) {
                    fail_texts(draft_content::npos,
                               "draft_content.json: materials has no member \"texts\"");
                }
                break;
            case slot::text:
                if (!content_seen_) {
                    fail_texts(text_index_, "draft_content.json: " + text_path() +
                                                " has no member \"content\"");
                } else if (!content_problem_.empty()) {
                    fail_texts(text_index_, content_problem_);
                }
                out.caption_ends.push_back(out.captions.size());
                break;
            default:
                break;
        }
    }

    void list_accepted(slot s) {
        if (s == slot::segments) segments_seen_ = true;
        if (s == slot::texts) texts_seen_ = true;
    }

    void end_timerange() {
        // Paths are spelt out only for a problem: this runs once a segment.
        auto base = [&] { return "draft_content.json: " + segment_path() + ".target_timerange"; };
        auto problem = [&](const number_slot& n, const char* name) -> bool {
            if (n.state == number_slot::missing) {
                segment_problem_ = base() + " has no member \"" + name + "\"";
                return true;
            }
            if (n.state == number_slot::bad) {
                segment_problem_ = base() + "." + name + ": " + n.problem;
                return true;
            }
            return false;
        };
        if (problem(start_, "start") || problem(duration_, "duration")) return;
        span_.start = start_.value;
        if (!time_add(start_.value, duration_.value, span_.end)) {
            segment_problem_ = base() + ": start plus duration is out of range (more than 2^63 microseconds)";
        }
    }

    void set_content(std::string_view content) {
        out.captions.resize(caption_mark_);
        append_caption(out.captions, content);
    }

    void number(slot s, const time_value& v) {
        number_slot* n = s == slot::start ? &start_ : s == slot::duration ? &duration_ : nullptr;
        if (n != nullptr) {
            n->state = number_slot::ok;
            n->value = v;
            n->problem.clear();
        } else {
            wrong_kind(s, kind_name_number);
        }
    }

    void out_of_range(slot s) {
        number_slot& n = s == slot::start ? start_ : duration_;
        n.state = number_slot::bad;
        n.problem = "the time value is not a finite number within 2^63 microseconds";
    }

    static bool is_tiny(const std::string& text) {
        // from_chars reports both overflow and underflow as out of range:
        // it is an underflow when the exponent is negative, or when there is
        // no exponent (then the whole part must be zero).
        const std::size_t e = text.find_first_of("eE");
        if (e == std::string::npos) {
            const std::size_t d = text[0] == '-' ? 1 : 0;
            return text.size() > d && text[d] == '0';
        }
        return e + 1 < text.size() && text[e + 1] == '-';
    }

    std::string segment_path() const {
        return "tracks[1].segments[" + std::to_string(segment_index_) + "]";
    }
    std::string text_path() const {
        return "materials.texts[" + std::to_string(text_index_) + "]";
    }

    void missing(const std::string& where, const char* name) {
        fail_segments("draft_content.json: " + where + " has no member \"" + name + "\"");
    }

    void fail_segments(std::string msg) {
        if (out.segments_failure.empty()) out.segments_failure = std::move(msg);
    }

    void fail_texts(std::size_t at, std::string msg) {
        if (out.text_failure.empty()) {
            out.text_failure = std::move(msg);
            out.text_failure_at = at;
        }
    }

    void wrong_kind(slot s, const char* found) {
        auto msg = [&](const std::string& path, const char* expected) {
            return "draft_content.json: " + path + ": expected " + expected + ", found " + found;
        };
        switch (s) {
            case slot::root:
                fail_segments("draft_content.json: the document is " + std::string(found) +
                              ", expected an object");
                break;
            case slot::tracks:
                fail_segments(msg("tracks", kind_name_array));
                break;
            case slot::track:
                fail_segments(msg("tracks[1]", kind_name_object));
                break;
            case slot::segments:
                fail_segments(msg("tracks[1].segments", kind_name_array));
                segments_seen_ = true;
                break;
            case slot::segment:
                segment_problem_ = msg(segment_path(), kind_name_object);
                timerange_seen_ = true;
                end_object(slot::segment);
                break;
            case slot::timerange:
                segment_problem_ = msg(segment_path() + ".target_timerange", kind_name_object);
                break;
            case slot::start:
            case slot::duration: {
                number_slot& n = s == slot::start ? start_ : duration_;
                n.state = number_slot::bad;
                n.problem = std::string("expected a number, found ") + found;
                break;
            }
            case slot::materials:
                fail_texts(draft_content::npos, msg("materials", kind_name_object));
                break;
            case slot::texts:
                fail_texts(draft_content::npos, msg("materials.texts", kind_name_array));
                texts_seen_ = true;
                break;
            case slot::text:
                content_problem_ = msg(text_path(), kind_name_object);
                content_seen_ = true;
                caption_mark_ = out.captions.size();
                end_object(slot::text);
                break;
            case slot::content:
                content_problem_ = msg(text_path() + ".content", kind_name_string);
                out.captions.resize(caption_mark_);
                break;
            default:
                break;
        }
    }
};

json::parse_options draft_options() {
    json::parse_options opt;
    opt.max_depth = max_nesting;
    opt.allow_comments = false;
    opt.allow_trailing_commas = false;
    // UTF-8 is checked over every byte as the chunks are read (see
    // utf8_checker), which is faster than the parser's own check of strings.
    opt.allow_invalid_utf8 = true;
    return opt;
}

using draft_parser = json::basic_parser<draft_handler>;

// A source of the draft's bytes, read front to back in chunks. read() fills
// up to n bytes and returns how many; 0 at the end.
using chunk_reader = std::function<std::size_t(char*, std::size_t)>;
using reader_factory = std::function<chunk_reader()>;

constexpr std::size_t chunk_size = std::size_t{1} << 17;

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Line and column (both from 1, the column counted in characters) of a byte
// offset, for a message.
std::string position_text(const reader_factory& open, std::uint64_t offset) {
    chunk_reader read = open();
    const std::unique_ptr<char[]> buf(new char[chunk_size]);  // no zero fill
    std::uint64_t line = 1, column = 1, at = 0;
    while (at < offset) {
        const std::size_t n = read(buf.get(), chunk_size);
        if (n == 0) break;
        for (std::size_t i = 0; i < n && at < offset; ++i, ++at) {
            const auto c = static_cast<unsigned char>(buf[i]);
            if (c == '\n') {
                ++line;
                column = 1;
            } else if ((c & 0xC0) != 0x80) {
                ++column;
            }
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Offset of the first invalid UTF-8 sequence in the whole source, or -1.
std::int64_t first_invalid_utf8(const reader_factory& open) {
    chunk_reader read = open();
    const std::unique_ptr<char[]> buf(new char[chunk_size]);  // no zero fill
    utf8_checker check;
    std::uint64_t at = 0;
    for (;;) {
        const std::size_t n = read(buf.get(), chunk_size);
        if (n == 0) return check.finish();
        const std::int64_t bad = check.feed(buf.get(), n, at);
        if (bad >= 0) return bad;
        at += n;
    }
}

std::string parse_error_text(const json::error_code& ec) {
    switch (static_cast<json::error>(ec.value())) {
        case json::error::syntax: return "syntax error";
        case json::error::extra_data: return "unexpected text after the end of the document";
        case json::error::incomplete: return "the document ends too early (is the file cut short?)";
        case json::error::exponent_overflow: return "number with too large an exponent";
        case json::error::too_deep: return "nested deeper than 10000 levels";
        case json::error::illegal_leading_surrogate:
        case json::error::illegal_trailing_surrogate:
            return "\\u escape with an unpaired surrogate";
        case json::error::expected_hex_digit: return "\\u escape without four hex digits";
        default: return ec.message();
    }
}

// Re-reads the source with a fresh parser: all bytes before from in whole
// chunks, then from there on in pieces of step bytes. Returns the offset of
// the piece in which the error shows.
std::uint64_t narrow_parse_error(const reader_factory& open, std::uint64_t from, std::size_t step) {
    chunk_reader read = open();
    auto p = std::make_unique<draft_parser>(draft_options());
    const std::unique_ptr<char[]> buf(new char[chunk_size]);  // no zero fill
    std::uint64_t at = 0;
    json::error_code ec;
    for (;;) {
        const std::size_t n = read(buf.get(), chunk_size);
        if (n == 0) {
            p->write_some(false, nullptr, 0, ec);
            return at;
        }
        std::size_t i = 0;
        if (at < from) {
            // The bytes before from parsed cleanly before.
            i = static_cast<std::size_t>(std::min<std::uint64_t>(n, from - at));
            p->write_some(true, buf.get(), i, ec);
            if (ec) return at;
        }
        for (; i < n; i += step) {
            const std::size_t k = std::min(step, n - i);
            p->write_some(true, buf.get() + i, k, ec);
            if (ec) return at + i;
        }
        at += n;
    }
}

// The offset of the byte at which a parse error shows, given the chunk in
// which it did: narrowed down in two more passes rather than one byte at a
// time through the whole chunk.
std::uint64_t locate_parse_error(const reader_factory& open, std::uint64_t chunk_start) {
    const std::uint64_t piece = narrow_parse_error(open, chunk_start, 4096);
    return narrow_parse_error(open, piece, 1);
}

[[noreturn]] void fail_utf8(std::int64_t bad) {
    throw draft_error("draft_content.json: not valid UTF-8 at byte " + std::to_string(bad));
}

draft_content parse_source(const reader_factory& open) {
    chunk_reader read = open();
    auto p = std::make_unique<draft_parser>(draft_options());
    const std::unique_ptr<char[]> buf(new char[chunk_size]);  // no zero fill
    std::uint64_t at = 0;  // offset of buf[0] in the file
    bool first = true;
    utf8_checker check;
    json::error_code ec;

    auto syntax_failure = [&](std::uint64_t offset, const std::string& what) {
        const std::int64_t bad = first_invalid_utf8(open);
        if (bad >= 0) fail_utf8(bad);
        throw draft_error("draft_content.json: " + position_text(open, offset) + ": " + what);
    };
    // After the end of the document only white space may follow.
    auto only_space = [&](std::size_t from, std::size_t n) {
        for (std::size_t i = from; i < n; ++i) {
            if (!json_space(buf[i])) syntax_failure(at + i, parse_error_text(json::error::extra_data));
        }
    };

    for (;;) {
        std::size_t n = read(buf.get(), chunk_size);
        if (first) {
            first = false;
            // Keep reading until the byte-order-mark check has three bytes.
            while (n < 3) {
                const std::size_t more = read(buf.get() + n, chunk_size - n);
                if (more == 0) break;
                n += more;
            }
            if (n >= 3 && std::memcmp(buf.get(), "\xEF\xBB\xBF", 3) == 0) {
                throw draft_error("draft_content.json: begins with a byte-order mark (save it as UTF-8 without BOM)");
            }
            if (n == 0) throw draft_error("draft_content.json: the file is empty");
        }
        if (n == 0) break;
        const std::int64_t bad = check.feed(buf.get(), n, at);
        if (bad >= 0) fail_utf8(bad);
        if (p->done()) {
            only_space(0, n);
        } else {
            const std::size_t used = p->write_some(true, buf.get(), n, ec);
            if (ec) syntax_failure(locate_parse_error(open, at), parse_error_text(ec));
            only_space(used, n);
        }
        at += n;
    }
    if (check.finish() >= 0) fail_utf8(check.finish());
    if (!p->done()) {
        p->write_some(false, nullptr, 0, ec);
        if (ec) syntax_failure(at, parse_error_text(ec));
    }
    return std::move(p->handler().out);
}

}  // namespace

draft_content parse_draft(std::string_view bytes) {
    return parse_source([bytes]() -> chunk_reader {
        std::size_t pos = 0;
        return [bytes, pos](char* dst, std::size_t n) mutable -> std::size_t {
            const std::size_t k = std::min(n, bytes.size() - pos);
            std::memcpy(dst, bytes.data() + pos, k);
            pos += k;
            return k;
        };
    });
}

namespace {

// The draft's wording of a failure to open or read it.
[[noreturn]] void fail_open(const open_error& e, const std::filesystem::path& path, const std::string& shown_dir) {
    switch (e.why) {
        case open_error::kind::not_found:
            throw draft_error(std::string(draft_name) + " not found in " + shown_dir +
                              ": run draft2srt in the project's folder");
        case open_error::kind::path_too_long:
            throw draft_error("the working folder's path is too long for this system (" +
                              std::to_string(path_text(path.parent_path()).size()) + " bytes)");
        default:
            throw draft_error(std::string("cannot read ") + draft_name + ": " + e.what());
    }
}

}  // namespace

draft_content read_draft(const std::filesystem::path& path, const std::string& shown_dir) {
    return parse_source([&]() -> chunk_reader {
        std::shared_ptr<input_file> file;
        try {
            file = std::make_shared<input_file>(path);
        } catch (const open_error& e) {
            fail_open(e, path, shown_dir);
        }
        return [file](char* dst, std::size_t n) {
            try {
                return file->read(dst, n);
            } catch (const io_error& e) {
                throw draft_error(std::string("cannot read ") + draft_name + ": " + e.what());
            }
        };
    });
}

}  // namespace draft2srt
