// The manual pages and docs/configuration.md describe the same keywords as
// the configuration reader knows, so neither can drift from the program.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "core/config_reader.h"
#include "support/test_support.h"

namespace kelpie {
namespace {

using namespace test;

using KeywordSet = std::set<std::string>;

std::string Source(const std::string& relative) {
  return ReadFile(std::string(KELPIE_SOURCE_DIR) + "/" + relative);
}

// kelpie.cfg(5): every keyword is the tag of a list entry, ".B Keyword" on
// the line after ".TP" or ".TQ".
KeywordSet ManualPageKeywords(const std::string& page) {
  KeywordSet keywords;
  std::istringstream lines(page);
  std::string line, previous;
  while (std::getline(lines, line)) {
    if ((previous == ".TP" || previous == ".TQ") && line.rfind(".B ", 0) == 0) {
      std::string tag = line.substr(3);
      if (tag.find(' ') == std::string::npos) keywords.insert(tag);
    }
    previous = line;
  }
  return keywords;
}

// docs/configuration.md: the first column of the keyword tables, and the
// words listed under "Accepted without effect".
KeywordSet DocumentKeywords(const std::string& document) {
  KeywordSet keywords;
  std::regex tableRow(R"(^\| `([A-Za-z]+)` \|)");
  std::regex word(R"(`([A-Za-z]+)`)");
  std::istringstream lines(document);
  std::string line;
  bool accepted = false;
  while (std::getline(lines, line)) {
    if (line.rfind("## ", 0) == 0) accepted = line == "## Accepted without effect";
    std::smatch match;
    if (std::regex_search(line, match, tableRow)) keywords.insert(match[1]);
    if (!accepted) continue;
    for (auto it = std::sregex_iterator(line.begin(), line.end(), word);
         it != std::sregex_iterator(); ++it)
      keywords.insert((*it)[1]);
  }
  return keywords;
}

TEST(ManualPages, KeywordListsOfManualPageDocumentAndReaderAgree) {
  KeywordSet reader;
  for (std::string_view name : ConfigurationKeywords()) reader.insert(std::string(name));
  ASSERT_EQ(reader.size(), 63u);

  KeywordSet page = ManualPageKeywords(Source("docs/man/kelpie.cfg.5"));
  KeywordSet document = DocumentKeywords(Source("docs/configuration.md"));
  auto missing = [](const KeywordSet& from, const KeywordSet& in) {
    std::string names;
    for (const std::string& name : from)
      if (!in.count(name)) names += name + " ";
    return names;
  };
  EXPECT_EQ(missing(reader, page), "") << "keywords missing in kelpie.cfg(5)";
  EXPECT_EQ(missing(page, reader), "") << "kelpie.cfg(5) names keywords the reader does not know";
  EXPECT_EQ(missing(reader, document), "") << "keywords missing in docs/configuration.md";
  EXPECT_EQ(missing(document, reader), "")
      << "docs/configuration.md names keywords the reader does not know";
}

}  // namespace
}  // namespace kelpie
