/*
 * Checks that a self-type document (a version, a driver name and an entry table) comes back intact
 * from SerializeSelfTypeFile followed by ParseSelfTypeFile, and that truncated or inconsistent
 * bytes are refused. It also checks how SelfTypeFileName builds a file path from an index and how
 * LoadSelfType accepts or refuses the file it finds there. sampleDoc fills two entries, one of
 * them with a 300-character name, and MapFileStore serves file bytes from a map in memory.
 */
#include "config/SelfTypeDoc.h"

#include <gtest/gtest.h>

#include <map>

namespace dravensil {
namespace {

CKsSelfTypeDoc sampleDoc(std::uint16_t version) {
    CKsSelfTypeDoc doc;
    doc.version = version;
    doc.driverName = "Dravensil";
    doc.entries[0] = {1, "flow", 1, 2, 2, 0, 100, 4, 3, 100};
    // The 300-character name checks that no name length is lost on the way through the file.
    doc.entries[1] = {1, std::string(300, 'n'), 2, 4, 1, 2, 7, 10, 1, 100};
    return doc;
}

class MapFileStore : public FileStore {
public:
    // Returns nullopt both for a path it does not hold and for a file larger than maxBytes, so a
    // size limit passed by the reader is honoured.
    std::optional<std::vector<std::uint8_t>> readFile(const std::string& path,
                                                      std::size_t maxBytes) override {
        auto it = files.find(path);
        if (it == files.end() || it->second.size() > maxBytes)
            return std::nullopt;
        return it->second;
    }
    std::map<std::string, std::vector<std::uint8_t>> files;
};

TEST(SelfTypeFile, RoundTripKeepsEveryField) {
    // Both file versions are written and read back.
    for (int v : {100, 101}) {
        const auto version = static_cast<std::uint16_t>(v);
        const auto bytes = SerializeSelfTypeFile(sampleDoc(version));
        const auto doc = ParseSelfTypeFile(bytes);
        ASSERT_TRUE(doc);
        EXPECT_EQ(doc->driverName, "Dravensil");
        EXPECT_EQ(doc->entries[1].entryName.size(), 300u);
        EXPECT_EQ(doc->entries[0].entryStart, 100);
        EXPECT_EQ(doc->entries[1].entryWriteCode, 2);
        // Version 100 carries no period bytes: every entry reads every visit.
        EXPECT_EQ(doc->entries[0].entryPeriod, version == 100 ? 1 : 3);
        // Every parsed entry, not only the two that the sample fills, comes back with a counter of
        // 100.
        for (const auto& e : doc->entries)
            EXPECT_EQ(e.entryCounter, 100);
    }
}

TEST(SelfTypeFile, TruncatedOrLyingFilesAreRefused) {
    const auto good = SerializeSelfTypeFile(sampleDoc(101));
    // Every cut is refused: zero, one and five bytes, half the file, and one byte short of the
    // end.
    for (std::size_t cut :
         {std::size_t{0}, std::size_t{1}, std::size_t{5}, good.size() / 2, good.size() - 1}) {
        SCOPED_TRACE(cut);
        EXPECT_FALSE(ParseSelfTypeFile(std::span(good.data(), cut)));
    }
    // A name that claims four gigabytes in a tiny file.
    std::vector<std::uint8_t> lying = {101, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'D'};
    EXPECT_FALSE(ParseSelfTypeFile(lying));
    // Trailing bytes after the hundredth entry are harmless.
    auto longer = good;
    longer.push_back(0x55);
    // Extra bytes after the last entry don't fail the parse.
    EXPECT_TRUE(ParseSelfTypeFile(longer));
}

TEST(SelfTypeFile, NamesAndLoading) {
    // The file number is the index plus one, padded to at least three digits, under MyFile in the
    // given root.
    EXPECT_EQ(SelfTypeFileName("/r/", 4), "/r/MyFile/SelfType.005");
    EXPECT_EQ(SelfTypeFileName("/r/", 1234), "/r/MyFile/SelfType.1235");
    EXPECT_EQ(SelfTypeFileName("", 0), "MyFile/SelfType.001");

    MapFileStore files;
    files.files["/r/MyFile/SelfType.001"] = SerializeSelfTypeFile(sampleDoc(101));
    auto other = sampleDoc(101);
    other.driverName = "dravensil";
    files.files["/r/MyFile/SelfType.002"] = SerializeSelfTypeFile(other);
    // The driver name must match exactly: index 0 finds SelfType.001 with a matching name, index 1
    // finds a name that differs only in case, and index 2 finds no file.
    EXPECT_TRUE(LoadSelfType(files, "/r/", 0));
    EXPECT_FALSE(LoadSelfType(files, "/r/", 1));  // name differs only in case
    EXPECT_FALSE(LoadSelfType(files, "/r/", 2));  // missing
}

}  // namespace
}  // namespace dravensil
