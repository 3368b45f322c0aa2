// A strict JSON reader (RFC 8259) that reads a document in chunks of any size
// and tells its handler only about the values the handler asks for. Every
// other value is checked as it is skipped, but nothing is built for it: no
// string is copied and no number converted. Internal to the draft reader.
//
// The handler is asked before each value whether it wants it:
//
//   bool begin_value();            the value that begins now: read it?
//   bool begin_object();           an object that is read: read its members?
//   void end_object(size_t n);     (only if its members were read) n members;
//                                  with `static constexpr bool
//                                  counts_members = false`, 0 for an empty
//                                  object and 1 for any other
//   bool begin_array();            an array that is read: read its elements?
//   void end_array(size_t n);      (only if its elements were read)
//   bool key(string_view);         a member name, in an object that is read:
//                                  false if its value is certainly not wanted
//                                  (begin_value is then not asked)
//   int key_at(const char* p, const char* end);
//                                  (optional) the same, offered the name's
//                                  bytes from p on as they stand: see
//                                  scan_key
//   void string(string_view);      unescaped; or
//   void string(string_view, bool raw);
//                                  with raw, the string's text as it stands
//                                  in the chunk (the escapes undecoded, every
//                                  one of them of one character: \" \\ \/
//                                  \b \f \n \r \t; see append_unescaped);
//                                  else unescaped (a \u escape, or a string
//                                  cut by a chunk's end)
//   void number(string_view, bool integer);
//                                  its text, and whether it is an integer (no
//                                  point, no exponent); or number(string_view)
//   void boolean(bool);
//   void null();
//
// The reader accepts and refuses what Boost.JSON's parser does, with the
// same error at the same byte (the tests hold the two side by side), but
// for one rule of its own: every number JSON allows is accepted, whatever
// its exponent (Boost.JSON before 1.83 refuses one beyond 32 bits).
// Errors are found at the first byte at which the text so far cannot be the
// beginning of a document, with Boost.JSON's exceptions: a \u escape is
// judged once its four digits are in, and a document that ends right after
// "1." or "1e+" is a syntax error rather than cut short.
// With checks_utf8 the string scanner also refuses invalid or cut UTF-8
// (invalid_utf8, at its first byte; by utf8.hpp's rule), so the document is
// read once; bytes from 0x80 up stand only in strings.
//
// One scanner per kind of token reads it whole within a chunk, or stops at
// the chunk's end and goes on in the next; run() handles the structure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "utf8.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace draft2srt {

enum class json_error : std::uint8_t {
    none,
    syntax,
    incomplete,          // the input ends inside the document
    extra_data,          // something other than white space after the document
    too_deep,            // containers nested deeper than allowed
    expected_hex_digit,  // a \u escape without four hex digits
    unpaired_surrogate,  // a \u escape of half a surrogate pair on its own
    invalid_utf8,        // in a string (only where UTF-8 is checked)
};

namespace json_detail {

inline bool is_space(char c) {
    return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\n' || c == '\r' || c == '\t');
}

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The halves of a surrogate pair, as \u escapes write them.
inline bool is_high_surrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool is_low_surrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// What the escape \c stands for, or 0 if there is none (\u aside).
[[gnu::always_inline]] inline char unescaped(char c) {
    switch (c) {
        case '"':
            return '"';
        case '\\':
            return '\\';
        case '/':
            return '/';
        case 'b':
            return '\b';
        case 'f':
            return '\f';
        case 'n':
            return '\n';
        case 'r':
            return '\r';
        case 't':
            return '\t';
        default:
            return 0;
    }
}

// The first byte in [p, end) that is not a digit; end if there is none.
inline const char* skip_digits(const char* p, const char* end) {
    while (p != end && is_digit(*p)) ++p;
    return p;
}

// The first byte in [p, end) that ends or interrupts a string's plain run:
// a quote, a backslash or a control character, and with non_ascii a byte
// from 0x80 up too; end if there is none.
template <bool non_ascii>
[[gnu::always_inline]] inline const char* string_stop(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), ctl = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash)),
                                   _mm_cmpeq_epi8(_mm_min_epu8(x, ctl), x));  // x <= 0x1F
        if constexpr (non_ascii) hit = _mm_or_si128(hit, x);                  // the top bit of each byte
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20 || (non_ascii && c >= 0x80)) return p;
    }
    return end;
}

