#pragma once
// Text is UTF-8 inside the program; Windows-1251 ("ANSI") and 866 ("OEM")
// appear only at the edges: INI files, the log, text files, DBF, XML, the
// database connection.
#include <string>
#include <string_view>

namespace qen {

// A character that Windows-1251 cannot hold becomes "?".
std::string Utf8ToCp1251(std::string_view utf8);
std::string Cp1251ToUtf8(std::string_view bytes);
// OEM text goes through the ANSI code page first, as the platform did.
std::string Utf8ToCp866(std::string_view utf8);
// Whether every character of the text exists in Windows-1251.
bool FitsCp1251(std::string_view utf8);
// The Windows-1251 byte of a character, or -1 when the code page lacks it.
int Cp1251ByteOf(char32_t cp);
// The code point at utf8[i], moving i past it; an invalid byte gives
// U+FFFD and moves by one.
char32_t Utf8Next(std::string_view utf8, size_t& i);
// Whether the bytes are well-formed UTF-8 (no overlong forms, surrogates or
// code points beyond U+10FFFF).
bool IsValidUtf8(std::string_view bytes);

// Decodes UTF-8 into code points; invalid bytes become U+FFFD.
std::u32string Utf8Decode(std::string_view utf8);
void AppendUtf8(std::string& out, char32_t cp);

// Upper/lower case of Latin and Cyrillic letters (what the yes/no words,
// file names and section names need); other characters stay.
std::string Utf8Upper(std::string_view utf8);
std::string Utf8Lower(std::string_view utf8);
bool SameTextI(std::string_view a, std::string_view b);

}  // namespace qen
