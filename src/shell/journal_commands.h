#pragma once
// The switches that read and use the journal of deliveries: -history,
// -resend and -run --dry-run. None takes the single-instance lock, so each
// works beside the running service: -history only reads, -resend delivers
// kept copies (never the working folder), and a dry run exports into
// folders of its own.
#include <iosfwd>
#include <string>

namespace qen {

// The last runs, newest first, as a table or JSON. code empty: every
// target. 0, or 2 for an unknown code or a journal that cannot be read.
int HistoryCommand(const std::string& code, int limit, bool json, std::ostream& out);

// Delivers the kept copies of a run of code again (the last successful
// one, or the one that began in that minute, "YYYY-MM-DDTHH:MM" local
// time) through today's delivery settings, every copy checked against its
// SHA-256 first. 0 when all went; 1 when nothing could be sent or a
// delivery failed; 2 for an unknown code or settings that cannot be read.
int ResendCommand(const std::string& code, const std::string& at, std::ostream& out);

// Runs the export of code into to_dir (empty: a new temporary folder),
// delivering and recording nothing, and says per file how it differs from
// the last kept copy of it. to_dir must be missing or an empty folder, not
// a link. 0 when the export worked, 1 when it did not, 2 when it could not
// begin.
int DryRunCommand(const std::string& code, const std::string& to_dir, bool json, std::ostream& out);

}  // namespace qen
