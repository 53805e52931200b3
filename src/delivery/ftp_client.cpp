#include "delivery/ftp_client.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <memory>

#include <pwd.h>
#include <unistd.h>

#include "core/codepage.h"
#include "core/error.h"
#include "core/format.h"
#include "core/paths.h"
#include "core/strings.h"
#include "delivery/delivery_error.h"
#include "platform/file_handles.h"

namespace qen {

namespace {

// Failures the server's last reply does not explain: the text is libcurl's.
bool IsTransportError(int rc) {
  switch (rc) {
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_READ_ERROR:
    case CURLE_WRITE_ERROR:
    case CURLE_OUT_OF_MEMORY:
    case CURLE_ABORTED_BY_CALLBACK:
      return true;
    default:
      return false;
  }
}

// The server was down, dropped or stalled the connection: it may be back
// later. A refused login, a certificate or host key is not among these,
// nor our own side's failures (a bad name, a local file, memory).
bool IsPassingTransportError(int rc) {
  if (rc == CURLE_PARTIAL_FILE || rc == CURLE_FTP_ACCEPT_TIMEOUT) return true;
  return IsTransportError(rc) && rc != CURLE_URL_MALFORMAT && rc != CURLE_READ_ERROR && rc != CURLE_WRITE_ERROR &&
         rc != CURLE_OUT_OF_MEMORY && rc != CURLE_ABORTED_BY_CALLBACK;
}

// 4xx is FTP's "try again later" (421 closing, 425/426 data connection,
// 450/451 busy or local error, 452 no space); 552 is a full quota.
bool IsPassingReply(long reply) { return (reply >= 400 && reply < 500) || reply == 552; }

// Control characters, blanks and periods are cut from the end of a reply.
std::string CutTail(std::string text) {
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text.back());
    if (c > ' ' && c != '.') break;
    text.pop_back();
  }
  return text;
}

// Percent-encodes everything but the unreserved characters and, in paths,
// the "/" between directories; libcurl decodes it back to the UTF-8 bytes.
std::string UrlEscape(std::string_view text, bool keep_slash) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (unreserved || c == '-' || c == '.' || c == '_' || c == '~' || (keep_slash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string JoinRemote(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Remote names of transferred files carry a capital "Я" for every "я".
std::string UpperYa(const std::string& name) { return ReplaceAll(name, "я", "Я"); }

// Listing times are kept as DOS date-times: years 1980 to 2107, seconds
// rounded down to an even number; anything else is unknown (zero).
DateTime DosTime(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1980 || year > 2107 || !IsValidDate(year, month, day) || hour > 23 || minute > 59 || second > 59)
    return DateTime::Zero();
  return DateTime{year, month, day, hour, minute, second & ~1, 0};
}

int MonthOf(std::string_view name) {
  static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                  "jul", "aug", "sep", "oct", "nov", "dec"};
  if (name.size() != 3) return 0;
  std::string lower = Utf8Lower(name);
  for (int i = 0; i < 12; ++i)
    if (lower == kMonths[i]) return i + 1;
  return 0;
}

bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// MLSD line: "fact=value;fact=value; name" (RFC 3659); "modify" is UTC.
bool ParseMlsdLine(std::string_view line, TFtpFile& file) {
  size_t blank = line.find(' ');
  if (blank == std::string_view::npos) return false;
  std::string facts = Utf8Lower(line.substr(0, blank));
  file = TFtpFile{std::string(line.substr(blank + 1)), DateTime::Zero(), 0};
  size_t pos = 0;
  while (pos < facts.size()) {
    size_t end = facts.find(';', pos);
    if (end == std::string::npos) end = facts.size();
    std::string fact = facts.substr(pos, end - pos);
    pos = end + 1;
    size_t eq = fact.find('=');
    if (eq == std::string::npos) continue;
    std::string key = fact.substr(0, eq), value = fact.substr(eq + 1);
    if (key == "type" && (value == "cdir" || value == "pdir")) return false;
    if (key == "size" && value.size() <= 18 && AllDigits(value)) file.FileSize = std::stoll(value);
    if (key == "modify" && value.size() >= 14 && AllDigits(value.substr(0, 14))) {
      std::tm tm{};
      tm.tm_year = std::stoi(value.substr(0, 4)) - 1900;
      tm.tm_mon = std::stoi(value.substr(4, 2)) - 1;
      tm.tm_mday = std::stoi(value.substr(6, 2));
      tm.tm_hour = std::stoi(value.substr(8, 2));
      tm.tm_min = std::stoi(value.substr(10, 2));
      tm.tm_sec = std::stoi(value.substr(12, 2));
      std::time_t t = timegm(&tm);
      std::tm local{};
      if (t != -1 && localtime_r(&t, &local))
        file.FileTime = DosTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                                local.tm_min, local.tm_sec);
    }
  }
  // The folder and its parent, also when the type fact does not say so.
  return !file.FileName.empty() && file.FileName != "." && file.FileName != "..";
}

