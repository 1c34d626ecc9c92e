// config.json: what reads as paired, which files are refused and how, the
// byte-exact saved form, and that a failed save keeps the old file whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "lib/connection/client_config.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace morquel;
using morquel::test::read_text;
using morquel::test::TempDir;
using morquel::test::write_text;

namespace {

// Each table row is put in config.json in its own temporary folder and then read by both
// load_client_config and is_device_paired, so the loaded value and the pairing answer are checked
// against the same bytes. The save tests go the other way: they write through save_client_config,
// compare the raw text and load it back. The failure tests put an obstacle in the way of the
// temporary file or of the rename, then compare the text from before the save with the text after
// it. No state passes between tests, but an immutable flag must be cleared before its folder can
// be removed.
struct LoadCase {
    const char* name;
    // An empty string still writes a file, one of zero bytes, and that is refused, while nullopt
    // leaves the folder empty and loads as a default ClientConfig.
    std::optional<std::string> file;   // nullopt: no config.json
    std::optional<ClientConfig> want;  // nullopt: an error is expected
    // Compared only when want is nullopt. A prefix that stops after the stage, such as `config
    // parsen: `, leaves the rest of the text unchecked.
    std::string error_prefix;          // the start of the full error text
    bool paired;
};

const std::string kOk =
    R"({"base_url": "https://dorv.local:8443", "user_id": 7, "device_name": "Laptop", "relay_url": "https://relay.example:443"})";

// Rows that expect an error also expect unpaired. base_url must be present and a string; it may be
// empty, which loads but does not count as paired. The other three keys may be absent or null. The
// 64-bit row holds 2^64 - 1, which fits an unsigned 64-bit integer but not a signed one, while -3
// must load. The lone byte E9 is invalid UTF-8 and fails at `config lezen`, before any parsing.
std::vector<LoadCase> load_cases() {
    return {
        {"no file", std::nullopt, ClientConfig{}, "", false},
        {"complete", kOk, ClientConfig{"https://dorv.local:8443", 7, "Laptop", "https://relay.example:443"}, "", true},
        {"empty object", "{}", std::nullopt, "config parsen: ontbrekende sleutel `base_url`", false},
        {"empty base_url", R"({"base_url": ""})", ClientConfig{}, "", false},
        {"white space base_url counts as paired", R"({"base_url": "  "})", ClientConfig{"  "}, "", true},
        {"optional keys null", R"({"base_url":"x","user_id":null,"device_name":null,"relay_url":null})",
         ClientConfig{"x"}, "", true},
        {"extra keys ignored", R"({"base_url":"x","later":{"a":[1]},"user_id":-3})", ClientConfig{"x", -3}, "", true},
        {"base_url null", R"({"base_url": null})", std::nullopt, "config parsen: ", false},
        {"base_url a number", R"({"base_url": 5})", std::nullopt, "config parsen: ", false},
        {"user_id as text", R"({"base_url":"x","user_id":"7"})", std::nullopt, "config parsen: ", false},
        {"user_id a fraction", R"({"base_url":"x","user_id":1.5})", std::nullopt, "config parsen: ", false},
        {"user_id past 64 bits", R"({"base_url":"x","user_id":18446744073709551615})", std::nullopt,
         "config parsen: ", false},
        {"relay_url a list", R"({"base_url":"x","relay_url":["a"]})", std::nullopt, "config parsen: ", false},
        {"key twice", R"({"base_url":"x","base_url":"y"})", std::nullopt,
         "config parsen: sleutel `base_url` komt dubbel voor", false},
        {"text after the object", R"({"base_url":"x"} {})", std::nullopt, "config parsen: ongeldige JSON", false},
        {"not JSON", "base_url=x", std::nullopt, "config parsen: ongeldige JSON", false},
        {"not an object", R"(["x"])", std::nullopt, "config parsen: ", false},
        {"empty file", "", std::nullopt, "config parsen: ", false},
        {"not UTF-8", "{\"base_url\": \"caf\xE9\"}", std::nullopt, "config lezen: ", false},
    };
}

TEST(ClientConfig, LoadTable) {
    for (const auto& c : load_cases()) {
        TempDir dir("morquel-config");
        if (c.file) write_text(dir / "config.json", *c.file);
        auto got = load_client_config(dir.path());
        if (c.want) {
            // ASSERT leaves the whole test, so a row that fails here also stops the rows after it;
            // going on would dereference a result that holds an error.
            ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().full();
            EXPECT_EQ(*got, *c.want) << c.name;
        } else {
            ASSERT_FALSE(got.ok()) << c.name;
            // rfind with position 0 can match only at the start, so it gives 0 exactly when the
            // text begins with the prefix.
            EXPECT_EQ(got.error().full().rfind(c.error_prefix, 0), 0u) << c.name << ": " << got.error().full();
        }
        EXPECT_EQ(is_device_paired(dir.path()), c.paired) << c.name;
    }
}

TEST(ClientConfig, UnreadableFileNamesItsPathAndMissingFolderIsUnpaired) {
    TempDir dir("morquel-config");
    fs::create_directory(dir / "config.json");  // inspectable, but not readable as a file
    auto got = load_client_config(dir.path());
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().outer(), "config lezen: " + (dir / "config.json").string());
    EXPECT_FALSE(is_device_paired(dir.path()));

