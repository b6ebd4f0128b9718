/* SPDX-License-Identifier: MIT */
/*
 * cli.h - what the programs share: the program name shown in the usage
 * text, number conversion, the command-line walk, failure messages with the
 * system's error text, the report of a failed decoding, and opening the
 * input and output streams.
 */
#ifndef BIFAX_TOOLS_CLI_H
#define BIFAX_TOOLS_CLI_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

/* The name the usage text shows for argv[0].  With a '.' anywhere in it, the
 * text from the last '.' on is dropped and, if a '/', '\\' or ':' stands
 * between the second character and that '.', the name starts after the
 * nearest one ("dir/sub/tool.exe" -> "tool").  Without a '.', the text after
 * the last '/', '\\' or ':' (or the whole argument).  Null gives "". */
std::string cli_program_name(const char *argv0);

/* Base-10 conversion: leading white space skipped, optional sign, stops at
 * the first non-digit, no digits -> 0, saturates to the int32_t range.  Null
 * gives 0. */
int32_t cli_parse_int(const char *text);

/* One option letter and how many of the following arguments it takes as its
 * values (1 or 2; 0 for a switch, after which the cluster goes on). */
struct cli_option {
    char letter;
    int value_count;
};

/* Called for each option with its values (value_count of them).  Returns
 * false when the values are not acceptable, which makes the walk report a
 * usage error. */
typedef bool (*cli_option_fn)(char letter, const char *const *values, void *context);

/* File arguments found by the walk; null where none was given (standard
 * input / standard output).  "-" as the first file argument leaves the input
 * null. */
struct cli_files {
    const char *input_name;
    const char *output_name;
};

/* Walks argv[1..argc-1]: clusters of option letters after '-', each letter
 * in `table` taking its values from the next arguments (the rest of the
 * cluster is then ignored; a switch takes none and the cluster goes on);
 * '-' inside a cluster (so "--") makes every later argument a file name; "-" alone is standard input as the first file
 * argument; at most two file arguments.  Returns false on anything else: an
 * unknown letter, a missing value, "-" after a file argument, a third file
 * argument, or a value the callback refused.  The caller then prints its
 * usage text. */
bool cli_parse_command_line(int argc, char **argv, const cli_option *table, size_t table_len,
                            cli_option_fn on_option, void *context, cli_files *files);

/* Writes `format` (with `name` for its one "%s") to standard error, followed
 * by "': ", the system's text for errno as it was on entry, and a newline.
 * So "Can't open input file '%s" reads "Can't open input file 'x': No such
 * file or directory". */
void cli_report_system_error(const char *format, const char *name);

/* Same, then ends the process with status 1. */
[[noreturn]] void cli_fail_with_system_error(const char *format, const char *name);

/* The report of a decoding that did not end in BIFAX_OK, on standard error:
 * "Problem with input file '<name>': <result text>" and, on a second line,
 * the result code with the bytes the decoder consumed and the rows it
 * delivered. */
void cli_report_decode_failure(const char *input_name, int result, uint32_t consumed, uint32_t rows);

/* Writes the printf-style message to standard error and ends the process
 * with status 1. */
[[noreturn]] void cli_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* Opens the named input file for binary reading, or takes standard input
 * (switched to binary) when `name` is null.  Sets *display_name to the name
 * or "<stdin>".  On failure prints "Can't open input file '<name>': <error>"
 * and ends the process with status 1. */
FILE *cli_open_input_or_exit(const char *name, const char **display_name);

/* Opens the named output file for binary writing (created or emptied), or
 * takes standard output (switched to binary) when `name` is null.  Sets
 * *display_name to the name or "<stdout>".  On failure prints "Can't open
 * output file '<name>': <error>" and ends the process with status 1. */
FILE *cli_open_output_or_exit(const char *name, const char **display_name);

/* Allocates `size` bytes or prints "Sorry, not enough memory available!\n" on
 * `message_stream` and ends the process with status 1. */
void *cli_allocate_or_exit(size_t size, FILE *message_stream);

#endif /* BIFAX_TOOLS_CLI_H */