// Unix "ls -l" line: rights, links, owner, [group,] size, month, day,
// time or year, then one blank and the name (which may hold blanks).
bool ParseUnixLine(std::string_view line, TFtpFile& file) {
  struct Token { size_t begin, end; };
  std::vector<Token> tokens;
  for (size_t i = 0; i < line.size() && tokens.size() < 9;) {
    while (i < line.size() && line[i] == ' ') ++i;
    size_t b = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (b < i) tokens.push_back({b, i});
  }
  auto tok = [&](size_t k) { return line.substr(tokens[k].begin, tokens[k].end - tokens[k].begin); };
  if (tokens.size() < 7 || std::string_view("-dlbcps").find(line[0]) == std::string_view::npos) return false;
  for (size_t m = 3; m + 2 < tokens.size(); ++m) {
    int month = MonthOf(tok(m));
    std::string_view day = tok(m + 1), when = tok(m + 2);
    const bool clock = when.size() == 5 && when[2] == ':' && AllDigits(when.substr(0, 2)) && AllDigits(when.substr(3));
    std::string_view size = tok(m - 1);
    if (!month || day.size() > 2 || !AllDigits(day) || size.size() > 18 || !AllDigits(size) ||
        !(clock || (when.size() == 4 && AllDigits(when))))
      continue;
    size_t name_at = tokens[m + 2].end + 1;
    if (name_at >= line.size()) return false;
    std::string name(line.substr(name_at));
    if (line[0] == 'l') {
      size_t arrow = name.find(" -> ");
      if (arrow != std::string::npos) name.resize(arrow);
    }
    if (name.empty() || name == "." || name == "..") return false;  // " -> target" leaves none
    int year = 0, hour = 0, minute = 0;
    DateTime now = DateTime::Now();
    if (clock) {
      // A time instead of a year: within the last twelve months.
      hour = std::stoi(std::string(when.substr(0, 2)));
      minute = std::stoi(std::string(when.substr(3)));
      year = now.year;
      if (month > now.month + 1) --year;
    } else {
      year = std::stoi(std::string(when));
    }
    file = TFtpFile{name, DosTime(year, month, std::stoi(std::string(day)), hour, minute, 0),
                    std::stoll(std::string(size))};
    return true;
  }
  return false;
}

// Windows servers: "03-15-24  09:07AM       <DIR>          name", that is
// month-day-year (two or four digits), blanks, h:mm with an optional AM/PM,
// blanks, <DIR> or the size, one blank and the name. Read in one pass: the
// line comes from the network and may be of any length or content.
bool ParseDosLine(std::string_view line, TFtpFile& file) {
  size_t i = 0;
  auto digit = [&](size_t at) { return at < line.size() && line[at] >= '0' && line[at] <= '9'; };
  auto blank = [&](size_t at) { return at < line.size() && std::strchr(" \t\v\f\r", line[at]) && line[at]; };
  // A run of min to max digits, not followed by another digit.
  auto number = [&](size_t min, size_t max, int64_t& value) {
    const size_t begin = i;
    value = 0;
    while (digit(i) && i - begin < max) value = value * 10 + (line[i++] - '0');
    return i - begin >= min && !digit(i);
  };
  auto skip = [&](char c) { return i < line.size() && line[i] == c ? (++i, true) : false; };
  auto blanks = [&] {
    const size_t begin = i;
    while (blank(i)) ++i;
    return i > begin;
  };

  int64_t month, day, year, hour, minute, size = 0;
  if (!number(2, 2, month) || !skip('-') || !number(2, 2, day) || !skip('-')) return false;
  const size_t year_at = i;
  if (!number(2, 4, year)) return false;
  const size_t year_digits = i - year_at;
  if (year_digits == 3 || !blanks()) return false;
  if (!number(1, 2, hour) || !skip(':') || !number(2, 2, minute)) return false;
  bool am = false, pm = false;
  if (i + 1 < line.size() && std::strchr("AaPp", line[i]) && line[i] && (line[i + 1] == 'M' || line[i + 1] == 'm')) {
    (line[i] == 'A' || line[i] == 'a' ? am : pm) = true;
    i += 2;
  }
  if (!blanks()) return false;
  if (line.substr(i, 5) == "<DIR>") {
    i += 5;
  } else if (!number(1, 18, size)) {
    return false;
  }
  if (!blank(i)) return false;
  const std::string name = Trim(std::string(line.substr(i + 1)));
  if (name.empty() || name == "." || name == "..") return false;
  if (year_digits == 2) year += year < 70 ? 2000 : 1900;
  hour %= am || pm ? 12 : 24;
  if (pm) hour += 12;
  file = TFtpFile{name,
                  DosTime(static_cast<int>(year), static_cast<int>(month), static_cast<int>(day),
                          static_cast<int>(hour), static_cast<int>(minute), 0),
                  size};
  return true;
}

}  // namespace

