#pragma once
// The web interface compiled into the program: one Brotli blob per file under
// ui/, looked up by exact path. Nothing is kept decompressed.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morquel::assets {

struct AssetEntry {
    const char* key;            // "/app.js"
    const unsigned char* data;  // Brotli
    std::size_t size;
    const char* script_hash;  // "'sha256-…'" for scripts, else ""
};

// Sorted by key; generated at build time.
std::span<const AssetEntry> table_entries();

struct Served {
    std::string path;  // the key that answered
    std::string mime;
    std::string body;  // decompressed
};

// Exact key, then with ".html", then "<path>/index.html", then "/index.html".
std::optional<Served> serve(std::string_view path);
// Exact key only.
std::optional<std::string> lookup(std::string_view key);
std::string mime_for(std::string_view path);
// The hashes of every script, for script-src.
std::vector<std::string> script_hashes();

}  // namespace morquel::assets
