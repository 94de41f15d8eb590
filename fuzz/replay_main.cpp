// Runs a fuzz target once over every file of the folders or files named on the command line.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

// Feeds the named inputs to the linked fuzz target in one process: main walks each argument,
// recursing into folders, and replay_file hands the target a file's whole contents. A file that
// can't be opened is counted and the run goes on.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

static int replay_file(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
    {
        std::fprintf(stderr, "cannot read %s\n", p.c_str());
        return 1;
    }
    // An empty file still reaches the target, with size 0.
    std::vector<char> buf((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(buf.data()), buf.size());
    return 0;
}

int main(int argc, char** argv)
{
    int files = 0, errors = 0;
    for (int i = 1; i < argc; i++)
    {
        std::filesystem::path p(argv[i]);
        if (std::filesystem::is_directory(p))
        {
            for (auto& e : std::filesystem::recursive_directory_iterator(p))
                if (e.is_regular_file())
                {
                    errors += replay_file(e.path());
                    files++;
                }
        }
        else
        {
            errors += replay_file(p);
            files++;
        }
    }
    std::printf("replayed %d inputs\n", files);
    // Finding no file counts as failure, so an empty corpus folder can't pass.
    return errors || files == 0 ? 1 : 0;
}
