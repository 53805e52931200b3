// The query texts of sql/: how a file is read, and that the texts compiled
// in are, byte for byte, the ones the program sent before they moved there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/error.h"
#include "db/query_texts.h"

using namespace qen;

namespace {

// The 64-bit FNV-1a hash: xor the byte in, then multiply, with overflow wrapping modulo 2^64. The
// loop variable must be unsigned char, since a sign-extended byte of 0x80 or above, as in Cyrillic
// text, would change the result.
uint64_t Fnv1a(const std::string& s) {
  uint64_t h = 0xcbf29ce484222325u;
  for (unsigned char c : s) h = (h ^ c) * 0x100000001b3u;
  return h;
}

// file "reference/<CODE>" is sql/reference/<CODE>.sql of the source tree:
// the statements the program sent before their faster forms, not compiled in.
const std::string* FindText(const std::string& file, const std::string& name) {
  // Holds the reference files already read, so that returned pointers outlive the call. Adding
  // another file may move the entries, so use a pointer before the next call.
  static std::vector<QueryTextEntry> references;
  if (file.rfind("reference/", 0) == 0) {
    for (const auto& t : references)
      if (t.file == file && t.name == name) return &t.text;
    // Opened in binary mode so that line ends reach the hash unchanged. A file that cannot be
    // opened gives nullptr, which the caller reports as a lacking text.
    std::ifstream in(std::string(QEN_SOURCE_DIR) + "/sql/" + file + ".sql", std::ios::binary);
    if (!in) return nullptr;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The entries carry the name passed here, "reference/" included, and the lookups compare
    // against that same name.
    auto texts = ParseQueryFile(file, bytes);
    // The fragments come from the files compiled in, also for a reference text. They have to be
    // put in before the texts are stored, because sizes and hashes are taken over the complete
    // statement.
    for (const auto& f : EmbeddedQueryFiles())
      if (f.name == "fragments") IncludeFragments(texts, ParseQueryFile(f.name, f.bytes));
    for (auto& t : texts) references.push_back(std::move(t));
    for (const auto& t : references)
      if (t.file == file && t.name == name) return &t.text;
    return nullptr;
  }
  // A name without the "reference/" prefix is looked for only among the compiled-in texts.
  for (const auto& t : AllQueryTexts())
    if (t.file == file && t.name == name) return &t.text;
  return nullptr;
}

}  // namespace

TEST(QueryFiles, ReadsTextsExactlyWithFragments) {
  // Blanks at line ends, empty lines and a text without a line end before
  // ";" are kept; comments between texts are not part of any text.
  const std::string file =
      "-- comment\n"
      "\n"
      "-- name: qrA\n"
      "select 1  \n"
      "\n"
      "-- include: frag\n"
      "from T   \n"
      ";\n"
      "-- between\n"
      "-- name: qrB\n"
      "\n"
      ";";
  // Parsing and filling in fragments are two steps: ParseQueryFile accepts the include line, and
  // IncludeFragments replaces it later.
  auto texts = ParseQueryFile("X", file);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[1].name, "qrB");
  // The line end before ";" does not belong to the text, so a single empty line gives an empty
  // string.
  EXPECT_EQ(texts[1].text, "");
  IncludeFragments(texts, ParseQueryFile("fragments", "-- name: frag\n  a,\n  b\n;\n"));
  // The fragment takes the place of its include line, keeping its own indentation and inner line
  // break. The blanks after "select 1" and "from T" stay, and no line end follows the last line.
  EXPECT_EQ(texts[0].text, "select 1  \n\n  a,\n  b\nfrom T   ");
}

