// The command bridge: names, argument reading and the bridge's error texts.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "lib/base/runtime.hpp"
#include "lib/config/config_record.hpp"
#include "lib/shell/commands.hpp"
#include "platform/clipboard.hpp"
#include "support/eventually.hpp"

namespace fs = std::filesystem;
using namespace morquel;

namespace {

// Every command the interface may call; the table may hold only these.
const char* const kAllCommands[] = {"pair", "unpair", "is_paired", "proxy_base", "app_versie", "toggle_shortcut",
                                    "notify_native", "update_installeren", "update_afbreken", "start_recording",
                                    "pause_recording", "resume_recording", "stop_recording", "recording_status",
                                    "notitie_lezen", "notitie_bewaren", "sync_now", "list_pending", "opnieuw_versturen",
                                    "exporteer_opname", "verwijder_opname", "bewaar_export",
                                    // The desktop's paste on Linux.
                                    "klembord_lezen"};

// The check runs one way: a name in kAllCommands that the table lacks does not fail here. Only the
// four names in the second loop must be present.
TEST(Commands, TableHoldsOnlyKnownNamesAndTheShellQueries) {
    auto names = command_table().names();
    for (const auto& n : names) {
        bool known = false;
        for (auto k : kAllCommands) known = known || n == k;
        EXPECT_TRUE(known) << n;
    }
    for (auto q : {"is_paired", "proxy_base", "toggle_shortcut", "app_versie"})
        EXPECT_NE(command_table().find(q), nullptr) << q;
}

// The paste hands over the clipboard's text as it stands, and null where
// there is nothing to paste, while the device is not paired; once paired it
// answers its refusal.
TEST(Commands, ClipboardReadGivesTheTextOrNull) {
    // Gives whatever text holds at the moment of the call, so the test can change the clipboard
    // between two runs of the same command.
    struct FixedClipboard : platform::Clipboard {
        std::optional<std::string> text;
        std::optional<std::string> read_text() override { return text; }
    } clipboard;
    App app;
    app.state = std::make_shared<AppState>();
    const CommandSpec* spec = command_table().find("klembord_lezen");
    ASSERT_NE(spec, nullptr);
    // With no clipboard set on the app the command still succeeds and answers null, just as it
    // does below for a clipboard without text.
    EXPECT_EQ(*run_command(app, *spec, Json::object()), Json(nullptr)) << "zonder klembord";
    // The app gets a plain pointer to a local. The clipboard is declared before the app, so it
    // outlives it.
    app.clipboard = &clipboard;
    EXPECT_EQ(*run_command(app, *spec, Json::object()), Json(nullptr)) << "zonder tekst";
    // The line break in the middle and the one at the end must both come back: the answer is
    // compared with the untrimmed text.
    clipboard.text = "Koppel je apparaat aan Morquel (Anna):\n3. Koppelcode: 482 913\n";
    EXPECT_EQ(*run_command(app, *spec, Json::object()), Json(*clipboard.text));

    // Paired, the pairing screen is gone: nothing is read, whatever is there.
    auto dir = fs::temp_directory_path() / ("morquel-klembord-" + std::to_string(::getpid()));
    // The process id keeps parallel runs apart, but ids are reused, so a folder left by an earlier
    // run is cleared first.
    fs::remove_all(dir);
    fs::create_directories(dir);
    app.state->data_dir = dir;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the command looks for it.
    std::ofstream(dir / "config.json") << R"({"base_url":"https://dorv.local:8443","user_id":1,"device_name":"x"})";
    // The clipboard still holds its text, so the refusal can only come from the pairing.
    auto refused = run_command(app, *spec, Json::object());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().full(),
              "het klembord is alleen te lezen tijdens het koppelen; dit apparaat is al gekoppeld");
    // No pairing on record again: read as before.
    fs::remove(dir / "config.json");
    // Deleting the file is enough to allow reading again, with the same app and state: the pairing
    // is looked up per call, not remembered.
    EXPECT_EQ(*run_command(app, *spec, Json::object()), Json(*clipboard.text));
    fs::remove_all(dir);
}

// Names are matched exactly, with no case folding or trimming. For an unknown name dispatch
// returns false and leaves the callback uncalled, so the caller has to answer for itself.
TEST(Commands, UnknownOrMiscasedNamesAreNotTaken) {
    App app;
    app.state = std::make_shared<AppState>();
    int replies = 0;
    for (auto n : {"IS_PAIRED", "isPaired", "plugin:log|log", "", "is_paired "})
        EXPECT_FALSE(dispatch(app, n, Json::object(), [&](Result<Json>) { ++replies; })) << n;
    EXPECT_EQ(replies, 0);
}

