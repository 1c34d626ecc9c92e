// Saving an exported file into Downloads: the name rules, numbering without
// overwriting under concurrent saves, a failed write that leaves nothing, the
// command itself as the page calls it, and byte lists read without a tree.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/review/save_export.hpp"
#include "lib/shell/command_message.hpp"
#include "lib/shell/commands.hpp"
#include "support/descriptors.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace morquel;
using morquel::test::TempDir;

namespace {

// Copies the characters as raw bytes without a terminating zero, so text beyond ASCII keeps its
// UTF-8 bytes and "een" gives exactly three bytes to compare with the saved file.
std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Lists one folder without descending into it. Names starting with a dot are included, so a hidden
// leftover of a save would show up too, and the set makes the result independent of directory
// order.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// The count is in repeats of s, not in bytes: "é" is two bytes in UTF-8, so 150 repeats give 300
// bytes. The name rules need this difference because one limit counts characters and the other
// counts bytes.
std::string repeat(std::string_view s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Names pass through two steps: clean_export_name answers a cleaned name or an error, and
// export_candidate turns the cleaned name and a number into a file name. Number 1 is the name
// without a number, so that is the form the table lists.
TEST(SaveExport, NameRules) {
    struct Case {
        const char* name;
        std::string proposed;
        std::string expected;  // the saved name, or the error text
        // Decides how expected is read: true compares it with candidate 1, false with the full
        // error text.
        bool ok;
    };
    const std::string stem200 = repeat("a", 200);
    const std::string e150 = repeat("é", 150);  // 300 bytes
    // The control-character case is glued from pieces because a hex escape takes every hex digit
    // that follows, so "\x85c" would swallow the c. In the "é" case the byte limit bites before
    // the 150 characters do: (255 - 9 - 4) / 2 = 121 characters, or 242 bytes, and with ".docx"
    // 247, which leaves 8 bytes for a number. In the last case the cut at 150 characters falls
    // just after the blank, which then goes too, leaving 149.
    const Case cases[] = {
        {"extension lower-cased", "Verslag Intake.PDF", "Verslag Intake.pdf", true},
        {"blanks around", "  rapport .docx ", "rapport.docx", true},
        {"forbidden characters dropped", "a/b:c?.md", "abc.md", true},
        {"every forbidden character", "x\"*/:<>?\\|y.txt", "xy.txt", true},
        {"controls, DEL and C1 dropped", std::string("a\x01\tb\x7f") + "\xc2\x85" + "c.csv", "abc.csv", true},
        {"trailing dot", "verslag.pdf.", "verslag.pdf", true},
        {"trailing dot after upper case", "x.PDF.", "x.pdf", true},
        {"other scripts stay", "Отчёт 会议.md", "Отчёт 会议.md", true},
        {"no dot", "verslag", "de bestandsnaam heeft geen extensie", false},
        {"only a dot and extension", ".pdf", "de bestandsnaam heeft geen extensie", false},
        {"blank before the dot", "   .pdf", "de bestandsnaam heeft geen extensie", false},
        {"two dots and an extension", "..pdf", "ongeldige bestandsnaam", false},
        {"leading dots removed", "...verborgen.txt", "verborgen.txt", true},
        {"not allowed", "archief.tar.gz", "bestandstype .gz wordt niet opgeslagen", false},
        {"allowed after lower-casing", "notitie.TXT", "notitie.txt", true},
        {"empty name", "", "de bestandsnaam heeft geen extensie", false},
        {"device name", "CON.txt", "_CON.txt", true},
        {"device name, lower case", "con.txt", "_con.txt", true},
        {"device name, mixed case", "Lpt1.csv", "_Lpt1.csv", true},
        {"device name before an inner dot", "nul.tar.pdf", "_nul.tar.pdf", true},
        {"device name with blanks before the dot", "aux .x.md", "_aux .x.md", true},
        {"COM with one digit", "COM1.txt", "_COM1.txt", true},
        {"COM10 is no device", "COM10.txt", "COM10.txt", true},
        {"console is no device", "console.txt", "console.txt", true},
        {"stem cut to 150 characters", stem200 + ".pdf", repeat("a", 150) + ".pdf", true},
        {"cut never splits a character; 255 bytes with the widest number", e150 + ".docx",
         repeat("é", (255 - 9 - 4) / 2) + ".docx", true},
        {"cut leaves no blank at the end", repeat("a", 149) + " b.md", repeat("a", 149) + ".md", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = clean_export_name(c.proposed);
        // A refused name has no value to read, so the error is compared and the loop moves on
        // before the result is dereferenced below.
        if (!c.ok) {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().full(), c.expected);
            continue;
        }
        ASSERT_TRUE(r.ok()) << r.error().full();
        EXPECT_EQ(export_candidate(*r, 1), c.expected);
        // The highest number gives the longest suffix. If that candidate fits the byte limit, the
        // lower numbers of the same name fit as well.
        EXPECT_LE(export_candidate(*r, kExportMaxCandidates).size(), kNameMaxBytes);
    }
}

// A save takes the lowest number that is still free. The proposed name is the same in every call,
// so the differences in the answers come only from what is already in the folder.
TEST(SaveExport, NumbersFillGapsAndNeverOverwrite) {
    TempDir dir;
    // Answers the bare file name, or an empty string after a failed save. EXPECT is used because
    // ASSERT returns without a value, which a lambda returning a string cannot do; the empty
    // string then fails the caller's comparison.
    auto save = [&](std::string_view content) {
        auto d = bytes_of(content);
        auto r = save_export(dir.path(), "Verslag Intake.PDF", d);
        EXPECT_TRUE(r.ok()) << (r ? "" : r.error().full());
        return r ? r->filename().string() : std::string();
    };
    EXPECT_EQ(save("een"), "Verslag Intake.pdf");
    EXPECT_EQ(save("twee"), "Verslag Intake (2).pdf");
    EXPECT_EQ(save("drie"), "Verslag Intake (3).pdf");
    // Opens a gap between 1 and 3. The next save has to fill number 2 rather than continue with 4.
    fs::remove(dir / "Verslag Intake (2).pdf");
    EXPECT_EQ(save("vier"), "Verslag Intake (2).pdf");
    // The neighbours of the refilled gap still hold their first contents, which shows that
    // numbering never wrote through an existing name.
    EXPECT_EQ(morquel::test::read_text(dir / "Verslag Intake.pdf"), "een");
    EXPECT_EQ(morquel::test::read_text(dir / "Verslag Intake (3).pdf"), "drie");

    // An empty byte list is a valid export: it gives a file of zero bytes, not an error.
    auto empty = save_export(dir.path(), "leeg.txt", {});
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(fs::file_size(*empty), 0u);
}

TEST(SaveExport, TooManyWithOneName) {
    TempDir dir;
    // Dereferenced without a check because "x.csv" satisfies the name rules: it has a stem and an
    // allowed extension.
    auto name = *clean_export_name("x.csv");
    // Numbers start at 1 and the last one is included, so every candidate save_export may try is
    // taken. Building the names with export_candidate keeps this true when the numbering format or
    // the maximum changes.
    for (int n = 1; n <= kExportMaxCandidates; ++n) morquel::test::write_text(dir / export_candidate(name, n), "");
    auto r = save_export(dir.path(), "x.csv", bytes_of("nieuw"));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().full(), "te veel bestanden met deze naam");
    // The files were made empty, so "nieuw" turning up here would mean the save fell back to
    // overwriting the first one.
    EXPECT_EQ(morquel::test::read_text(dir / "x.csv"), "");
}

// Eight threads save 25 files each under one proposed name, so 200 saves compete for the same
// numbers. Looking for a free name and creating it must be one step, otherwise two threads could
// pick the same number and one content would be lost.
TEST(SaveExport, ConcurrentSavesOfOneNameGiveDistinctFiles) {
    TempDir dir;
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::vector<std::thread> threads;
    // The outer vector gets its full size before a thread starts, and a thread appends only to its
    // own inner vector. That is why no lock is needed; growing the outer vector while threads run
    // would break it.
    std::vector<std::vector<std::string>> paths(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while the threads are running; the
        // rest is shared by reference and outlives them through the join.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                auto content = bytes_of("draad " + std::to_string(t) + " nummer " + std::to_string(i));
                auto r = save_export(dir.path(), "verslag.md", content);
                // A failed save is not reported from inside the thread. It leaves the list short,
                // which the size check after the join catches.
                if (r) paths[t].push_back(r->string());
            }
        });
    }
    for (auto& th : threads) th.join();
    std::set<std::string> all;
    for (int t = 0; t < kThreads; ++t) {
        // This has to stop the test: the inner loop indexes up to kEach, and it matches path i
        // with content i, which holds only if no save was skipped.
        ASSERT_EQ(paths[t].size(), static_cast<std::size_t>(kEach));
        for (int i = 0; i < kEach; ++i) {
            all.insert(paths[t][i]);
            // Each answered path holds exactly what its own save wrote.
            EXPECT_EQ(morquel::test::read_text(paths[t][i]),
                      "draad " + std::to_string(t) + " nummer " + std::to_string(i));
        }
    }
    // The set drops duplicates, so 200 entries prove that no path was answered twice. The count of
    // the folder itself then shows that no extra or temporary file stayed behind.
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
    EXPECT_EQ(names_in(dir.path()).size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(SaveExport, FailedWriteLeavesNoFile) {
    TempDir dir;
    // Occupies the first candidate, so the failing save must work on a numbered name. Cleaning up
    // may remove only that new file and not this older one.
    morquel::test::write_text(dir / "bestaand.pdf", "oud");
    // The file-size limit makes the write itself fail (EFBIG), as a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    // The limit applies to the whole process, so the old value is kept to put back. SIGXFSZ is
    // ignored first because its default action ends the process before write can return EFBIG.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit goes down. The hard limit stays, so an ordinary user may raise the soft
    // limit again afterwards.
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // 64 KiB against a limit of 1 KiB, so the file can be created and the failure comes while its
    // contents are written.
    std::vector<std::uint8_t> big(64 * 1024, 7);
    auto r = save_export(dir.path(), "bestaand.pdf", big);
    // Restored before the first assertion: a failing ASSERT leaves the function at once, and later
    // tests would then run with the 1 KiB limit.
    setrlimit(RLIMIT_FSIZE, &old);
    ASSERT_FALSE(r.ok());
    // rfind with position 0 matches only at the start of the text. The system's own description of
    // the error follows the prefix and is not pinned down.
    EXPECT_EQ(r.error().full().rfind("bestand schrijven: ", 0), 0u) << r.error().full();
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"bestaand.pdf"});
    EXPECT_EQ(morquel::test::read_text(dir / "bestaand.pdf"), "oud");
}

