// SPDX-License-Identifier: GPL-2.0-or-later
#include "archiver/listing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "archiver/commands.h"
#include "archiver/testing/archive_fixture.h"
#include "testing/e2e.h"
#include "text/text.h"

namespace tarnove {
namespace {

// Checks the listing at three levels: single fields, one member line built from a hand-filled
// entry, and the whole output of ListArchive for archives written to a temporary directory.
// Expected text is compared to the exact space, because readers of the listing pick values out by
// column. The last test plays such a reader itself, cutting columns out of each line and turning
// them into numbers.
TEST(FormatSizeFieldTest, WideValuesKeepTheirColumns) {
  // The values sit on both sides of each change of unit: 9999999 still fits 7 columns, while one
  // more needs 10000K. UINT64_MAX in 6 columns fills them exactly, as 18446P.
  struct Case {
    uint64_t value;
    size_t width;
    const char* text;
  } cases[] = {
      {0, 7, "      0"},          {174144, 7, " 174144"},       {9999999, 7, "9999999"},
      {10000000, 7, " 10000K"},   {999999999, 7, "999999K"},    {1000000000, 7, "  1000M"},
      {4294967295, 7, "  4294M"}, {999999999999, 7, "999999M"}, {1000000000000, 7, "  1000G"},
      {UINT64_MAX, 7, " 18446P"}, {999999, 6, "999999"},        {1000000, 6, " 1000K"},
      {99999999, 6, "99999K"},    {100000000, 6, "  100M"},     {UINT64_MAX, 6, "18446P"},
  };
  for (const Case& c : cases) {
    std::string text = FormatSizeField(c.value, c.width);
    EXPECT_EQ(text, c.text) << c.value;
    // Zero is left out because its text rightly reads as 0; a shortened value must still read as
    // above 0 despite its unit letter.
    if (c.value > 0) {
      EXPECT_GT(TextToNumber(text), 0) << c.value;
    }
  }
}

TEST(ListingTest, LayoutOfARealArchive) {
  e2e::TempDir temp;
  std::string path = temp / "WAVS.ZIP";
  testing_support::Member wav{"sub/cincin.wav", testing_support::RandomBytes(1000, 1), true};
  // Only this member gets its own date and time; the other keeps the fixture's defaults, which
  // print as 06-15-21 and 12:34.
  wav.dos_date = (22 << 9) | (9 << 5) | 21;  // 09-21-02
  wav.dos_time = (18 << 11) | (27 << 5);
  testing_support::Member text{"read me.txt", "hello", true};
  testing_support::WriteZip(path, {wav, text});
  std::ostringstream out;
  ArchiverOptions options;
  EXPECT_EQ(ListArchive(path, options, out), 0);
  // Eight hex digits and the terminating null. The checksums are worked out from the data, so the
  // expected text holds none fixed by hand.
  char crcs[2][9];
  std::snprintf(crcs[0], sizeof crcs[0], "%08x", testing_support::Crc32(wav.data));
  std::snprintf(crcs[1], sizeof crcs[1], "%08x", testing_support::Crc32(text.data));
  // Also pins how names are shown: the directory part of sub/cincin.wav is dropped and the space
  // in "read me.txt" becomes an underscore.
  EXPECT_EQ(out.str(),
            "Searching ZIP: " + path +
                "\r\n"
                "\r\n"
                " Length  Method   Size  Ratio   Date    Time    CRC-32  Attr  Name\r\n"
                " ------  ------   ----- -----   ----    ----   -------- ----  ----\r\n"
                "   1000  Stored    1000   0%  09-21-02  18:27  " +
                crcs[0] +
                " ---  cincin.wav\r\n"
                "      5  Stored       5   0%  06-15-21  12:34  " +
                crcs[1] +
                " ---  read_me.txt\r\n"
                " ------          ------  ---                                  -------\r\n"
                "   1005            1005   0%                                        2\r\n");
}

// The Method column names each method as the DOS unpacker did, within
// columns 10-16, and no other column moves.
TEST(ListingTest, MethodColumnNamesEveryMethod) {
  // Flags count for method 8 alone, so method 6 with flags 6 stays Implode. Flags 9 set bits 0 and
  // 3, outside the two that choose the letter, and give DeflatN. The last row shows a name cut to
  // seven characters.
  struct Case {
    uint16_t method;
    uint16_t flags;
    const char* name;
  } cases[] = {
      {0, 0, "Stored "},  {1, 0, "Shrunk "},     {2, 0, "Reduce1"},  {3, 0, "Reduce2"},
      {4, 0, "Reduce3"},  {5, 0, "Reduce4"},     {6, 0, "Implode"},  {6, 6, "Implode"},
      {8, 0, "DeflatN"},  {8, 2, "DeflatX"},     {8, 4, "DeflatF"},  {8, 6, "DeflatS"},
      {8, 9, "DeflatN"},  {9, 0, "Deflt64"},     {12, 0, "BZip2  "}, {14, 2, "LZMA   "},
      {93, 0, "Zstd   "}, {95, 0, "XZ     "},    {98, 0, "PPMd   "}, {99, 1, "AES    "},
      {77, 0, "Unk77  "}, {65535, 0, "Unk6553"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CentralEntry entry;
    entry.raw_name = "FILE.TXT";
    entry.method = c.method;
    entry.flags = c.flags;
    entry.uncompressed_size = 174144;
    entry.compressed_size = 167277;
    entry.dos_date = (22 << 9) | (9 << 5) | 21;
    entry.dos_time = (18 << 11) | (27 << 5);
    entry.crc = 0xe4bb0774;
    std::string line = FormatMemberLine(entry);
    // Mid takes the first and last column, counted from 1, so this cuts out the seven characters
    // of the method.
    EXPECT_EQ(Mid(line, 10, 16), c.name);
    EXPECT_EQ(line, std::string(" 174144  ") + c.name +
                        " 167277   4%  09-21-02  18:27  e4bb0774 ---  FILE.TXT");
  }
}

// PKUNZIP -v and the reader UNPACK lists ZIP members with name a method
// from the one table; only PKUNZIP -v adds the deflate option.
TEST(ListingTest, PkunzipAndTheReaderNameMethodsFromOneTable) {
  // The counter is wider than the 16-bit method: a uint16_t would wrap to 0 after 0xffff and the
  // loop would never end.
  for (uint32_t method = 0; method <= 0xffff; ++method) {
    if (method == 8) continue;
    CentralEntry entry;
    entry.method = static_cast<uint16_t>(method);
    std::string name = ZipMethodName(entry.method);
    name.resize(7, ' ');
    ASSERT_EQ(MethodName(entry), name) << method;
  }
  EXPECT_EQ(ZipMethodName(8), "Deflate");
  EXPECT_EQ(ZipMethodName(99), "AES");
}

TEST(ListingTest, UnreadableArchiveGivesAWarningAndNoMemberLine) {
  e2e::TempDir temp;
  // The file exists and can be opened, so the failure comes from reading its contents as an
  // archive.
  e2e::WriteFile(temp / "BAD.ZIP", "not an archive");
  std::ostringstream out;
  ArchiverOptions options;
  EXPECT_EQ(ListArchive(temp / "BAD.ZIP", options, out), 1);
  EXPECT_EQ(out.str(), "Searching ZIP: " + temp / "BAD.ZIP" + "\r\nPKUNZIP: Warning! " +
                           temp / "BAD.ZIP" + " is not a ZIP archive\r\n");
}

// The date check reads columns 1-8 and 17-23 as numbers above 0 and the
// date from 31-38: members of any size must stay readable.
TEST(ListingTest, DateCheckReadsEveryMemberLineWhateverItsSizes) {
  e2e::TempDir temp;
  std::string path = temp / "WIDE.ZIP";
  testing_support::RawZip zip;
  std::string small = "tiny";
  std::string big = testing_support::RandomBytes(1234567, 3);
  // The entry is taken by value and its offset filled in from AddMember before AddCentral records
  // it; the other order would leave the central record without the member's position.
  auto add = [&](testing_support::RawZip::Entry entry, const std::string& data) {
    entry.offset = zip.AddMember(entry, data);
    zip.AddCentral(entry);
  };
  add(testing_support::EntryFor("BIG.BIN", big, false), big);
  int number = 0;
  for (uint64_t declared : {uint64_t{9999999}, uint64_t{10000000}, uint64_t{4294967294},
                            uint64_t{999999999999}, UINT64_MAX}) {
    testing_support::RawZip::Entry entry =
        testing_support::EntryFor("D" + std::to_string(++number) + ".TXT", small, true);
    entry.uncompressed_size = declared;
    // A size field of 32 bits cannot hold more, and 0xffffffff itself marks a Zip64 size, so
    // 4294967294 is the largest value here written the plain way.
    entry.zip64 = declared >= 0xffffffff;
    add(entry, testing_support::Deflate(small));
  }
  e2e::WriteFile(path, zip.Finish());
  std::ostringstream out;
  ArchiverOptions options;
  ASSERT_EQ(ListArchive(path, options, out), 0) << out.str();
  int member_lines = 0;
  std::istringstream lines(out.str());
  // getline splits at LF and leaves the CR on the line, past the columns read below.
  for (std::string line; std::getline(lines, line);) {
    // The total line has both sizes but blanks in columns 31-38, so it is not counted as a member.
    if (TextToNumber(Mid(line, 1, 8)) > 0 && TextToNumber(Mid(line, 17, 23)) > 0 &&
        TextToNumber(Mid(line, 31, 38)) > 0) {
      ++member_lines;
      EXPECT_EQ(Mid(line, 31, 38), "06-15-21") << line;
      // Index 61 is column 62, where the name starts; a field that outgrew its width would push
      // another character there.
      EXPECT_EQ(line.substr(61, 1), line.find("BIG") != std::string::npos ? "B" : "D") << line;
    }
  }
  // BIG.BIN and the five declared sizes.
  EXPECT_EQ(member_lines, 6) << out.str();
  // 1234567 fits the 7 columns of the length but not the 6 of the packed size, so the same number
  // appears in two forms.
  EXPECT_THAT(out.str(), ::testing::HasSubstr("1234567  Stored   1234K   0%"));
  EXPECT_THAT(out.str(), ::testing::HasSubstr("\r\n 18446P  DeflatN      6 100%"));
}

}  // namespace
}  // namespace tarnove
