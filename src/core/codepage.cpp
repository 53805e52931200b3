/*
 * Converts text between UTF-8 and the code pages 1251 and 866, validates UTF-8 and maps letter
 * case. NextCodePoint decodes for the conversions and case mapping, and AppendUtf8 encodes their
 * results, while two lookup tables, filled through iconv on first use, link bytes with code
 * points. Undecodable input becomes U+FFFD on the Unicode side, and what a code page cannot hold
 * becomes "?" in the converted bytes.
 */
#include "core/codepage.h"

#include <iconv.h>

#include <array>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace qen {
namespace {

// Lets a unique_ptr own the iconv descriptor, so it is closed when the table constructor ends.
struct IconvClose {
  void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};

// Single-byte code page tables, built once with iconv of the C library.
struct SingleByteTable {
  // Indexed by byte value; U+FFFD marks a byte without a character.
  std::array<char32_t, 256> to_unicode{};
  std::unordered_map<char32_t, unsigned char> from_unicode;

  explicit SingleByteTable(const char* charset) {
    iconv_t opened = iconv_open("UTF-32LE", charset);
    // iconv_open reports failure as -1, not null. Turning it into null keeps the deleter from
    // closing an invalid descriptor and gives the loop a simple test.
    const std::unique_ptr<void, IconvClose> cd(opened != reinterpret_cast<iconv_t>(-1) ? opened : nullptr);
    for (int b = 0; b < 256; ++b) {
      char in = static_cast<char>(b);
      char out[8] = {};
      char* pin = &in;
      char* pout = out;
      size_t inleft = 1, outleft = sizeof out;
      char32_t cp = 0xFFFD;
      // Of the 8 bytes of room exactly 4 must be used, meaning one UTF-32 code point. If
      // conversion fails, bytes below 128 still map to themselves and the others stay U+FFFD.
      if (cd && iconv(cd.get(), &pin, &inleft, &pout, &outleft) != static_cast<size_t>(-1) && outleft == 4) {
        // Assembled from the low byte up, independent of the machine's byte order: 10 04 00 00
        // gives 0x410.
        cp = static_cast<unsigned char>(out[0]) | (static_cast<unsigned char>(out[1]) << 8) |
             (static_cast<unsigned char>(out[2]) << 16) | (static_cast<char32_t>(static_cast<unsigned char>(out[3])) << 24);
      } else if (b < 128) {
        cp = static_cast<char32_t>(b);
      }
      to_unicode[b] = cp;
      // The lowest byte wins if two share a character. Leaving U+FFFD out makes a lookup of
      // undecodable input fail, which is how callers arrive at "?".
      if (cp != 0xFFFD && !from_unicode.count(cp)) from_unicode[cp] = static_cast<unsigned char>(b);
    }
  }
};

const SingleByteTable& Cp1251() {
  static const SingleByteTable t("CP1251");
  return t;
}
const SingleByteTable& Cp866() {
  static const SingleByteTable t("CP866");
  return t;
}

// Next code point of UTF-8 text; invalid sequences give U+FFFD for one byte.
char32_t NextCodePoint(std::string_view s, size_t& i) {
  // The caller guarantees i < s.size(); i moves on by at least one byte, so loops over the text
  // end.
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) { ++i; return c; }
  int len = c >= 0xF0 && c < 0xF8 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
  if (len == 0 || i + len > s.size()) { ++i; return 0xFFFD; }
  // The mask drops the length bits of the lead byte: 0x7F >> 2 is 0x1F. For D0 90 this leaves
  // 0x10, and the next byte makes it 0x410.
  char32_t cp = c & (0x7F >> len);
  for (int k = 1; k < len; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    // Skips just the lead byte, so a valid character right after a broken sequence is still
    // decoded.
    if ((cc & 0xC0) != 0x80) { ++i; return 0xFFFD; }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += len;
  return cp;
}

std::string FromSingleByte(std::string_view bytes, const SingleByteTable& t) {
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned type matters: as a signed char, bytes from 0x80 up would become negative indexes.
  for (unsigned char b : bytes) {
    if (b < 0x80) out.push_back(static_cast<char>(b));
    else AppendUtf8(out, t.to_unicode[b]);
  }
  return out;
}

}  // namespace

// The ranges select one to four bytes, with six bits in each continuation byte: U+20AC becomes E2
// 82 AC. The value is not checked, so callers must pass a code point no greater than 0x10FFFF.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::u32string Utf8Decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) out.push_back(NextCodePoint(s, i));
  return out;
}

std::string Utf8ToCp1251(std::string_view s) {
  const auto& t = Cp1251();
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { out.push_back(static_cast<char>(c)); ++i; continue; }
    char32_t cp = NextCodePoint(s, i);
    auto it = t.from_unicode.find(cp);
    // One "?" stands for a whole character the page lacks, however many bytes it had, but for each
    // byte that cannot be decoded.
    out.push_back(it == t.from_unicode.end() ? '?' : static_cast<char>(it->second));
  }
  return out;
}