// Gives the permission bits as four octal digits, such as "0600". The mask keeps the set-id and
// sticky bits, so an unexpected one shows in the comparison; four digits and the terminator fit in
// the buffer.
std::string mode_of(const fs::path& p) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", static_cast<unsigned>(fs::status(p).permissions()) & 07777u);
    return buf;
}

// A Downloads folder not made yet is made (ours alone, parents as needed); one
// that exists keeps its mode; a folder that cannot be made is the create error.
TEST(SaveExport, MissingFoldersAreMadeForTheUserAlone) {
    TempDir dir;
    // Two levels are missing here, "thuis" and "Downloads", and both modes are checked below
    // because a parent made along the way must be as closed as the last folder.
    auto r = save_export(dir / "thuis" / "Downloads", "a.txt", bytes_of("x"));
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, dir / "thuis" / "Downloads" / "a.txt");
    EXPECT_EQ(morquel::test::read_text(*r), "x");
    EXPECT_EQ(mode_of(dir / "thuis"), "0700");
    EXPECT_EQ(mode_of(dir / "thuis" / "Downloads"), "0700");

    fs::create_directory(dir / "open");
    // Set explicitly because the mode create_directory gives depends on the umask of the process.
    // With 0755 fixed, the check after the save shows whether save_export changed it.
    fs::permissions(dir / "open", fs::perms(0755));
    ASSERT_TRUE(save_export(dir / "open", "b.txt", bytes_of("y")).ok());
    EXPECT_EQ(mode_of(dir / "open"), "0755");

    // A plain file stands where a parent folder is needed, so making the folder fails with
    // ENOTDIR, number 20 on Linux. The error carries the text for creating the file, not one of
    // its own for the folder.
    morquel::test::write_text(dir / "bestand", "geen map");
    auto blocked = save_export(dir / "bestand" / "Downloads", "a.txt", bytes_of("x"));
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().full(), "bestand aanmaken: Not a directory (os error 20)");
}

