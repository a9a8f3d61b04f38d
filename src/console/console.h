// The console through which the core prints, and the user-interrupt check.
//
// The core prints through print() (failures through status/status.h, which
// print too). Loaded by R, the glue supplies both and the interrupt check
// (src/r); the standalone build links console.cpp, which writes to standard
// output, can capture the text for tests, and turns SIGINT into an interrupt.
#ifndef SPORVEL_CONSOLE_H
#define SPORVEL_CONSOLE_H

#include <string>

namespace sporvel {

// Text for the user's console; nothing reads it back.
void print(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// True once the user asked to stop (Ctrl-C); checked between dispersal steps
// and within long ones.
bool userInterrupt();

// Told after every dispersal step: its stepID and the cells occupied after
// it. False asks the run to stop at once, as an interrupt does (R's glue
// answers false when the R code it runs for the report raised an error or
// an interrupt). The standalone console ignores the reports.
bool reportStep(int stepID, int occupied);

// Whether reportStep does anything (a report is something the user sees,
// so a run finishes its pending step grid before it).
bool reportsSteps();

namespace console {

// Standalone build only: collect everything printed from now on instead of
// writing it to standard output, until takeCapture() returns it.
void beginCapture();
std::string takeCapture();

// Standalone build only: make SIGINT request an interrupt; clearInterrupt()
// forgets a pending one.
void installInterruptHandler();
void clearInterrupt();

// Standalone build only, for tests: a function run at every interrupt check,
// as the host's event handlers may run there; its true asks for an
// interrupt. Null removes it.
using InterruptHook = bool (*)(void* context);
void setInterruptHook(InterruptHook hook, void* context);

}  // namespace console
}  // namespace sporvel

#endif
