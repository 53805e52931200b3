/*
 * Builds alerts about export runs and sends them by SMTP and HTTP through libcurl.
 * ReadNotifySettings fills the settings, and SendAlert takes them with an Alert and tries mail
 * first, then the webhook, under one shared deadline. SendMail and PostWebhook have the same
 * signature and return an empty string on success or the reason of the failure, which SendAlert
 * writes to the log. AlertSubject provides the mail's subject and the first line of its body,
 * AlertJson the document for the webhook.
 */
#include "shell/notify.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "config/targets.h"
#include "core/codepage.h"
#include "core/ini.h"
#include "core/log.h"
#include "core/strings.h"
#include "delivery/curl_handles.h"
#include "formats/json_text.h"
#include "platform/system.h"

namespace qen {
namespace {

constexpr const char* kSection = "Notify";

std::string Trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return s.substr(i);
}

// Keeps line breaks of a result out of the subject. Without a break find_first_of gives npos and
// substr takes the whole text; a text that starts with a break gives an empty line.
std::string FirstLine(const std::string& text) {
  std::string line = text.substr(0, text.find_first_of("\r\n"));
  return Trim(line);
}

std::string TimeText(std::chrono::system_clock::time_point tp, const char* pattern) {
  std::time_t tt = std::chrono::system_clock::to_time_t(tp);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, pattern, &tm);
  return buf;
}

std::string IsoTime(std::chrono::system_clock::time_point tp) {
  std::string s = TimeText(tp, "%Y-%m-%dT%H:%M:%S%z");  // ...+0300 → ...+03:00
  if (s.size() >= 5) s.insert(s.size() - 2, ":");
  return s;
}

