/*
 * Carries commands from the page to the hooks and events from the program back to the page. A
 * posted message goes through handle, which checks it with accept_message and then runs a command,
 * registers a listener or prints a bench mark. The answer travels back through an AnswerSlot,
 * which may be held long after handle has returned. Events go the other way: emit asks the event
 * queue whether the page listens already, and a later listen message releases what was kept.
 */
#include "platform/linux/bridge.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "lib/base/log.hpp"
#include "platform/linux/bridge_protocol.hpp"
#include "platform/linux/main_thread.hpp"
#include "platform/linux/origin.hpp"

namespace morquel::platform::gtk {
namespace {

// One pending answer. Whatever happens to the command (it answers twice, it
// throws, its reply is dropped unanswered), the page gets exactly one answer,
// and always on the main thread.
class AnswerSlot {
public:
    // Takes a reference on both objects, because a command may answer after the signal handler has
    // returned. The closure posted by send gives them back.
    AnswerSlot(JSCContext* ctx, WebKitScriptMessageReply* reply)
        : ctx_(JSC_CONTEXT(g_object_ref(ctx))), reply_(webkit_script_message_reply_ref(reply)) {}
    ~AnswerSlot() {
        // Reached when the last copy of the Reply is gone without an answer, for example when a
        // command returned true and then dropped it.
        if (!done_.load()) send(answer_text(Error("de opdracht gaf geen antwoord")));
    }
    AnswerSlot(const AnswerSlot&) = delete;
    AnswerSlot& operator=(const AnswerSlot&) = delete;

    void send(std::string text) {
        // The exchange lets one caller through, even when two threads answer at the same moment; a
        // later answer is discarded.
        if (done_.exchange(true)) return;
        JSCContext* ctx = ctx_;
        WebKitScriptMessageReply* reply = reply_;
        // The closure copies the pointers instead of capturing this: when the destructor sends,
        // the slot no longer exists by the time the main thread may run it.
        post_to_main([ctx, reply, text = std::move(text)] {
            JSCValue* v = jsc_value_new_string(ctx, text.c_str());
            webkit_script_message_reply_return_value(reply, v);
            g_object_unref(v);
            webkit_script_message_reply_unref(reply);
            g_object_unref(ctx);
        });
    }

private:
    JSCContext* ctx_;
    WebKitScriptMessageReply* reply_;
    std::atomic<bool> done_{false};
};

}  // namespace

Bridge::Bridge(Hooks& hooks, std::string key, bool bench) : hooks_(hooks), key_(std::move(key)), bench_(bench) {}

void Bridge::attach(WebKitUserContentManager* manager) {
    std::string source = bridge_script(key_, bench_);
    std::string pattern = std::string(kOrigin) + "/*";
    // WebKit reads the allow list up to the null pointer, and pattern has to stay alive until the
    // script object has been made.
    const char* allow[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    // Connected before the handler is registered, so no message can arrive without a receiver. The
    // signal's detail must match the registered name. The manager gets a bare pointer to this
    // Bridge, which must therefore outlive its signals.
    g_signal_connect(manager, "script-message-with-reply-received::morquel", G_CALLBACK(on_message), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                            gpointer self) {
    static_cast<Bridge*>(self)->handle(value, reply);
    // TRUE tells WebKit that the reply is taken care of, also when the answer follows later.
    return TRUE;
}

void Bridge::handle(JSCValue* value, WebKitScriptMessageReply* reply) {
    // A refused message is answered at once with the refusal, which carries
    // nothing of ours; the page shows it as any failed command. Left
    // unanswered, the page's promise would wait until WebKit drops the reply.
    auto refuse = [&] {
        JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), refusal_answer().c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
    };
    if (!jsc_value_is_string(value)) return refuse();
    // Read in place: an exported file arrives as tens of megabytes of text.
    char* raw = jsc_value_to_string(value);
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    // The call is read through a view into raw, so raw may be freed only after this line.
    auto call = accept_message(uri ? uri : "", raw ? std::string_view(raw) : std::string_view(), key_);
    g_free(raw);
    if (!call) {
        log::debug(log::source::kBridge, "bericht zonder geldige sleutel of van een andere herkomst genegeerd");
        return refuse();
    }
    // Made only once the message is accepted: a slot made earlier would answer a refused message a
    // second time from its destructor.
    auto slot = std::make_shared<AnswerSlot>(jsc_value_get_context(value), reply);

    if (auto* inv = std::get_if<InvokeCall>(&*call)) {
        Reply answer = [slot](Result<Json> r) { slot->send(answer_text(r)); };
        bool taken = false;
        // An exception must not travel on into the C code that emitted the signal. If the command
        // had already answered before it threw, the send below does nothing.
        try {
            taken = hooks_.command && hooks_.command(inv->command, std::move(inv->args), answer);
        } catch (const std::exception& e) {
            log::error(log::source::kBridge, "opdracht " + inv->command + " faalde onverwacht: " + e.what());
            slot->send(
                answer_text(Error("interne fout in " + inv->command + "; probeer het opnieuw of herstart Morquel")));
            return;
        }
        // An empty command hook counts as not taken too, so the page hears that the command is
        // unknown instead of waiting.
        if (!taken) slot->send(answer_text(Error(unknown_command_text(inv->command))));
        return;
    }
    if (auto* l = std::get_if<ListenCall>(&*call)) {
        slot->send(answer_text(Json(nullptr)));
        // The page script adds its callback before it posts the listen message, so events
        // delivered here find it even if the promise has not resolved yet.
        for (auto& [name, payload] : events_.listen(l->event)) deliver(name, payload);
        return;
    }
    if (auto* b = std::get_if<BenchReport>(&*call)) {
        std::string mark = b->mark;
        // A mark first_paint at 1234.6 is printed as "morquel-bench first-paint-epoch-ms=1235".
        std::replace(mark.begin(), mark.end(), '_', '-');
        std::fprintf(stderr, "morquel-bench %s-epoch-ms=%.0f\n", mark.c_str(), b->epoch_ms);
        std::fflush(stderr);
        slot->send(answer_text(Json(nullptr)));
    }
}

void Bridge::emit(std::string_view event, const Json& payload) {
    const char* uri = view_ ? webkit_web_view_get_uri(view_) : nullptr;
    // Only our own document ever sees an event; otherwise it waits.
    if (!uri || !is_our_uri(uri)) {
        // The queue is told of a new document before it gets the event. The result of offer is not
        // used here, since nothing may be delivered while another document is showing.
        events_.new_document();
        events_.offer(event, payload);
        return;
    }
    if (events_.offer(event, payload)) deliver(event, payload);
}

void Bridge::deliver(std::string_view event, const Json& payload) {
    if (!view_) return;
    std::string script = delivery_script(event, payload);
    // Runs without a callback, so neither a result nor a script error comes back to the caller.
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

}  // namespace morquel::platform::gtk