TEST(QueryFiles, RefusesMalformedFiles) {
  // Each broken file is paired with a piece of the message it must cause: a text without its
  // closing ";", a line outside any text, a name used twice and an empty name.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"-- name: qrA\nselect 1\n", "не закончен"},
      {"select 1\n;\n", "вне текста"},
      {"-- name: qrA\nselect 1\n;\n-- name: qrA\nselect 2\n;\n", "повторено"},
      {"-- name: \nselect 1\n;\n", "пусто"},
  };
  for (const auto& [text, what] : cases) {
    try {
      ParseQueryFile("X", text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
      // The message must also say which file is at fault, as a path under sql/.
      EXPECT_NE(std::string(e.what()).find("sql/X.sql"), std::string::npos) << e.what();
    }
  }
  auto texts = ParseQueryFile("X", "-- name: qrA\n-- include: none\n;\n");
  // An unknown fragment is found only when the includes are filled in, so the parse above succeeds
  // and this call throws.
  EXPECT_THROW(IncludeFragments(texts, {}), Error);
  // Asking for a text that does not exist throws instead of giving an empty statement.
  EXPECT_THROW(QueryText("2Gis", "qrNone"), Error);
}

// Length and FNV-1a hash of every text as the program's own literals had it
// before the texts moved to sql/. A text changed on purpose gets its line
// here changed in the same commit; a text replaced by a faster one keeps its
// line for its copy in sql/reference/.
TEST(QueryFiles, TextsAreTheBytesTheProgramSent) {
  // One expected text: where it is found, its length in bytes and its hash.
  struct Sent {
    const char* file;
    const char* name;
    size_t size;
    uint64_t hash;
  };
  // A statement with a faster form has two lines: reference/S009 with 2594 bytes is the copy kept
  // in the source tree, and S009 with 3113 bytes is the one compiled in.
  const Sent sent[] = {
      {"common", "qrGetNode", 144u, 0x03f958ca376024bdu},
      {"common", "qrPref", 88u, 0x75d75180d5336fe0u},
      {"AM", "qrData.stock", 875u, 0x5098e058aee8f406u},
      {"AM", "qrData.preorder", 566u, 0xb63c1c88f815c540u},
      {"AM", "qrData.preorder_stock_control", 120u, 0x04b8dabc7780b3a2u},
      {"AM", "qrData.preorder_special_price_control", 180u, 0xc829b0d54735a064u},
      {"CFI", "qrCfi", 632u, 0x4f982692db22f51cu},
      {"PharmInfo", "qrData", 401u, 0xc2ec940adf0e1201u},
      {"MedYar", "qrMedYar", 1173u, 0x106d400aed2acc05u},
      {"LekarstvaPlus", "qrData.stock", 821u, 0xd197ab9672274e0au},
      {"LekarstvaPlus", "qrData.preorder", 1674u, 0x10b62c9c6d7331a8u},
      {"AptekiSU", "qrAptekiSU", 868u, 0xd36739f7463e3b61u},
      {"InetClt", "qrInetClt", 1949u, 0x072f8864dcede5fbu},
      {"ePharma2", "qrEPharma2", 1042u, 0x4b7d516930225aebu},
      {"AMMY", "qrAmmy", 709u, 0xcbbfd85f33614b80u},
      {"APT_PEOPLE", "qrAPT_PEOPLE", 1675u, 0x9520f7892ae7e633u},
      {"AnalitNet", "qrAnalitNet", 707u, 0xd83d748570016cf2u},
      {"PoAptekam", "qrPoAptekam", 1827u, 0x86ea4bb66db454c9u},
      {"PoAptekam", "qrNodeList", 280u, 0x7fcb16c550155484u},
      {"PharmIndex", "qrPharmIndex", 1692u, 0xd77f95838880fb41u},
      {"TSS003", "qrTSS003", 335u, 0x116efb8bf292bc25u},
      {"ZNAHAR", "qrZNAHAR", 1273u, 0x4ad428ff1d0a4dedu},
      {"WEBAPT", "qrWebApt", 1713u, 0x9069aaec6f57283au},
      {"reference/2Gis", "qr2Gis", 526u, 0x83661f6b605f8e5du},
      {"2Gis", "qr2Gis", 685u, 0x627f04743c7155f5u},
      {"LMSST", "qrData.stock", 844u, 0x4ae9e5fa02fc7cdfu},
      {"LMSST", "qrData.preorder", 737u, 0x6ebaa90fafbac97cu},
      {"MPRICE", "qrMPrice", 865u, 0xce422d4c6c4cb8f9u},
      {"MYAPT", "qrMyApt", 1228u, 0xf473bb0296c69e25u},
      {"MYAPTEXP", "qrMyAptExpProps", 433u, 0xfe0de473c75c924cu},
      {"MYAPTEXP", "qrMyAptExpPrice", 1027u, 0xb3945a2694fc21e5u},
      {"MYAPTEXP", "qrMyAptExpOrders", 686u, 0x327cf724c96cd1f9u},
      {"MYAPTEXP", "qrMyAptExpAP", 1014u, 0x2976e914d5853ca7u},
      {"PRA", "qrPra", 669u, 0xe27e93f7359d148au},
      {"VLek", "qrVLek", 617u, 0x3d6a3d89e2a880f0u},
      {"RosPharm", "qrRosPharm", 939u, 0x8f3f6c5a302e74c7u},
      {"PriceVA", "qrPriceVA", 1103u, 0x8a4f44b8b7761a91u},
      {"PL", "qrData.stock", 831u, 0x97da8f78dd154c47u},
      {"PL", "qrData.preorder", 723u, 0x28d58cef6753688au},
      {"SM", "qrSM", 1615u, 0xedd1d6bc517345fbu},
      {"reference/S009", "qrS009", 2594u, 0x8134b659b0a2cc64u},
      {"S009", "qrS009", 3113u, 0x318f25db0e20532au},
      {"reference/Standart", "qrStandart", 2654u, 0x829ffbf02b03ce10u},
      {"Standart", "qrStandart", 2939u, 0x29c886139a6d6dd5u},
      {"APTEKARSK", "qrAptekarsk", 565u, 0x06cba1ba0bcca725u},
      {"reference/APT_RU", "qrAPT_RU", 665u, 0xaa0cde9d42132d26u},
      {"APT_RU", "qrAPT_RU", 687u, 0x78b140760968c0b2u},
      {"GVInfo", "qrGVInfo", 689u, 0x86428fc83add1f25u},
      {"RusApteka", "qrRusApteka", 993u, 0x9667b9bb46a9eb6fu},
      {"VEKPHARMA", "qrVekPharma", 310u, 0x2e16570d957b16b0u},
      {"TZCSV", "qrData", 403u, 0x30adcab1a2eae6b7u},
      {"ProTabletky", "qrProTabletky", 823u, 0xf47042e077c7d1a7u},
      {"NearApt", "qrNearApt", 1252u, 0x8f60a88faa2ab68cu},
      {"SITECSV", "qrData", 1095u, 0x518f631343f161edu},
      {"SITECSV", "qrData.union", 1106u, 0x8b4a8837fbd67ce4u},
      {"LecOnLine", "qrLecOnLine", 340u, 0xaccf9490745da4deu},
      {"reference/LekVApteke", "qrLekVApteke", 855u, 0x8e8a1dfd23a38184u},
      {"LekVApteke", "qrLekVApteke", 1104u, 0xb6f4d4576a85b1fcu},
      {"LekMosCSV", "qrLekMosCSV", 1452u, 0xc622800df30779f3u},
      {"common", "qrPred", 33u, 0xc7994d92fc222a15u},
      {"common", "qrExe", 61u, 0x24e91b167814a039u},
  };
  // Failures are added without stopping, so one run lists every text that is lacking or different.
  for (const auto& s : sent) {
    const std::string* text = FindText(s.file, s.name);
    if (!text) {
      ADD_FAILURE() << "sql/" << s.file << ".sql has no text " << s.name;
      continue;
    }
    if (text->size() != s.size || Fnv1a(*text) != s.hash) {
      char line[64];
      // Prints size and hash in the form of the table, such as 144u, 0x03f958ca376024bdu, ready to
      // be pasted. The width of 16 keeps leading zeros, and the longest result, 42 characters,
      // fits the buffer.
      std::snprintf(line, sizeof line, "%zuu, 0x%016llxu", text->size(), static_cast<unsigned long long>(Fnv1a(*text)));
      ADD_FAILURE() << "sql/" << s.file << ".sql, " << s.name << " differs from the text the program sent; "
                    << "when the change is meant, its line here becomes {\"" << s.file << "\", \"" << s.name
                    << "\", " << line << "}";
    }
  }
}
