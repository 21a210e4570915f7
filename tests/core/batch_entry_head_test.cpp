/*
 * Checks the reading and writing of the "#! rnews N" line that stands before an article in a news
 * batch. Each table case is opened as a stream in memory and read by ReadEntryHead. The test then
 * checks the kind of head, its length, whether it has the gateway's own form, and the byte at
 * which the stream is left for the article. A last test passes heads made by EntryHeadText through
 * the same reader.
 */
#include "core/batch_entry_head.h"

#include <gtest/gtest.h>

#include <string>

namespace kelpie {
namespace {

struct HeadCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::string bytes;
  EntryHeadKind kind;
  // Compared for kEntry alone, like asWritten. In the other rows both values are fillers.
  long long length;
  bool asWritten;
  int next;  // the byte the stream is left at (EOF at the end)
};

class ReadEntryHeadTest : public ::testing::TestWithParam<HeadCase> {};

TEST_P(ReadEntryHeadTest, ReadsTheHeadAndTellsWhetherTheGatewayWroteIt) {
  const HeadCase& head = GetParam();
  // fmemopen takes a pointer to writable memory and the parameter is const, so the test works on a
  // copy. The copy must outlive the stream.
  std::string bytes = head.bytes;
  std::FILE* file = fmemopen(bytes.data(), bytes.size(), "rb");
  ASSERT_NE(file, nullptr);
  EntryHead read = ReadEntryHead(file);
  EXPECT_EQ(read.kind, head.kind);
  if (head.kind == EntryHeadKind::kEntry) {
    EXPECT_EQ(read.length, head.length);
    EXPECT_EQ(read.asWritten, head.asWritten);
    // The size counts the newline: "#! rnews 12\n" gives 12. A head in another form gives 0, even
    // though its length was read.
    EXPECT_EQ(read.writtenSize, head.asWritten ? bytes.find('\n') + 1 : 0);
  }
  // After kNoEntry the stream position is left open. After kTooLarge it is checked, because the
  // number and the line end have been read past.
  if (head.kind != EntryHeadKind::kNoEntry) {
    EXPECT_EQ(std::getc(file), head.next);
  }
  std::fclose(file);
}

// This head has 33 bytes, one more than the 32 of the AsLongAsWritten case. That single byte turns
// asWritten to false while the length still reads as 7.
const std::string kLongest = "#! rnews " + std::string(22, '0') + "7\n";

INSTANTIATE_TEST_SUITE_P(
    Heads, ReadEntryHeadTest,
    ::testing::Values(
        HeadCase{"Good", "#! rnews 12\nabc", EntryHeadKind::kEntry, 12, true, 'a'},
        HeadCase{"AsLongAsWritten", "#! rnews " + std::string(21, '0') + "7\nx",
                 EntryHeadKind::kEntry, 7, true, 'x'},
        // Longer than the gateway writes: a peer's head all the same.
        HeadCase{"TooLong", kLongest + "x", EntryHeadKind::kEntry, 7, false, 'x'},
        HeadCase{"NoLength", "#! rnews\nabc", EntryHeadKind::kNoEntry, 0, false, 0},
        HeadCase{"BlankNoLength", "#! rnews \n", EntryHeadKind::kNoEntry, 0, false, 0},
        HeadCase{"Garbage", "Path: a!b\n", EntryHeadKind::kNoEntry, 0, false, 0},
        HeadCase{"Letters", "#! rnews abc\n", EntryHeadKind::kNoEntry, 0, false, 0},
        HeadCase{"OtherWord", "#! cunbatch\n", EntryHeadKind::kNoEntry, 0, false, 0},
        HeadCase{"MissingNewline", "#! rnews 12", EntryHeadKind::kEntry, 12, false, EOF},
        // Formatted input: spaces and a sign; all white space after the
        // number is skipped, the start of the article too.
        HeadCase{"Spaced", "#!\trnews  +5 \n\n x", EntryHeadKind::kEntry, 5, false, 'x'},
        HeadCase{"NoBlanks", "#!rnews5\nx", EntryHeadKind::kEntry, 5, false, 'x'},
        HeadCase{"Negative", "#! rnews -3\nx", EntryHeadKind::kEntry, -3, false, 'x'},
        HeadCase{"BlankAfterNumber", "#! rnews 3 \nx", EntryHeadKind::kEntry, 3, false, 'x'},
        HeadCase{"Huge", "#! rnews 99999999999999999999999\nx", EntryHeadKind::kTooLarge, 0, false,
                 'x'}),
    [](const ::testing::TestParamInfo<HeadCase>& info) { return std::string(info.param.name); });

TEST(EntryHeadText, IsReadBackAsWritten) {
  // Zero is the shortest length text and must still be written as a digit, since a head without a
  // number is no entry.
  for (std::size_t length : {std::size_t{0}, std::size_t{1234}}) {
    std::string text = EntryHeadText(length);
    EXPECT_EQ(text, "#! rnews " + std::to_string(length) + "\n");
    std::FILE* file = fmemopen(text.data(), text.size(), "rb");
    ASSERT_NE(file, nullptr);
    EntryHead head = ReadEntryHead(file);
    std::fclose(file);
    EXPECT_TRUE(head.asWritten);
    EXPECT_EQ(head.length, static_cast<long long>(length));
    EXPECT_EQ(head.writtenSize, text.size());
  }
}

}  // namespace
}  // namespace kelpie
