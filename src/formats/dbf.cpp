/*
 * Streams a dBASE III table to disk through two strings: SetField puts fixed-width text into
 * record_, Post moves that to buffer_, and buffer_ goes to the file in pieces of about 1 MiB.
 * Append must come before the first SetField of each record, because an empty record_ means that
 * none is being filled. CreateTable writes a record count of zero and Close puts the real one over
 * it, so a file left without Close claims no records. The table counts as open while fd_ is set,
 * and its fields cannot change then.
 */
#include "formats/dbf.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <optional>

#include "core/codepage.h"
#include "core/error.h"
#include "core/files.h"
#include "core/format.h"
#include "core/paths.h"
#include "core/progress.h"

namespace qen {
namespace {

// A threshold, not a cap: Post tests it after adding a record, so the buffer may run over by less
// than one record.
constexpr size_t kFlushSize = 1 << 20;

// Low byte first, as DBF stores its integers: 193 (0xC1) becomes C1 00. The string must already
// reach at + 2 bytes.
void PutU16(std::string& s, size_t at, uint32_t v) {
  s[at] = static_cast<char>(v & 0xFF);
  s[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void PutU32(std::string& s, size_t at, uint32_t v) {
  PutU16(s, at, v & 0xFFFF);
  PutU16(s, at + 2, v >> 16);
}

// Ten characters at most, so the 11-byte name slot of a field descriptor keeps a closing zero.
// ASCII only, which reads the same in either code page.
bool ValidFieldName(std::string_view name) {
  if (name.empty() || name.size() > 10) return false;
  for (char c : name)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

// Plain decimal text ("-12,50", "3.1") read exactly; nullopt for anything else.
std::optional<Fixed> ExactDecimal(std::string_view text) {
  std::string s = Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  int64_t unscaled = 0;
  int digits = 0, scale = 0;
  bool point = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c == '.' || c == ',') && !point) { point = true; continue; }
    if (c < '0' || c > '9') return std::nullopt;
    // Eighteen digits fit int64_t whatever they are; leading zeros count too.
    if (++digits > 18) return std::nullopt;
    unscaled = unscaled * 10 + (c - '0');
    if (point) ++scale;
  }
  if (digits == 0) return std::nullopt;
  // "-12,50" arrives here as unscaled 1250 with scale 2 and leaves as -1250 with scale 2.
  return Fixed{negative ? -unscaled : unscaled, scale};
}

// write() may take only part of the bytes, so the loop drops what went out and goes on with the
// rest; an interrupted call is repeated.
void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw Error("Ошибка записи файла " + path + " : " + LastErrorText());
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

TDbfTable::TDbfTable(std::string name, std::vector<TDbfField> fields, bool oem)
    : name_(std::move(name)), oem_(oem) {
  for (auto& f : fields) AddField(f.name, f.type, f.length, f.decimals);
}

TDbfTable::~TDbfTable() {
  try {
    Close();
  } catch (...) {
    // Reached only on an error path; that error is the one reported.
  }
}

void TDbfTable::AddField(std::string name, char type, int length, int decimals) {
  if (Active()) throw Error(TableName() + ": Cannot change the fields of an open table");
  if (type == 'D' && length == 0) length = 8;
  bool ok = ValidFieldName(name) && FieldIndex(name) < 0;
  switch (type) {
    case 'C': ok = ok && length >= 1 && length <= 254 && decimals == 0; break;
    // A number with decimals needs room for the point and one digit before it: N(4,2) is accepted
    // and holds 9.99, N(3,2) is refused.
    case 'N': ok = ok && length >= 1 && length <= 20 && decimals >= 0 && decimals <= 15 &&
                   (decimals == 0 || decimals <= length - 2); break;
    case 'D': ok = ok && length == 8 && decimals == 0; break;
    default: ok = false;
  }
  if (!ok) {
    throw Error("Неверное описание поля " + name + " " + std::string(1, type) + "(" + std::to_string(length) +
                "," + std::to_string(decimals) + ") таблицы " + TableName());
  }
  // An offset is the sum of the widths before it: fields of 6, 6 and 13 bytes start at 1, 7 and
  // 13.
  size_t offset = 1;  // after the deletion flag
  for (const auto& f : fields_) offset += static_cast<size_t>(f.length);
  fields_.push_back(TDbfField{std::move(name), type, length, decimals});
  offsets_.push_back(offset);
}

std::string TDbfTable::TableName() const { return name_.empty() ? ExtractFileName(path_) : name_; }

void TDbfTable::CreateTable(const std::string& path) {
  // Finishes a table still open while path_ still names its file.
  Close();
  path_ = path;
  RunProgress::SetFile(path);
  records_ = 0;
  record_.clear();
  buffer_.clear();

  const uint32_t field_count = static_cast<uint32_t>(fields_.size());
  const uint32_t header_length = 32 + 32 * field_count + 1;
  uint32_t record_length = 1;
  for (const auto& f : fields_) record_length += static_cast<uint32_t>(f.length);
  // The header stores both lengths in 16 bits.
  if (field_count == 0 || header_length > 0xFFFF || record_length > 0xFFFF)
    throw Error(TableName() + ": Неверный набор полей таблицы");

  std::string header(header_length, '\0');
  DateTime today = DateTime::Now();
  header[0] = 0x03;
  header[1] = static_cast<char>(today.year - 1900);
  header[2] = static_cast<char>(today.month);
  header[3] = static_cast<char>(today.day);
  PutU32(header, 4, 0);
  PutU16(header, 8, header_length);
  PutU16(header, 10, record_length);
  for (uint32_t i = 0; i < field_count; ++i) {
    const TDbfField& f = fields_[i];
    size_t at = 32 + 32 * i;
    for (size_t k = 0; k < f.name.size(); ++k) header[at + k] = f.name[k];
    header[at + 11] = f.type;
    header[at + 16] = static_cast<char>(f.length);
    header[at + 17] = static_cast<char>(f.decimals);
  }
  header[header_length - 1] = 0x0D;

  platform::UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) throw Error("Невозможно создать файл " + path + " : " + LastErrorText());
  WriteAll(fd.get(), header, path);
  // Set only after the header is out, so a failed creation leaves the table inactive.
  fd_ = std::move(fd);
  buffer_.reserve(kFlushSize + record_length);
}

void TDbfTable::Append() {
  if (!Active()) throw Error(TableName() + ": Cannot perform this operation on a closed dataset");
  if (!record_.empty()) Post();
  size_t length = 1;
  for (const auto& f : fields_) length += static_cast<size_t>(f.length);
  record_.assign(length, ' ');
}

void TDbfTable::CheckInsert() const {
  if (!Active()) throw Error(TableName() + ": Cannot perform this operation on a closed dataset");
  if (record_.empty()) throw Error(TableName() + ": Dataset not in edit or insert mode");
}

int TDbfTable::FieldIndex(std::string_view field_name) const {
  for (size_t i = 0; i < fields_.size(); ++i)
    if (SameTextI(fields_[i].name, field_name)) return static_cast<int>(i);
  return -1;
}

void TDbfTable::SetField(std::string_view field_name, const Value& value) {
  int index = FieldIndex(field_name);
  if (index < 0) throw Error(TableName() + ": Field '" + std::string(field_name) + "' not found");
  SetField(static_cast<size_t>(index), value);
}

std::string TDbfTable::EncodeText(std::string_view utf8) const {
  return oem_ ? Utf8ToCp866(utf8) : Utf8ToCp1251(utf8);
}

// The number rounded half away from zero to the field's decimals, with a
// point; exact decimals and integers never pass through a binary float.
std::string TDbfTable::NumberText(const TDbfField& f, const Value& value) const {
  std::string pattern = f.decimals == 0 ? "0" : "0." + std::string(static_cast<size_t>(f.decimals), '0');
  std::string text;
  switch (value.kind()) {
    case Value::Kind::Int: text = FormatFixed(pattern, Fixed{value.int_value(), 0}); break;
    case Value::Kind::Fixed: text = FormatFixed(pattern, value.fixed()); break;
    case Value::Kind::Bool: text = FormatFixed(pattern, Fixed{value.AsBool() ? 1 : 0, 0}); break;
    case Value::Kind::Text: {
      const std::string& s = value.text_value();
      // The exact reading comes first; text it rejects, such as more than 18 digits, may still be
      // read as a double, and then binary rounding applies.
      if (auto exact = ExactDecimal(s)) {
        text = FormatFixed(pattern, *exact);
      } else if (auto d = TryStrToFloat(s); d && std::isfinite(*d)) {
        text = FormatFloat(pattern, *d);
      } else {
        throw Error("'" + s + "' is not a valid floating point value");
      }
      break;
    }
    default: {
      double d = value.AsDouble();  // raises for dates
      if (!std::isfinite(d)) throw Error("'" + value.AsText() + "' is not a valid floating point value");
      text = FormatFloat(pattern, d);
    }
  }
  return ReplaceAll(text, ",", ".");
}

// Builds text of exactly the field's width before touching record_, so a value that raises leaves
// the record as it was and the later offsets stay valid.
void TDbfTable::SetField(size_t index, const Value& value) {
  CheckInsert();
  if (index >= fields_.size()) throw Error(TableName() + ": Field index out of range");
  const TDbfField& f = fields_[index];
  const size_t length = static_cast<size_t>(f.length);
  std::string text;
  if (!value.IsNull()) {
    switch (f.type) {
      case 'C':
        text = EncodeText(value.kind() == Value::Kind::Text ? value.text_value() : value.AsText());
        // Cut after encoding, so the limit counts bytes of the single-byte code page, not of
        // UTF-8. Text that is too long loses its end without an error.
        if (text.size() > length) text.resize(length);
        text.append(length - text.size(), ' ');
        break;
      case 'N': {
        text = NumberText(f, value);
        // Unlike text, a number is not cut to fit: losing digits would change its value.
        if (text.size() > length) {
          throw Error("Значение " + text + " не помещается в поле " + f.name + " N(" + std::to_string(f.length) +
                      "," + std::to_string(f.decimals) + ") таблицы " + ExtractFileName(path_));
        }
        text.insert(0, length - text.size(), ' ');
        break;
      }
      case 'D': {
        if (value.kind() == Value::Kind::Text && Trim(value.text_value()).empty()) break;  // empty date
        DateTime dt = value.AsDateTime();
        // Four digits for the year keep the date at eight bytes: 5 March 2024 is 20240305.
        if (dt.year < 1 || dt.year > 9999) throw Error("'" + value.AsText() + "' is not a valid date");
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d%02d%02d", dt.year, dt.month, dt.day);
        text = buf;
        break;
      }
    }
  }
  // Null and the empty date arrive here as empty text and are stored as blanks.
  if (text.empty()) text.assign(length, ' ');
  record_.replace(offsets_[index], length, text);
}

void TDbfTable::Post() {
  CheckInsert();
  buffer_ += record_;
  record_.clear();
  ++records_;
  if (buffer_.size() >= kFlushSize) Flush();
}

void TDbfTable::Flush() {
  WriteAll(fd_.get(), buffer_, path_);
  buffer_.clear();
}

void TDbfTable::Close() {
  if (!fd_) return;
  // Taking fd_ first makes the table inactive whatever happens next, so a second call, the
  // destructor's included, returns at once.
  platform::UniqueFd fd = std::move(fd_);
  record_.clear();
  // Errors wait here until the descriptor is closed; the first one is raised.
  std::string error;
  try {
    buffer_.push_back('\x1A');
    WriteAll(fd.get(), buffer_, path_);
    std::string count(4, '\0');
    PutU32(count, 0, records_);
    // The count sits at byte 4 of the header; pwrite reaches it without seeking. 300 records are
    // stored as 2C 01 00 00.
    if (pwrite(fd.get(), count.data(), 4, 4) != 4) error = "Ошибка записи файла " + path_ + " : " + LastErrorText();
  } catch (const Error& e) {
    error = e.what();
  }
  buffer_.clear();
  // Closing can report a write error that no earlier call showed.
  if (fd.Close() != 0 && error.empty()) error = "Ошибка записи файла " + path_ + " : " + LastErrorText();
  if (!error.empty()) throw Error(error);
}

}  // namespace qen