std::vector<TFtpFile> ParseFtpListing(const std::string& data, bool mlsd) {
  std::vector<TFtpFile> files;
  size_t pos = 0;
  while (pos < data.size()) {
    size_t end = data.find('\n', pos);
    if (end == std::string::npos) end = data.size();
    std::string line = data.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    TFtpFile file;
    bool ok = mlsd ? ParseMlsdLine(line, file) : (ParseUnixLine(line, file) || ParseDosLine(line, file));
    if (ok) files.push_back(std::move(file));
  }
  return files;
}

namespace {

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// SFTP server's key against the known hosts file: only a known, matching
// key lets the transfer go on; the verdict is kept for the error text.
int CheckHostKey(CURL*, const curl_khkey*, const curl_khkey*, curl_khmatch match, void* verdict) {
  *static_cast<int*>(verdict) = match;
  return match == CURLKHMATCH_OK ? CURLKHSTAT_FINE : CURLKHSTAT_REJECT;
}

// A path in an SFTP quote command: in double quotes, '"' and '\' escaped,
// so that blanks in names are no separators.
std::string SftpQuoted(const std::string& path) {
  std::string out = "\"";
  for (char ch : path) {
    if (ch == '"' || ch == '\\') out.push_back('\\');
    out.push_back(ch);
  }
  return out + "\"";
}

// A listing larger than this is refused rather than held in memory.
constexpr size_t kMaxListing = 64u << 20;

size_t AppendListing(char* data, size_t size, size_t count, void* out) {
  auto& listing = *static_cast<std::string*>(out);
  if (listing.size() + size * count > kMaxListing) return 0;  // libcurl ends the transfer
  listing.append(data, size * count);
  return size * count;
}

}  // namespace

std::optional<TFtpProtocol> ParseFtpProtocol(const std::string& text) {
  const std::string upper = Utf8Upper(Trim(text));
  if (upper == "FTP") return TFtpProtocol::Ftp;
  if (upper == "FTPS") return TFtpProtocol::Ftps;
  if (upper == "SFTP") return TFtpProtocol::Sftp;
  return std::nullopt;
}

std::string NormalizeFtpDir(const std::string& dir) {
  std::string s = ReplaceAll(Trim(dir), "\\", "/");
  if (s.empty() || s == "/") return s;
  if (s.back() == '/') s.pop_back();
  if (s.empty() || s.front() != '/') s.insert(0, "/");
  return s;
}

// What one libcurl transfer does; everything else is the same for all.
struct TFtpClient::Request {
  std::string url;
  bool no_body = false;              // no transfer: log in, change directory, run quote
  std::vector<std::string> quote;    // commands sent before anything else
  const char* list_command = nullptr;
  std::string* listing = nullptr;
  FILE* upload = nullptr;
  int64_t upload_size = 0;
};

// Closes the connection when an operation ends, unless BatchMode keeps it.
struct TFtpClient::OperationEnd {
  TFtpClient& client;
  bool always;
  ~OperationEnd() {
    if (always || !client.batch_mode_) client.Disconnect();
  }
};

TFtpClient::TFtpClient() = default;

TFtpClient::~TFtpClient() { Disconnect(); }

void TFtpClient::SetHost(const std::string& host) {
  size_t colon = host.find(':');
  if (colon != std::string::npos && colon > 0) {
    auto port = TryStrToInt(host.substr(colon + 1));
    if (port && *port >= INT32_MIN && *port <= INT32_MAX) {
      host_ = host.substr(0, colon);
      port_ = static_cast<int>(*port);
      return;
    }
  }
  host_ = host;
}

