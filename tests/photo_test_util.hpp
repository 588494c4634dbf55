// Camera-sized photographs made by Pillow at test time, and Pillow's verdict on a folder of results: the bulk
// tests need images large enough that a batch is still running when it is stopped.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "codec_test_support.hpp"

namespace vellumo::test {

// `count` copies of one w × h JPEG with photo-like content (smooth shapes, grain), named photo00.jpg ...
inline std::vector<std::string> make_photos(const std::string& python, const std::string& folder, int count,
                                            int w, int h) {
    std::filesystem::create_directories(folder);
    const std::string first = folder + "/photo00.jpg";
    const std::string script =
        "import sys; from PIL import Image; w, h = int(sys.argv[2]), int(sys.argv[3]); "
        "shapes = Image.effect_mandelbrot((w, h), (-2.2, -1.2, 1.0, 1.2), 60); "
        "grain = Image.effect_noise((w, h), 40); "
        "sky = Image.linear_gradient('L').resize((w, h)); "
        "Image.merge('RGB', (shapes, grain, sky)).save(sys.argv[1], quality=92)";
    const auto made = run(python + " -c \"" + script + "\" '" + first + "' " + std::to_string(w) + " " +
                          std::to_string(h) + " 2>&1");
    if (made.status != 0) return {};
    std::vector<std::string> out{first};
    for (int i = 1; i < count; ++i) {
        const std::string name = folder + "/photo" + (i < 10 ? "0" : "") + std::to_string(i) + ".jpg";
        std::filesystem::copy_file(first, name);
        out.push_back(name);
    }
    return out;
}

// What is in a folder of results: files Pillow decodes to the last pixel, files it cannot, and temporary
// files a write left behind (our writers name them ".vellumo-PID-RANDOM.NAME.tmp").
struct FolderCheck {
    int complete = 0;
    std::vector<std::string> broken;
    std::vector<std::string> temporary;
};

inline FolderCheck check_folder(const std::string& python, const std::string& folder) {
    FolderCheck c;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".") || name.ends_with(".tmp")) {
            c.temporary.push_back(name);
            continue;
        }
        // Pillow refuses a truncated file on load() unless told otherwise.
        const auto r =
            run(python + " -c \"import sys; from PIL import Image; Image.open(sys.argv[1]).load()\" '" +
                e.path().string() + "' 2>&1");
        if (r.status == 0)
            ++c.complete;
        else
            c.broken.push_back(name + ": " + r.out);
    }
    return c;
}

}  // namespace vellumo::test
