#pragma once

// The report on a Windows console. The tool prints UTF-8, and a console shows the bytes it is
// given through its own code page (437 or 850), so that a name such as café.txt would come out
// as cafÃ©.txt. On a console the report goes through a relay instead: printed bytes flow
// through a pipe to a thread that writes them to the console as UTF-16 text. Redirected to a file
// or a pipe, the report stays UTF-8 bytes.

// Puts the relay between standard output and its console; called once standard output is known
// to be a console. Where the relay cannot start, printed bytes reach the console as before.
void start_console_text();

// Waits until the relay has shown everything printed, and ends it; called before the process
// ends.
void finish_console_text();

// Ctrl-C and Ctrl-Break end the run as on Linux: the run's thread is stopped where it is, so that
// no source is removed after the key; the bytes kept by the last step (those that erase the live
// indicator and end the line) are shown after everything printed before them; and the process
// ends as a console program ended by Ctrl-C does (STATUS_CONTROL_C_EXIT). Called once, by the
// run's own thread, before the run.
void end_line_on_console_break();
// Writes step to standard output and keeps on_signal for the key; a progress_writer.
void write_console_step(const char *step, const char *on_signal);
