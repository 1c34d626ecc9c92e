/*
 * Answers requests for the interface from the built-in table. A path becomes a list of candidate
 * keys, a binary search finds the entry, and its data is decompressed into a new string for that
 * call. Exact lookup and serving share the search and the decoder, so a caller gets no value both
 * for an absent key and for a blob that does not decode.
 */
#include "lib/config/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace morquel::assets {
namespace {

const AssetEntry* find(std::string_view key) {
    auto t = table_entries();
    // The search needs the table in the byte order that string_view compares by; an entry out of
    // order may not be found. An entry without data counts as missing.
    auto it =
        std::lower_bound(t.begin(), t.end(), key, [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    if (it == t.end() || std::string_view(it->key) != key || !it->data) return nullptr;
    return &*it;
}

std::optional<std::string> decompress(const AssetEntry& e) {
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (!st) return std::nullopt;
    std::string out;
    const uint8_t* next_in = e.data;
    size_t avail_in = e.size;
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    uint8_t buf[65536];
    // Each round empties the 64 KiB buffer into the result, so a 150,000-byte file takes at least
    // three. All input is given at once, so a request for more means a truncated blob and ends the
    // loop as a failure.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        uint8_t* next_out = buf;
        size_t avail_out = sizeof buf;
        r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    }
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
}

}  // namespace

std::optional<std::string> lookup(std::string_view key) {
    const AssetEntry* e = find(key);
    if (!e) return std::nullopt;
    return decompress(*e);
}

std::string mime_for(std::string_view path) {
    auto dot = path.rfind('.');
    std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot + 1);
    if (ext == "html") return "text/html; charset=utf-8";
    if (ext == "js") return "text/javascript; charset=utf-8";
    if (ext == "css") return "text/css; charset=utf-8";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "woff2") return "font/woff2";
    if (ext == "json") return "application/json";
    if (ext == "png") return "image/png";
    if (ext == "txt" || ext == "md") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

std::optional<Served> serve(std::string_view path) {
    std::string p(path);
    // The page itself is the last resort, so unknown routes show the interface.
    const std::string candidates[] = {p, p + ".html", p + "/index.html", "/index.html"};
    for (const auto& c : candidates) {
        const AssetEntry* e = find(c);
        if (!e) continue;
        auto body = decompress(*e);
        // A blob that fails to decode ends the search, so it is not answered with the index page
        // instead.
        if (!body) return std::nullopt;
        // The type follows the key that matched: "/about" answered by "/about.html" goes out as
        // HTML.
        return Served{c, mime_for(c), std::move(*body)};
    }
    return std::nullopt;
}

std::vector<std::string> script_hashes() {
    std::vector<std::string> out;
    for (const auto& e : table_entries())
        if (e.script_hash && *e.script_hash) out.emplace_back(e.script_hash);
    return out;
}

}  // namespace morquel::assets