// An exported report is the user's own document about a conversation: under
// the common umask no other user of the machine may read it, in a Downloads
// folder they may enter as in a new one.
TEST(SaveExport, AnExportIsTheUsersAloneToRead) {
    morquel::test::CommonUmask umask_022;
    TempDir dir;
    fs::create_directory(dir / "Downloads");
    // With 0755 other users may enter this folder, so the mode of the file alone keeps them from
    // reading it.
    fs::permissions(dir / "Downloads", fs::perms(0755));
    for (const fs::path& folder : {dir / "Downloads", dir / "nieuw" / "Downloads"}) {
        SCOPED_TRACE(folder.string());
        // The same name twice makes the second save take a numbered candidate, so that route is
        // checked for the 0600 mode as well as the first name.
        for (const char* name : {"verslag.pdf", "verslag.pdf", "log.csv"}) {
            auto r = save_export(folder, name, bytes_of("inhoud"));
            ASSERT_TRUE(r.ok()) << r.error().full();
            EXPECT_EQ(mode_of(*r), "0600") << *r;
        }
    }
}

// The command as the page calls it: one message text through the reader the
// bridge uses, then the command on the blocking pool's calling convention.
TEST(SaveExport, CommandSavesIntoTheXdgDownloadsFolder) {
    TempDir home;
    fs::create_directories(home / "Hier");
    morquel::test::write_text(home / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Hier\"\n");
    setenv("HOME", home.path().c_str(), 1);
    // Cleared so that settings of the session running the tests cannot take part; the folder has
    // to come from the user-dirs.dirs file written under HOME.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DOWNLOAD_DIR");
    const CommandSpec* spec = command_table().find("bewaar_export");
    ASSERT_NE(spec, nullptr);
    EXPECT_TRUE(spec->blocking);
    App app;
    app.state = std::make_shared<AppState>();

    // The bytes 104, 105, 10 are "hi" and a newline. The colon in the name is a forbidden
    // character, so the file is saved as "Intake Jan.md".
    auto msg = parse_command_message(
        R"({"key":"k","kind":"invoke","cmd":"bewaar_export","args":{"naam":"Intake: Jan.md","data":[104,105,10]}})");
    ASSERT_TRUE(msg.ok()) << msg.error().full();
    auto r = run_command(app, *spec, (*msg)["args"]);
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, (home / "Hier" / "Intake Jan.md").string());
    EXPECT_EQ(morquel::test::read_text(home / "Hier" / "Intake Jan.md"), "hi\n");

    struct Case {
        const char* name;
        const char* args;
        const char* expected;
    };
    // The reader accepts all of these messages and the command refuses them, so a list that cannot
    // be bytes must survive reading for the error to name the offending value, such as 256 or -1.
    const Case refusals[] = {
        {"byte out of range", R"({"naam":"a.md","data":[1,256,3]})",
         "invalid args `data` for command `bewaar_export`: invalid type: integer `256`, expected u8"},
        {"negative byte", R"({"naam":"a.md","data":[-1]})",
         "invalid args `data` for command `bewaar_export`: invalid type: integer `-1`, expected u8"},
        {"nested list", R"({"naam":"a.md","data":[1,[2]]})",
         "invalid args `data` for command `bewaar_export`: invalid type: sequence, expected u8"},
        {"missing name", R"({"data":[]})",
         "invalid args `naam` for command `bewaar_export`: command bewaar_export missing required key naam"},
        {"type refused before anything is written", R"({"naam":"a.exe","data":[1]})",
         "bestandstype .exe wordt niet opgeslagen"},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        auto m = parse_command_message(std::string(R"({"kind":"invoke","args":)") + c.args + "}");
        ASSERT_TRUE(m.ok()) << m.error().full();
        auto rr = run_command(app, *spec, (*m)["args"]);
        ASSERT_FALSE(rr.ok());
        EXPECT_EQ(rr.error().full(), c.expected);
    }
    // Only the file of the first, successful call is there, so none of the refusals left anything
    // on disk.
    EXPECT_EQ(names_in(home / "Hier").size(), 1u);

    // The user's own folder list may name a folder that is not made yet.
    morquel::test::write_text(home / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Nog niet\"\n");
    // parse_json keeps the list as an ordinary array, so this call also shows that the command
    // accepts arguments that did not come through the message reader.
    auto fresh = run_command(app, *spec, *parse_json(R"({"naam":"a.md","data":[1]})"));
    ASSERT_TRUE(fresh.ok()) << fresh.error().full();
    EXPECT_EQ(*fresh, (home / "Nog niet" / "a.md").string());

    // Without HOME there is no base for the folder list or the Downloads folder, and the command
    // must answer an error instead of choosing some other place.
    unsetenv("HOME");
    auto none = run_command(app, *spec, *parse_json(R"({"naam":"a.md","data":[]})"));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().full().rfind("Downloads-map niet gevonden: ", 0), 0u);
}

