// The draft reader: the chunk loop (JSON reader with its UTF-8 check,
// byte-order mark, UTF-16 and not-a-draft refusal) and the positions in its error
// messages. What is read from the document is the handler's
// (draft_handler.hpp).
#include "draft_file.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>

#include "digest.hpp"
#include "draft_handler.hpp"
#include "file_io.hpp"
#include "json_reader.hpp"
#include "renamed_draft.hpp"
#include "utf8.hpp"

namespace draft2srt {

// ------------------------------------------------------------- the reader

namespace {

// A source of the draft's bytes, read front to back in chunks. read() fills
// up to n bytes and returns how many; 0 at the end.
using chunk_reader = std::function<std::size_t(char*, std::size_t)>;
using reader_factory = std::function<chunk_reader()>;

// Line and column (both from 1, the column counted in characters) of a byte
// offset, for a message.
bilingual position_text(const reader_factory& open, std::uint64_t offset) {
    chunk_reader read = open();
    const std::unique_ptr<char[]> buf(new char[read_chunk_size]);  // no zero fill
    std::uint64_t line = 1, column = 1, at = 0;
    while (at < offset) {
        const std::size_t n = read(buf.get(), read_chunk_size);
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
    return say(msg::position, {same(std::to_string(line)), same(std::to_string(column))});
}

// Offset of the first invalid UTF-8 sequence in the source, or -1: in the
// part the reader was given (the bytes before through) wherever it is; past
// it, only before the file's first zero byte. No JSON text holds one, so
// what follows it is not text (a damaged file, binary data) and reading it
// through, gigabytes maybe, would tell nothing more.
std::int64_t first_invalid_utf8(const reader_factory& open, std::uint64_t through) {
    chunk_reader read = open();
    const std::unique_ptr<char[]> buf(new char[read_chunk_size]);  // no zero fill
    utf8_checker check;
    std::uint64_t at = 0;
    bool zero_seen = false;
    for (;;) {
        const std::size_t n = read(buf.get(), read_chunk_size);
        if (n == 0) return zero_seen ? -1 : check.finish();
        std::size_t from = 0;  // of buf: what the reader was given is looked at whole
        if (at < through) {
            from = static_cast<std::size_t>(std::min<std::uint64_t>(n, through - at));
            zero_seen = zero_seen || std::memchr(buf.get(), 0, from) != nullptr;
            const std::int64_t bad = check.feed(buf.get(), from, at);
            if (bad >= 0) return bad;
        }
        if (from < n) {
            if (zero_seen) return -1;
            std::size_t k = n - from;
            const void* zero = std::memchr(buf.get() + from, 0, k);
            if (zero) k = static_cast<std::size_t>(static_cast<const char*>(zero) - (buf.get() + from)) + 1;
            const std::int64_t bad = check.feed(buf.get() + from, k, at + from);
            if (bad >= 0 || zero) return bad;
        }
        at += n;
    }
}

bilingual parse_error_text(json_error e) {
    switch (e) {
        case json_error::syntax:
        case json_error::incomplete:    // worded as a message of its own
        case json_error::invalid_utf8:  // told apart by the caller
        case json_error::none:
            break;
        case json_error::extra_data:
            return say(msg::json_extra_data);
        case json_error::too_deep:
            return say(msg::json_too_deep, {same(std::to_string(max_nesting))});
        case json_error::unpaired_surrogate:
            return say(msg::json_surrogate);
        case json_error::expected_hex_digit:
            return say(msg::json_hex_digit);
    }
    return say(msg::json_syntax);
}

// What the first byte past white space says of a file: a draft is a JSON
// object, so it begins with "{". A zero byte there is what a power cut leaves
// of a file: a damaged draft, worded as the JSON reader finds it. Anything
// else is no draft at all (a project its video editor stores encoded, or
// another program's file), whatever bytes follow, valid UTF-8 or not.
enum class opening { undecided, draft, not_a_draft };

opening first_byte(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        switch (p[i]) {
            case ' ':
            case '\t':
            case '\n':
            case '\r':
                continue;
            case '{':
            case '\0':
                return opening::draft;
            default:
                return opening::not_a_draft;
        }
    }
    return opening::undecided;
}

[[noreturn]] void fail_utf8(std::int64_t bad) {
    throw draft_error(say(msg::draft_not_utf8, {same(std::to_string(bad))}));
}

draft_content parse_source(const reader_factory& open) {
    chunk_reader read = open();
    draft_handler handler;
    json_reader<draft_handler, true> reader(handler, max_nesting);  // and checks the UTF-8
    const std::unique_ptr<char[]> buf(new char[read_chunk_size]);   // no zero fill
    std::uint64_t at = 0;                                           // offset of buf[0] in the file
    bool first = true;
    opening begins = opening::undecided;

    // A broken document: but bytes that are not UTF-8, anywhere in the file,
    // are the first thing to mend. The reader has found the first of them in
    // strings, up to where it stopped; before that, outside strings, any
    // byte from 0x80 up is a syntax error at its place. through: the bytes
    // the reader was given.
    auto syntax_failure = [&](std::uint64_t through) {
        if (reader.error() == json_error::invalid_utf8)
            fail_utf8(static_cast<std::int64_t>(reader.error_offset()));
        const std::int64_t bad = first_invalid_utf8(open, through);
        if (bad >= 0) fail_utf8(bad);
        const bilingual where = position_text(open, reader.error_offset());
        if (reader.error() == json_error::incomplete) throw draft_error(say(msg::draft_cut_short, {where}));
        throw draft_error(say(msg::draft_malformed, {where, parse_error_text(reader.error())}));
    };

    try {
        for (;;) {
            std::size_t n = read(buf.get(), read_chunk_size);
            if (first) {
                first = false;
                // Keep reading until the byte-order-mark check has three bytes.
                while (n < 3) {
                    const std::size_t more = read(buf.get() + n, read_chunk_size - n);
                    if (more == 0) break;
                    n += more;
                }
                if (n >= 3 && std::memcmp(buf.get(), "\xEF\xBB\xBF", 3) == 0) {
                    throw draft_error(say(msg::draft_bom));
                }
                if (looks_like_utf16(buf.get(), n)) {
                    throw draft_error(say(msg::draft_utf16));
                }
                if (n == 0) throw draft_error(say(msg::draft_empty));
            }
            if (n == 0) break;
            if (begins == opening::undecided) {
                begins = first_byte(buf.get(), n);
                if (begins == opening::not_a_draft) throw draft_error(say(msg::not_a_draft));
            }
            if (!reader.feed(buf.get(), n)) syntax_failure(at + n);
            at += n;
        }
        if (!reader.finish()) syntax_failure(at);
    } catch (const std::bad_alloc&) {
        throw draft_error(say(msg::draft_no_memory, {same(std::to_string(at)),
                                                     same(std::to_string(handler.out.text_count() + 1))}));
    }
    return std::move(handler.out);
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

[[noreturn]] void fail_read(const io_error& e) { throw draft_error(word_unreadable_draft(e.why)); }

// The draft's wording of a failure to open it.
[[noreturn]] void fail_open(const io_error& e, const work_folder& dir, const std::string& shown_dir) {
    if (e.why.why == cause::not_found) {
        if (const std::optional<std::string> name = renamed_draft(dir)) {
            throw draft_error(say(msg::draft_renamed, {same(shown_dir), same(*name)}));
        }
        throw draft_error(say(msg::draft_not_found, {same(shown_dir)}));
    }
    if (e.why.why == cause::path_too_long) {
        throw draft_error(say(msg::working_folder_too_long, {same(std::to_string(shown_dir.size()))}));
    }
    fail_read(e);
}

// The draft as it was when the read began, and the file it was read from:
// should an editor save it meanwhile, the outputs would mix two versions of
// it, so that is refused. The file's times tell where its file system keeps
// them finely; elsewhere the bytes do: all the first read gave are digested,
// and once the document is read the draft is read again in full and
// compared (a second read for a message checks the times alone).
class draft_source {
public:
    draft_source(const work_folder& dir, const std::string& shown_dir) : dir_(dir), shown_dir_(shown_dir) {}

    // A reader of the draft from its start: the first one, or another for a
    // message, which must find the draft as the first one did.
    chunk_reader open() {
        std::shared_ptr<input_file> file;
        try {
            file = std::make_shared<input_file>(dir_, draft_name);
            if (!first_) {
                was_ = file->stamp();
                first_ = file;
                if (!file->times_tell()) read_ = std::make_shared<digest>();
            } else if (changed(*file)) {
                fail_changed();
            }
        } catch (const draft_error&) {
            throw;
        } catch (const folder_gone&) {
            throw;
        } catch (const io_error& e) {
            if (e.step == io_step::open) fail_open(e, dir_, shown_dir_);
            fail_read(e);
        }
        std::shared_ptr<digest> seen = file == first_ ? read_ : nullptr;
        return [file, seen](char* dst, std::size_t n) {
            try {
                const std::size_t got = file->read(dst, n);
                if (seen) seen->add(dst, got);
                return got;
            } catch (const io_error& e) {
                fail_read(e);
            }
        };
    }

    // Refuses a draft that is no longer as it was when its read began; with
    // whole, its bytes are compared too where the times cannot tell.
    void check_unchanged(bool whole) {
        if (first_ && !still_the_same(whole)) fail_changed();
    }

private:
    [[noreturn]] static void fail_changed() { throw draft_error(say(msg::draft_changed)); }

    bool changed(const input_file& now) const { return now.stamp() != was_; }

    bool still_the_same(bool whole) {
        // A draft removed with its folder has changed too, but that is not
        // the cause to give.
        if (dir_.removed()) throw folder_gone();
        try {
            input_file now(dir_, draft_name);
            if (changed(*first_) || changed(now)) return false;
            return !whole || !read_ || same_bytes(now);
        } catch (const folder_gone&) {
            throw;
        } catch (const io_error& e) {
            const cause c = e.why.why;
            const bool gone = c == cause::not_found || c == cause::folder || c == cause::not_regular;
            if (e.step == io_step::open && gone) return false;  // gone, or no longer a file
            fail_read(e);
        }
    }

    // The draft, read again from its start, gives the bytes the first read gave.
    bool same_bytes(input_file& now) const {
        const std::unique_ptr<char[]> buf(new char[read_chunk_size]);  // no zero fill
        digest again;
        while (const std::size_t n = now.read(buf.get(), read_chunk_size)) {
            again.add(buf.get(), n);
            if (again.size() > read_->size()) return false;
        }
        return again.size() == read_->size() && again.value() == read_->value();
    }

    const work_folder& dir_;
    const std::string& shown_dir_;
    std::shared_ptr<input_file> first_;
    file_stamp was_;
    std::shared_ptr<digest> read_;  // of the first read's bytes, where the times cannot tell
};

}  // namespace

draft_content read_draft(const work_folder& dir, const std::string& shown_dir) {
    draft_source source(dir, shown_dir);
    draft_content d;
    try {
        d = parse_source([&source] { return source.open(); });
    } catch (const draft_error&) {
        source.check_unchanged(false);
        throw;
    }
    source.check_unchanged(true);
    return d;
}

}  // namespace draft2srt
