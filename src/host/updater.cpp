// The updater's host operations: "updater.check" and "updater.download_and_install". The network and file
// work runs on threads of its own; answers and download events go back to the page on the main thread, in
// order. What is checked and installed comes from the build (update/build_config.hpp), never from the page:
// the page only names the offer of an earlier check.
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/config.hpp"
#include "host/relaunch.hpp"
#include "host/state.hpp"
#include "update/build_config.hpp"
#include "update/install.hpp"
#include "update/updater.hpp"

namespace vellumo::host {

namespace {

// Main-thread state, except `cancel`, `pending` and `posted`, which the worker shares. One update operation
// runs at a time on `worker`: a check asked while one runs waits for its answer, anything else while one runs
// is refused, and the thread of a finished operation is joined before the next starts.
struct Updater {
    std::jthread worker;
    bool busy = false;                 // an operation runs on `worker`
    std::vector<Reply> check_waiters;  // checks asked while a check ran: answered with its result
    std::atomic<bool> cancel = false;
    bool stopped = false;
    int last_offer_id = 0;
    std::optional<update::Update> offer;  // of the check answered last with an update
    bool installing = false;
    std::atomic<std::uint64_t> pending = 0;  // bytes received and not yet reported
    std::atomic<bool> posted = false;        // a report of `pending` is on its way to the main thread
};

Updater& updater() {
    static Updater u;
    return u;
}

update::Settings settings() {
    const auto& config = update::build_config();
    update::Settings s;
    for (auto endpoint : config.endpoints) s.endpoints.emplace_back(endpoint);
    s.pubkey = std::string(config.pubkey);
    s.ca_file = std::string(config.ca_file);
    s.version = std::string(app::kIdentity.version);
    s.executable = installed_executable();
    s.cancel = &updater().cancel;
    return s;
}

// Starts `work` as the one update operation. The thread of the one before has ended its work (its last step
// posted `finish_operation`), so joining it here is immediate.
void start_operation(std::function<void()> work) {
    Updater& u = updater();
    u.busy = true;
    if (!u.stopped) u.cancel = false;
    u.worker = std::jthread(std::move(work));
}

void finish_operation() {
    updater().busy = false;
}

// Runs `fn` on the main thread unless the host has stopped meanwhile.
void back_on_main(std::function<void()> fn) {
    on_main([fn = std::move(fn)] {
        if (!updater().stopped) fn();
    });
}

void send_event(const std::string& label, const json& channel, const char* event, json data = nullptr) {
    json payload{{"channel", channel}, {"event", event}};
    if (!data.is_null()) payload["data"] = std::move(data);
    emit_event(the_host(), app::kUpdateDownloadEvent, payload, &label);
}

// Progress arrives in the transport's small pieces; the page gets one "Progress" for whatever arrived since
// the last one it was sent, so a fast download does not flood the main thread.
void report_progress(const std::string& label, const json& channel) {
    Updater& u = updater();
    u.posted = false;
    if (std::uint64_t n = u.pending.exchange(0); n > 0)
        send_event(label, channel, "Progress", {{"chunkLength", n}});
}

// The card's short cause of a failed check: the last endpoint's failure ("https://…/latest.json: Could not
// resolve host: …", one line per endpoint asked), without its address. The whole text goes to the log.
std::string check_failure_cause(std::string_view failures) {
    if (auto nl = failures.rfind('\n'); nl != std::string_view::npos) failures.remove_prefix(nl + 1);
    if (failures.starts_with("https://") || failures.starts_with("http://"))
        if (auto sep = failures.find(": "); sep != std::string_view::npos) failures.remove_prefix(sep + 2);
    return failures.empty() ? "No update manifest could be read" : std::string(failures);
}

// Answers every check waiting on this result: the one that asked and those that came while it ran.
void answer_checks(const Result<std::optional<update::Update>>& result) {
    Updater& u = updater();
    std::vector<Reply> waiters = std::exchange(u.check_waiters, {});
    if (!result) {
        std::fprintf(stderr, "vellumo: no update manifest could be read:\n%s\n", result.error().c_str());
        for (auto& r : waiters) r->reject(check_failure_cause(result.error()));
        return;
    }
    json answer = nullptr;
    u.offer = *result ? std::optional(**result) : std::nullopt;
    if (u.offer) answer = {{"rid", ++u.last_offer_id}, {"version", u.offer->version}};
    // A packaged program is updated by its package manager: the card says so instead of offering to.
    if (u.offer && update::package_managed(installed_executable()))
        answer["install_note"] = update::package_manager_text(u.offer->version);
    for (auto& r : waiters) r->resolve(answer);
}

void check_call(Window&, const json&, Reply reply) {
    Updater& u = updater();
    if (u.busy && u.check_waiters.empty())
        return reply->reject("An update is being downloaded; check again when it has finished");
    u.check_waiters.push_back(std::move(reply));
    if (u.busy) return;  // joins the check that runs
    start_operation([] {
        auto result = update::check(settings());
        back_on_main([result = std::move(result)] {
            finish_operation();
            answer_checks(result);
        });
    });
}

void download_call(Window& caller, const json& args, Reply reply) {
    Updater& u = updater();
    if (args.value("rid", -1) != u.last_offer_id || !u.offer)
        return reply->reject("This update is no longer offered; check again");
    if (u.installing) return reply->reject("An update is already being installed");
    if (u.busy) return reply->reject("An update check is running; try again when it has finished");
    u.installing = true;
    u.pending = 0;
    u.posted = false;
    json channel = args.value("channel", json(nullptr));
    start_operation([label = caller.label, channel, offer = *u.offer, reply = std::move(reply)]() mutable {
        update::DownloadEvents events;
        events.started = [&](std::optional<std::uint64_t> length) {
            back_on_main([label, channel, length] {
                send_event(label, channel, "Started",
                           length ? json{{"contentLength", *length}} : json::object());
            });
        };
        events.progress = [&](std::size_t n) {
            Updater& u = updater();
            u.pending += n;
            if (!u.posted.exchange(true)) back_on_main([label, channel] { report_progress(label, channel); });
        };
        events.finished = [&] {
            back_on_main([label, channel] {
                report_progress(label, channel);
                send_event(label, channel, "Finished");
            });
        };
        auto installed = update::download_and_install(settings(), offer, events);
        back_on_main([reply = std::move(reply), installed = std::move(installed)] {
            finish_operation();
            updater().installing = false;
            if (!installed) {
                std::fprintf(stderr, "vellumo: the update was not installed: %s\n",
                             installed.error().c_str());
                return reply->reject(installed.error());
            }
            reply->resolve(nullptr);
        });
    });
}

// Stops a running download: the transfer ends at its next progress check and nothing is installed. Answers
// whether one was running.
void cancel_call(Window&, const json&, Reply reply) {
    Updater& u = updater();
    if (u.installing) u.cancel = true;
    reply->resolve(u.installing);
}

}  // namespace

void add_updater_calls(Host& host) {
    host.calls["updater.check"] = check_call;
    host.calls["updater.download_and_install"] = download_call;
    host.calls["updater.cancel"] = cancel_call;
    // A download killed with the program left its staged package beside it.
    if (const auto& program = installed_executable(); !program.empty())
        update::remove_leftover_packages(program);
}

void stop_updater() {
    Updater& u = updater();
    u.stopped = true;
    u.cancel = true;
    if (u.worker.joinable())
        u.worker.join();  // a transfer stops at its next progress check, an install removes its file
}

}  // namespace vellumo::host
