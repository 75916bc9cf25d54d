// The console texts every board tool repeats.  Data goes to standard output
// and errors through perror to standard error; each error report flushes
// standard output first, so the two stay in order on one pipe.
#ifndef TOOL_COMMON_TOOL_CONSOLE_H
#define TOOL_COMMON_TOOL_CONSOLE_H

// Writes "\n\n   ***   NAME   ***\n" and then the description, each as a
// line, and pauses 0.1 s before the arguments are looked at.
void print_banner_and_pause(const char *name, const char *description);

// The path followed by `separator` (a blank, or a newline for a path written
// as a line), then "open failed" through perror.
void report_open_failure(const char *path, char separator);

// perror(what) after flushing standard output; errno is kept for perror.
void report_error(const char *what);

#endif  // TOOL_COMMON_TOOL_CONSOLE_H
