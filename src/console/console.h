// The console through which the core prints, and the user-interrupt check.
//
// The core calls Rprintf. Loaded by R, R supplies it and the interrupt check
// (src/init.cpp); the standalone build links console.cpp, which writes to standard
// output, can capture the text for tests, and turns SIGINT into an interrupt.
#ifndef SPORVEL_CONSOLE_H
#define SPORVEL_CONSOLE_H

#include <string>

extern "C" void Rprintf(const char* format, ...);

namespace sporvel {

// True once the user asked to stop (Ctrl-C); checked between dispersal steps.
bool userInterrupt();

// Told after every dispersal step: its stepID and the cells occupied after
// it. False asks the run to stop at once, as an interrupt does (R's glue
// answers false when the R code it runs for the report raised an error or
// an interrupt). The standalone console ignores the reports.
bool reportStep(int stepID, int occupied);

namespace console {

// Standalone build only: collect everything printed from now on instead of
// writing it to standard output, until takeCapture() returns it.
void beginCapture();
std::string takeCapture();

// Standalone build only: make SIGINT request an interrupt; clearInterrupt()
// forgets a pending one.
void installInterruptHandler();
void clearInterrupt();

}  // namespace console
}  // namespace sporvel

#endif