std::string Base64(const std::string& data) {
  if (data.empty()) return {};
  // The length from libsodium counts the terminating zero, which the resize below cuts off again:
  // one byte needs 5 characters here and leaves 4, padding included.
  std::string out(sodium_base64_encoded_len(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// A header value in RFC 2047 encoded words, split between UTF-8 characters
// so that no word is longer than the standard allows.
std::string EncodedWords(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // 45 bytes become 60 Base64 characters, and with the 12 of the frame around them a word has
    // 72, under the limit of 75. The loop below steps back while the cut would fall inside a
    // character: in a text of two-byte letters byte 45 is the second half of one, so the word ends
    // at 44.
    size_t end = std::min(text.size(), i + 45);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    // A line break followed by a space continues the header; readers drop this gap between two
    // encoded words, so the text joins up again.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + Base64(text.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

// MIME allows at most 76 characters in a Base64 line: 100 characters make one line of 76 and one
// of 24, each closed by CR LF.
std::string Lines76(const std::string& b64) {
  std::string out;
  for (size_t i = 0; i < b64.size(); i += 76) out += b64.substr(i, 76) + "\r\n";
  return out;
}

std::string MailMessage(const NotifySettings& s, const Alert& a) {
  std::string to;
  for (const auto& r : s.to) to += (to.empty() ? "" : ", ") + r;
  std::string body = AlertSubject(s, a) + "\r\n\r\nИС: " + TargetName(a.t) + " (" + TargetCode(a.t) + ")\r\n" +
                     "Установка: " + s.installation + "\r\nВремя: " + TimeText(a.time, "%d.%m.%Y %H:%M:%S") + "\r\n";
  // A recovery has no result text, so its mail ends after the time.
  if (!a.result.empty()) {
    body += "\r\n";
    for (char c : a.result) {
      // The break is made from the CR and the LF is dropped, so both CR and CR LF in the result
      // come out as a single CR LF.
      if (c == '\r') body += "\r\n";
      else if (c != '\n') body += c;
    }
    body += "\r\n";
  }
  std::string date;
  {
    // The Date header wants English names whatever the locale.
    static const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t tt = std::chrono::system_clock::to_time_t(a.time);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char zone[16];
    std::strftime(zone, sizeof zone, "%z", &tm);
    char buf[96];
    // tm_wday counts from Sunday as 0 and tm_mon from January as 0, which is the order of the two
    // tables. The zone stays in the form +0300, as mail wants it, without the colon IsoTime puts
    // in.
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %s", kDays[tm.tm_wday], tm.tm_mday,
                  kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, zone);
    date = buf;
  }
  // The empty line after the last header separates headers from body. Base64 keeps the UTF-8 text
  // within plain ASCII on its way through mail servers.
  return "Date: " + date + "\r\nFrom: " + s.from + "\r\nTo: " + to + "\r\nSubject: " +
         EncodedWords(AlertSubject(s, a)) +
         "\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\n"
         "Content-Transfer-Encoding: base64\r\n\r\n" +
         Lines76(Base64(body));
}

// Read position in a message for ReadPayload. The text is borrowed, so the string must outlive the
// transfer.
struct Payload {
  const std::string* text;
  size_t offset = 0;
};

// Called by libcurl until it returns 0, which ends the message. With room for 400 bytes a text of
// 1000 goes out as 400, 400 and 200, and the fourth call returns 0.
size_t ReadPayload(char* buffer, size_t size, size_t count, void* user) {
  auto* p = static_cast<Payload*>(user);
  size_t n = std::min(size * count, p->text->size() - p->offset);
  std::memcpy(buffer, p->text->data() + p->offset, n);
  p->offset += n;
  return n;
}

// Claims the whole block as handled, since a smaller number would make libcurl abort the transfer.
// Without a write function the answer would go to standard output.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

// Common options of both channels; ms is the time left for this one.
void Bound(CURL* c, long ms, char* error) {
  // Keeps libcurl from using signals for its timeouts, which could disturb other threads.
  libcurl::easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  libcurl::easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, ms);
  // Covers the whole transfer, connecting included. To libcurl 0 means no limit here, one more
  // reason why SendAlert starts no channel with hardly any time left.
  libcurl::easy_setopt(c, CURLOPT_TIMEOUT_MS, ms);
  libcurl::easy_setopt(c, CURLOPT_ERRORBUFFER, error);
}

// Why there is no handle: the library could not be loaded, or it made none.
std::string NoHandle() {
  return libcurl::LoadError().empty() ? "libcurl не инициализирован" : libcurl::LoadError();
}

// The reason of a failed transfer: libcurl's words (they carry no password,
// but may quote the server).
std::string Reason(CURLcode rc, const char* error) {
  // The buffer holds the more detailed text but may stay empty; then the general text for the code
  // is used. This relies on the callers starting it as an empty string.
  return ScrubControls(*error ? std::string(error) : std::string(libcurl::easy_strerror(rc)));
}

std::string SendMail(const NotifySettings& s, const Alert& a, long ms) {
  CurlHandle curl(libcurl::easy_init());
  if (!curl) return NoHandle();
  CURL* c = curl.get();
  char error[CURL_ERROR_SIZE] = "";
  // message, payload and rcpt have to live until easy_perform returns: libcurl reads the text
  // through the payload pointer and does not copy the recipient list.
  const std::string message = MailMessage(s, a);
  Payload payload{&message};
  CurlList rcpt;
  for (const auto& r : s.to) CurlListAppend(rcpt, "<" + r + ">");
  Bound(c, ms, error);
  libcurl::easy_setopt(c, CURLOPT_URL, s.smtp_url.c_str());
  // Limits the setting to mail protocols; a URL with another scheme fails instead of being
  // fetched.
  libcurl::easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
  // With CURLUSESSL_ALL the transfer fails when the server offers no TLS, before the login is
  // sent; with CURLUSESSL_TRY it goes on unencrypted. So kAuto with a user gives ALL, kAuto
  // without one TRY, and kNone gives NONE even with a user.
  libcurl::easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(s.RequireTls()     ? CURLUSESSL_ALL
                                                             : s.tls == SmtpTls::kNone ? CURLUSESSL_NONE
                                                                                       : CURLUSESSL_TRY));
  if (!s.user.empty()) {
    libcurl::easy_setopt(c, CURLOPT_USERNAME, s.user.c_str());
    libcurl::easy_setopt(c, CURLOPT_PASSWORD, s.pass.c_str());
  }
  // The temporary string may go away after the call, as libcurl copies string options.
  libcurl::easy_setopt(c, CURLOPT_MAIL_FROM, ("<" + s.from + ">").c_str());
  libcurl::easy_setopt(c, CURLOPT_MAIL_RCPT, rcpt.get());
  libcurl::easy_setopt(c, CURLOPT_READFUNCTION, ReadPayload);
  libcurl::easy_setopt(c, CURLOPT_READDATA, &payload);
  // Makes libcurl send a mail with the text from ReadPayload; without it an SMTP transfer sends no
  // message.
  libcurl::easy_setopt(c, CURLOPT_UPLOAD, 1L);
  CURLcode rc = libcurl::easy_perform(c);
  return rc == CURLE_OK ? "" : Reason(rc, error);
}

std::string PostWebhook(const NotifySettings& s, const Alert& a, long ms) {
  CurlHandle curl(libcurl::easy_init());
  if (!curl) return NoHandle();
  CURL* c = curl.get();
  char error[CURL_ERROR_SIZE] = "";
  const std::string json = AlertJson(s, a);
  CurlList headers;
  CurlListAppend(headers, "Content-Type: application/json; charset=utf-8");
  Bound(c, ms, error);
  libcurl::easy_setopt(c, CURLOPT_URL, s.webhook_url.c_str());
  libcurl::easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Replaces the form content type libcurl would otherwise send with POSTFIELDS.
  libcurl::easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // libcurl keeps the pointer and makes no copy, so json must stay unchanged until easy_perform
  // returns.
  libcurl::easy_setopt(c, CURLOPT_POSTFIELDS, json.c_str());
  libcurl::easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(json.size()));
  libcurl::easy_setopt(c, CURLOPT_WRITEFUNCTION, DiscardBody);
  CURLcode rc = libcurl::easy_perform(c);
  std::string reason;
  if (rc != CURLE_OK) {
    reason = Reason(rc, error);
  } else {
    // easy_perform also succeeds when the server answers with an error such as 404, so the status
    // is checked here. Redirects are not followed, so a 302 counts as a failure too.
    long code = 0;
    libcurl::easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (code < 200 || code >= 300) reason = "ответ сервера " + std::to_string(code);
  }
  return reason;
}

}  // namespace

