/* SPDX-License-Identifier: MIT */
/*
 * run_program.h - runs a built program as a child process for program
 * tests: given arguments and standard-input bytes, it captures standard
 * output, standard error and the exit status.  Each Sandbox is a fresh
 * temporary directory that is the child's working directory, so relative
 * file names in the arguments land there; it is removed with its contents
 * when the Sandbox goes away.
 *
 *   Sandbox box;
 *   box.write_file("in.pbm", "P4 8 1\n\xff");
 *   RunResult r = box.run(BIFAXENC_PATH, {"in.pbm", "out.bie"});
 *   EXPECT_EQ(r.status, 0);
 *   std::string bie = box.read_file("out.bie");
 */
#ifndef BIFAX_TESTS_RUN_PROGRAM_H
#define BIFAX_TESTS_RUN_PROGRAM_H

#include <string>
#include <vector>

struct RunResult {
    int status = -1;        /* exit status; 128 + signal number if killed by a signal */
    std::string out;        /* everything written to standard output */
    std::string err;        /* everything written to standard error */
};

/* Runs `program` with `args` (argv[1..]) and `input` as its standard input.
 * argv[0] is `argv0`, or `program` when `argv0` is empty.  The child runs in
 * `workdir` (the current directory when empty).  Fails the current test
 * (and returns status -1) if the program cannot be started. */
RunResult run_program(const std::string &program, const std::vector<std::string> &args,
                      const std::string &input = std::string(), const std::string &workdir = std::string(),
                      const std::string &argv0 = std::string());

class Sandbox {
public:
    Sandbox();
    ~Sandbox();
    Sandbox(const Sandbox &) = delete;
    Sandbox &operator=(const Sandbox &) = delete;

    const std::string &dir() const { return dir_; }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

    void write_file(const std::string &name, const std::string &bytes) const;
    bool has_file(const std::string &name) const;
    std::string read_file(const std::string &name) const; /* "" if missing */
    /* Names of the entries in the directory, sorted. */
    std::vector<std::string> files() const;

    RunResult run(const std::string &program, const std::vector<std::string> &args,
                  const std::string &input = std::string(), const std::string &argv0 = std::string()) const
    {
        return run_program(program, args, input, dir_, argv0);
    }

private:
    std::string dir_;
};

/* Whole file as bytes; "" if it cannot be read. */
std::string read_file_bytes(const std::string &path);

#endif /* BIFAX_TESTS_RUN_PROGRAM_H */
