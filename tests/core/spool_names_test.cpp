// Spool names of both naming schemes and the sequence they draw on.
#include "core/spool_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/gateway.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

TEST(SpoolNames, ShortNameIsCrcInHexAndTypeExtension) {
  struct Case {
    const char* uucpName;
    const char* shortName;
  };
  const Case cases[] = {
      {"D.abc", "e1d94949.DAT"}, {"X.abc", "44c933ca.XQT"},
      {"C.abc", "53f99559.CMD"}, {"D.abc52", "5846d68.DAT"},  // a leading zero digit is not written
      {"d.abc", "???"},  // only the upper-case letters have a type
  };
  for (const Case& c : cases) {
    std::string name = ShortSpoolName(c.uucpName);
    if (std::string(c.shortName) == "???")
      EXPECT_EQ(name.substr(name.find('.')), ".???") << c.uucpName;
    else
      EXPECT_EQ(name, c.shortName) << c.uucpName;
  }
}

TEST(SpoolNames, TypeExtensionIsCaseSensitive) {
  EXPECT_EQ(SpoolTypeExtension('D'), "DAT");
  EXPECT_EQ(SpoolTypeExtension('X'), "XQT");
  EXPECT_EQ(SpoolTypeExtension('C'), "CMD");
  EXPECT_EQ(SpoolTypeExtension('d'), "???");
  EXPECT_EQ(SpoolTypeExtension('B'), "???");
}

// A directory and a quiet gateway whose sequence counter stands at
// `sequence`.
struct UniqueNameSite {
  TempDir dir;
  Gateway gateway;
  explicit UniqueNameSite(int sequence) {
    test::QuietGateway(gateway);
    gateway.sequence.Set(sequence);
  }
};

// The same, whose spool root is the directory: the gateway kelpie, long
// names.
struct SpoolSite : UniqueNameSite {
  explicit SpoolSite(int sequence) : UniqueNameSite(sequence) {
    gateway.settings.Spooldir = dir.path();
    gateway.settings.Nodename = "kelpie";
    gateway.settings.UseHPFS = 1;
  }
};

