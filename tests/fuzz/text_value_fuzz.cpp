// A text value on its way into a delimited or sectioned file. The first
// byte picks the format (its separator, or a field between double quotes),
// the rest is the value. Whatever the value holds, what is written must stay
// one field of one record: no control character, no bare separator, every
// quote inside a quoted field doubled; and a value that holds none of these
// characters is written byte for byte.
#include <cstdlib>
#include <string>
#include <string_view>

#include "formats/text_fields.h"

using namespace qen;

namespace {

bool Special(char c, char separator) {
  return static_cast<unsigned char>(c) < 0x20 || c == separator;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr char kSeparators[] = {';', ',', '\t', '|', '#'};
  const std::string_view value(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t pick = data[0] % (sizeof kSeparators + 1);

  if (pick == sizeof kSeparators) {
    const std::string out = TextFields::Quoted(value);
    bool plain = true;
    for (char c : value) plain = plain && !Special(c, '"');
    if (plain && out != value) std::abort();
    for (size_t i = 0; i < out.size(); ++i) {
      if (static_cast<unsigned char>(out[i]) < 0x20) std::abort();
      if (out[i] == '"') {
        if (i + 1 >= out.size() || out[i + 1] != '"') std::abort();
        ++i;
      }
    }
    return 0;
  }

  const char separator = kSeparators[pick];
  const TextFields fields(separator);
  const std::string out = fields.Text(value);
  if (out.size() != value.size()) std::abort();
  bool plain = true;
  for (char c : value) plain = plain && !Special(c, separator);
  if (plain && out != value) std::abort();
  for (char c : out)
    if (Special(c, separator)) std::abort();
  return 0;
}
