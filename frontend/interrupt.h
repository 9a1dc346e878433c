// SIGINT and SIGTERM as a request to stop: the handler only notes the
// signal; the run checks the note between blocks and between files, stops
// its encodes, removes their temporary files and ends with 128 + the signal
// number, as a shell reports a process the signal ended.
#pragma once

#include <string>

namespace vorn {

// Catches SIGINT and SIGTERM from now on (the first of them is kept).
void catch_interrupts();
// The signal that asked to stop, 0 while none did.
int interrupt_signal();
inline bool interrupted() { return interrupt_signal() != 0; }
// The exit code for an interrupted run: 130 for SIGINT, 143 for SIGTERM.
int interrupt_exit_code();

// Single-file runs end on SIGINT, SIGTERM or SIGHUP as any program does, by
// the signal, and stop at once even inside a blocking read; but first the
// handler installed here removes the temporary file of the output being
// written, so an interrupted run leaves nothing behind in the output folder.
void remove_output_on_interrupt();
// The temporary file that handler removes (empty: none). Does nothing when
// remove_output_on_interrupt() was not called, as in batch runs.
void set_interrupted_output(const std::string& temporary_name);

}  // namespace vorn
