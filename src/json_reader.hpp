// A strict JSON reader (RFC 8259) that reads a document in chunks of any size
// and tells its handler only about the values the handler asks for. Every
// other value is checked as it is skipped, but nothing is built for it: no
// string is copied and no number converted. Internal to the draft reader.
//
// The handler is asked before each value whether it wants it:
//
//   bool begin_value();            the value that begins now: read it?
//   bool begin_object();           an object that is read: read its members?
//   void end_object(size_t n);     (only if its members were read) n members
//   bool begin_array();            an array that is read: read its elements?
//   void end_array(size_t n);      (only if its elements were read)
//   bool key(string_view);         a member name, in an object that is read:
//                                  false if its value is certainly not wanted
//                                  (begin_value is then not asked)
//   void string(string_view);      unescaped
//   void number(string_view);      its text
//   void boolean(bool);
//   void null();
//
// Errors are found at the first byte at which the text so far cannot be the
// beginning of a document, with a few exceptions that JSON parsers commonly
// share and the messages keep: a \u escape is judged once its four digits
// are in, a number's exponent is judged when it ends, and a document that
// ends right after "1." or "1e+" is a syntax error rather than cut short.
// UTF-8 is not checked here: bytes from 0x80 up are taken as they are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace draft2srt {

enum class json_error : std::uint8_t {
    none,
    syntax,
    incomplete,          // the input ends inside the document
    extra_data,          // something other than white space after the document
    exponent_overflow,   // an exponent beyond what a 32-bit integer holds
    too_deep,            // containers nested deeper than allowed
    expected_hex_digit,  // a \u escape without four hex digits
    unpaired_surrogate,  // a \u escape of half a surrogate pair on its own
};

namespace json_detail {

inline bool is_space(char c) {
    return static_cast<unsigned char>(c) <= ' ' && (c == ' ' || c == '\n' || c == '\r' || c == '\t');
}

inline int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first byte in [p, end) that ends or interrupts a string's plain run:
// a quote, a backslash or a control character; end if there is none.
inline const char* string_stop(const char* p, const char* end) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"'), slash = _mm_set1_epi8('\\'), ctl = _mm_set1_epi8(0x1F);
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, slash)),
                                         _mm_cmpeq_epi8(_mm_min_epu8(x, ctl), x));  // x <= 0x1F
        const int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    for (; p < end; ++p) {
        const auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) return p;
    }
    return end;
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

template <class Handler>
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
        if (state_ == st::number) {
            if (num_ == ns::frac_first || num_ == ns::exp_first) {
                fail_at(offset_, json_error::syntax);  // "1." or "1e+" at the very end
                return false;
            }
            if (num_ != ns::first_digit && num_ != ns::frac_first_nonsig && num_ != ns::exp_sign) {
                if (!end_number(nullptr)) return false;
                after_value();
            }
        }
        if (state_ != st::done) fail_at(offset_, json_error::incomplete);
        return error_ == json_error::none;
    }

    // The whole document has been read (only white space may follow).
    bool done() const { return state_ == st::done; }
    json_error error() const { return error_; }
    std::uint64_t error_offset() const { return error_at_; }

