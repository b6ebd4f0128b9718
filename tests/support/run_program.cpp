// SPDX-License-Identifier: MIT
/* run_program.cpp - child processes and scratch directories for program tests. */
#include "support/run_program.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace {

void close_fd(int &fd)
{
    // Closes only an open descriptor and then marks it -1, so the checks in pump() treat it as
    // closed and a second call does nothing.
    if (fd >= 0)
        close(fd);
    fd = -1;
}

/* Moves bytes between the parent and the child's three pipes until both
 * output pipes are closed; stdin is closed once all of `input` is written
 * or the child stops reading. */
void pump(int to_child, int from_out, int from_err, const std::string &input, RunResult &result)
{
    size_t written = 0;
    // With no input the child sees end of file on its standard input at once.
    if (input.empty())
        close_fd(to_child);
    char buffer[65536];
    while (from_out >= 0 || from_err >= 0) {
        struct pollfd fds[3];
        // The poll set is rebuilt each round from the descriptors still open; an index of -1 marks
        // one that is left out.
        int n = 0;
        int in_index = -1, out_index = -1, err_index = -1;
        if (to_child >= 0) {
            fds[n] = {to_child, POLLOUT, 0};
            in_index = n++;
        }
        if (from_out >= 0) {
            fds[n] = {from_out, POLLIN, 0};
            out_index = n++;
        }
        if (from_err >= 0) {
            fds[n] = {from_err, POLLIN, 0};
            err_index = n++;
        }
        // A timeout of -1 waits without limit; an EINTR is retried, and any other poll error ends
        // the pumping.
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Any event, including an error or hang-up, leads to one write of at most 64 KiB; a
        // hang-up makes that write fail, and it is then handled below.
        if (in_index >= 0 && fds[in_index].revents != 0) {
            ssize_t k = write(to_child, input.data() + written, std::min<size_t>(input.size() - written, 65536));
            if (k > 0)
                written += static_cast<size_t>(k);
            // SIGPIPE is ignored, so a reader that has gone shows up here as a write error rather
            // than as a signal.
            if (k < 0 && errno != EINTR && errno != EAGAIN)
                close_fd(to_child); /* the child closed its end */
            else if (written == input.size())
                close_fd(to_child);
        }
        const struct {
            int index;
            int *fd;
            std::string *sink;
        } outputs[2] = {{out_index, &from_out, &result.out}, {err_index, &from_err, &result.err}};
        // Both outputs are drained in every round that poll flags them, so the child never blocks
        // on a full pipe.
        for (const auto &o : outputs) {
            if (o.index < 0 || fds[o.index].revents == 0)
                continue;
            ssize_t k = read(*o.fd, buffer, sizeof buffer);
            if (k > 0)
                o.sink->append(buffer, static_cast<size_t>(k));
            else if (k == 0 || (errno != EINTR && errno != EAGAIN))
                close_fd(*o.fd);
        }
    }
    // Closes stdin if both outputs closed before all the input was written.
    close_fd(to_child);
}

} // namespace

RunResult run_program(const std::string &program, const std::vector<std::string> &args, const std::string &input,
                      const std::string &workdir, const std::string &argv0)
{
    RunResult result;
    /* A child that exits without reading all its input must not kill us. */
    signal(SIGPIPE, SIG_IGN);

    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return result;
    }
    std::vector<std::string> argv_strings;
    // A non-empty argv0 replaces argv[0]; the program path is still what gets executed.
    argv_strings.push_back(argv0.empty() ? program : argv0);
    argv_strings.insert(argv_strings.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &s : argv_strings)
        argv.push_back(&s[0]);
    argv.push_back(nullptr);

    pid_t pid = fork();
    if (pid < 0) {
        ADD_FAILURE() << "fork: " << strerror(errno);
        return result;
    }
    if (pid == 0) {
        // The pipe ends go onto descriptors 0, 1 and 2 and the originals are closed; if the child
        // kept in_pipe[1] open, it would never see end of file on its own standard input.
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        // Ignored signals stay ignored across exec, so the default is restored to make the program
        // behave as it would when run normally.
        signal(SIGPIPE, SIG_DFL);
        if (!workdir.empty() && chdir(workdir.c_str()) != 0)
            _exit(126);
        execv(program.c_str(), argv.data());
        // The marker text lets the parent tell a failed exec from a program that exits with 127
        // itself.
        const char failed[] = "run_program: exec failed\n";
        // The empty body only uses up write's result.
        if (write(2, failed, sizeof failed - 1) < 0) {
        }
        _exit(127);
    }
    // Closing the parent's copies of the child's ends lets the reads see end of file once the
    // child exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    pump(in_pipe[1], out_pipe[0], err_pipe[0], input, result);

    int wstatus = 0;
    // Retries waitpid whenever it is interrupted by a signal.
    while (waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
    }
    // A normal exit keeps its code, a kill by signal 9 becomes 137, and any other state leaves -1.
    if (WIFEXITED(wstatus))
        result.status = WEXITSTATUS(wstatus);
    else if (WIFSIGNALED(wstatus))
        result.status = 128 + WTERMSIG(wstatus);
    if (result.status == 127 && result.err.find("run_program: exec failed") != std::string::npos)
        ADD_FAILURE() << "cannot run " << program;
    return result;
}

std::string read_file_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened reads as an empty stream, so the result is "".
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Sandbox::Sandbox()
{
    const char *tmp = getenv("TMPDIR");
    // Uses TMPDIR when it is set and non-empty, otherwise /tmp; mkdtemp fills in the XXXXXX in
    // place.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/bifax-test-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr)
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    dir_ = pattern;
}

static void remove_tree(const std::string &path)
{
    // Removes depth first; lstat means a symbolic link to a directory is unlinked rather than
    // followed.
    if (DIR *d = opendir(path.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            std::string child = path + "/" + name;
            struct stat st;
            if (lstat(child.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
                remove_tree(child);
            else
                unlink(child.c_str());
        }
        closedir(d);
    }
    // The directory is removed last, once its contents are gone; failures are ignored.
    rmdir(path.c_str());
}

Sandbox::~Sandbox() { remove_tree(dir_); }

void Sandbox::write_file(const std::string &name, const std::string &bytes) const
{
    // Truncates any existing file of that name.
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
        ADD_FAILURE() << "cannot write " << path(name);
}

bool Sandbox::has_file(const std::string &name) const
{
    struct stat st;
    // lstat counts a dangling symbolic link as present.
    return lstat(path(name).c_str(), &st) == 0;
}

std::string Sandbox::read_file(const std::string &name) const { return read_file_bytes(path(name)); }

std::vector<std::string> Sandbox::files() const
{
    std::vector<std::string> names;
    if (DIR *d = opendir(dir_.c_str())) {
        while (struct dirent *e = readdir(d)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(d);
    }
    // Sorting makes the result independent of the order readdir returns entries in.
    std::sort(names.begin(), names.end());
    return names;
}