TEST(SpoolNames, UniqueNamesSkipWhatIsTaken) {
  struct Case {
    const char* name;
    int sequence;                                     // where the counter stands
    const char* existing;                             // a file in the directory, or ""
    std::optional<std::vector<std::string>> listing;  // the names taken, when given
    const char* prefix;
    const char* extension;
    std::vector<std::string> drawn;  // the names drawn one after the other
    int after;                       // where the counter stands then
  };
  const Case cases[] = {
      {"the sequence wraps after fffe",
       65533,
       "",
       std::nullopt,
       "mail",
       "rfc",
       {"mailfffe.rfc", "mail0000.rfc"},
       0},
      {"an existing name is skipped",
       9,
       "comp000a.gz",
       std::nullopt,
       "comp",
       "gz",
       {"comp000b.gz"},
       11},
      // The listing, not the directory, tells what is taken.
      {"a name of the listing is skipped without a look",
       9,
       "netm000c.msg",
       std::vector<std::string>{"echo000b.msg", "netm000a.msg", "netm000b.msg"},
       "netm",
       "msg",
       {"netm000c.msg"},
       12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UniqueNameSite site(c.sequence);
    if (*c.existing != '\0') WriteFile(site.dir / c.existing, "taken");
    for (const std::string& drawn : c.drawn)
      EXPECT_EQ(
          c.listing
              ? MakeUniqueFileName(site.gateway, site.dir.path(), c.prefix, c.extension, *c.listing)
              : MakeUniqueFileName(site.gateway, site.dir.path(), c.prefix, c.extension),
          site.dir / drawn);
    EXPECT_EQ(site.gateway.sequence.value(), c.after);
  }
}

TEST(SpoolNames, PathsOfBothSchemes) {
  Gateway gateway;
  test::QuietGateway(gateway);
  gateway.settings.Spooldir = "/var/spool/uucp";
  gateway.settings.Nodename = "kelpie";

  struct Scheme {
    int useHpfs;
    const char* executePattern;
    const char* incoming;  // of D.abc
    const char* setAsideOf;
    const char* setAside;
    const char* commandFile;
    const char* outgoingData;
    const char* outgoingExecute;
  };
  const Scheme schemes[] = {
      {1, "X.*", "D.abc", "X.abc", "BX.abc", "C.uunet", "D.uunet0001", "D.kelpie0002"},
      {0, "*.XQT", "e1d94949.DAT", "44c933ca.XQT", "1914acd5.B", "uunet.CMD", "0001.DAT",
       "0002.DAT"},
  };
  const std::string spool = "/var/spool/uucp/uunet/";
  for (const Scheme& c : schemes) {
    SCOPED_TRACE(c.useHpfs);
    gateway.settings.UseHPFS = c.useHpfs;
    EXPECT_EQ(ExecuteFilePattern(gateway), c.executePattern);
    EXPECT_EQ(IncomingSpoolPath(gateway, "uunet", "D.abc"), spool + c.incoming);
    EXPECT_EQ(SetAsidePath(gateway, "uunet", c.setAsideOf), spool + c.setAside);
    EXPECT_EQ(CommandFilePath(gateway, "uunet"), spool + c.commandFile);
    EXPECT_EQ(CommandFileName(gateway, "uunet"), c.commandFile);
    EXPECT_EQ(OutgoingDataName(gateway, "uunet", "0001"), c.outgoingData);
    EXPECT_EQ(OutgoingExecuteName(gateway, "0002"), c.outgoingExecute);
    EXPECT_EQ(NewsBatchPath(gateway, "uunet"), spool + "NewsOut");
  }

  // The remote names are the same in both schemes.
  EXPECT_EQ(RemoteDataName("uunet", "0001"), "D.uunet0001");
  EXPECT_EQ(RemoteExecuteName(gateway, "0002"), "X.kelpie0002");
}

TEST(SpoolNames, RelativeSpooldirIsTheWorkingDirectoryOnceEntered) {
  Gateway gateway;
  test::QuietGateway(gateway);
  gateway.settings.Spooldir = "spool";
  gateway.settings.UseHPFS = 1;
  EXPECT_EQ(IncomingSpoolPath(gateway, "uunet", "D.abc"), "spool/uunet/D.abc");
  TempDir dir;
  gateway.directories.Push(dir.path());
  EXPECT_EQ(IncomingSpoolPath(gateway, "uunet", "D.abc"), "uunet/D.abc");
  gateway.directories.PopAll();
}

TEST(SpoolNames, DrawingSkipsNamesThatExist) {
  SpoolSite site(65533);
  WriteFile(site.dir / "uunet/D.uunetfffe", "taken");
  auto data = DrawOutgoingName(site.gateway, "uunet", OutgoingFile::kData);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->seq, "0000");
  EXPECT_EQ(data->name, "D.uunet0000");
  EXPECT_EQ(data->path, site.dir / "uunet/D.uunet0000");
  auto execute = DrawOutgoingName(site.gateway, "uunet", OutgoingFile::kExecute);
  ASSERT_TRUE(execute);
  EXPECT_EQ(execute->path, site.dir / "uunet/D.kelpie0001");

  // Short names: both kinds are {seq}.DAT and skip each other's names.
  site.gateway.settings.UseHPFS = 0;
  WriteFile(site.dir / "uunet/0002.DAT", "taken");
  data = DrawOutgoingName(site.gateway, "uunet", OutgoingFile::kData);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->name, "0003.DAT");
  execute = DrawOutgoingName(site.gateway, "uunet", OutgoingFile::kExecute);
  ASSERT_TRUE(execute);
  EXPECT_EQ(execute->path, site.dir / "uunet/0004.DAT");
}

TEST(SpoolNames, InAListingScopeNamesAreDrawnAgainstOneListing) {
  SpoolSite site(0);
  WriteFile(site.dir / "uunet/D.uunet0002", "taken before the scope");
  {
    SpoolListingScope listing(site.gateway);
    SpoolListingScope inner(site.gateway);
    EXPECT_EQ(DrawOutgoingName(site.gateway, "uunet", OutgoingFile::kData)->name, "D.uunet0001");
    EXPECT_EQ(DrawOutgoingName(site.gateway, "uunet", OutgoingFile::kData)->name, "D.uunet0003");
    // A file made after the listing is not seen inside the scope.
    WriteFile(site.dir / "uunet/D.kelpie0004", "made inside the scope");
    EXPECT_EQ(DrawOutgoingName(site.gateway, "uunet", OutgoingFile::kExecute)->name,
              "D.kelpie0004");
    // A name drawn once is taken for the rest of the scope, the sequence
    // come round again.
    site.gateway.sequence.Set(0);
    EXPECT_EQ(DrawOutgoingName(site.gateway, "uunet", OutgoingFile::kData)->name, "D.uunet0004");
  }
  // Outside the scope the directory is looked at again.
  site.gateway.sequence.Set(3);
  EXPECT_EQ(DrawOutgoingName(site.gateway, "uunet", OutgoingFile::kExecute)->name, "D.kelpie0005");
}

