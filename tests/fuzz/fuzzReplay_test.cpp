// Replays the saved corpus of every fuzz target: seeds of each reader's valid forms and the
// inputs that once found a fault. A replay that crashes or trips a sanitizer fails the test.
#include <gtest/gtest.h>

#include <boost/filesystem.hpp>
#include <fstream>
#include <iterator>
#include <set>

#include "fuzzTargets.h"

namespace {

class FuzzCorpus : public ::testing::TestWithParam<std::string> {};

std::vector<std::string> targetNames()
{
    std::vector<std::string> names;
    for (const FuzzTarget& t : fuzzTargets())
        names.push_back(t.name);
    return names;
}

TEST_P(FuzzCorpus, EveryInputIsReadOrRefusedCleanly)
{
    const std::string name = GetParam();
    FuzzFunction run = nullptr;
    for (const FuzzTarget& t : fuzzTargets())
        if (t.name == name)
            run = t.run;
    ASSERT_NE(run, nullptr);
    const boost::filesystem::path folder = boost::filesystem::path(TESSIK_SOURCE_DIR) / "tests/fuzz/corpus" / name;
    ASSERT_TRUE(boost::filesystem::is_directory(folder)) << folder << " holds no saved corpus";
    int inputs = 0;
    for (const auto& entry : boost::filesystem::directory_iterator(folder)) {
        if (!boost::filesystem::is_regular_file(entry.path()))
            continue;
        std::ifstream in(entry.path().string(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(entry.path().filename().string());
        run(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        ++inputs;
    }
    EXPECT_GT(inputs, 0);
}

INSTANTIATE_TEST_SUITE_P(Readers, FuzzCorpus, ::testing::ValuesIn(targetNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Every target of the folder has a corpus and the list is the one `make fuzz` runs.
TEST(FuzzTargets, ThirteenReadersAreCovered)
{
    std::set<std::string> names;
    for (const FuzzTarget& t : fuzzTargets())
        names.insert(t.name);
    EXPECT_EQ(names,
              (std::set<std::string>{"info_document", "obj", "photo_decoding", "photo_tabulation", "ply_document",
                                     "ply_reader_mod", "project_archive", "project_description", "property_document",
                                     "stl", "surface_source", "text_codecs", "zip_directory"}));
}

} // namespace
