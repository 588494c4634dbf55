// The settings store's operations for the page. Every window shares one in-memory store per file.
#include "host/state.hpp"

namespace vellumo::host {

namespace {

Result<SettingsStore*> opened(Host& host, const json& a) {
    auto file = store_file(host.data_dir, a.at("path").get<std::string>());
    if (!file) return fail(file.error());
    auto it = host.stores.find(*file);
    if (it == host.stores.end())
        return fail("The store " + a.at("path").get<std::string>() + " is not loaded");
    return it->second.get();
}

}  // namespace

void add_store_calls(Host& host) {
    auto& c = host.calls;
    c["store.load"] = [&host](Window&, const json& a, Reply r) {
        auto file = store_file(host.data_dir, a.at("path").get<std::string>());
        if (!file) return r->reject(file.error());
        if (!host.stores.contains(*file)) {
            auto store = std::make_unique<SettingsStore>(*file);
            if (auto loaded = store->load(); !loaded) return r->reject(loaded.error());
            // An unreadable file was moved aside: the first window to load the store tells the user.
            json answer = store->notice() ? json{{"notice", *store->notice()}} : json(nullptr);
            host.stores.emplace(*file, std::move(store));
            return r->resolve(answer);
        }
        r->resolve(nullptr);
    };
    c["store.get"] = [&host](Window&, const json& a, Reply r) {
        auto store = opened(host, a);
        if (!store) return r->reject(store.error());
        auto value = (*store)->get(a.at("key").get<std::string>());
        // Absent and null differ for the page: absent answers {} without "value".
        r->resolve(value ? json{{"value", *value}} : json::object());
    };
    c["store.set"] = [&host](Window&, const json& a, Reply r) {
        auto store = opened(host, a);
        if (!store) return r->reject(store.error());
        (*store)->set(a.at("key").get<std::string>(), a.value("value", json(nullptr)));
        r->resolve(nullptr);
    };
    c["store.save"] = [&host](Window&, const json& a, Reply r) {
        auto store = opened(host, a);
        if (!store) return r->reject(store.error());
        if (auto saved = (*store)->save(); !saved) return r->reject(saved.error());
        r->resolve(nullptr);
    };
}

}  // namespace vellumo::host