// A list turns into bytes only when it sits directly under args and holds nothing but integers
// from 0 to 255. "lijst" is one level too deep and "extra" lies outside args, so both stay arrays.
TEST(CommandMessage, ByteListsBecomeBytesOnlyUnderArgs) {
    auto m = parse_command_message(
        R"({"key":"k","cmd":"x","args":{"data":[0,255,7],"leeg":[],"tekst":["a"],"meta":{"lijst":[1,2]}},"extra":[1,2]})");
    ASSERT_TRUE(m.ok()) << m.error().full();
    const Json& args = (*m)["args"];
    // Checked with ASSERT because get_binary throws on a value of another type.
    ASSERT_TRUE(args["data"].is_binary());
    const std::vector<std::uint8_t>& data = args["data"].get_binary();
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0, 255, 7}));
    // An empty list counts as bytes too, since nothing in it speaks against that.
    EXPECT_TRUE(args["leeg"].is_binary());
    EXPECT_EQ(args["tekst"], Json::array({"a"}));
    EXPECT_EQ(args["meta"]["lijst"], Json::array({1, 2}));
    EXPECT_EQ((*m)["extra"], Json::array({1, 2}));
    auto view = arg_byte_view(args, "bewaar_export", "data");
    ASSERT_TRUE(view.ok());
    EXPECT_EQ(view->view().size(), 3u);
    // Equal addresses prove that the view points into the message itself, so it is usable only as
    // long as that message lives.
    EXPECT_EQ(view->view().data(), args["data"].get_binary().data()) << "read in place, not copied";

    // Any other argument is read as the page wrote it, and a command that
    // reads no bytes gets its byte lists back as arrays.
    const char* mixed = R"({"args":{"a":[1,"twee",null,[3,[4]],{"n":[5]},6.5],"b":[7,{"c":1}],"d":[[8]]}})";
    // List "a" starts with 1 and looks like bytes until "twee" comes. What was read so far has to
    // return as array elements in the same order, which the comparison with the ordinary parser
    // checks.
    auto faithful = parse_command_message(mixed);
    ASSERT_TRUE(faithful.ok()) << faithful.error().full();
    EXPECT_EQ(*faithful, *parse_json(mixed));
    // Works on a copy because args is a const reference into the message.
    Json restored = args;
    restore_byte_lists(restored);
    EXPECT_EQ(restored, (*parse_json(R"({"data":[0,255,7],"leeg":[],"tekst":["a"],"meta":{"lijst":[1,2]}})")));

    // A repeated key is refused both under args and at the top; the others are text after the end,
    // an unclosed list and an empty message.
    for (auto bad : {R"({"args":{"a":1,"a":2}})", R"({"args":{}} x)", R"({"args":[1,2)", "", R"({"k":1,"k":1})"})
        EXPECT_FALSE(parse_command_message(bad).ok()) << bad;
    // The plain array form still reads (tests and other callers).
    auto plain = arg_byte_view(*parse_json(R"({"data":[9,8]})"), "bewaar_export", "data");
    // The parsed Json was a temporary and is gone by now, so in this form the view has to hold its
    // own converted bytes.
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(std::vector<std::uint8_t>(plain->view().begin(), plain->view().end()), (std::vector<std::uint8_t>{9, 8}));
}

}  // namespace