NotifySettings ReadNotifySettings(const IniFile& ini) {
  NotifySettings s;
  s.smtp_url = Trim(ini.ReadString(kSection, "SmtpUrl", ""));
  s.from = Trim(ini.ReadString(kSection, "From", ""));
  std::string to = ini.ReadString(kSection, "To", "");
  size_t start = 0;
  // Splits at commas and skips empty parts: "a, ,b" gives a and b. The last part has no comma and
  // runs to the end of the text; start then lies one past the size, which ends the loop. An empty
  // setting passes once and adds nothing.
  while (start <= to.size()) {
    size_t comma = to.find(',', start);
    if (comma == std::string::npos) comma = to.size();
    std::string one = Trim(to.substr(start, comma - start));
    if (!one.empty()) s.to.push_back(one);
    start = comma + 1;
  }
  const std::string tls = Trim(ini.ReadString(kSection, "SmtpTls", ""));
  // A misspelt "none" leads to required TLS, so a typing error cannot switch encryption off.
  s.tls = tls.empty() ? SmtpTls::kAuto : SameTextI(tls, "none") ? SmtpTls::kNone : SmtpTls::kRequired;
  s.user = ini.ReadString(kSection, "User", "");
  s.pass = ini.ReadString(kSection, "Pass", "");
  s.webhook_url = Trim(ini.ReadString(kSection, "WebhookUrl", ""));
  s.installation = Trim(ini.ReadString(kSection, "Installation", ""));
  // The suffix tells apart several installations on one computer that have no name set.
  if (s.installation.empty()) {
    s.installation = platform::ComputerName();
    if (!TLogger::ExeSuffix().empty()) s.installation += " " + TLogger::ExeSuffix();
  }
  // Limited while still 64 bits wide, so a huge number cannot wrap in the cast: 0 becomes 1 and
  // 100 becomes 30.
  s.timeout_seconds = static_cast<int>(std::clamp<int64_t>(ini.ReadInteger(kSection, "Timeout", 5), 1, 30));
  return s;
}