private:
    enum class st : std::uint8_t {
        value,          // a value must begin
        first_element,  // after '[': a value or ']'
        first_key,      // after '{': a key or '}'
        key,            // after ',' in an object: a key
        colon,          // after a key
        after_value,    // in a container: ',' or its end
        string,
        number,
        literal,
        done,  // after the document: white space only
    };
    // Where in a number: the steps of the grammar, with the significant
    // digits told apart (they decide the exponent's bias, as in common
    // parsers, for the range check).
    enum class ns : std::uint8_t {
        first_digit,        // at the start or after '-': a digit must come
        int_sig,            // integer digits still held in the mantissa
        int_nonsig,         // integer digits beyond the mantissa
        after_zero,         // a leading 0: '.', 'e' or the end
        frac_first,         // after '.': a digit must follow (significant)
        frac_first_nonsig,  // after '.' after an over-long integer
        frac_sig,
        frac_nonsig,
        exp_sign,   // after 'e': sign or digit
        exp_first,  // after the sign: a digit must follow
        exp_digits,
    };
    // What a string is.
    enum class sk : std::uint8_t { skipped_value, value, skipped_key, key };

    Handler& h_;
    const std::size_t max_depth_;
    st state_ = st::value;
    json_error error_ = json_error::none;
    std::uint64_t error_at_ = 0;
    std::uint64_t offset_ = 0;  // of the chunk being read
    const char* base_ = nullptr;

    // Open containers, outermost first: 1 for an array, 0 for an object.
    // The first read_depth_ of them are being read (a skipped one holds only
    // skipped ones); counts_ has their members or elements so far.
    std::vector<std::uint8_t> kinds_;
    std::size_t depth_ = 0;
    std::size_t read_depth_ = 0;
    std::vector<std::size_t> counts_;

    // The token in progress.
    sk str_ = sk::skipped_value;
    std::uint8_t esc_ = 0;  // 0, or where in an escape (see string_escape)
    std::uint32_t u1_ = 0, u2_ = 0;
    ns num_ = ns::first_digit;
    bool num_wanted_ = false;
    bool num_neg_ = false;
    bool exp_neg_ = false;
    std::uint64_t mant_ = 0;
    std::int64_t bias_ = 0;
    std::int32_t exp_ = 0;
    const char* lit_ = nullptr;  // "true", "false" or "null"
    std::size_t lit_at_ = 0;     // bytes of it read so far
    bool lit_wanted_ = false;
    const char* tok_from_ = nullptr;  // where the token's text in this chunk begins
    std::string tok_;                 // a wanted token's text so far, when it cannot be a view
    bool in_tok_ = false;             // the wanted token is being gathered in tok_
    bool member_wanted_ = false;      // the handler may want the value of the last key

    bool reading() const { return depth_ == read_depth_; }
    bool in_array() const { return kinds_[depth_ - 1] != 0; }

    void fail_at(std::uint64_t at, json_error e) {
        error_ = e;
        error_at_ = at;
    }
    void fail(const char* p, json_error e) { fail_at(offset_ + static_cast<std::uint64_t>(p - base_), e); }

    // Skips white space; at the end of the chunk, remembers to go on in s.
    bool skip_space(const char*& p, const char* end, st s) {
        while (p < end && json_detail::is_space(*p)) ++p;
        if (p != end) return true;
        state_ = s;
        return false;
    }

    // A value, key or closing bracket has ended; what may follow.
    void after_value() { state_ = depth_ == 0 ? st::done : st::after_value; }

    // -------------------------------------------------------------- loop

    void run(const char* p, const char* end) {
        switch (state_) {
            case st::value:
                goto value;
            case st::first_element:
                goto first_element;
            case st::first_key:
                goto first_key;
            case st::key:
                goto key;
            case st::colon:
                goto colon;
            case st::after_value:
                goto after_value;
            case st::string:
                goto string;
            case st::number:
                goto number;
            case st::literal:
                goto literal;
            case st::done:
                goto done;
        }
        return;

    first_element:
        if (!skip_space(p, end, st::first_element)) return;
        if (*p == ']') {
            ++p;
            close();
            goto value_done;
        }
        goto value_here;

    value:
        if (!skip_space(p, end, st::value)) return;
    value_here : {
        bool wanted = false;
        if (reading()) {
            if (depth_ == 0) {
                wanted = h_.begin_value();
            } else if (kinds_[depth_ - 1] != 0) {
                ++counts_[depth_ - 1];
                wanted = h_.begin_value();
            } else if (member_wanted_) {
                wanted = h_.begin_value();
            }
        }
        const char c = *p;
        // The common cases, whole within this chunk, first.
        if (c == '"') {
            const char* q = plain_string_end(p + 1, end);
            if (q != nullptr) {
                if (wanted) h_.string(std::string_view(p + 1, static_cast<std::size_t>(q - p - 1)));
                p = q + 1;
                goto value_done;
            }
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const char* q = plain_number_end(p, end);
            if (q != nullptr) {
                if (wanted) h_.number(std::string_view(p, static_cast<std::size_t>(q - p)));
                p = q;
                goto value_done;
            }
        }
        switch (c) {
            case '{':
            case '[': {
                if (depth_ >= max_depth_) return fail(p, json_error::too_deep);
                const bool is_array = c == '[';
                ++p;
                if (wanted && (is_array ? h_.begin_array() : h_.begin_object())) {
                    counts_.resize(depth_ + 1);
                    counts_[depth_] = 0;
                    ++read_depth_;
                }
                kinds_[depth_++] = is_array ? 1 : 0;
                if (is_array) goto first_element;
                goto first_key;
            }
            case '"':
                ++p;
                str_ = wanted ? sk::value : sk::skipped_value;
                start_token(wanted);
                goto string_begin;
            case 't':
            case 'f':
            case 'n': {
                const char* word = c == 't' ? "true" : c == 'f' ? "false" : "null";
                // Whole within this chunk: compared at once (sizes the
                // compiler knows, so no call).
                const std::size_t n = c == 'f' ? 5 : 4;
                const bool whole =
                    static_cast<std::size_t>(end - p) >= n &&
                    (c == 'f' ? std::memcmp(p, "false", 5) == 0 : std::memcmp(p, word, 4) == 0);
                if (whole) {
                    p += n;
                    literal_value(c, wanted);
                    goto value_done;
                }
                lit_ = word;
                lit_wanted_ = wanted;
                lit_at_ = 1;
                ++p;
                goto literal;
            }
            default:
                if (c == '-' || (c >= '0' && c <= '9')) {
                    num_wanted_ = wanted;
                    start_token(wanted);
                    tok_from_ = p;
                    num_neg_ = c == '-';
                    num_ = ns::first_digit;
                    mant_ = 0;
                    bias_ = 0;
                    exp_ = 0;
                    exp_neg_ = false;
                    if (num_neg_) ++p;
                    goto number_resume;
                }
                return fail(p, json_error::syntax);
        }
    }
    value_done:
        if (depth_ == 0) goto done;
        goto after_value;

    first_key:
        if (!skip_space(p, end, st::first_key)) return;
        if (*p == '}') {
            ++p;
            close();
            goto value_done;
        }
        goto key_here;

    key:
        if (!skip_space(p, end, st::key)) return;
    key_here:
        if (*p != '"') return fail(p, json_error::syntax);
        if (reading()) ++counts_[depth_ - 1];
        {
            const char* q = plain_string_end(p + 1, end);
            if (q != nullptr) {
                if (reading()) {
                    member_wanted_ = h_.key(std::string_view(p + 1, static_cast<std::size_t>(q - p - 1)));
                }
                p = q + 1;
                goto colon;
            }
        }
        ++p;
        str_ = reading() ? sk::key : sk::skipped_key;
        start_token(reading());
        goto string_begin;

    colon:
        if (!skip_space(p, end, st::colon)) return;
        if (*p != ':') return fail(p, json_error::syntax);
        ++p;
        goto value;

    after_value:
        if (!skip_space(p, end, st::after_value)) return;
        {
            const char c = *p;
            const bool arr = in_array();
            if (c == ',') {
                ++p;
                if (arr) goto value;
                goto key;
            }
            if (c == (arr ? ']' : '}')) {
                ++p;
                close();
                goto value_done;
            }
            return fail(p, json_error::syntax);
        }

    done:
        while (p < end && json_detail::is_space(*p)) ++p;
        state_ = st::done;
        if (p != end) fail(p, json_error::extra_data);
        return;

    string_begin:
        tok_from_ = p;
        esc_ = 0;
    string:
        for (;;) {
            if (esc_ != 0) {
                p = string_escape(p, end);
                if (p == nullptr) return;  // failed
                if (esc_ != 0) {
                    state_ = st::string;
                    return;
                }
                tok_from_ = p;
            }
            const char* q = json_detail::string_stop(p, end);
            if (q == end) {
                if (gathering()) gather(tok_from_, end);
                state_ = st::string;
                tok_from_ = nullptr;  // the next chunk continues the token
                return;
            }
            if (*q == '"') {
                end_string(q);
                p = q + 1;
                if (str_ == sk::key || str_ == sk::skipped_key) goto colon;
                goto value_done;
            }
            if (*q == '\\') {
                if (gathering()) gather(tok_from_, q);
                esc_ = 1;
                p = q + 1;
                continue;
            }
            return fail(q, json_error::syntax);  // a control character
        }

    number:
    number_resume:
        p = number_run(p, end);
        if (p == nullptr) return;  // failed
        if (p == end && state_ == st::number) return;
        goto value_done;

    literal:
        while (lit_[lit_at_] != 0) {
            if (p == end) {
                state_ = st::literal;
                return;
            }
            if (*p != lit_[lit_at_]) return fail(p, json_error::syntax);
            ++p;
            ++lit_at_;
        }
        literal_value(lit_[0], lit_wanted_);
        goto value_done;
    }

    // ------------------------------------------------------------ tokens

    bool gathering() const { return str_ == sk::key || str_ == sk::value; }

    // A literal beginning with first has been read whole.
    void literal_value(char first, bool wanted) {
        if (!wanted) return;
        if (first == 'n') {
            h_.null();
        } else {
            h_.boolean(first == 't');
        }
    }

    void start_token(bool wanted) {
        in_tok_ = false;
        if (wanted) tok_.clear();
    }

    void gather(const char* from, const char* to) {
        if (from == nullptr) from = base_;
        tok_.append(from, static_cast<std::size_t>(to - from));
        in_tok_ = true;
    }

    // The closing quote of a string is at q.
    void end_string(const char* q) {
        if (!gathering()) return;
        std::string_view text;
        if (!in_tok_ && tok_from_ != nullptr) {
            text = std::string_view(tok_from_, static_cast<std::size_t>(q - tok_from_));
        } else {
            gather(tok_from_, q);
            text = tok_;
        }
        if (str_ == sk::key) {
            member_wanted_ = h_.key(text);
        } else {
            h_.string(text);
        }
    }

    // Reads an escape from p on, esc_ telling where in it: 1 after the
    // backslash, 2-5 before the first \u's digits, 6 before the backslash of
    // a low surrogate, 7 before its 'u', 8-11 before its digits. Returns
    // where the string goes on (esc_ 0), or end with esc_ still set, or
    // nullptr on an error.
    const char* string_escape(const char* p, const char* end) {
        while (p < end) {
            const char c = *p;
            switch (esc_) {
                case 1: {
                    char out = 0;
                    switch (c) {
                        case '"':
                            out = '"';
                            break;
                        case '\\':
                            out = '\\';
                            break;
                        case '/':
                            out = '/';
                            break;
                        case 'b':
                            out = '\b';
                            break;
                        case 'f':
                            out = '\f';
                            break;
                        case 'n':
                            out = '\n';
                            break;
                        case 'r':
                            out = '\r';
                            break;
                        case 't':
                            out = '\t';
                            break;
                        case 'u':
                            esc_ = 2;
                            u1_ = 0;
                            ++p;
                            continue;
                        default:
                            fail(p, json_error::syntax);
                            return nullptr;
                    }
                    if (gathering()) tok_ += out;
                    esc_ = 0;
                    return p + 1;
                }
                case 2:
                case 3:
                case 4:
                case 5: {
                    const int d = json_detail::hex_value(c);
                    if (d < 0) {
                        fail(p, json_error::expected_hex_digit);
                        return nullptr;
                    }
                    u1_ = u1_ << 4 | static_cast<std::uint32_t>(d);
                    ++p;
                    if (esc_++ < 5) continue;
                    if (u1_ < 0xD800 || u1_ > 0xDFFF) {
                        if (gathering()) json_detail::append_utf8(tok_, u1_);
                        esc_ = 0;
                        return p;
                    }
                    if (u1_ > 0xDBFF) {
                        fail(p - 1, json_error::unpaired_surrogate);  // a low half first
                        return nullptr;
                    }
                    continue;  // esc_ is 6
                }
                case 6:
                    if (c != '\\') {
                        fail(p, json_error::syntax);
                        return nullptr;
                    }
                    esc_ = 7;
                    ++p;
                    continue;
                case 7:
                    if (c != 'u') {
                        fail(p, json_error::syntax);
                        return nullptr;
                    }
                    esc_ = 8;
                    u2_ = 0;
                    ++p;
                    continue;
                default: {  // 8-11
                    const int d = json_detail::hex_value(c);
                    if (d < 0) {
                        fail(p, json_error::expected_hex_digit);
                        return nullptr;
                    }
                    u2_ = u2_ << 4 | static_cast<std::uint32_t>(d);
                    ++p;
                    if (esc_++ < 11) continue;
                    if (u2_ < 0xDC00 || u2_ > 0xDFFF) {
                        fail(p - 1, json_error::unpaired_surrogate);
                        return nullptr;
                    }
                    if (gathering()) {
                        json_detail::append_utf8(tok_, 0x10000 + ((u1_ - 0xD800) << 10) + (u2_ - 0xDC00));
                    }
                    esc_ = 0;
                    return p;
                }
            }
        }
        return end;
    }

    // Reads a number's bytes from p on. Returns where the number ended (it is
    // then told to the handler), or end with state_ number if it may go on,
    // or nullptr on an error.
    const char* number_run(const char* p, const char* end) {
        // The mantissa's limits, as common parsers hold it: 64 bits for
        // integer digits, 2^53 for those after the point.
        const std::uint64_t int_limit = num_neg_ ? 922337203685477580u : 1844674407370955161u;
        const char int_last = num_neg_ ? '8' : '5';
        for (; p < end; ++p) {
            const char c = *p;
            const bool digit = c >= '0' && c <= '9';
            switch (num_) {
                case ns::first_digit:
                    if (!digit) return fail(p, json_error::syntax), nullptr;
                    num_ = c == '0' ? ns::after_zero : ns::int_sig;
                    mant_ = static_cast<std::uint64_t>(c - '0');
                    continue;
                case ns::int_sig:
                    if (digit) {
                        if (mant_ > int_limit || (mant_ == int_limit && c > int_last)) {
                            num_ = ns::int_nonsig;
                            ++bias_;
                        } else {
                            mant_ = 10 * mant_ + static_cast<std::uint64_t>(c - '0');
                        }
                        continue;
                    }
                    [[fallthrough]];
                case ns::after_zero:
                    if (c == '.') {
                        num_ = ns::frac_first;
                        continue;
                    }
                    if ((c | 32) == 'e') {
                        num_ = ns::exp_sign;
                        continue;
                    }
                    break;
                case ns::int_nonsig:
                    if (digit) {
                        ++bias_;
                        continue;
                    }
                    if (c == '.') {
                        num_ = ns::frac_first_nonsig;
                        continue;
                    }
                    if ((c | 32) == 'e') {
                        num_ = ns::exp_sign;
                        continue;
                    }
                    break;
                case ns::frac_first:
                case ns::frac_first_nonsig:
                    if (!digit) return fail(p, json_error::syntax), nullptr;
                    num_ = num_ == ns::frac_first ? ns::frac_sig : ns::frac_nonsig;
                    if (num_ == ns::frac_nonsig) continue;
                    [[fallthrough]];
                case ns::frac_sig:
                    if (digit) {
                        if (mant_ <= 9007199254740991u) {
                            --bias_;
                            mant_ = 10 * mant_ + static_cast<std::uint64_t>(c - '0');
                        } else {
                            num_ = ns::frac_nonsig;
                        }
                        continue;
                    }
                    if ((c | 32) == 'e') {
                        num_ = ns::exp_sign;
                        continue;
                    }
                    break;
                case ns::frac_nonsig:
                    if (digit) continue;
                    if ((c | 32) == 'e') {
                        num_ = ns::exp_sign;
                        continue;
                    }
                    break;
                case ns::exp_sign:
                    num_ = ns::exp_first;
                    if (c == '+') continue;
                    if (c == '-') {
                        exp_neg_ = true;
                        continue;
                    }
                    [[fallthrough]];
                case ns::exp_first:
                    if (!digit) return fail(p, json_error::syntax), nullptr;
                    num_ = ns::exp_digits;
                    exp_ = c - '0';
                    continue;
                case ns::exp_digits:
                    if (digit) {
                        if (exp_ > 214748364 || (exp_ == 214748364 && c > '7')) {
                            return fail(p, json_error::exponent_overflow), nullptr;
                        }
                        exp_ = 10 * exp_ + (c - '0');
                        continue;
                    }
                    break;
            }
            // c is not part of the number.
            if (!end_number(p)) return nullptr;
            return p;
        }
        if (num_wanted_) gather(tok_from_, end);
        tok_from_ = nullptr;
        state_ = st::number;
        return end;
    }

    // The number has ended before p (nullptr: at the end of the input).
    bool end_number(const char* p) {
        if (num_ == ns::exp_digits) {
            const bool overflow =
                exp_neg_ ? bias_ < std::int64_t{INT32_MIN} + exp_ : bias_ > std::int64_t{INT32_MAX} - exp_;
            if (overflow) {
                if (p == nullptr) {
                    fail_at(offset_, json_error::exponent_overflow);
                } else {
                    fail(p, json_error::exponent_overflow);
                }
                return false;
            }
        }
        if (num_wanted_) {
            if (!in_tok_ && tok_from_ != nullptr && p != nullptr) {
                h_.number(std::string_view(tok_from_, static_cast<std::size_t>(p - tok_from_)));
            } else {
                if (p != nullptr) gather(tok_from_, p);
                h_.number(tok_);
            }
        }
        return true;
    }

    // The container on top ends; one that was read is told to the handler.
    void close() {
        --depth_;
        if (depth_ < read_depth_) end_read();
    }

    [[gnu::noinline]] void end_read() {
        --read_depth_;
        if (kinds_[depth_] != 0) {
            h_.end_array(counts_[depth_]);
        } else {
            h_.end_object(counts_[depth_]);
        }
    }

    // The closing quote of a string whose text begins at p, if it is in
    // [p, end) and the string has no escape: nullptr otherwise (the string
    // is then read step by step).
    static const char* plain_string_end(const char* p, const char* end) {
        const char* q = json_detail::string_stop(p, end);
        return q != end && *q == '"' ? q : nullptr;
    }

    // The end of a number that begins at p, if it ends before end and has
    // no exponent: nullptr otherwise (it is then read step by step, which
    // also finds any error in it).
    static const char* plain_number_end(const char* p, const char* end) {
        const char* q = p;
        if (*q == '-') ++q;
        if (q == end) return nullptr;
        if (*q == '0') {
            ++q;
        } else if (*q >= '1' && *q <= '9') {
            ++q;
            while (q != end && *q >= '0' && *q <= '9') ++q;
        } else {
            return nullptr;
        }
        if (q != end && *q == '.') {
            ++q;
            if (q == end || *q < '0' || *q > '9') return nullptr;
            while (q != end && *q >= '0' && *q <= '9') ++q;
        }
        if (q == end || *q == 'e' || *q == 'E') return nullptr;
        return q;
    }
};

}  // namespace draft2srt