void TFtpClient::SetLocalDir(const std::string& dir) { local_dir_ = AddPathDelim(dir); }

void TFtpClient::Disconnect() {
  curl_.reset();
  connected_ = false;
}

size_t TFtpClient::OnReplyLine(char* data, size_t size, size_t count, void* self) {
  auto& c = *static_cast<TFtpClient*>(self);
  std::string line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  bool status = line.size() >= 3 && AllDigits(std::string_view(line).substr(0, 3)) &&
                (line.size() == 3 || line[3] == ' ' || line[3] == '-');
  if (status && (c.reply_done_ || std::stoi(line.substr(0, 3)) == c.reply_code_)) {
    if (c.reply_done_) c.reply_.clear();
    c.reply_code_ = std::stoi(line.substr(0, 3));
    c.reply_done_ = line.size() == 3 || line[3] == ' ';
  } else if (c.reply_done_) {
    return size * count;  // not a reply (libcurl's own header lines)
  }
  if (c.reply_.size() > 4096) return size * count;  // enough to tell what went wrong
  if (!c.reply_.empty()) c.reply_ += "\r\n";
  c.reply_ += ScrubControls(line);  // the lines are the server's, their separator ours
  return size * count;
}

int TFtpClient::OnProgress(void* self, int64_t dltotal, int64_t dlnow, int64_t ultotal, int64_t ulnow) {
  (void)dltotal;
  (void)ultotal;
  auto& c = *static_cast<TFtpClient*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (dlnow != c.progress_down_ || ulnow != c.progress_up_) {
    c.progress_down_ = dlnow;
    c.progress_up_ = ulnow;
    c.progress_at_ = now;
    return 0;
  }
  if (now - c.progress_at_ < std::chrono::seconds(c.stall_timeout_)) return 0;
  c.stalled_ = true;
  return 1;
}