namespace {

// The words are part of the webhook's document, so receivers may depend on them. The switch has no
// default, which lets a compiler warn about a kind added without a word; until then it would be
// reported as failed.
const char* AlertStatus(AlertKind kind) {
  switch (kind) {
    case AlertKind::kRecovered: return "recovered";
    case AlertKind::kGaveUp: return "gave-up";
    case AlertKind::kHeld: return "held";
    case AlertKind::kLate: return "late";
    case AlertKind::kFailed: break;
  }
  return "failed";
}

// The log's words for an alert of this kind ("Отправлено оповещение о …").
const char* AlertAbout(AlertKind kind) {
  // Each phrase ends in a space because SendAlert appends the target's name directly.
  switch (kind) {
    case AlertKind::kRecovered: return "о восстановлении выгрузки ";
    case AlertKind::kGaveUp: return "о прекращении повторов выгрузки ";
    case AlertKind::kHeld: return "о задержке выгрузки ";
    case AlertKind::kLate: return "об опоздании выгрузки ";
    case AlertKind::kFailed: break;
  }
  return "о сбое выгрузки ";
}

}  // namespace

std::string AlertSubject(const NotifySettings& s, const Alert& a) {
  // A recovery shows the target alone; the other kinds add the first line of the result, while the
  // full result goes into the mail body and the JSON.
  const std::string target = TargetName(a.t) + " (" + TargetCode(a.t) + ")";
  std::string subject;
  switch (a.kind) {
    case AlertKind::kRecovered: subject = "Выгрузка " + target + " снова выполнена"; break;
    case AlertKind::kGaveUp: subject = "Повторы доставки " + target + " прекращены: " + FirstLine(a.result); break;
    case AlertKind::kHeld: subject = "Выгрузка " + target + " задержана: " + FirstLine(a.result); break;
    case AlertKind::kLate: subject = "Выгрузка " + target + " не выполнена к сроку: " + FirstLine(a.result); break;
    case AlertKind::kFailed: subject = "Сбой выгрузки " + target + ": " + FirstLine(a.result); break;
  }
  return "[" + s.installation + "] " + subject;
}

std::string AlertJson(const NotifySettings& s, const Alert& a) {
  // Only the value is escaped; the names passed in below are plain literals that need none.
  auto field = [](const char* name, const std::string& value) {
    return std::string("\"") + name + "\":\"" + JsonEscape(value) + "\"";
  };
  return "{" + field("installation", s.installation) + "," + field("code", TargetCode(a.t)) + "," +
         field("name", TargetName(a.t)) + "," + field("time", IsoTime(a.time)) + "," +
         field("status", AlertStatus(a.kind)) + "," + field("result", a.result) + "}";
}

void SendAlert(const NotifySettings& s, const Alert& a) {
  // The steady clock keeps the limit right when the system time is changed during sending.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(s.timeout_seconds);
  // Measured afresh at each call; the result is negative once the deadline has passed.
  auto left_ms = [&] {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
  };
  const std::string what = AlertAbout(a.kind);
  auto send = [&](const char* channel, const std::string& configured,
                  std::string (*how)(const NotifySettings&, const Alert&, long)) {
    // A channel without a URL is left out silently, without a line in the log.
    if (configured.empty()) return;
    std::string reason;
    // Mail without a sender or recipient is refused before any connection. A channel with less
    // than 100 ms left is not started but logged as timed out: if mail used 4.95 of 5 seconds, the
    // webhook is not tried.
    if (channel == std::string("почта") && (s.from.empty() || s.to.empty()))
      reason = "не заданы From или To в разделе [Notify]";
    else if (left_ms() < 100)
      reason = "истекло время ожидания (" + std::to_string(s.timeout_seconds) + " с)";
    else
      reason = how(s, a, left_ms());
    if (reason.empty())
      TLogger::LogStrTime("Оповещение " + what + TargetName(a.t) + " отправлено (" + channel + ")");
    else
      TLogger::LogStrTime("Не удалось отправить оповещение " + what + TargetName(a.t) + " (" + channel + ") : " +
                              reason,
                          LogPriority::Warning);
  };
  // The order matters for time: with a limit of 5 seconds and 3 spent on mail, about 2000 ms
  // remain for the webhook. A failed mail does not stop the webhook, since its reason is just
  // logged.
  send("почта", s.smtp_url, SendMail);
  send("webhook", s.webhook_url, PostWebhook);
}

}  // namespace qen
