// The updater's host operations: "updater.check" and "updater.download_and_install". The network and file
// work runs on threads of its own; answers and download events go back to the page on the main thread, in
// order. What is checked and installed comes from the build (update/build_config.hpp), never from the page:
// the page only names the offer of an earlier check.
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "app/config.hpp"
#include "host/relaunch.hpp"
#include "host/state.hpp"
#include "update/build_config.hpp"
#include "update/updater.hpp"

namespace vellumo::host {

namespace {

// Main-thread state, except `cancel`, `pending` and `posted`, which the download thread shares.
struct Updater {
    std::vector<std::jthread> workers;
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

// Runs `work` on a thread of its own; the host joins it when it ends.
void off_main(std::function<void()> work) {
    updater().workers.emplace_back(std::move(work));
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

void check_call(Window&, const json&, Reply reply) {
    off_main([reply = std::move(reply)]() mutable {
        auto result = update::check(settings());
        back_on_main([reply = std::move(reply), result = std::move(result)] {
            if (!result) {
                std::fprintf(stderr, "vellumo: no update manifest could be read:\n%s\n",
                             result.error().c_str());
                return reply->reject("No update manifest could be read");
            }
            Updater& u = updater();
            if (!*result) {
                u.offer.reset();
                return reply->resolve(nullptr);
            }
            u.offer = **result;
            reply->resolve({{"rid", ++u.last_offer_id}, {"version", u.offer->version}});
        });
    });
}

void download_call(Window& caller, const json& args, Reply reply) {
    Updater& u = updater();
    if (args.value("rid", -1) != u.last_offer_id || !u.offer)
        return reply->reject("This update is no longer offered; check again");
    if (u.installing) return reply->reject("An update is already being installed");
    u.installing = true;
    u.pending = 0;
    u.posted = false;
    json channel = args.value("channel", json(nullptr));
    off_main([label = caller.label, channel, offer = *u.offer, reply = std::move(reply)]() mutable {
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

}  // namespace

void add_updater_calls(Host& host) {
    host.calls["updater.check"] = check_call;
    host.calls["updater.download_and_install"] = download_call;
}

void stop_updater() {
    Updater& u = updater();
    u.stopped = true;
    u.cancel = true;
    u.workers.clear();  // joins: a transfer stops at its next progress check, an install removes its file
}

}  // namespace vellumo::host