int TFtpClient::Perform(const Request& r) {
  CURL* c = curl_.get();
  libcurl::easy_reset(c);  // keeps the open connection
  reply_.clear();
  reply_code_ = 0;
  reply_done_ = true;
  error_buffer_[0] = 0;
  refusal_.clear();
  host_key_match_ = -1;

  libcurl::easy_setopt(c, CURLOPT_URL, r.url.c_str());
  // Only the protocol the settings ask for: an "ftp" target never falls
  // back to anything else, an FTPS one never to clear text.
  libcurl::easy_setopt(c, CURLOPT_PROTOCOLS_STR, Sftp() ? "sftp" : "ftp");
  libcurl::easy_setopt(c, CURLOPT_PROXY, "");  // straight to the server, whatever the environment says
  if (!user_.empty()) {
    libcurl::easy_setopt(c, CURLOPT_USERNAME, user_.c_str());
    libcurl::easy_setopt(c, CURLOPT_PASSWORD, pass_.c_str());
  }
  libcurl::easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  libcurl::easy_setopt(c, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_timeout_));
  libcurl::easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(stall_timeout_));
  libcurl::easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  libcurl::easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stall_timeout_));
  // libcurl waits up to a minute for the reply that ends a transfer, and
  // the low-speed check does not cover that wait: no progress of any kind
  // (bytes or replies) for the stall timeout ends the operation.
  stalled_ = false;
  progress_down_ = progress_up_ = -1;
  progress_at_ = std::chrono::steady_clock::now();
  libcurl::easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  libcurl::easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &TFtpClient::OnProgress);
  libcurl::easy_setopt(c, CURLOPT_XFERINFODATA, this);
  libcurl::easy_setopt(c, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  libcurl::easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer_);
  libcurl::easy_setopt(c, CURLOPT_HEADERFUNCTION, &TFtpClient::OnReplyLine);
  libcurl::easy_setopt(c, CURLOPT_HEADERDATA, this);
  libcurl::easy_setopt(c, CURLOPT_WRITEFUNCTION, &Discard);
  if (protocol_ == TFtpProtocol::Ftps) {
    libcurl::easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    libcurl::easy_setopt(c, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    libcurl::easy_setopt(c, CURLOPT_SSL_VERIFYPEER, tls_verify_ ? 1L : 0L);
    libcurl::easy_setopt(c, CURLOPT_SSL_VERIFYHOST, tls_verify_ ? 2L : 0L);
    if (!ca_file_.empty()) libcurl::easy_setopt(c, CURLOPT_CAINFO, ca_file_.c_str());
  }
  const std::string known_hosts = KnownHostsFile();
  if (Sftp()) {
    long auth = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
    if (!key_file_.empty()) {
      auth = CURLSSH_AUTH_PUBLICKEY | (pass_.empty() ? 0 : auth);
      libcurl::easy_setopt(c, CURLOPT_SSH_PRIVATE_KEYFILE, key_file_.c_str());
      libcurl::easy_setopt(c, CURLOPT_SSH_PUBLIC_KEYFILE, "");  // taken from the private key
      if (!key_passphrase_.empty()) libcurl::easy_setopt(c, CURLOPT_KEYPASSWD, key_passphrase_.c_str());
    }
    libcurl::easy_setopt(c, CURLOPT_SSH_AUTH_TYPES, auth);
    libcurl::easy_setopt(c, CURLOPT_SSH_KNOWNHOSTS, known_hosts.c_str());
    libcurl::easy_setopt(c, CURLOPT_SSH_KEYFUNCTION, &CheckHostKey);
    libcurl::easy_setopt(c, CURLOPT_SSH_KEYDATA, &host_key_match_);
  }

  CurlList quote;
  for (const auto& command : r.quote) CurlListAppend(quote, command);
  if (quote) libcurl::easy_setopt(c, CURLOPT_QUOTE, quote.get());
  if (r.no_body) libcurl::easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (r.list_command) libcurl::easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.list_command);
  if (r.listing) {
    libcurl::easy_setopt(c, CURLOPT_WRITEFUNCTION, &AppendListing);
    libcurl::easy_setopt(c, CURLOPT_WRITEDATA, r.listing);
  }
  if (r.upload) {
    libcurl::easy_setopt(c, CURLOPT_UPLOAD, 1L);
    libcurl::easy_setopt(c, CURLOPT_READDATA, r.upload);
    libcurl::easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.upload_size));
  }

  CURLcode rc = libcurl::easy_perform(c);
  // libcurl's message may quote the server.
  const std::string message = ScrubControls(error_buffer_);
  std::snprintf(error_buffer_, sizeof error_buffer_, "%s", message.c_str());
  if (rc == CURLE_ABORTED_BY_CALLBACK && stalled_) {
    std::snprintf(error_buffer_, sizeof error_buffer_, "Сервер не отвечает и не передаёт данные %d с",
                  stall_timeout_);
    rc = CURLE_OPERATION_TIMEDOUT;
  }
  const std::string where = host_ + ":" + std::to_string(Port());
  // How the known hosts file names this server.
  const std::string known_name = Port() == 22 ? host_ : "[" + host_ + "]:" + std::to_string(Port());
  if (Sftp() && host_key_match_ == CURLKHMATCH_MISSING) {
    refusal_ = "Ключ сервера SFTP " + where + " неизвестен: его нет в файле " + known_hosts +
               ". Сверьте ключ с администратором сервера и добавьте его командой: ssh-keyscan -p " +
               std::to_string(Port()) + " " + host_ + " >> " + known_hosts;
  } else if (Sftp() && host_key_match_ == CURLKHMATCH_MISMATCH) {
    refusal_ = "Ключ сервера SFTP " + where + " не совпадает с записанным в файле " + known_hosts +
               ": сервер подменён или сменил ключ. Если смена ключа известна, удалите старую запись (ssh-keygen -R \"" +
               known_name + "\" -f " + known_hosts +
               ") и добавьте новую командой: ssh-keyscan -p " + std::to_string(Port()) + " " + host_ + " >> " +
               known_hosts;
  } else if (protocol_ == TFtpProtocol::Ftps && rc == CURLE_PEER_FAILED_VERIFICATION) {
    refusal_ = std::string("Сертификат сервера FTPS ") + where + " не прошёл проверку (" +
               (error_buffer_[0] ? error_buffer_ : libcurl::easy_strerror(rc)) +
               "). Сертификат частного центра сертификации укажите в CAFile=";
  }
  return rc;
}

std::string TFtpClient::KnownHostsFile() const {
  if (!known_hosts_.empty()) return known_hosts_;
  // The service user's own file, as ssh would read it.
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env) {
    home = env;
  } else if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  return AddPathDelim(home) + ".ssh/known_hosts";
}

