// Every test runs with a Trash and an undo-journal folder of its own, set before any test starts and
// inherited by the tools the tests run: no test ever moves the developer's files to their Trash, completes or
// undoes one of their batches. Tests that look into these folders set their own (PrivateHome).
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

struct PrivateState {
    std::string dir;
    PrivateState() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vellumo-tests-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) return;
        dir = pattern;
        ::setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
    }
    ~PrivateState() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
};

const PrivateState g_state;

}  // namespace