TEST(Commands, ArgumentTexts) {
    struct Case {
        const char* name;
        const char* args;
        const char* key;
        const char* expected;  // nullptr: reads
    };
    // The command name passed to arg_text shows up in the error texts, which are compared whole.
    // In the last row local_id is a number, so a reader that preferred that form would fail on its
    // type.
    const Case cases[] = {
        {"camelCase present", R"({"localId":"17"})", "localId", nullptr},
        {"snake_case only is refused", R"({"local_id":"17"})", "localId",
         "invalid args `localId` for command `notitie_lezen`: command notitie_lezen missing required key localId"},
        {"wrong type", R"({"localId":17})", "localId",
         "invalid args `localId` for command `notitie_lezen`: invalid type: integer `17`, expected a string"},
        {"null is not a text", R"({"localId":null})", "localId",
         "invalid args `localId` for command `notitie_lezen`: invalid type: null, expected a string"},
        {"both forms: camelCase wins", R"({"localId":"1","local_id":2})", "localId", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = arg_text(*parse_json(c.args), "notitie_lezen", c.key);
        if (!c.expected) {
            EXPECT_TRUE(r.ok());
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().full(), c.expected);
        }
    }
    // An optional argument has three outcomes: absent or null reads as an empty optional, a string
    // as its value, and any other type tried here is an error, not an empty value.
    EXPECT_FALSE(arg_opt_text(*parse_json(R"({})"), "pair", "baseUrl")->has_value());
    EXPECT_FALSE(arg_opt_text(*parse_json(R"({"baseUrl":null})"), "pair", "baseUrl")->has_value());
    EXPECT_FALSE(arg_opt_text(*parse_json(R"({"baseUrl":true})"), "pair", "baseUrl").ok());
    // 0 and 255 are the ends of the byte range and must be read. The refused inputs below lie just
    // outside it, are not whole, or are no list.
    auto bytes = arg_bytes(*parse_json(R"({"data":[0,255,7]})"), "bewaar_export", "data");
    ASSERT_TRUE(bytes.ok());
    EXPECT_EQ(bytes->size(), 3u);
    for (auto bad : {R"({"data":[256]})", R"({"data":[-1]})", R"({"data":[1.5]})", R"({"data":"abc"})"})
        EXPECT_FALSE(arg_bytes(*parse_json(bad), "bewaar_export", "data").ok()) << bad;
    EXPECT_FALSE(arg_object(*parse_json(R"({"meta":[]})"), "start_recording", "meta").ok());
}

TEST(Commands, ShellQueries) {
    auto dir = fs::temp_directory_path() / ("morquel-cmd-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    App app;
    app.state = std::make_shared<AppState>();
    app.state->data_dir = dir;
    // The callback writes to a local by reference, so it must have run before dispatch returns; no
    // runtime is set on this app. If it had not, `unanswered` would come back and fail the
    // comparison, and an error shows as `fout`.
    auto call = [&](const char* name) {
        Json answer = "unanswered";
        EXPECT_TRUE(dispatch(app, name, Json::object(), [&](Result<Json> r) { answer = r ? *r : Json("fout"); }));
        return answer;
    };
    EXPECT_EQ(call("is_paired"), false);
    std::ofstream(dir / "config.json") << R"({"base_url":""})";
    EXPECT_EQ(call("is_paired"), false) << "an empty server address is not paired";
    std::ofstream(dir / "config.json") << R"({"base_url":"https://dorv.local:8443","user_id":1,"device_name":"x"})";
    EXPECT_EQ(call("is_paired"), true);
    // Opening the stream empties the file first, so only the broken text remains. The query then
    // answers false and not an error, which would show as `fout`.
    std::ofstream(dir / "config.json") << "{kapot";
    EXPECT_EQ(call("is_paired"), false);

    EXPECT_TRUE(call("proxy_base").is_null());
    app.state->proxy.lock()->emplace(ProxyHandle{"127.0.0.1:40123", "0123456789abcdef0123456789abcdef", nullptr});
    EXPECT_EQ(call("proxy_base"), "http://127.0.0.1:40123/p/0123456789abcdef0123456789abcdef");

    // This flag lives outside the app, so it is set before each query and put back to false for
    // tests that run later in the same process.
    shortcut_registered() = false;
    EXPECT_TRUE(call("toggle_shortcut").is_null());
    shortcut_registered() = true;
    EXPECT_EQ(call("toggle_shortcut"), "CmdOrCtrl+Shift+R");
    shortcut_registered() = false;

    // The literal has to be raised together with the version in the generated context, or one of
    // these two checks fails.
    EXPECT_EQ(call("app_versie"), "1.2.4");
    EXPECT_EQ(call("app_versie"), build_generated_context().version) << "one version constant";
    fs::remove_all(dir);
}

TEST(Commands, AnsweredExactlyOnceOnTheRuntimeEvenWhenACommandThrows) {
    // A spec made by hand goes straight to run_command without the table. The exception must come
    // back as an error result and not leave the call.
    CommandSpec spec{"proxy_base", false, [](App&, const Json&) -> Result<Json> { throw std::runtime_error("boom"); }};
    App app;
    auto r = run_command(app, spec, Json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().full().find("interne fout"), std::string::npos);

    Runtime rt(2, 2);
    // With a runtime set, answers may arrive on its threads after dispatch has returned, hence the
    // atomic counters and the wait below.
    app.runtime = &rt;
    app.state = std::make_shared<AppState>();
    std::atomic<int> replies{0};
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i)
        dispatch(app, "toggle_shortcut", Json::object(), [&](Result<Json>) {
            // replies goes up before done, so once done reads 50 the 50 callbacks behind it have
            // all been counted in replies.
            ++replies;
            ++done;
        });
    EXPECT_TRUE(morquel::test::eventually([&] { return done == 50; }));
    EXPECT_EQ(replies, 50);
}

}  // namespace