int Cp1251ByteOf(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  // The alphabet is contiguous in both encodings, so an offset replaces the table lookup: 0x410
  // gives 0xC0 and 0x44F gives 0xFF. Ё and ё lie outside the range and go through the table.
  if (cp >= 0x410 && cp <= 0x44F) return static_cast<int>(cp - 0x410 + 0xC0);  // А..я, the bulk of any text
  const auto& t = Cp1251();
  auto it = t.from_unicode.find(cp);
  // Returns -1 rather than "?", so the caller can tell a missing character from a real question
  // mark.
  return it == t.from_unicode.end() ? -1 : it->second;
}

char32_t Utf8Next(std::string_view utf8, size_t& i) { return NextCodePoint(utf8, i); }

bool IsValidUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    char32_t cp = 0, least = 0;
    if (b < 0x80) { ++i; continue; }
    // n counts continuation bytes and least is the smallest value that needs this length. C0 and
    // C1 are refused because they could only begin overlong forms.
    if (b >= 0xC2 && b <= 0xDF) { n = 1; cp = b & 0x1F; least = 0x80; }
    else if (b >= 0xE0 && b <= 0xEF) { n = 2; cp = b & 0x0F; least = 0x800; }
    else if (b >= 0xF0 && b <= 0xF4) { n = 3; cp = b & 0x07; least = 0x10000; }
    else return false;
    for (size_t k = 1; k <= n; ++k) {
      if (i + k >= s.size()) return false;
      const unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // Refuses overlong forms (E0 80 80 gives 0, below 0x800), values past the Unicode range, and
    // surrogates (ED A0 80 gives 0xD800).
    if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

bool FitsCp1251(std::string_view s) {
  const auto& t = Cp1251();
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) { ++i; continue; }
    // Malformed UTF-8 also fails here, since it decodes to U+FFFD, which the table does not hold.
    if (!t.from_unicode.count(NextCodePoint(s, i))) return false;
  }
  return true;
}

std::string Cp1251ToUtf8(std::string_view bytes) { return FromSingleByte(bytes, Cp1251()); }

std::string Utf8ToCp866(std::string_view s) {
  // Through the ANSI code page: what 1251 cannot hold is already "?", and a
  // 1251 character without a place in 866 becomes "?" as well.
  const auto& ansi = Cp1251();
  const auto& oem = Cp866();
  // Each character is now one byte, so the loop can replace it in place: А is 0xC0 in 1251, then
  // U+0410, then 0x80 in 866.
  std::string a = Utf8ToCp1251(s);
  for (char& ch : a) {
    unsigned char b = static_cast<unsigned char>(ch);
    if (b < 0x80) continue;
    auto it = oem.from_unicode.find(ansi.to_unicode[b]);
    ch = it == oem.from_unicode.end() ? '?' : static_cast<char>(it->second);
  }
  return a;
}

namespace {
char32_t UpperCp(char32_t c) {
  if (c >= 'a' && c <= 'z') return c - 32;
  if (c >= 0x430 && c <= 0x44F) return c - 32;   // а..я
  if (c >= 0x450 && c <= 0x45F) return c - 80;   // ѐ..џ (ё, ђ, ...)
  // Final sigma (0x3C2) is left alone because the position 32 below it holds no capital letter.
  if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 32;  // Greek
  return c;
}
// Mirrors the ranges of UpperCp with the offsets added; characters outside them pass unchanged.
char32_t LowerCp(char32_t c) {
  if (c >= 'A' && c <= 'Z') return c + 32;
  if (c >= 0x410 && c <= 0x42F) return c + 32;
  if (c >= 0x400 && c <= 0x40F) return c + 80;
  if (c >= 0x391 && c <= 0x3A9 && c != 0x3A2) return c + 32;
  return c;
}
// Applies f to each code point. An undecodable byte comes out as the three bytes of U+FFFD, so the
// result can be longer than the input.
template <class F>
std::string MapCase(std::string_view s, F f) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) { out.push_back(static_cast<char>(f(c))); ++i; continue; }
    AppendUtf8(out, f(NextCodePoint(s, i)));
  }
  return out;
}
}  // namespace

std::string Utf8Upper(std::string_view s) { return MapCase(s, UpperCp); }
std::string Utf8Lower(std::string_view s) { return MapCase(s, LowerCp); }
bool SameTextI(std::string_view a, std::string_view b) {
  // Identical texts return here without building two upper-case copies. Unequal sizes do not
  // settle the answer, so they go on to the full comparison.
  if (a.size() == b.size() && a == b) return true;
  return Utf8Upper(a) == Utf8Upper(b);
}

}  // namespace qen
