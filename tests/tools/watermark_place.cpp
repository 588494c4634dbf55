// Places a watermark by the back end's rule, for the page's test that runs the same cases through its own:
//   vellumo-wm-place < CASES
// Standard input holds one JSON case a line: {"image":[W,H],"mark":[W,H],"master":[W,H] or null,
// "settings":{widthPct, heightPct, keepRatio, anchor (text or null), posX, posY, padX, padY, rotateX,
// rotateY, rotateZ, depth}}. Prints one line "w h x y" per case. Exit 2 on a case it cannot read.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "ops/watermark_placement.hpp"

namespace {

vellumo::Size2 size_of(const nlohmann::json& j) {
    return {j.at(0).get<double>(), j.at(1).get<double>()};
}

vellumo::PlacementSettings settings_of(const nlohmann::json& j) {
    vellumo::PlacementSettings s;
    s.width_pct = j.at("widthPct");
    s.height_pct = j.at("heightPct");
    s.keep_ratio = j.at("keepRatio");
    s.anchor = j.at("anchor").is_null() ? std::nullopt
                                        : vellumo::anchor_from_text(j.at("anchor").get<std::string>());
    s.pos_x = j.at("posX");
    s.pos_y = j.at("posY");
    s.pad_x = j.at("padX");
    s.pad_y = j.at("padY");
    s.rotate_x = j.at("rotateX");
    s.rotate_y = j.at("rotateY");
    s.rotate_z = j.at("rotateZ");
    s.depth = j.at("depth");
    return s;
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        try {
            const auto c = nlohmann::json::parse(line);
            const auto master = c.at("master").is_null() ? std::nullopt : std::optional(size_of(c["master"]));
            const auto p = vellumo::place_watermark(size_of(c.at("image")), size_of(c.at("mark")),
                                                    settings_of(c.at("settings")), master);
            std::printf("%lld %lld %lld %lld\n", static_cast<long long>(p.w), static_cast<long long>(p.h),
                        static_cast<long long>(p.x), static_cast<long long>(p.y));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "vellumo-wm-place: %s\n", e.what());
            return 2;
        }
    }
    return 0;
}
