// The floor under the export's time: the same JSON parser over the same
// file in the same chunks, with the export's own parse options and chunk size
// and a handler that does nothing. The benchmark prints it beside the export.
#include <boost/json/basic_parser_impl.hpp>

#include <cstdio>
#include <memory>

#include "draft_file.hpp"

namespace json = boost::json;

namespace {

// The export's rules for a draft: strict JSON, nesting bounded as the export
// bounds it; UTF-8 is checked apart from the parse, as the export does.
json::parse_options draft_rules() {
    json::parse_options opt;
    opt.max_depth = draft2srt::max_nesting;
    opt.allow_comments = false;
    opt.allow_trailing_commas = false;
    opt.allow_invalid_utf8 = true;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::FILE* f = std::fopen(argv[1], "rb");
    if (!f) return 1;
    auto p = std::make_unique<json::basic_parser<null_handler>>(draft_rules());
    constexpr std::size_t chunk = draft2srt::read_chunk_size;
    const std::unique_ptr<char[]> buf(new char[chunk]);
    json::error_code ec;
    for (;;) {
        const std::size_t n = std::fread(buf.get(), 1, chunk, f);
        if (n == 0) break;
        p->write_some(true, buf.get(), n, ec);
        if (ec) return 1;
    }
    p->write_some(false, nullptr, 0, ec);
    std::fclose(f);
    return p->done() ? 0 : 1;
}
