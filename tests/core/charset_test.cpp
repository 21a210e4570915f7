/*
 * Checks character set lookup, conversion, the coding of header texts and the choice of a set from
 * configuration lines. A lookup by FidoNet or MIME name yields a Charset, which the conversions
 * take to bring text to UTF-8 or back. They return the new text together with a count of the
 * characters they had to replace. The encoded word tests decode what the encoder made, so both
 * directions are held to each other.
 */
#include "core/charset.h"

#include <gtest/gtest.h>

#include "core/charset_tables.h"
#include "core/encoded_words.h"
#include "core/settings.h"

namespace kelpie {
namespace {

// Names are matched without regard to case, and an alias gives back the set's main name: "+7_FIDO"
// yields CP866 both for iconv and for FidoNet.
TEST(Charset, FtsIdentifiersAndAliasesNameTheirSets) {
  struct Case {
    const char* name;
    const char* iconvName;
    const char* fidoName;
  } cases[] = {{"CP437", "CP437", "CP437"},           {"ibmpc", "CP437", "CP437"},
               {"+7_FIDO", "CP866", "CP866"},         {"LATIN-1", "ISO-8859-1", "LATIN-1"},
               {"latin-9", "ISO-8859-15", "LATIN-9"}, {"UTF-8", "UTF-8", "UTF-8"}};
  for (const Case& c : cases) {
    std::optional<Charset> charset = FidoCharsetByName(c.name);
    ASSERT_TRUE(charset) << c.name;
    EXPECT_EQ(charset->iconvName, c.iconvName) << c.name;
    EXPECT_EQ(charset->fidoName, c.fidoName) << c.name;
  }
  // The FidoNet and MIME lookups accept different names, so a set known to mail may still be
  // refused for FidoNet.
  EXPECT_FALSE(FidoCharsetByName("KOI8-R"));
  EXPECT_TRUE(MimeCharsetByName("koi8-r"));
  EXPECT_FALSE(MimeCharsetByName("no-such-set"));
  EXPECT_FALSE(MimeCharsetByName("UTF-8//TRANSLIT"));  // no iconv options from outside
  EXPECT_FALSE(MimeCharsetByName(std::string(100, 'A')));
  EXPECT_EQ(CharsetLevel(*FidoCharsetByName("CP866")), 2);
  EXPECT_EQ(CharsetLevel(Utf8Charset()), 4);
}

TEST(Charset, ConvertsBothWaysAndCountsWhatTheTargetCannotHold) {
  Charset cp866 = *FidoCharsetByName("CP866");
  // "Привет" in CP866; 0x8D is the letter "Н", not a soft line end.
  std::string russian = "\x8f\xe0\xa8\xa2\xa5\xe2 \x8d";
  Converted utf8 = ConvertToUtf8(russian, cp866);
  EXPECT_EQ(utf8.text, "Привет Н");
  EXPECT_EQ(utf8.replaced, 0u);
  EXPECT_EQ(ConvertFromUtf8(utf8.text, cp866).text, russian);

  Converted cp437 = ConvertFromUtf8("Grüße, 5 €, Ωmega 日", Cp437Charset());
  // The literal is split after \xe1 because a hex escape takes in all hex digits that follow, and
  // the next letter is an e.
  EXPECT_EQ(cp437.text,
            "Gr\x81\xe1"
            "e, 5 EUR, \xeamega ?");
  EXPECT_EQ(cp437.replaced, 2u);  // € transliterated, 日 unknown

  // The byte 0xFF cannot occur in UTF-8, so it becomes a question mark and is counted.
  Converted broken = ConvertToUtf8("ok\xff", Utf8Charset());
  EXPECT_EQ(broken.text, "ok?");
  EXPECT_EQ(broken.replaced, 1u);
  // The given set is used just for bytes that are not valid UTF-8. The next line passes valid
  // UTF-8 and expects it unchanged, not read as two Latin-1 characters for the ö.
  EXPECT_EQ(UndeclaredToUtf8("K\xf6ln", *MimeCharsetByName("iso-8859-1")).text, "Köln");
  EXPECT_EQ(UndeclaredToUtf8("Köln", *MimeCharsetByName("iso-8859-1")).text, "Köln");
  // The ü takes bytes 3 and 4, so a cut at 3 bytes would split it. The cut falls back to 2 bytes.
  EXPECT_EQ(CutUtf8("Grüße", 3), "Gr");
  EXPECT_FALSE(IsValidUtf8("\xc0\xaf"));      // overlong
  EXPECT_FALSE(IsValidUtf8("\xed\xa0\x80"));  // surrogate
}

TEST(EncodedWords, DecodesJoinsAndNeverLetsAControlByteThrough) {
  Charset latin1 = *MimeCharsetByName("iso-8859-1");
  struct Case {
    const char* value;
    const char* decoded;
  } cases[] = {
      {"=?UTF-8?Q?J=C3=BCrgen_M=C3=BCller?= <jm@example.com>", "Jürgen Müller <jm@example.com>"},
      {"=?UTF-8?B?R3LDvMOfZSBhdXMgS8O2bG4=?=", "Grüße aus Köln"},
      {"Re: =?iso-8859-1?q?K=F6ln?= ist =?utf-8?q?sch=C3=B6n?=", "Re: Köln ist schön"},
      // Adjacent words are joined; a character split across them comes out whole.
      {"=?UTF-8?Q?Gr=C3?= \n =?UTF-8?Q?=BC=C3=9Fe?=", "Grüße"},
      {"=?utf-8*de?Q?Stra=C3=9Fe?=", "Straße"},
      {"=?x-unknown?Q?abc?=", "abc"},
      {"=?UTF-8?Q?a=0D=0A=01MSGID?=", "a   MSGID"},
      {"no words =? here ?=", "no words =? here ?="},
      {"K\xf6ln", "Köln"},
  };
  // White space between adjacent words is dropped before conversion, so "Gr" with 0xC3 and the
  // next word's 0xBC form one ü. Decoded CR, LF and 0x01 each become a space, which keeps a header
  // value from opening a new line or a FidoNet control line.
  for (const Case& c : cases)
    EXPECT_EQ(DecodeEncodedWords(c.value, latin1).text, c.decoded) << c.value;
  // The text of a word in an unknown set is still delivered, and the set's name is handed to the
  // caller beside it.
  EXPECT_EQ(DecodeEncodedWords("=?x-unknown?Q?abc?=", latin1).unknownCharset, "x-unknown");
}

TEST(EncodedWords, EncodesInWordsThatFoldAtSeventySixAndKeepCharactersWhole) {
  EXPECT_EQ(EncodeHeaderText("plain", 9), "plain");
  std::string text;
  // Each round adds 13 bytes, six Cyrillic letters of two bytes and a space, so the 520 bytes need
  // many words and folds.
  for (int i = 0; i < 40; ++i) text += "Жёлтый ";
  std::string encoded = EncodeHeaderText(text, 9);
  std::size_t start = 0;
  // The first line starts at column 9, the value given to the encoder. Folded lines start at 0,
  // and their leading space counts as part of the line.
  std::size_t column = 9;
  while (start <= encoded.size()) {
    std::size_t lf = encoded.find('\n', start);
    std::string line = encoded.substr(start, lf == std::string::npos ? lf : lf - start);
    EXPECT_LE(column + line.size(), 76u) << line;
    column = 0;
    if (lf == std::string::npos) break;
    start = lf + 1;
  }
  // Every word decodes alone to whole UTF-8 characters, and all to the text.
  Charset latin1 = *MimeCharsetByName("iso-8859-1");
  std::size_t at = 0;
  while ((at = encoded.find("=?UTF-8?Q?", at)) != std::string::npos) {
    // The search starts behind the ten characters of the opening. From the start of the word it
    // could stop at "?=", formed by the last question mark of the opening and a first coded byte
    // such as =D0.
    std::size_t end = encoded.find("?=", at + 10);
    std::string word = encoded.substr(at, end + 2 - at);
    EXPECT_LE(word.size(), 75u);
    EXPECT_TRUE(IsValidUtf8(DecodeEncodedWords(word, latin1).text)) << word;
    at = end + 2;
  }
  // Decoding drops the white space between words, so the text's own spaces must have been coded
  // inside them to come back.
  EXPECT_EQ(DecodeEncodedWords(encoded, latin1).text, text);
}

TEST(CharsetTables, SettingsAndPatternsPickTheSet) {
  Settings settings;
  // The value comes with the blank that follows its keyword. What is stored is the main name,
  // CP437, not the alias.
  EXPECT_TRUE(SetFidoCharset(settings, " IBMPC"));
  EXPECT_EQ(settings.FidoCharset, "CP437");
  EXPECT_FALSE(SetFidoCharset(settings, " KOI8-R"));
  EXPECT_FALSE(SetRfcCharset(settings, " nonsense"));
  EXPECT_TRUE(SetRfcCharset(settings, " windows-1252"));
  CharsetTables tables;
  EXPECT_TRUE(AddAreaCharsetLine(tables, " fido7.* CP866"));
  EXPECT_TRUE(AddAreaCharsetLine(tables, " *.POLSKA LATIN-2"));
  EXPECT_FALSE(AddAreaCharsetLine(tables, " alt.* KOI8-R"));
  EXPECT_TRUE(AddNodeCharsetLine(tables, " 2:5020/*.* +7_FIDO"));
  EXPECT_FALSE(AddNodeCharsetLine(tables, " nonsense CP866"));
  EXPECT_EQ(FindAreaCharset(tables, "FIDO7.Local", "")->fidoName, "CP866");
  // The pattern matches the second name here and the first name in the line above. Either is
  // enough, without regard to case.
  EXPECT_EQ(FindAreaCharset(tables, "", "pl.polska")->fidoName, "LATIN-2");
  // The alt.* line was refused for its set, so it left no entry behind.
  EXPECT_EQ(FindAreaCharset(tables, "alt.test", "ALT_TEST"), nullptr);
  EXPECT_EQ(FindNodeCharset(tables, FidoAddress{2, 5020, 1, 0})->fidoName, "CP866");
  EXPECT_EQ(FindNodeCharset(tables, FidoAddress{2, 240, 1, 0}), nullptr);
}

}  // namespace
}  // namespace kelpie
