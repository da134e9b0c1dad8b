// The main of the fuzz targets built as tests (`fuzz_replay_*`, in the normal build): each file
// named, and each file below a folder named, is given to the target once, as a fuzzing run gives
// it its corpus, so that the targets' own checks (tracked blocks, drawing objects, descriptors, the
// sanitizers in the sanitized build) run over the seeds with every test run. A finding ends the
// program as it ends a fuzzing run. A name that is not there is passed over.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i) {
        std::error_code ec;
        const std::filesystem::path name(argv[i]);
        if (std::filesystem::is_directory(name, ec)) {
            for (const auto& entry : std::filesystem::recursive_directory_iterator(name, ec))
                if (entry.is_regular_file(ec)) inputs.push_back(entry.path());
        } else if (std::filesystem::is_regular_file(name, ec)) {
            inputs.push_back(name);
        }
    }
    std::sort(inputs.begin(), inputs.end());
    for (const auto& path : inputs) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        std::fprintf(stderr, "input %s\n", path.c_str());  // the one a finding came from
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    }
    std::printf("%zu inputs\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
