// A benchmark's temporary mail store folder, removed with everything in it when the program ends.
#pragma once

#include <filesystem>
#include <system_error>

struct BenchStoreRemover
{
    std::filesystem::path dir;
    ~BenchStoreRemover()
    {
        std::error_code ec;
        if (!dir.empty())
            std::filesystem::remove_all(dir, ec);
    }
};
