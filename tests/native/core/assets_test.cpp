// The embedded asset table: lookups, fallbacks, decompression and script hashes.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "lib/config/assets.hpp"
#include "lib/config/config_record.hpp"
#include "support/temp_dir.hpp"
#include "support/test_paths.hpp"

namespace fs = std::filesystem;
using namespace morquel;

namespace {

fs::path ui_dir() { return fs::path(MORQUEL_SOURCE_DIR) / "ui"; }

using morquel::test::slurp;

// Returns what the command prints, without trailing line ends. The smart pointer calls pclose on
// leaving, and a failed popen gives an empty string. The exit status is not looked at, so a
// failing command shows only through its output.
std::string run(const std::string& cmd) {
    std::array<char, 256> buf{};
    std::string out;
    std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(cmd.c_str(), "r"), ::pclose);
    while (p && fgets(buf.data(), buf.size(), p.get())) out += buf.data();
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(Assets, EveryFileOfUiIsEmbeddedAndDecompressesToItsSource) {
    size_t files = 0;
    for (auto& e : fs::recursive_directory_iterator(ui_dir())) {
        if (!e.is_regular_file()) continue;
        auto key = "/" + fs::relative(e.path(), ui_dir()).generic_string();
        // Skips hidden files and whatever lies in hidden directories, since "/." matches at any
        // depth of the key.
        if (key.find("/.") != std::string::npos) continue;
        SCOPED_TRACE(key);
        auto body = assets::lookup(key);
        ASSERT_TRUE(body.has_value());
        EXPECT_EQ(*body, slurp(e.path()));
        ++files;
    }
    // The loop proves that each source file is in the table; equal counts prove that the table
    // holds nothing more.
    EXPECT_EQ(files, assets::table_entries().size());
}

TEST(Assets, ScriptHashesMatchOpenssl) {
    size_t scripts = 0;
    for (const auto& e : assets::table_entries()) {
        std::string key = e.key;
        bool js = key.size() > 3 && key.substr(key.size() - 3) == ".js";
        if (!js) {
            EXPECT_STREQ(e.script_hash, "") << key;
            continue;
        }
        auto path = ui_dir() / key.substr(1);
        // The digest comes from an outside tool over the source file, so the table is not checked
        // against its own hashing code.
        auto expected = run("openssl dgst -sha256 -binary '" + path.string() + "' | base64");
        EXPECT_EQ(std::string(e.script_hash), "'sha256-" + expected + "'") << key;
        // 53 is two quotes, the 7 characters of "sha256-" and 44 of Base64 for a 32-byte digest.
        EXPECT_EQ(std::string(e.script_hash).size(), 53u);
        ++scripts;
    }
    EXPECT_EQ(assets::script_hashes().size(), scripts);
}

TEST(Assets, LookupsAndFallbacks) {
    struct Case {
        const char* request;
        const char* answered_by;
    };
    const Case cases[] = {
        {"/index.html", "/index.html"}, {"/", "/index.html"}, {"/bestaat/niet.js", "/index.html"},
        {"/INDEX.HTML", "/index.html"},  // case-sensitive: falls through to the page
        {"/index", "/index.html"},       // ".html" appended
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        auto s = assets::serve(c.request);
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->path, c.answered_by);
        EXPECT_EQ(s->mime, "text/html; charset=utf-8");
    }
    // lookup is exact; only serve falls back to the page.
    EXPECT_FALSE(assets::lookup("/INDEX.HTML").has_value());
    // Checked only if the script is embedded, because serve would otherwise answer with the page
    // and its HTML type.
    if (assets::lookup("/screens/pairing.js")) {
        auto s = assets::serve("/screens/pairing.js");
        EXPECT_EQ(s->path, "/screens/pairing.js");
        EXPECT_EQ(s->mime, "text/javascript; charset=utf-8");
    }
}

TEST(ConfigRecord, IdentityWindowAndPolicy) {
    auto c = build_generated_context();
    EXPECT_EQ(c.product_name, "Morquel");
    EXPECT_EQ(c.version, "1.2.4");
    EXPECT_EQ(c.package_name, "morquel-client");
    EXPECT_EQ(c.window.label, "main");
    EXPECT_EQ(c.window.width, 1180);
    EXPECT_EQ(c.window.min_height, 560);
    EXPECT_EQ(c.icon.rgba.size(), 4096u);
    EXPECT_EQ(c.updater.pubkey.size(), 152u);
    // rfind with position 0 tests only the start of the text, so the policy must begin with these
    // directives.
    EXPECT_EQ(c.csp.rfind("default-src 'self'; connect-src 'self' ", 0), 0u);
    EXPECT_NE(c.csp.find("; frame-ancestors 'none'"), std::string::npos);
    auto page = page_csp(c, {"'nonce-abc'"});
    for (const auto& h : assets::script_hashes()) EXPECT_NE(page.find(h), std::string::npos);
    auto script_src = page.substr(page.find("script-src"));
    // Cuts the policy down to the script-src directive, so that the check for "unsafe-inline" is
    // not disturbed by what other directives, such as one for styles, allow.
    script_src = script_src.substr(0, script_src.find(';'));
    EXPECT_NE(script_src.find("'nonce-abc'"), std::string::npos);
    EXPECT_EQ(script_src.find("unsafe-inline"), std::string::npos);
}

}  // namespace
