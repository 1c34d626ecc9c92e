// The bridge's message rules, the origin test and the kept events, without a webview.
#include <gtest/gtest.h>

#include <set>

#include "platform/linux/bridge_protocol.hpp"
#include "platform/linux/event_queue.hpp"
#include "platform/linux/origin.hpp"

namespace gtk = morquel::platform::gtk;
using morquel::Json;

namespace {

// As long as the keys make_invoke_key produces and made of a valid hex digit, so a refusal below
// comes from the one thing a case changes and not from the shape of the expected key.
const std::string kKey(64, 'a');

std::string msg(const Json& j) { return j.dump(); }

// Page address and message text are judged together: the address cases keep a valid message, and
// the message cases keep an address of our own, so each refusal has one cause.
TEST(BridgeProtocol, AcceptsOnlyKeyedMessagesFromOurOrigin) {
    struct Case {
        const char* name;
        std::string uri;
        std::string text;
        bool accepted;
    };
    const Json invoke{{"key", kKey}, {"kind", "invoke"}, {"cmd", "is_paired"}, {"args", Json::object()}};
    // Same length as the right key and different only in the last character, so a comparison of
    // length or of a leading part would wrongly accept it.
    Json wrong_key = invoke;
    wrong_key["key"] = std::string(63, 'a') + "b";
    // A true prefix of the right key: comparing only as many characters as the message brings
    // would let it through.
    Json short_key = invoke;
    short_key["key"] = "aaaa";
    Json no_key = invoke;
    no_key.erase("key");
    // Valid JSON with the wrong type in the field; it has to end as an ordinary refusal, not as an
    // exception from reading a number as text.
    Json numeric_key = invoke;
    numeric_key["key"] = 1;
    Json no_cmd = invoke;
    no_cmd.erase("cmd");
    Json odd_kind = invoke;
    odd_kind["kind"] = "eval";
    const Case cases[] = {
        {"ours", "morquel://app/index.html", msg(invoke), true},
        {"ours, deep path", "morquel://app/screens/x?y#z", msg(invoke), true},
        {"other host on our scheme", "morquel://evil/index.html", msg(invoke), false},
        {"user-info trick", "morquel://app@evil/index.html", msg(invoke), false},
        {"prefix trick", "morquel://app.evil/index.html", msg(invoke), false},
        {"http loopback", "http://127.0.0.1:8080/", msg(invoke), false},
        {"no page yet", "", msg(invoke), false},
        {"wrong key", "morquel://app/", msg(wrong_key), false},
        {"short key", "morquel://app/", msg(short_key), false},
        {"no key", "morquel://app/", msg(no_key), false},
        {"key not text", "morquel://app/", msg(numeric_key), false},
        {"no command", "morquel://app/", msg(no_cmd), false},
        {"unknown kind", "morquel://app/", msg(odd_kind), false},
        {"not JSON", "morquel://app/", "{key:", false},
        {"not an object", "morquel://app/", "[1,2]", false},
        {"duplicate key field", "morquel://app/", R"({"key":")" + kKey + R"(","key":"x","kind":"invoke","cmd":"a"})",
         false},
    };
    for (const auto& c : cases) {
        auto r = gtk::accept_message(c.uri, c.text, kKey);
        EXPECT_EQ(r.has_value(), c.accepted) << c.name;
    }
    auto r = gtk::accept_message("morquel://app/index.html", msg(invoke), kKey);
    ASSERT_TRUE(r);
    // The accepted message is a variant; get_if gives null when it holds another kind, which the
    // assertion catches before the fields are read.
    auto* call = std::get_if<gtk::InvokeCall>(&*r);
    ASSERT_TRUE(call);
    EXPECT_EQ(call->command, "is_paired");
    EXPECT_EQ(call->args, Json::object());
    // An empty expected key (never set up) accepts nothing.
    Json empty_key = invoke;
    // Key and expectation are now equal, so plain equality would accept this message; the empty
    // expectation has to be refused by itself.
    empty_key["key"] = "";
    EXPECT_FALSE(gtk::accept_message("morquel://app/", msg(empty_key), ""));
}

TEST(BridgeProtocol, AnswersCarryValueOrFullErrorText) {
    EXPECT_EQ(gtk::answer_text(Json{{"a", 1}}), R"({"ok":{"a":1}})");
    EXPECT_EQ(gtk::answer_text(Json(nullptr)), R"({"ok":null})");
    // The context added last comes first in the text, so the page receives the whole chain from
    // outer to inner.
    EXPECT_EQ(gtk::answer_text(morquel::Error("binnen").context("buiten")), R"({"err":"buiten: binnen"})");
    // Non-ASCII stays intact through the escaped form, and no raw line separator slips through.
    EXPECT_EQ(gtk::answer_text(Json("één\u2028")), "{\"ok\":\"\\u00e9\\u00e9n\\u2028\"}");
}

TEST(BridgeProtocol, KeysAreFreshAndTheScriptCarriesOnlyItsOwn) {
    std::set<std::string> keys;
    for (int i = 0; i < 20; ++i) {
        auto k = gtk::make_invoke_key();
        EXPECT_EQ(k.size(), 64u);
        EXPECT_EQ(k.find_first_not_of("0123456789abcdef"), std::string::npos);
        // The set drops repeats, so its size reaches 20 only if no two keys were the same.
        keys.insert(k);
    }
    EXPECT_EQ(keys.size(), 20u);
    auto script = gtk::bridge_script(kKey, false);
    EXPECT_NE(script.find(kKey), std::string::npos);
    EXPECT_EQ(script.find("@KEY@"), std::string::npos);
    // The second argument alone decides whether the first_paint part is in the script.
    EXPECT_EQ(script.find("first_paint"), std::string::npos);
    EXPECT_NE(gtk::bridge_script(kKey, true).find("first_paint"), std::string::npos);
}

TEST(BridgeProtocol, DeliveryScriptQuotesNameAndPayload) {
    // The quote inside the name is escaped and so cannot close the string literal and run what
    // follows. The leading && makes delivery do nothing on a page that has not defined the
    // receiver.
    EXPECT_EQ(
        gtk::delivery_script("morquel://x\");alert(1);//", Json{{"t", "</script>"}}),
        R"(window.__MORQUEL_EVENT__ && window.__MORQUEL_EVENT__("morquel://x\");alert(1);//", {"t":"</script>"});)");
}

TEST(Origin, OriginOfAndOurUri) {
    struct Case {
        const char* uri;
        const char* origin;
        bool ours;
    };
    // A port belongs to the origin, so app:1 is not ours, while a path or query is cut off. An
    // address with user info or without a host yields an empty origin.
    const Case cases[] = {
        {"morquel://app/index.html", "morquel://app", true},
        {"morquel://app", "morquel://app", true},
        {"morquel://app?x", "morquel://app", true},
        {"morquel://apps/index.html", "morquel://apps", false},
        {"morquel://app:1/index.html", "morquel://app:1", false},
        {"morquel://a@app/", "", false},
        {"http://127.0.0.1:8080/a/b", "http://127.0.0.1:8080", false},
        {"about:blank", "", false},
        {"data:text/html,hoi", "", false},
        {"", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(gtk::origin_of(c.uri), c.origin) << c.uri;
        EXPECT_EQ(gtk::is_our_uri(c.uri), c.ours) << c.uri;
    }
    EXPECT_EQ(gtk::page_uri("index.html"), "morquel://app/index.html");
    EXPECT_EQ(gtk::page_uri("/index.html"), "morquel://app/index.html");
}

TEST(EventQueue, KeepsEventsUntilTheirNameIsListenedFor) {
    gtk::EventQueue q;
    // False means the event was kept rather than passed on, here because its name has no listener
    // yet.
    EXPECT_FALSE(q.offer("morquel://recovered-recordings", Json(2)));
    EXPECT_FALSE(q.offer("morquel://recovered-recordings", Json(3)));
    EXPECT_FALSE(q.offer("morquel://other", Json(nullptr)));
    // Listening hands over what was kept for this name, oldest first, and lets later events of
    // that name pass.
    auto got = q.listen("morquel://recovered-recordings");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].second, Json(2));
    EXPECT_EQ(got[1].second, Json(3));
    EXPECT_TRUE(q.offer("morquel://recovered-recordings", Json(4)));  // listened: straight through
    // Only the event of the other name is still waiting; the one numbered 4 passed through and was
    // not stored.
    EXPECT_EQ(q.kept(), 1u);
    // A reload: nothing listens any more, so events wait again.
    q.new_document();
    EXPECT_FALSE(q.offer("morquel://recovered-recordings", Json(5)));
    // Just the event numbered 5: 2 and 3 were handed over earlier and are not repeated.
    EXPECT_EQ(q.listen("morquel://recovered-recordings").size(), 1u);
    // Offered before the reload and still there, so a new document clears the listeners but not
    // the kept events.
    EXPECT_EQ(q.listen("morquel://other").size(), 1u);
    EXPECT_EQ(q.kept(), 0u);
}

TEST(EventQueue, AnUnheardNameKeepsOnlyTheNewest) {
    gtk::EventQueue q;
    for (int i = 0; i < 1000; ++i) q.offer("morquel://opname-spoor-stil", Json(i));
    auto got = q.listen("morquel://opname-spoor-stil");
    ASSERT_EQ(got.size(), gtk::EventQueue::kKeptPerName);
    // The oldest give way first: with a limit of 10, for example, 990 to 999 would remain.
    EXPECT_EQ(got.front().second, Json(1000 - static_cast<int>(gtk::EventQueue::kKeptPerName)));
    EXPECT_EQ(got.back().second, Json(999));
}

}  // namespace
