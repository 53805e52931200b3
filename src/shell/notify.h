#pragma once
// Alerts about export runs, sent by e-mail (SMTP) and/or to a webhook (HTTP
// POST of a small JSON document), as the settings section [Notify] says.
// Sending is bounded in time; a failure is logged and goes no further.
#include <chrono>
#include <string>
#include <vector>

namespace qen {

class IniFile;

// [Notify] SmtpTls: empty, "none" or "required" (anything else is taken as
// "required").
enum class SmtpTls { kAuto, kNone, kRequired };

struct NotifySettings {
  std::string smtp_url;  // smtp://host:port or smtps://host:port
  std::string from;
  std::vector<std::string> to;
  std::string user;
  std::string pass;      // never logged
  // Without SmtpTls, STARTTLS is tried when no login is set and required
  // when one is: a server (or anyone between) that offers no TLS would
  // otherwise receive the password in the clear. "none": never TLS.
  SmtpTls tls = SmtpTls::kAuto;
  std::string webhook_url;
  std::string installation;  // names the installation in every alert
  int timeout_seconds = 5;   // for all channels of one alert together

  bool Enabled() const { return !smtp_url.empty() || !webhook_url.empty(); }
  bool RequireTls() const { return tls == SmtpTls::kRequired || (tls == SmtpTls::kAuto && !user.empty()); }
};

// [Notify] of the settings file; a file without it gives nothing enabled.
NotifySettings ReadNotifySettings(const IniFile& ini);

// What an alert tells: a run failed; it went well again after a failure;
// the retries of a delivery gave up; a suspicious file was held back; no
// delivery by the deadline of the day.
enum class AlertKind { kFailed, kRecovered, kGaveUp, kHeld, kLate };

struct Alert {
  AlertKind kind = AlertKind::kFailed;
  int t = 0;
  std::string result;      // the run's result text (empty for a recovery)
  std::chrono::system_clock::time_point time;
};

// "Сбой выгрузки <name> (<code>): <first line of the result>",
// "Выгрузка <name> (<code>) снова выполнена", and the like for the other
// kinds, after "[installation] ".
std::string AlertSubject(const NotifySettings& s, const Alert& a);
// The webhook's document: installation, code, name, time (ISO 8601 with the
// offset), status "failed"/"recovered"/"gave-up"/"held"/"late", result.
std::string AlertJson(const NotifySettings& s, const Alert& a);

// Sends to every configured channel, each given what is left of the time
// bound; logs each channel's success or failure.
void SendAlert(const NotifySettings& s, const Alert& a);

}  // namespace qen
