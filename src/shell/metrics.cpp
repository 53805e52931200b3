/*
 * Keeps the metrics file current by reading it back, changing one target's values and writing the
 * whole text anew. ReadBack turns the old text into a map from target index to metric values,
 * UpdateMetricsText or UpdateLateMetricsText changes one entry, and Render produces the new text
 * from the map. Those steps work on strings alone; the disk is touched in RewriteMetricsFile,
 * which WriteMetricsFile and WriteLateMetric call with the matching update. Values stay text from
 * reading to writing, so the samples of other targets pass through without being parsed as
 * numbers.
 */
#include "shell/metrics.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <functional>
#include <map>
#include <sstream>

#include "config/targets.h"
#include "core/error.h"
#include "core/files.h"
#include "core/paths.h"
#include "platform/file_handles.h"

namespace qen {
namespace {

struct Metric {
  // Doubles as the key in Values, so a value stored under a name missing from kMetrics is not
  // written by Render.
  const char* name;
  const char* help;
  const char* type = "gauge";
};

// In the order they are written. Times are Unix seconds; rows are the rows
// the run fetched from the database, bytes the size of the files delivered.
constexpr Metric kMetrics[] = {
    {"qenexport_last_run_timestamp_seconds", "End of the last export of the target (Unix time)."},
    {"qenexport_last_success_timestamp_seconds", "End of the last successful export of the target (Unix time, 0: none known)."},
    {"qenexport_last_run_success", "1 when the last export of the target succeeded, else 0."},
    {"qenexport_last_run_duration_seconds", "Duration of the last export of the target."},
    {"qenexport_last_run_rows", "Rows the last export of the target fetched from the database."},
    {"qenexport_last_run_files", "Files the last export of the target delivered."},
    {"qenexport_last_run_bytes", "Bytes of the files the last export of the target delivered."},
    {"qenexport_held_total", "Runs of the target the content guard held back.", "counter"},
    {"qenexport_late", "1 from a missed DeadlineTime of the target until its next successful export, else 0."},
};

// Has to stay equal to the name in kMetrics, or Render would drop the gauge.
constexpr const char* kLate = "qenexport_late";

using Values = std::map<std::string, std::string>;  // metric name → value text

// A label value as the format wants it: backslash, double quote and line
// feed escaped.
std::string LabelValue(const std::string& text) {
  std::string out;
  for (char c : text) {
    // The backslash goes in first, then the character itself: a"b becomes a\"b.
    if (c == '\\' || c == '"') out += '\\', out += c;
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

// Three decimals at most, without trailing zeros: 12.5 is formatted as 12.500 and cut to 12.5, 3
// goes from 3.000 to 3. The zeros of 100 survive because the loop stops at the point. to_chars
// ignores the locale, so the separator is a point everywhere.
std::string Number(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 3);
  std::string s(buf, r.ptr);
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// Our own earlier file: per target, the values of its samples. Lines that do
// not look like ours are left out.
std::map<int, Values> ReadBack(const std::string& text) {
  std::map<int, Values> by_target;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // HELP and TYPE lines are not kept; Render writes them again from kMetrics.
    if (line.empty() || line[0] == '#') continue;
    const auto brace = line.find('{');
    const auto label = line.find("target=\"");
    // Searched from the end, because a target's name inside the labels may itself contain a
    // closing brace.
    const auto close = line.rfind('}');
    if (brace == std::string::npos || label == std::string::npos || close == std::string::npos || close < label)
      continue;
    // 8 is the length of target=" and so leads to the first character of the code.
    const auto code_end = line.find('"', label + 8);
    if (code_end == std::string::npos) continue;
    const int t = FindTargetByCode(line.substr(label + 8, code_end - label - 8));
    std::string value = line.substr(close + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // A code that FindTargetByCode does not know gives a negative index; its samples drop out of
    // the file at the next rewrite.
    if (t < 0 || value.empty()) continue;
    by_target[t][line.substr(0, brace)] = value;
  }
  return by_target;
}

// A metric no target has (lateness, without a deadline) is left out whole.
std::string Render(const std::map<int, Values>& by_target) {
  std::string out;
  // Metrics form the outer loop because the format wants all samples of a metric together under
  // its HELP and TYPE lines. Within a metric the targets follow in index order, as the map sorts
  // them.
  for (const Metric& m : kMetrics) {
    std::string samples;
    for (const auto& [t, values] : by_target) {
      auto it = values.find(m.name);
      if (it == values.end()) continue;
      samples += std::string(m.name) + "{target=\"" + LabelValue(TargetCode(t)) + "\",name=\"" +
                 LabelValue(TargetName(t)) + "\"} " + it->second + "\n";
    }
    if (samples.empty()) continue;
    out += std::string("# HELP ") + m.name + " " + m.help + "\n";
    out += std::string("# TYPE ") + m.name + " " + m.type + "\n";
    out += samples;
  }
  return out;
}

}  // namespace

std::string MetricsFileName(const std::string& dir, const std::string& exe_suffix) {
  return AddPathDelim(NormalizePath(dir)) + "qenexport" + exe_suffix + ".prom";
}

std::string UpdateMetricsText(const std::string& previous, const RunFacts& facts) {
  auto by_target = ReadBack(previous);
  const bool ok = facts.outcome.ok();
  // Start and duration are added before rounding down to whole seconds: a start at 1000.8 with a
  // duration of 2.5 ends at 1003, where rounding each part first would give 1002.
  const int64_t ended = std::chrono::duration_cast<std::chrono::seconds>(
                            facts.started.time_since_epoch() +
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::duration<double>(facts.duration_seconds)))
                            .count();
  // Creates an empty entry when the target is not in the previous text, so a first run needs no
  // special case.
  Values& v = by_target[facts.t];
  const std::string last_success = v.count("qenexport_last_success_timestamp_seconds")
                                       ? v["qenexport_last_success_timestamp_seconds"]
                                       : "0";
  v["qenexport_last_run_timestamp_seconds"] = std::to_string(ended);
  v["qenexport_last_success_timestamp_seconds"] = ok ? std::to_string(ended) : last_success;
  v["qenexport_last_run_success"] = ok ? "1" : "0";
  v["qenexport_last_run_duration_seconds"] = Number(facts.duration_seconds);
  v["qenexport_last_run_rows"] = std::to_string(facts.rows);
  v["qenexport_last_run_files"] = std::to_string(facts.files);
  v["qenexport_last_run_bytes"] = std::to_string(facts.bytes);
  // Other outcomes leave the counter as it was read back. A target without a held run has no such
  // sample at all.
  if (facts.outcome.status == RunStatus::kHeld) {
    // from_chars leaves this 0 untouched when the old text is no number, so counting then starts
    // again at 1; an old value of 4 becomes 5.
    int64_t held = 0;
    if (auto it = v.find("qenexport_held_total"); it != v.end()) std::from_chars(it->second.data(), it->second.data() + it->second.size(), held);
    v["qenexport_held_total"] = std::to_string(held + 1);
  }

  // Only a target that has been late carries the gauge.
  if (ok && v.count(kLate)) v[kLate] = "0";
  return Render(by_target);
}

namespace {

// Reads the file, puts in what update changes and replaces the file.
void RewriteMetricsFile(const std::string& dir, const std::string& exe_suffix,
                        const std::function<std::string(const std::string& previous)>& update) {
  const std::string file = MetricsFileName(dir, exe_suffix);
  // Stays empty when the file cannot be opened, as before the first run; the update then starts
  // from no targets.
  std::string previous;
  // Read never through a link: what it points to would go into our file.
  if (platform::UniqueFd in(open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC)); in) {
    char buf[1 << 14];
    for (ssize_t n; (n = read(in.get(), buf, sizeof buf)) > 0;) previous.append(buf, static_cast<size_t>(n));
  }
  const std::string text = update(previous);
  // Not ending in ".prom": the collector never reads a half-written file.
  const std::string tmp = AddPathDelim(NormalizePath(dir)) + ".qenexport" + exe_suffix + ".prom." +
                          std::to_string(getpid()) + ".tmp";
  platform::UniqueFd fd;
  // The error number comes in as an argument, taken before Reset and unlink can change errno. The
  // lambda always throws, so nothing after a call to it runs.
  auto fail = [&](int err) {
    fd.Reset();
    unlink(tmp.c_str());
    throw Error("Ошибка записи файла метрик " + file + " : " + LastErrorText(err));
  };
  // O_TRUNC empties a leftover temporary file of the same process number. Mode 0644, less the
  // umask, lets a collector running as another user read the result.
  fd.Reset(open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd) fail(errno);
  size_t done = 0;
  // write may take fewer bytes than asked for, so the loop goes on from where the last call
  // stopped; a call interrupted by a signal is repeated.
  while (done < text.size()) {
    ssize_t n = write(fd.get(), text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    done += static_cast<size_t>(n);
  }
  // The data goes to disk before the rename; otherwise a crash could leave the final name on an
  // empty or partial file.
  if (fsync(fd.get()) != 0) fail(errno);
  // Closed by hand because close can still report a write error, which has to stop the rename.
  if (fd.Close() != 0) fail(errno);
  // Both names are in the same folder, so the rename replaces the old file in one step: a reader
  // sees either the old text or the new one.
  if (rename(tmp.c_str(), file.c_str()) != 0) fail(errno);
}

}  // namespace

void WriteMetricsFile(const std::string& dir, const std::string& exe_suffix, const RunFacts& facts) {
  RewriteMetricsFile(dir, exe_suffix,
                     [&facts](const std::string& previous) { return UpdateMetricsText(previous, facts); });
}

std::string UpdateLateMetricsText(const std::string& previous, int t) {
  auto by_target = ReadBack(previous);
  // A target that has not run yet gets an entry with this gauge alone; Render skips the metrics it
  // has no value for.
  by_target[t][kLate] = "1";
  return Render(by_target);
}

void WriteLateMetric(const std::string& dir, const std::string& exe_suffix, int t) {
  RewriteMetricsFile(dir, exe_suffix, [t](const std::string& previous) { return UpdateLateMetricsText(previous, t); });
}

}  // namespace qen
