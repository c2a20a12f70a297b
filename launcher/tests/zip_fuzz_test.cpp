// Bounded random input for the zip reader and the pack salvage, through the rounds of their libFuzzer targets
// (fuzz/zip_fuzz_shared.h): packs made by Info-ZIP and Python's zipfile, damaged at random places and cut short, never
// crash either, the reader writes nothing outside its folder, and a salvaged pack mounts and salvages the same
// again. Inputs that once failed are kept in fuzz/fixtures/ and replayed first.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fuzz/zip_fuzz_shared.h"
#include "temp_folder.h"
#include "test_util.h"

namespace {

// Seeds: a stored Info-ZIP pack with folder entries and extra fields, and a Python pack with a deflated entry and a
// UTF-8 name.
std::vector<std::string> Seeds(const TempFolder& temp) {
    temp.Write("src/art/a.txt", "alpha");
    temp.Write("src/art/sub/b.bin", std::string(300, 'b'));
    temp.Write("src/art/empty.txt", "");
    EXPECT_EQ(RunCommand("cd " + ShellQuote(temp / "src") + " && zip -q -0 -r ../info.dat art").status, 0);
    EXPECT_EQ(RunCommand("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); "
                         "z.writestr('art/a.txt', b'alpha'); "
                         "z.writestr('art/d.txt', b'hello ' * 40, compress_type=zipfile.ZIP_DEFLATED); "
                         "z.writestr('art/\\u4e2d.txt', b'utf-8 name'); z.close()\" " +
                         ShellQuote(temp / "python.dat"))
                  .status,
              0);
    std::vector<std::string> seeds{zipfuzz::Read(temp / "info.dat"), zipfuzz::Read(temp / "python.dat")};
    std::error_code ignored;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::string(ORIBANE_SOURCE_DIR) + "/launcher/tests/fuzz/fixtures", ignored))
        seeds.push_back(zipfuzz::Read(entry.path()));
    return seeds;
}

std::string Damage(std::string bytes, std::mt19937& random) {
    if (bytes.empty()) return bytes;
    for (int n = 1 + int(random() % 4); n > 0; --n) bytes[random() % bytes.size()] = char(random());
    if (random() % 3 == 0) bytes.resize(random() % bytes.size());
    return bytes;
}

template <typename Round>
void RunRounds(Round round, int iterations) {
    TempFolder temp;
    const std::vector<std::string> seeds = Seeds(temp);
    ASSERT_GE(seeds.size(), 2u);
    std::filesystem::create_directories(temp / "work");
    FileSystem().SetWarningLevel(-2);  // refused packs are expected
    std::mt19937 random(29);
    for (int i = 0; i < iterations; ++i) {
        const std::string input = i < int(seeds.size()) ? seeds[size_t(i)] : Damage(seeds[random() % seeds.size()], random);
        const std::string fault = round(temp / "work", reinterpret_cast<const uint8_t*>(input.data()), input.size());
        ASSERT_EQ(fault, "") << "input " << i << ": " << testing::PrintToString(input);
    }
}

TEST(ZipFuzz, ZipReader) {
    RunRounds(zipfuzz::FuzzZipReaderOnce, 300);
}

TEST(ZipFuzz, Salvage) {
    RunRounds(zipfuzz::FuzzSalvageOnce, 300);
}

}  // namespace