void TFtpClient::RaiseInetError(const char* operation, long code, std::string text, bool transient) const {
  text = CutTail(text);
  if (!pass_.empty()) text = ReplaceAll(text, pass_, "***");
  if (!key_passphrase_.empty()) text = ReplaceAll(text, key_passphrase_, "***");
  throw DeliveryError(std::string("Error in ") + operation + " Code : " + std::to_string(code) + " Text : " + text,
                      transient);
}

void TFtpClient::RaiseCurlError(const char* operation, int rc) {
  if (!refusal_.empty()) RaiseInetError(operation, rc, refusal_);
  if (!IsTransportError(rc) && reply_code_ >= 400)
    RaiseInetError(operation, reply_code_, reply_, !Sftp() && IsPassingReply(reply_code_));
  RaiseInetError(operation, rc, error_buffer_[0] ? error_buffer_ : libcurl::easy_strerror(static_cast<CURLcode>(rc)),
                 IsPassingTransportError(rc));
}

// Names go into FTP command lines: a line break would start another command.
void TFtpClient::CheckRemoteName(const char* operation, const std::string& name) const {
  if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    RaiseInetError(operation, CURLE_URL_MALFORMAT, "Line break in remote name");
}

std::string TFtpClient::Url(const std::string& abs_dir, const std::string& file) const {
  std::string host = host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_;
  // FTPS is explicit TLS: an ftp:// URL on which libcurl asks for AUTH TLS.
  std::string url = (Sftp() ? "sftp://" : "ftp://") + host + ":" + std::to_string(Port()) + "/";
  if (Sftp()) {
    // SFTP paths in the URL are absolute as they stand.
    if (abs_dir.size() > 1) url += UrlEscape(std::string_view(abs_dir).substr(1), true) + "/";
    return url + UrlEscape(file, false);
  }
  // "%2F" makes the path absolute: libcurl then sends "CWD <abs_dir>".
  if (!abs_dir.empty()) {
    url += "%2F" + UrlEscape(std::string_view(abs_dir).substr(1), true);
    if (abs_dir.size() > 1) url += "/";
  }
  return url + UrlEscape(file, false);
}

void TFtpClient::Connect() {
  if (!curl_) {
    curl_.reset(libcurl::easy_init());
    if (!curl_) RaiseInetError("InternetOpen", CURLE_FAILED_INIT, libcurl::easy_strerror(CURLE_FAILED_INIT));
  }
  if (connected_) return;
  if (host_.empty() || host_.find_first_of("/\\?#@[] ") != std::string::npos ||
      std::any_of(host_.begin(), host_.end(), [](char ch) { return static_cast<unsigned char>(ch) < ' '; }))
    RaiseInetError("InternetConnect", CURLE_URL_MALFORMAT, "Bad host name \"" + host_ + "\"");
  Request login;
  login.url = Url("", "");
  login.no_body = true;
  if (int rc = Perform(login)) RaiseCurlError("InternetConnect", rc);
  const char* entry = nullptr;
  libcurl::easy_getinfo(curl_.get(), CURLINFO_FTP_ENTRY_PATH, &entry);
  entry_path_ = entry && entry[0] == '/' ? entry : "/";
  connected_ = true;
}

std::string TFtpClient::AbsoluteDir(const std::string& dir) const {
  if (dir.empty()) return entry_path_;
  if (dir[0] == '/') return dir;
  return JoinRemote(entry_path_, dir);
}

void TFtpClient::ChangeRemoteDir(const std::string& dir) {
  std::string abs = AbsoluteDir(dir);
  CheckRemoteName("FtpSetCurrentDirectory", abs);
  if (Sftp()) {
    // SFTP has no current directory: the directory must be readable.
    std::string data;
    Request list;
    list.url = Url(abs, "");
    list.listing = &data;
    if (int rc = Perform(list)) RaiseCurlError("FtpSetCurrentDirectory", rc);
    return;
  }
  Request cwd;
  cwd.url = Url(abs, "");
  cwd.no_body = true;
  if (int rc = Perform(cwd)) RaiseCurlError("FtpSetCurrentDirectory", rc);
}

