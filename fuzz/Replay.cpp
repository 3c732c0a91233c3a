// A fuzz target without libFuzzer: the main() that the library's own build links to each target,
// so that its corpus and the inputs of its fixed findings run with every test run. It feeds the
// target each file of the folders it is given (in name order, so that a run is repeatable) and
// any files named on their own, one input at a time, as libFuzzer replays a corpus.
//
//   replay_<target> PATH...
//
// A finding ends the run as it ends libFuzzer's: the target aborts on a broken property, and the
// sanitizer builds abort on their reports. A path that is not there, a file that cannot be read
// and a run without a single input fail too, so that a corpus that went missing is no silent pass.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
// Defined by the targets that set up boards once per process.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) __attribute__((weak));

namespace {

namespace fs = std::filesystem;

// The inputs under `path`: the path itself, or the regular files of the folder, in name order.
bool Inputs(const fs::path &path, std::vector<fs::path> &inputs) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        inputs.push_back(path);
        return true;
    }
    if (!fs::is_directory(path, error)) return false;
    std::vector<fs::path> files;
    for (const fs::directory_entry &entry : fs::directory_iterator(path, error))
        if (entry.is_regular_file()) files.push_back(entry.path());
    if (error) return false;
    std::sort(files.begin(), files.end());
    inputs.insert(inputs.end(), files.begin(), files.end());
    return true;
}

bool ReadAll(const fs::path &path, std::vector<uint8_t> &bytes) {
    std::error_code error;
    const uintmax_t size = fs::file_size(path, error);
    if (error) return false;
    bytes.resize(static_cast<size_t>(size));
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(in);  // opened, and every byte read
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH...  (folders of inputs, or input files)\n", argv[0]);
        return 2;
    }
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        // Absolute: a target may change its working folder when it sets up.
        if (!Inputs(fs::absolute(argv[i]).lexically_normal(), inputs)) {
            std::fprintf(stderr, "%s: no such file or folder\n", argv[i]);
            return 1;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<uint8_t> bytes;
    for (const fs::path &input : inputs) {
        if (!ReadAll(input, bytes)) {
            std::fprintf(stderr, "%s: cannot read\n", input.c_str());
            return 1;
        }
        // The target's last input is named before it runs: a crash is reported after it.
        std::printf("%s (%zu bytes)\n", input.c_str(), bytes.size());
        std::fflush(stdout);
        // A copy in an allocation of exactly the input's size, as libFuzzer gives it, so that a
        // read past the end is a read past the allocation (an empty input too: new[0]).
        const std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        LLVMFuzzerTestOneInput(exact.get(), bytes.size());
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return 0;
}
