// Floors under the export's time, over the same file in the same chunks:
//   parse_floor FILE           Boost.JSON's parser, by the export's rules for
//                              a draft, with a handler that does nothing;
//   parse_floor --reader FILE  the export's own JSON reader, skipping every
//                              value: what checking the document (its JSON
//                              and its UTF-8) costs.
// The benchmark prints both beside the export.
#include <boost/json/basic_parser_impl.hpp>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "draft_file.hpp"
#include "json_reader.hpp"

namespace json = boost::json;

namespace {

// The export's rules for a draft: strict JSON, nesting bounded as the export
// bounds it, UTF-8 checked in the same pass, as the export does.
json::parse_options draft_rules() {
    json::parse_options opt;
    opt.max_depth = draft2srt::max_nesting;
    opt.allow_comments = false;
    opt.allow_trailing_commas = false;
    opt.allow_invalid_utf8 = false;
    return opt;
}

struct null_handler {
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);
    bool on_document_begin(json::error_code&) { return true; }
    bool on_document_end(json::error_code&) { return true; }
    bool on_object_begin(json::error_code&) { return true; }
    bool on_object_end(std::size_t, json::error_code&) { return true; }
    bool on_array_begin(json::error_code&) { return true; }
    bool on_array_end(std::size_t, json::error_code&) { return true; }
    bool on_key_part(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_key(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
    bool on_number_part(json::string_view, json::error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
    bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
    bool on_double(double, json::string_view, json::error_code&) { return true; }
    bool on_bool(bool, json::error_code&) { return true; }
    bool on_null(json::error_code&) { return true; }
    bool on_comment_part(json::string_view, json::error_code&) { return true; }
    bool on_comment(json::string_view, json::error_code&) { return true; }
};

// Takes no value: the reader checks the whole document and builds nothing.
struct skip_all {
    bool begin_value() { return false; }
    bool begin_object() { return false; }
    void end_object(std::size_t) {}
    bool begin_array() { return false; }
    void end_array(std::size_t) {}
    bool key(std::string_view) { return false; }
    void string(std::string_view) {}
    void number(std::string_view) {}
    void boolean(bool) {}
    void null() {}
};

constexpr std::size_t chunk = draft2srt::read_chunk_size;

int boost_floor(std::FILE* f, char* buf) {
    auto p = std::make_unique<json::basic_parser<null_handler>>(draft_rules());
    json::error_code ec;
    for (;;) {
        const std::size_t n = std::fread(buf, 1, chunk, f);
        if (n == 0) break;
        p->write_some(true, buf, n, ec);
        if (ec) return 1;
    }
    p->write_some(false, nullptr, 0, ec);
    return p->done() ? 0 : 1;
}

int reader_floor(std::FILE* f, char* buf) {
    skip_all h;
    draft2srt::json_reader<skip_all, true> reader(h, draft2srt::max_nesting);
    for (;;) {
        const std::size_t n = std::fread(buf, 1, chunk, f);
        if (n == 0) break;
        if (!reader.feed(buf, n)) return 1;
    }
    return reader.finish() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool reader = argc == 3 && std::strcmp(argv[1], "--reader") == 0;
    if (argc != 2 && !reader) return 2;
    std::FILE* f = std::fopen(argv[argc - 1], "rb");
    if (!f) return 1;
    const std::unique_ptr<char[]> buf(new char[chunk]);
    const int status = reader ? reader_floor(f, buf.get()) : boost_floor(f, buf.get());
    std::fclose(f);
    return status;
}