// MLSD where the server knows it (exact names, sizes and UTC times), the
// "ls -l" style LIST otherwise.
std::vector<TFtpFile> TFtpClient::ListDir(const std::string& abs_dir) {
  while (true) {
    const bool mlsd = use_mlsd_;
    std::string data;
    Request list;
    list.url = Url(abs_dir, "");
    if (!Sftp()) list.list_command = mlsd ? "MLSD" : "LIST";
    list.listing = &data;
    int rc = Perform(list);
    // libcurl lists an SFTP directory in the "ls -l" style.
    if (rc == CURLE_OK) return ParseFtpListing(data, mlsd && !Sftp());
    if (rc == CURLE_WRITE_ERROR && data.size() + CURL_MAX_WRITE_SIZE > kMaxListing)
      RaiseInetError("FtpFindFirstFile", rc, "Список файлов сервера больше " + std::to_string(kMaxListing >> 20) + " МБ");
    if (mlsd && !IsTransportError(rc) && reply_code_ >= 500 && reply_code_ <= 502) {
      use_mlsd_ = false;
      continue;
    }
    RaiseCurlError("FtpFindFirstFile", rc);
  }
}

void TFtpClient::DeleteRemote(const std::string& abs_dir, const std::string& name) {
  Request dele;
  dele.url = Url(abs_dir, "");
  dele.no_body = true;
  dele.quote = {DeleteCommand(JoinRemote(abs_dir, name))};
  int rc = Perform(dele);
  if (rc == CURLE_OK) return;
  // No such file (or no right to see it): nothing to delete.
  if (!IsTransportError(rc) && (reply_code_ == 550 || reply_code_ == 450)) return;
  RaiseCurlError("FtpDeleteFile", rc);
}

std::string TFtpClient::LocalName(const std::string& local_file) const {
  return local_file.find('/') == std::string::npos ? local_dir_ + local_file : local_file;
}

void TFtpClient::UpdateFileList(const std::string& dir, const std::string& mask) {
  file_list_.clear();
  OperationEnd end{*this, false};
  Connect();
  const std::string d = dir.empty() ? ftp_dir_ : dir;
  ChangeRemoteDir(d);
  for (auto& file : ListDir(AbsoluteDir(d)))
    if (MatchesMask(file.FileName, mask.empty() ? "*" : mask)) file_list_.push_back(std::move(file));
}

void TFtpClient::CreateDir(const std::string& dir) {
  OperationEnd end{*this, true};
  Connect();
  ChangeRemoteDir(ftp_dir_);
  const std::string abs = AbsoluteDir(ftp_dir_);
  const std::string path = JoinRemote(abs, dir);
  CheckRemoteName("FtpCreateDirectory", path);
  Request mkd;
  mkd.url = Url(abs, "");
  mkd.no_body = true;
  mkd.quote = {MkdirCommand(path)};
  if (int rc = Perform(mkd)) RaiseCurlError("FtpCreateDirectory", rc);
}

platform::UniqueFile TFtpClient::OpenLocal(const std::string& local_file, const std::string& remote_file,
                                           curl_off_t& size) {
  const std::string local = LocalName(local_file);
  CheckRemoteName("FtpPutFile", remote_file);
  CheckRemoteName("FtpPutFile", tmp_file_);
  platform::UniqueFile in(std::fopen(local.c_str(), "rb"));
  if (!in) RaiseInetError("FtpPutFile", errno, local + " : " + std::strerror(errno));
  struct stat st {};
  fstat(fileno(in.get()), &st);
  size = st.st_size;
  return in;
}

std::string TFtpClient::EnterRemoteDir() {
  Connect();
  ChangeRemoteDir(ftp_dir_);
  return AbsoluteDir(ftp_dir_);
}

void TFtpClient::PutTmpFile(const std::string& abs_dir, std::FILE* in, curl_off_t size) {
  Request put;
  put.url = Url(abs_dir, tmp_file_);
  put.upload = in;
  put.upload_size = size;
  // libcurl fails the transfer unless the server confirmed it (226/250)
  // after taking every byte.
  if (int rc = Perform(put)) RaiseCurlError("FtpPutFile", rc);
}