// Appends the unescaped text of [from, to), a string's text (checked) whose
// escapes are all of one character.
inline void append_unescaped(std::string& out, const char* from, const char* to) {
    for (;;) {
        const void* b = std::memchr(from, '\\', static_cast<std::size_t>(to - from));
        if (b == nullptr) break;
        const char* e = static_cast<const char*>(b);
        out.append(from, static_cast<std::size_t>(e - from));
        out += unescaped(e[1]);
        from = e + 2;
    }
    out.append(from, static_cast<std::size_t>(to - from));
}

inline void append_utf8(std::string& s, std::uint32_t cp) {
    if (cp < 0x80) {
        s += static_cast<char>(cp);
    } else if (cp < 0x800) {
        s += static_cast<char>(0xC0 | (cp >> 6));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += static_cast<char>(0xE0 | (cp >> 12));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (cp >> 18));
        s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace json_detail

template <class Handler, bool checks_utf8 = false>
class json_reader {
public:
    json_reader(Handler& h, std::size_t max_depth) : h_(h), max_depth_(max_depth), kinds_(max_depth + 1) {}

    // Reads the next n bytes of the document. False on an error (error(),
    // error_offset()); after one, nothing more is read.
    bool feed(const char* data, std::size_t n) {
        if (error_ != json_error::none) return false;
        base_ = data;
        run(data, data + n);
        if (error_ == json_error::none) offset_ += n;
        return error_ == json_error::none;
    }

    // The input has ended. False on an error.
    bool finish() {
        if (error_ != json_error::none) return false;
        static constexpr char nothing = 0;  // where the input ends: an empty last chunk
        base_ = &nothing;
        // A number may end with the input: its grammar tells whether it does.
        if (state_ == st::in_number) {
            if (scan_number<true>(&nothing, &nothing, num_, use_) == nullptr) return false;
            state_ = ended();
        }
        // A string cut short inside a UTF-8 sequence: the sequence is.
        if (held_ != 0) {
            fail_at(held_at_, json_error::invalid_utf8);
            return false;
        }
        // Anything else cut short: a string, a literal, an open container.
        if (state_ != st::after_document) fail(&nothing, json_error::incomplete);
        return error_ == json_error::none;
    }

    // The whole document has been read (only white space may follow).
    bool done() const { return state_ == st::after_document; }
    json_error error() const { return error_; }
    std::uint64_t error_offset() const { return error_at_; }

private:
    // Where in the document's structure; the in_ states (the last ones) are
    // inside a token that the last chunk's end cut.
    enum class st : std::uint8_t {
        value,           // a value must begin
        first_element,   // after '[': a value or ']'
        first_key,       // after '{': a key or '}'
        key,             // after ',' in an object: a key
        colon,           // after a key
        comma_or_end,    // after a value in a container: ',' or its end
        after_document,  // white space only
        in_string,
        in_key,
        in_number,
        in_literal,
    };
    // Where in a string.
    enum class str : std::uint8_t {
        text,           // its text, or its end
        escape,         // after a backslash
        high_hex,       // in the four hex digits of a \u escape
        low_backslash,  // after a high surrogate: the low half's '\' must follow
        low_u,          // and its 'u'
        low_hex,        // in the low half's four hex digits
    };
    // Where in a number. Those before exp_sign are before its exponent.
    enum class num : std::uint8_t {
        start,        // at '-' or the first digit
        first_digit,  // after '-': a digit must come
        int_digits,   // in an integer that does not begin with 0
        after_int,    // after the integer: '.', an exponent or the end
        frac_first,   // after '.': a digit must come
        frac_digits,  // in the digits after the point
        exp_sign,     // after 'e': a sign or a digit
        exp_first,    // after the sign: a digit must come
        exp_digits,
    };
    // What the number scanner reads where the input ends, in place of a byte.
    static constexpr int no_byte = -1;
    // What is done with a token once it is read. raw: a string value told
    // as it stands (see string(string_view, bool)); it becomes a value,
    // unescaped, where it cannot be.
    enum class use : std::uint8_t { skip, value, key, raw };
    static constexpr bool takes_raw = requires(Handler & h) { h.string(std::string_view(), true); };

    Handler& h_;
    const std::size_t max_depth_;
    static constexpr bool counts_members = [] {
        if constexpr (requires { Handler::counts_members; }) return Handler::counts_members;
        return true;
    }();
    st state_ = st::value;
    json_error error_ = json_error::none;
    std::uint64_t error_at_ = 0;
    std::uint64_t offset_ = 0;  // of the chunk being read
    const char* base_ = nullptr;

    // Open containers, outermost first: 1 for an array, 0 for an object. The
    // first read_depth_ are read; counts_ has their members or elements.
    std::vector<std::uint8_t> kinds_;
    std::size_t depth_ = 0;
    std::size_t read_depth_ = 0;
    std::vector<std::size_t> counts_;
    // The value that comes next is offered to the handler: the root, an
    // element of an array that is read, the value of a key it took.
    bool want_ = true;

    // A token cut by a chunk's end: what it is for, and its text so far if
    // it is wanted.
    use use_ = use::skip;
    std::string tok_;
    bool gathered_ = false;  // tok_ holds the start of the token being read

    // The string scanner's state at a chunk's end or inside an escape.
    str str_ = str::text;
    std::uint32_t code_ = 0;  // a \u escape's digits so far
    int hex_read_ = 0;        // how many of them
    std::uint32_t high_ = 0;  // the high half of a surrogate pair
    // A UTF-8 sequence a chunk's end cut: its bytes, how many, where.
    unsigned char hold_[4] = {};
    std::size_t held_ = 0;
    std::uint64_t held_at_ = 0;

    // The number scanner's state at a chunk's end; int_full_: the integer is
    // past a 64-bit mantissa (2^64 - 1, 2^63 when negative), see frac_first.
    num num_ = num::start;
    bool neg_ = false;
    bool int_full_ = false;
    std::uint64_t mant_ = 0;

    // The literal scanner's state at a chunk's end.
    const char* lit_ = nullptr;  // "true", "false" or "null"
    std::size_t lit_at_ = 0;     // bytes of it read so far

    bool reading() const { return depth_ == read_depth_; }
    bool in_array() const { return kinds_[depth_ - 1] != 0; }

    // Every error is set here, at the byte at p. Returns nullptr.
    const char* fail(const char* p, json_error e) {
        return fail_at(offset_ + static_cast<std::uint64_t>(p - base_), e);
    }

    const char* fail_at(std::uint64_t offset, json_error e) {
        error_ = e;
        error_at_ = offset;
        return nullptr;
    }

    // The chunk has ended inside the structure or a token: go on at s.
    const char* pause(st s) {
        state_ = s;
        return nullptr;
    }

    // A value has ended: what may follow.
    st ended() const { return depth_ == 0 ? st::after_document : st::comma_or_end; }

    // ---------------------------------------------------------- structure

    // Reads [p, end); nullptr at the chunk's end or on an error. The states
    // follow each other as in a member, so that one is read straight through.
    const char* run(const char* p, const char* end) {
        st s = state_;
        if (s >= st::in_string && (p = resume(p, end, s)) == nullptr) return nullptr;
        for (;;) {
            switch (s) {
                case st::first_key:
                    if (p == end || *p != '"') {
                        if (!skip_space(p, end)) return pause(st::first_key);
                        if (*p == '}') {
                            s = close(p);
                            continue;
                        }
                    }
                    if constexpr (!counts_members) {
                        if (reading()) counts_[depth_ - 1] = 1;  // it has members
                    }
                    [[fallthrough]];
                case st::key:
                    if (p == end || *p != '"') {
                        if (!skip_space(p, end)) return pause(st::key);
                        if (*p != '"') return fail(p, json_error::syntax);
                    }
                    if ((p = scan_key(p + 1, end)) == nullptr) return pause(st::in_key);
                    [[fallthrough]];
                case st::colon:
                    if (p == end || *p != ':') {
                        if (!skip_space(p, end)) return pause(st::colon);
                        if (*p != ':') return fail(p, json_error::syntax);
                    }
                    ++p;
                    [[fallthrough]];
                case st::value:
                    if (!at_token(p, end)) return pause(st::value);
                    if ((p = value(p, end, s)) == nullptr) return nullptr;
                    if (s != st::comma_or_end) continue;  // a container has opened
                    if (depth_ == 0) {
                        s = st::after_document;
                        continue;
                    }
                    [[fallthrough]];
                case st::comma_or_end:
                    if (p == end || *p != ',') {
                        if (!skip_space(p, end)) return pause(st::comma_or_end);
                        if (*p != ',') {
                            if (*p != (in_array() ? ']' : '}')) return fail(p, json_error::syntax);
                            s = close(p);
                            continue;
                        }
                    }
                    ++p;
                    if (in_array()) {
                        element_begins();
                        s = st::value;
                    } else {
                        s = st::key;
                    }
                    continue;
                case st::first_element:
                    if (!at_token(p, end)) return pause(st::first_element);
                    if (*p == ']') {
                        s = close(p);
                    } else {
                        element_begins();
                        s = st::value;
                    }
                    continue;
                case st::after_document:
                    return skip_space(p, end) ? fail(p, json_error::extra_data) : pause(st::after_document);
                default:
                    return nullptr;  // the in_ states: resume() has left them
            }
        }
    }

    // A member name from p on (after its quote): told to the handler if the
    // object is read. As scan_string.
    // A handler with key_at(p, end) is first offered the name's bytes as
    // they stand in the chunk: it gives the length of a name it takes (the
    // closing quote follows), 0 for one it certainly does not want, -1 where
    // it cannot tell (an escape, the chunk's end): the name is then read and
    // handed over as key() says.
    [[gnu::always_inline]] const char* scan_key(const char* p, const char* end) {
        if (!reading()) {
            want_ = false;
            return scan_string(p, end, str::text, use::skip);
        }
        if constexpr (counts_members) ++counts_[depth_ - 1];
        if constexpr (requires { h_.key_at(p, end); }) {
            const int n = h_.key_at(p, end);
            if (n > 0) {
                want_ = true;
                return p + n + 1;
            }
            if (n == 0) {
                want_ = false;
                return scan_string(p, end, str::text, use::skip);
            }
        }
        return scan_string(p, end, str::text, use::key);
    }

    // An element of the open array begins.
    void element_begins() {
        want_ = reading();
        if (want_) ++counts_[depth_ - 1];
    }

    // Goes on with the token the last chunk's end cut: where it ends, s then
    // what follows; nullptr if this chunk ends in it too, or on an error.
    const char* resume(const char* p, const char* end, st& s) {
        p = resume_token(p, end);
        s = s == st::in_key ? st::colon : ended();
        return p;
    }

    [[gnu::noinline]] const char* resume_token(const char* p, const char* end) {
        switch (state_) {
            case st::in_string:
            case st::in_key:
                if constexpr (checks_utf8) {
                    if (held_ != 0) return resume_utf8(p, end);
                }
                return scan_string(p, end, str_, use_);
            case st::in_number:
                return scan_number<false>(p, end, num_, use_);
            case st::in_literal:
                return scan_literal(p, end, lit_, lit_at_, use_);
            default:
                return p;
        }
    }

    // A value begins at p: where it ends, s then what follows (or the state
    // inside the container that opens); nullptr, having set where to go on.
    [[gnu::always_inline]] const char* value(const char* p, const char* end, st& s) {
        // Each use apart, so that the scanners know it.
        return value_wanted() ? value_as<use::value>(p, end, s) : value_as<use::skip>(p, end, s);
    }

    template <use u>
    [[gnu::always_inline]] const char* value_as(const char* p, const char* end, st& s) {
        const char c = *p;
        s = st::comma_or_end;
        switch (c) {
            case '[':
            case '{':
                return open(p, c == '[', u == use::value, s);
            case '"':
                p = scan_string(p + 1, end, str::text, u == use::value && takes_raw ? use::raw : u);
                return p != nullptr ? p : pause(st::in_string);
            // Each word apart, for its compiler-known size.
            case 't':
                return literal(p, end, "true", u);
            case 'f':
                return literal(p, end, "false", u);
            case 'n':
                return literal(p, end, "null", u);
            default:
                if (c != '-' && !json_detail::is_digit(c)) return fail(p, json_error::syntax);
                p = scan_number<false>(p, end, num::start, u);
                return p != nullptr ? p : pause(st::in_number);
        }
    }

    [[gnu::always_inline]] const char* literal(const char* p, const char* end, const char* word, use u) {
        p = scan_literal(p, end, word, 0, u);
        return p != nullptr ? p : pause(st::in_literal);
    }

    // Whether the handler wants the value that begins now.
    bool value_wanted() { return want_ && h_.begin_value(); }

    // An array or object opens at p; it is read if wanted and the handler
    // agrees. s: what follows.
    [[gnu::always_inline]] const char* open(const char* p, bool is_array, bool wanted, st& s) {
        if (depth_ >= max_depth_) return fail(p, json_error::too_deep);
        if (wanted && (is_array ? h_.begin_array() : h_.begin_object())) {
            counts_.resize(depth_ + 1);
            counts_[depth_] = 0;
            ++read_depth_;
        }
        kinds_[depth_++] = is_array ? 1 : 0;
        s = is_array ? st::first_element : st::first_key;
        return p + 1;
    }

    // The container on top ends at p: p moves past its bracket, and one
    // that was read is told to the handler. What follows.
    st close(const char*& p) {
        ++p;
        --depth_;
        if (depth_ < read_depth_) end_read();
        return ended();
    }

    [[gnu::noinline]] void end_read() {
        --read_depth_;
        if (kinds_[depth_] != 0) {
            h_.end_array(counts_[depth_]);
        } else {
            h_.end_object(counts_[depth_]);
        }
    }

    // --------------------------------------------------------- white space

    // Moves p past white space; false if the chunk ends first (white space
    // needs no state of its own).
    static bool skip_space(const char*& p, const char* end) {
        while (p != end && json_detail::is_space(*p)) ++p;
        return p != end;
    }

    // As skip_space, where any token may come: a byte above ' ' is taken at
    // once, as drafts mostly have no white space between tokens.
    static bool at_token(const char*& p, const char* end) {
        if (p != end && static_cast<unsigned char>(*p) > ' ') return true;
        return skip_space(p, end);
    }

    // ------------------------------------------------------ a token's text

    // The buffer of a token cut by a chunk's end or unescaped: emptied when
    // the token's first piece goes into it.
    std::string& gathered() {
        if (!gathered_) tok_.clear();
        gathered_ = true;
        return tok_;
    }

    void gather(const char* from, const char* to) {
        gathered().append(from, static_cast<std::size_t>(to - from));
    }

    // The whole text of a token whose last piece is [from, to): a view of
    // the chunk if it lies within it as it is, else of what was gathered.
    std::string_view token_text(const char* from, const char* to) {
        if (!gathered_) return std::string_view(from, static_cast<std::size_t>(to - from));
        gathered_ = false;
        return tok_.append(from, static_cast<std::size_t>(to - from));
    }

    // -------------------------------------------------------------- string

    // Reads a string from p on, in state s (text after its opening quote).
    // Returns the byte after its closing quote, its text told as u says;
    // nullptr at the chunk's end or on an error.
    [[gnu::always_inline]] const char* scan_string(const char* p, const char* end, str s, use u) {
        if (s != str::text && (p = scan_escape(p, end, u)) == nullptr) return pause_string(u);
        const char* from = p;  // the text in this chunk not yet gathered
        for (;;) {
            p = json_detail::string_stop<checks_utf8>(p, end);
            if (p == end) {
                if (u == use::raw) u = unescape_so_far(from, end);
                if (u != use::skip) gather(from, end);
                return pause_string(u);
            }
            if (*p == '"') {
                if (u == use::key) want_ = h_.key(token_text(from, p));
                if (u == use::value) tell_string(token_text(from, p));
                if constexpr (takes_raw) {
                    if (u == use::raw)
                        h_.string(std::string_view(from, static_cast<std::size_t>(p - from)), true);
                }
                return p + 1;
            }
            if constexpr (checks_utf8) {
                if (static_cast<unsigned char>(*p) >= 0x80) {
                    p = scan_utf8(p, end);
                    if (p == nullptr) return nullptr;
                    continue;  // at an ASCII byte, or at end
                }
            }
            if (*p != '\\') return fail(p, json_error::syntax);  // a control character
            // An escape of one character within the chunk, as most are, at
            // once; any other by scan_escape.
            const char out = end - p >= 2 ? json_detail::unescaped(p[1]) : 0;
            if (out != 0) {
                p += 2;
                if (u == use::raw) continue;  // told as it stands
                if (u != use::skip) {
                    gather(from, p - 2);
                    // \", \\ and \/ stand for the byte after the backslash,
                    // which then begins the next run.
                    if (out == p[-1]) {
                        from = p - 1;
                        continue;
                    }
                    tok_ += out;
                }
                from = p;
                continue;
            }
            if (u == use::raw) u = unescape_so_far(from, p);  // a \\u escape, or one cut by the chunk's end
            if (u != use::skip) gather(from, p);
            str_ = str::escape;
            p = scan_escape(p + 1, end, u);
            if (p == nullptr) return pause_string(u);
            from = p;
        }
    }

    // A string told raw so far cannot be: its text before p, unescaped,
    // begins the token's; it goes on as a value.
    [[gnu::noinline]] use unescape_so_far(const char*& from, const char* p) {
        json_detail::append_unescaped(gathered(), from, p);
        from = p;
        return use::value;
    }

    void tell_string(std::string_view s) {
        if constexpr (takes_raw) {
            h_.string(s, false);
        } else {
            h_.string(s);
        }
    }

    const char* pause_string(use u) {
        use_ = u;
        return nullptr;
    }

    // At p a byte from 0x80 up: past the valid UTF-8 sequences (to end, one
    // cut short there held); nullptr at an invalid one.
    [[gnu::noinline]] const char* scan_utf8(const char* p, const char* end) {
        const auto* u = reinterpret_cast<const unsigned char*>(p);
        const auto* e = reinterpret_cast<const unsigned char*>(end);
        u = skip_utf8_sequences(u, e);
        p = reinterpret_cast<const char*>(u);
        if (u == e || *u < 0x80) return p;
        const auto avail = static_cast<std::size_t>(e - u);
        if (utf8_sequence(u, avail) == 0) return fail(p, json_error::invalid_utf8);
        held_ = avail;
        std::memcpy(hold_, u, avail);
        held_at_ = offset_ + static_cast<std::uint64_t>(p - base_);
        return end;
    }

    // The string goes on in a chunk that begins inside a UTF-8 sequence:
    // first its remaining bytes. As resume.
    [[gnu::noinline]] const char* resume_utf8(const char* p, const char* end) {
        const std::size_t before = held_;
        const char* q = p;
        while (held_ < 4 && q != end) hold_[held_++] = static_cast<unsigned char>(*q++);
        const int len = utf8_sequence(hold_, held_);
        if (len == 0) return fail_at(held_at_, json_error::invalid_utf8);
        if (len < 0) q = end;  // still cut short: the whole chunk is in it
        if (len > 0) {
            held_ = 0;
            q = p + (static_cast<std::size_t>(len) - before);
        }
        if (use_ != use::skip) gather(p, q);
        return q == end ? nullptr : scan_string(q, end, str::text, use_);
    }

    // Reads an escape from p on, str_ telling where in it: where the text
    // goes on; nullptr at the chunk's end or on an error.
    [[gnu::always_inline]] const char* scan_escape(const char* p, const char* end, use u) {
        for (; p != end; ++p) {
            const char c = *p;
            switch (str_) {
                case str::escape: {
                    if (c == 'u') {
                        begin_hex(str::high_hex);
                        continue;
                    }
                    const char out = json_detail::unescaped(c);
                    if (out == 0) return fail(p, json_error::syntax);
                    if (u != use::skip) gathered() += out;
                    str_ = str::text;
                    return p + 1;
                }
                case str::high_hex:
                case str::low_hex: {
                    const int d = json_detail::hex_value(c);
                    if (d < 0) return fail(p, json_error::expected_hex_digit);
                    code_ = code_ << 4 | static_cast<std::uint32_t>(d);
                    if (++hex_read_ < 4) continue;
                    if (!end_hex(u)) return fail(p, json_error::unpaired_surrogate);
                    if (str_ == str::text) return p + 1;
                    continue;
                }
                case str::low_backslash:
                    if (c != '\\') return fail(p, json_error::syntax);
                    str_ = str::low_u;
                    continue;
                case str::low_u:
                    if (c != 'u') return fail(p, json_error::syntax);
                    begin_hex(str::low_hex);
                    continue;
                case str::text:
                    break;  // not in an escape
            }
        }
        return nullptr;
    }

    void begin_hex(str s) {
        str_ = s;
        code_ = 0;
        hex_read_ = 0;
    }

    // A \u escape's four digits are in: false for half a surrogate pair on
    // its own; str_ then text, or the low half's backslash.
    bool end_hex(use u) {
        if (str_ == str::high_hex && json_detail::is_high_surrogate(code_)) {
            high_ = code_;
            str_ = str::low_backslash;
            return true;
        }
        if (str_ == str::high_hex && json_detail::is_low_surrogate(code_)) return false;  // a low half first
        if (str_ == str::low_hex && !json_detail::is_low_surrogate(code_)) return false;
        const std::uint32_t cp =
            str_ == str::high_hex ? code_ : 0x10000 + ((high_ - 0xD800) << 10) + (code_ - 0xDC00);
        if (u != use::skip) json_detail::append_utf8(gathered(), cp);
        str_ = str::text;
        return true;
    }

    // -------------------------------------------------------------- number

    // Reads a number from p on, in state s; with input_ended, the end is a
    // byte that is no part of a number. Returns where it ended, told as u
    // says; nullptr at the chunk's end or on an error. The exponent is
    // scan_exponent's.
    template <bool input_ended>
    [[gnu::always_inline]] const char* scan_number(const char* p, const char* const end, num s, use u) {
        using enum json_error;
        using json_detail::is_digit;
        if (s >= num::exp_sign) return scan_exponent<input_ended>(p, end, s, p, u);
        const char* const from = p;  // the number's text in this chunk
        const bool fresh = s == num::start;
        int c = 0;
        // Moves p on by n bytes and reads the byte there into c; false at
        // the chunk's end, where the number pauses in state here.
        const auto step = [&](int n, num here) __attribute__((always_inline)) {
            p += n;
            if (next_byte<input_ended>(p, end, c)) return true;
            pause_number(here, u, fresh, from, end);
            return false;
        };
        if (!step(0, s)) return nullptr;
        for (;;) {
            switch (s) {
                case num::start:
                    if (c == '-' && !step(1, num::first_digit)) return nullptr;
                    [[fallthrough]];
                case num::first_digit:
                    if (!is_digit(c))
                        return fail(p, c == no_byte ? incomplete : syntax);  // "-": by Boost.JSON
                    if (c == '0') {
                        if (!step(1, num::after_int)) return nullptr;
                        s = num::after_int;
                        continue;
                    }
                    ++p;
                    [[fallthrough]];
                case num::int_digits:
                    p = json_detail::skip_digits(p, end);
                    if (!step(0, num::int_digits)) return nullptr;
                    [[fallthrough]];
                case num::after_int:
                    if (c != '.') return after_mantissa<input_ended>(p, end, c, from, u, false);
                    if (!step(1, num::frac_first)) return nullptr;
                    [[fallthrough]];
                case num::frac_first:
                    // "1." is a syntax error, by Boost.JSON, but incomplete
                    // after an integer too long for the mantissa.
                    if (!is_digit(c)) return fail(p, c == no_byte && int_full_ ? incomplete : syntax);
                    ++p;
                    [[fallthrough]];
                case num::frac_digits:
                    p = json_detail::skip_digits(p, end);
                    if (!step(0, num::frac_digits)) return nullptr;
                    return after_mantissa<input_ended>(p, end, c, from, u, true);
                default:
                    return nullptr;  // the exponent's states: not here
            }
        }
    }

    // After the integer or its digits after the point (point), at c: an
    // exponent, or the end of the number.
    template <bool input_ended>
    [[gnu::always_inline]] const char* after_mantissa(const char* p, const char* end, int c, const char* from,
                                                      use u, bool point) {
        if ((c | 32) != 'e') return end_number(from, p, u, !point);
        return scan_exponent<input_ended>(p + 1, end, num::exp_sign, from, u);
    }

    // Reads an exponent, any, from p on in state s, a byte at a time (it is
    // short and rare); from: the number's text in this chunk. As scan_number.
    template <bool input_ended>
    const char* scan_exponent(const char* p, const char* end, num s, const char* from, use u) {
        using enum json_error;
        using json_detail::is_digit;
        for (int c = 0;; ++p) {
            if (!next_byte<input_ended>(p, end, c)) return pause_number(s, u, false, from, end);
            switch (s) {
                case num::exp_sign:
                    if (c == no_byte) return fail(p, incomplete);  // "1e", by Boost.JSON
                    s = num::exp_first;
                    if (c == '+' || c == '-') continue;
                    [[fallthrough]];
                case num::exp_first:
                    if (!is_digit(c)) return fail(p, syntax);
                    s = num::exp_digits;
                    continue;
                case num::exp_digits:
                    if (!is_digit(c)) return end_number(from, p, u, false);
                    continue;
                default:
                    return nullptr;  // before the exponent: not here
            }
        }
    }

    // The byte at p into c, or no_byte at the end of the input; false at a
    // chunk's end.
    template <bool input_ended>
    static bool next_byte(const char* p, const char* end, int& c) {
        if (p != end) {
            c = static_cast<unsigned char>(*p);
            return true;
        }
        c = no_byte;
        return input_ended;
    }

    // The chunk has ended in a number, in state s: its text is kept if it is
    // wanted, and its integer digits counted until the point.
    [[gnu::noinline]] const char* pause_number(num s, use u, bool fresh, const char* from, const char* end) {
        num_ = s;
        use_ = u;
        if (u != use::skip) gather(from, end);
        if (s <= num::frac_first) count_integer(from, end, fresh);
        return nullptr;
    }

    // The number has ended before p; integer: it has no point and no
    // exponent.
    [[gnu::always_inline]] const char* end_number(const char* from, const char* p, use u, bool integer) {
        if (u == use::skip) return p;
        if constexpr (requires { h_.number(std::string_view(), true); }) {
            h_.number(token_text(from, p), integer);
        } else {
            h_.number(token_text(from, p));
        }
        return p;
    }

    // Counts the integer digits of [from, to), part of a number (the first
    // if fresh), into mant_ and int_full_.
    [[gnu::noinline]] void count_integer(const char* from, const char* to, bool fresh) {
        if (fresh) {
            neg_ = int_full_ = false;
            mant_ = 0;
        }
        if (from != to && *from == '-') {  // only ever at the start
            neg_ = true;
            ++from;
        }
        const std::uint64_t limit = neg_ ? 922337203685477580u : 1844674407370955161u;
        const char last = neg_ ? '8' : '5';
        for (; from != to && *from != '.'; ++from) {
            const char c = *from;
            if (int_full_ || mant_ > limit || (mant_ == limit && c > last)) {
                int_full_ = true;
            } else {
                mant_ = 10 * mant_ + static_cast<std::uint64_t>(c - '0');
            }
        }
    }

    // ------------------------------------------------------------- literal

    // Reads the literal word from p on, `at` of its bytes read. As
    // scan_number.
    [[gnu::always_inline]] const char* scan_literal(const char* p, const char* end, const char* word,
                                                    std::size_t at, use u) {
        const std::size_t n = std::strlen(word);
        // Whole within the chunk: compared at once (four bytes, and the
        // fifth of "false"), with no call.
        if (at == 0 && static_cast<std::size_t>(end - p) >= n && std::memcmp(p, word, 4) == 0 &&
            (n == 4 || p[4] == word[4])) {
            at = n;
            p += n;
        }
        for (; at < n; ++at, ++p) {
            if (p == end) {
                lit_ = word;
                lit_at_ = at;
                use_ = u;
                return nullptr;
            }
            if (*p != word[at]) return fail(p, json_error::syntax);
        }
        if (u == use::skip) return p;
        if (word[0] == 'n') {
            h_.null();
        } else {
            h_.boolean(word[0] == 't');
        }
        return p;
    }
};

}  // namespace draft2srt
