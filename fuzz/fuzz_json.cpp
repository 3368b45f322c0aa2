// Fuzz target: the JSON reader against Boost.JSON's parser as the reference
// (tests/json_reference.hpp, which accepts any exponent as the reader does,
// whatever BOOST_VERSION). The first byte chooses how the document is cut
// into chunks, the second how many values the handler skips; the rest is the
// document. Whole and in chunks the reader must give exactly the reference's
// outcome, and the reader that checks UTF-8 the same unless a bad sequence
// in a string comes first; skipping may change the values told, never
// whether or where the document fails.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "json_reference.hpp"

namespace {

std::string shown(const std::string& s) {
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += ch;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

void mismatch(const char* how, const std::string& doc, const json_check::outcome& want,
              const json_check::outcome& got) {
    std::ostringstream w, g;
    w << want;
    g << got;
    std::fprintf(
        stderr,
        "json_reader differs from the reference (%s)\n  document:  %s\n  reference: %s\n  reader:    %s\n",
        how, shown(doc).c_str(), shown(w.str()).c_str(), shown(g.str()).c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Byte 0: bits 0-1 the number of chunk sizes (0: byte by byte), bits 2-4
    // and 5-7 the first two sizes less one (the third is the first plus the
    // second). Byte 1: skip every (b % 5)-th value, 0 for none.
    const std::uint8_t how = size > 0 ? data[0] : 0;
    const std::uint8_t skip = size > 1 ? data[1] : 0;
    const std::size_t head = size < 2 ? size : 2;
    const std::string doc(reinterpret_cast<const char*>(data) + head, size - head);

    const std::size_t a = 1 + (how >> 2 & 7), b = 1 + (how >> 5 & 7);
    std::vector<std::size_t> cuts;
    switch (how & 3) {
        case 0:
            cuts = {1};
            break;
        case 1:
            cuts = {a};
            break;
        case 2:
            cuts = {a, b};
            break;
        default:
            cuts = {a, b, a + b};
            break;
    }
    const int skip_every = skip % 5;

    const json_check::outcome want = json_check::reference(doc);
    const json_check::outcome whole = json_check::ours(doc);
    if (!(whole == want)) mismatch("whole", doc, want, whole);
    const json_check::outcome pieces = json_check::ours(doc, cuts);
    if (!(pieces == want)) mismatch("in chunks", doc, want, pieces);
    // The reader that checks UTF-8, against the reference and the rule of
    // utf8.hpp's find_invalid_utf8.
    const json_check::outcome checked_want = json_check::reference_checked(doc);
    const json_check::outcome checked = json_check::ours<true>(doc, cuts);
    if (!(checked == checked_want)) mismatch("checking UTF-8, in chunks", doc, checked_want, checked);
    if (skip_every > 0) {
        json_check::outcome skipping = json_check::ours(doc, cuts, skip_every);
        if (skipping.error != want.error || skipping.at != want.at) {
            skipping.events.clear();
            json_check::outcome failed = want;
            failed.events.clear();
            mismatch("skipping", doc, failed, skipping);
        }
    }
    return 0;
}