    // Two levels are missing here, and the answer is the same as for a missing file: success with
    // the defaults, not a read error.
    auto none = load_client_config(dir / "bestaat-niet" / "ook-niet");
    ASSERT_TRUE(none.ok());
    EXPECT_EQ(*none, ClientConfig{});
}

TEST(ClientConfig, SaveIsByteExactAndReadsBack) {
    TempDir dir("morquel-config");
    ClientConfig full{"https://dorv.local:8443", 42, "Werkplek \"3\" é", "https://relay.example"};
    ASSERT_TRUE(save_client_config(full, dir.path()).ok());
    EXPECT_EQ(read_text(dir / "config.json"),
              "{\n"
              "  \"base_url\": \"https://dorv.local:8443\",\n"
              "  \"user_id\": 42,\n"
              "  \"device_name\": \"Werkplek \\\"3\\\" é\",\n"
              "  \"relay_url\": \"https://relay.example\"\n"
              "}");
    EXPECT_EQ(*load_client_config(dir.path()), full);
    EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));

    // This saves over the longer file from above, so leftover text would show. Unset optionals are
    // written as null, not left out.
    ASSERT_TRUE(save_client_config(ClientConfig{"https://x"}, dir.path()).ok());
    EXPECT_EQ(read_text(dir / "config.json"),
              "{\n"
              "  \"base_url\": \"https://x\",\n"
              "  \"user_id\": null,\n"
              "  \"device_name\": null,\n"
              "  \"relay_url\": null\n"
              "}");
}

TEST(ClientConfig, SaveCreatesMissingFolders) {
    TempDir dir("morquel-config");
    auto nested = dir / "a" / "b";
    ASSERT_TRUE(save_client_config(ClientConfig{"https://x"}, nested).ok());
    EXPECT_TRUE(is_device_paired(nested));
}

// Sets or clears the immutable flag; false where the file system or the
// process's rights do not allow it.
bool set_immutable(const fs::path& p, bool on) {
    // Read-only is enough for both ioctl calls, and it is needed for clearing: Linux refuses to
    // open an immutable file for writing.
    int fd = ::open(p.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        // Only the one bit changes; the other flags go back as FS_IOC_GETFLAGS gave them.
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

TEST(ClientConfig, FailedSaveKeepsTheOldFileWhole) {
    // The two configs differ in all four fields, so a mix of old and new could not compare equal
    // to the old one.
    const ClientConfig old_config{"https://oud:8443", 1, "Oud", std::nullopt};
    const ClientConfig new_config{"https://nieuw:8443", 2, "Nieuw", "https://relay"};

    {  // the temporary file cannot be created
        TempDir dir("morquel-config");
        ASSERT_TRUE(save_client_config(old_config, dir.path()).ok());
        const std::string before = read_text(dir / "config.json");
        // A folder with something in it takes the temporary file's name, so it can neither be
        // opened for writing nor removed by a plain delete.
        fs::create_directories(dir / "config.json.tmp" / "bezet");
        auto s = save_client_config(new_config, dir.path());
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().outer(), "config schrijven: " + (dir / "config.json").string());
        EXPECT_EQ(read_text(dir / "config.json"), before);
        EXPECT_EQ(*load_client_config(dir.path()), old_config);
    }
    {  // the rename itself is refused
        TempDir dir("morquel-config");
        ASSERT_TRUE(save_client_config(old_config, dir.path()).ok());
        const std::string before = read_text(dir / "config.json");
        // Linux refuses to rename over an immutable file, while the folder itself stays writable
        // for the temporary file. The skip returns from the test, after the first block has
        // already run.
        if (!set_immutable(dir / "config.json", true)) GTEST_SKIP() << "no immutable flag here";
        auto s = save_client_config(new_config, dir.path());
        // Cleared before the assertions, because a failing ASSERT returns at once and would leave
        // a file that cannot be deleted.
        set_immutable(dir / "config.json", false);
        ASSERT_FALSE(s.ok());
        EXPECT_EQ(s.error().outer(), "config schrijven: " + (dir / "config.json").string());
        EXPECT_EQ(read_text(dir / "config.json"), before);
        EXPECT_FALSE(fs::exists(dir / "config.json.tmp"));
    }
}

}  // namespace
