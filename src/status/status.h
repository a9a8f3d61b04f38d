// How the current (or last) call into the library ended: ok, failed or
// interrupted, and the failure's message. Entry points begin a status and
// the hosts read it (R's glue through svr_status, the tool through its exit
// code), so nobody learns an outcome from console text.
#ifndef SPORVEL_STATUS_H
#define SPORVEL_STATUS_H

#include <string>

namespace sporvel {

enum class Outcome { kOk, kFailed, kInterrupted };

struct Status {
  Outcome outcome = Outcome::kOk;
  std::string message;  // the last failure's message, without its line end
};

// Starts the status of a call: ok, no message.
void beginStatus();
const Status& lastStatus();

// A failure: its message printed for the user and kept as the call's
// message; the call has failed (unless it was interrupted).
void fail(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The user stopped the call: the message printed and kept, the outcome
// interrupted.
void interrupted(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// The host saw an interrupt itself (R inside a progress report).
void noteInterrupted();

}  // namespace sporvel

#endif