// A scope that draws many names in a directory (a packet's jobs) leaves
// the next scope a listing that still sees what others made there between.
TEST(SpoolNames, AfterAScopeOfManyDrawsTheNextSeesTheDirectoryAsItIs) {
  SpoolSite site(0);
  for (int draws : {3, 600}) {
    SCOPED_TRACE(draws);
    site.gateway.sequence.Set(0x1000 * (draws / 3));
    {
      SpoolListingScope listing(site.gateway);
      for (int i = 0; i < draws; ++i)
        ASSERT_TRUE(DrawOutgoingName(site.gateway, "uunet", OutgoingFile::kData));
    }
    // Made by another writer after the scope: the next name is taken.
    std::string next = "D.uunet" + SequenceText(site.gateway.sequence.value() + 1);
    WriteFile(site.dir / ("uunet/" + next), "another writer's");
    SpoolListingScope listing(site.gateway);
    EXPECT_NE(DrawOutgoingName(site.gateway, "uunet", OutgoingFile::kData)->name, next);
  }
}

TEST(SpoolNames, AListingScopeTellsEachNameApart) {
  SpoolSite site(0);
  const std::string directory = site.dir / "uunet";
  WriteFile(directory + "/D.uunet000A", "listed, upper-case digits");
  WriteFile(directory + "/0000000b.PKT", "listed, no sequence text at its end");
  SpoolListingScope listing(site.gateway);
  struct Case {
    std::string name;
    bool free;
  };
  const std::vector<Case> cases = {
      {"D.uunet000a", true},    // not the listed D.uunet000A
      {"D.uunet000a", false},   // drawn just before
      {"D.kelpie000a", true},   // the same value after another prefix
      {"D.uunet000A", false},   // listed
      {"0000000b.PKT", false},  // listed
      {"0000000c.PKT", true},  {"0000000c.PKT", false}, {"ffff", true},         {"ffff", false},
      {"D.uunetffff", true},   {"D.uunet0000", true},   {"D.uunet0000", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TakeFreeName(site.gateway, directory, c.name), c.free) << c.name;
}

// Each scope sees the directory as it is at its first draw there: a file
// made between two scopes is not drawn over, and a name whose file went is
// free again.
TEST(SpoolNames, EachListingScopeSeesTheDirectoryAsItIsThen) {
  SpoolSite site(0);
  WriteFile(site.dir / "uunet/D.uunet0002", "taken before the first scope");
  {
    SpoolListingScope listing(site.gateway);
    EXPECT_EQ(DrawOutgoingName(site.gateway, "uunet", OutgoingFile::kData)->name, "D.uunet0001");
  }
  WriteFile(site.dir / "uunet/D.uunet0003", "made between the scopes");
  std::filesystem::remove(site.dir / "uunet/D.uunet0002");
  site.gateway.sequence.Set(1);
  {
    SpoolListingScope listing(site.gateway);
    EXPECT_EQ(DrawOutgoingName(site.gateway, "uunet", OutgoingFile::kData)->name, "D.uunet0002");
    EXPECT_EQ(DrawOutgoingName(site.gateway, "uunet", OutgoingFile::kData)->name, "D.uunet0004");
  }
}

TEST(SpoolNames, DataFileNamesBeginWithDDot) {
  EXPECT_TRUE(IsDataFileName("D.uunet0001"));
  EXPECT_TRUE(IsDataFileName("D."));
  EXPECT_FALSE(IsDataFileName("d.uunet0001"));
  EXPECT_FALSE(IsDataFileName("X.uunet0001"));
  EXPECT_FALSE(IsDataFileName("nul"));
  EXPECT_FALSE(IsDataFileName("D"));
}

TEST(SpoolNames, SafeFileNamesStayInTheDirectory) {
  struct Case {
    std::string name;
    bool safe;
  };
  const Case cases[] = {
      {"D.uunet0001", true},
      {"D.Abc0001", true},
      {"e1d94949.DAT", true},
      {"nul", true},
      {"", false},
      {"../x", false},
      {"..", false},
      {"/etc/passwd", false},
      {"a\\b", false},
      {"D.x/y", false},
      {"D.a\nb", false},
      {std::string("D.a\0b", 5), false},
      {"D.\x7f", false},
      {"D.a\tb", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsSafeSpoolFileName(c.name), c.safe) << c.name;
}

}  // namespace
}  // namespace kelpie
