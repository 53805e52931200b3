#pragma once
// The program as a systemd service (Type=notify): ready once the schedule
// is loaded, a status line with the current or last target, and the
// watchdog fed from the scheduler loop and from a run's progress, never
// from a thread of its own: a loop or an export that stops moving stops the
// pings, and systemd restarts the service. Outside such a service (no
// NOTIFY_SOCKET) all of it does nothing.
namespace qen::service {

// Tells the service manager the schedule is loaded, and from then on
// follows the runs (status line, watchdog).
void Ready();
// Called by the scheduler loop at every tick: a watchdog ping when due.
void Alive();
// The stop has begun (a stop signal or Exit).
void Stopping();

}  // namespace qen::service