void TFtpClient::PutFile(const std::string& local_file, const std::string& remote_file) {
  const std::string remote = UpperYa(remote_file);
  curl_off_t size = 0;
  // Opened first: a missing local file must not cost the server its old copy.
  platform::UniqueFile in = OpenLocal(local_file, remote, size);
  OperationEnd end{*this, false};
  const std::string abs = EnterRemoteDir();
  // Until the new file is complete on the server, only a temporary file
  // left by a broken upload is touched: the final name keeps the old file.
  DeleteRemote(abs, tmp_file_);
  PutTmpFile(abs, in.get(), size);
  curl_off_t remote_size = -1;
  if (Sftp()) {
    // The size from a listing: asked for a file, libcurl's SFTP would read it.
    for (const auto& file : ListDir(abs))
      if (file.FileName == tmp_file_) remote_size = file.FileSize;
  } else {
    Request size;
    size.url = Url(abs, tmp_file_);
    size.no_body = true;  // SIZE, when the server knows it
    if (int rc = Perform(size)) RaiseCurlError("FtpPutFile", rc);
    libcurl::easy_getinfo(curl_.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &remote_size);
  }
  if (remote_size >= 0 && remote_size != size)
    RaiseInetError("FtpPutFile", CURLE_PARTIAL_FILE,
                   "Размер файла " + tmp_file_ + " на сервере " + std::to_string(remote_size) +
                       " байт, а выгружено " + std::to_string(size),
                   true);
  ReplaceRemote(abs, remote);
}

void TFtpClient::ProbeUpload(const std::string& local_file, const std::string& remote_file) {
  curl_off_t size = 0;
  platform::UniqueFile in = OpenLocal(local_file, remote_file, size);
  OperationEnd end{*this, false};
  const std::string abs = EnterRemoteDir();
  bool uploaded = false;
  try {
    PutTmpFile(abs, in.get(), size);
    uploaded = true;
    if (int rc = RenameRemote(abs, tmp_file_, remote_file)) RaiseCurlError("FtpRenameFile", rc);
    Request dele;
    dele.url = Url(abs, "");
    dele.no_body = true;
    dele.quote = {(Sftp() ? "rm " + SftpQuoted(JoinRemote(abs, remote_file)) : "DELE " + JoinRemote(abs, remote_file))};
    if (int rc = Perform(dele)) RaiseCurlError("FtpDeleteFile", rc);
  } catch (const Error&) {
    // The probe is ours alone: whatever of it arrived goes again.
    if (uploaded) {
      try {
        DeleteRemote(abs, tmp_file_);
        DeleteRemote(abs, remote_file);
      } catch (const Error&) {
      }
    }
    throw;
  }
}

int TFtpClient::RenameRemote(const std::string& abs_dir, const std::string& from, const std::string& to) {
  Request rename;
  rename.url = Url(abs_dir, "");
  rename.no_body = true;
  rename.quote = RenameCommand(JoinRemote(abs_dir, from), JoinRemote(abs_dir, to));
  return Perform(rename);
}

std::vector<std::string> TFtpClient::RenameCommand(const std::string& from, const std::string& to) const {
  // SFTP's rename never replaces an existing name on most servers (OpenSSH
  // among them): ReplaceRemote then moves the old file aside first.
  if (Sftp()) return {"rename " + SftpQuoted(from) + " " + SftpQuoted(to)};
  return {"RNFR " + from, "RNTO " + to};
}

std::string TFtpClient::DeleteCommand(const std::string& path) const {
  // "*": a missing file is no failure (SFTP reports no code to tell it by).
  return Sftp() ? "*rm " + SftpQuoted(path) : "DELE " + path;
}

std::string TFtpClient::MkdirCommand(const std::string& path) const {
  return Sftp() ? "mkdir " + SftpQuoted(path) : "MKD " + path;
}

void TFtpClient::ReplaceRemote(const std::string& abs_dir, const std::string& remote) {
  // Most servers replace the old file in the rename, in one step.
  int rc = RenameRemote(abs_dir, tmp_file_, remote);
  if (rc == CURLE_OK) return;
  std::exception_ptr refused;
  try {
    RaiseCurlError("FtpRenameFile", rc);
  } catch (const Error&) {
    if (IsTransportError(rc)) throw;
    refused = std::current_exception();
  }
  // Others will not rename onto an existing name. The old file is moved
  // aside rather than deleted, so that it can be put back should the new
  // one still not take its name.
  std::string aside = ChangeFileExt(tmp_file_, ".old");
  if (aside == tmp_file_) aside += ".old";
  DeleteRemote(abs_dir, aside);
  if (RenameRemote(abs_dir, remote, aside) != CURLE_OK) std::rethrow_exception(refused);
  rc = RenameRemote(abs_dir, tmp_file_, remote);
  try {
    if (rc != CURLE_OK) RaiseCurlError("FtpRenameFile", rc);
  } catch (const Error&) {
    RenameRemote(abs_dir, aside, remote);
    throw;
  }
  try {
    DeleteRemote(abs_dir, aside);
  } catch (const Error&) {
    // The new file is in place; a leftover old copy goes with the next upload.
  }
}

}  // namespace qen
