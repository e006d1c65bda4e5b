// What the failure tests share: the one promise they all check (no
// description is lost: the old descript.ion byte for byte, or the complete
// new one, never a mix), runs of brisko in the background that a test can
// kill or give a standard input of its own, and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"

namespace brisko::test::failure {

namespace fs = std::filesystem;

/// The temporary name the new descript.ion is written under first.
inline const std::string temporary_prefix = ".descript.ion.";
inline const std::string write_failed = "Couldn't write new descript.ion!\n";
inline const std::string extraction_failed =
    "Error occurred extracting file_id.diz files into temporary directory!\n";

/// The entries of a directory whose names begin with prefix.
inline std::vector<std::string> entries_starting(const fs::path& directory,
                                                 const std::string& prefix) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0) names.push_back(name);
    }
    return names;
}

/// No description is lost: descript.ion (absent: "") is either the old one
/// byte for byte or the complete new one.
inline ::testing::AssertionResult nothing_lost(const std::string& now, const std::string& old_file,
                                               const std::string& complete) {
    if (now == old_file || now == complete) return ::testing::AssertionSuccess();
    // Show where the file parts from each candidate.
    auto parting = [&](const std::string& other) {
        std::size_t at = 0;
        while (at < now.size() && at < other.size() && now[at] == other[at])
            ++at;
        return at;
    };
    return ::testing::AssertionFailure()
           << "descript.ion is neither the old nor the complete new one: " << now.size()
           << " bytes, parts from the old file (" << old_file.size() << " bytes) at byte "
           << parting(old_file) << " and from the complete one (" << complete.size()
           << " bytes) at byte " << parting(complete);
}

/// brisko started in the background in its own process group, so that the
/// archiver it may be running goes with it when it is killed. Standard output
/// and error go to files of the scratch root; standard input is the null
/// device unless the test passes a descriptor of its own.
class Background {
  public:
    Background(const Brisko& brisko, const std::vector<std::string>& args, const std::string& tag,
               int stdin_fd = -1, const std::vector<std::pair<std::string, std::string>>& extra_env = {})
        : out_path_(brisko.root() / (".bg-" + tag + ".out")),
          err_path_(brisko.root() / (".bg-" + tag + ".err")) {
        std::vector<std::string> argv{(brisko.bin() / "brisko").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env{"PATH=" + brisko.bin().string() + ":/usr/bin:/bin", "TZ=UTC",
                                     "LC_ALL=C", "HOME=/nonexistent",
                                     "STANDIN_LOG=" + brisko.standin_log().string()};
        for (const auto& [name, value] : extra_env)
            env.push_back(name + "=" + value);
        start(argv, env, brisko.archives(), stdin_fd);
    }
    ~Background() {
        if (!finished_) {
            kill();
            wait();
        }
        std::error_code ignored;
        fs::remove(out_path_, ignored);
        fs::remove(err_path_, ignored);
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

    /// SIGKILL to brisko and everything it started.
    void kill() {
        if (!finished_) ::kill(-pid_, SIGKILL);
    }
    /// SIGKILL to brisko alone: an archiver it runs goes on as an orphan
    /// until wait() ends the group.
    void kill_brisko_only() {
        if (!finished_) ::kill(pid_, SIGKILL);
    }
    pid_t pid() const { return pid_; }
    /// Waits for brisko to end; its status, or 128 + the signal.
    RunResult wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) throw std::runtime_error("waitpid failed");
        }
        finished_ = true;
        // An archiver still running when brisko was killed ends with it.
        ::kill(-pid_, SIGKILL);
        return collect(status);
    }
    /// Waits at most timeout for brisko to end; false when it still runs.
    bool wait_for(std::chrono::milliseconds timeout, RunResult& result) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            pid_t ended = ::waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                finished_ = true;
                result = collect(status);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }

  private:
    void start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const fs::path& cwd, int stdin_fd) {
        // Everything the child needs is made before the fork.
        std::vector<char*> args, envp;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env)
            envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        std::string directory = cwd.string();
        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            ::setpgid(0, 0);
            int in = stdin_fd >= 0 ? stdin_fd : ::open("/dev/null", O_RDONLY);
            int out = ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (in < 0 || out < 0 || err < 0 || ::chdir(directory.c_str()) != 0) ::_exit(126);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        // Set it from this side too, so that a kill right after the start
        // already reaches the group.
        ::setpgid(pid_, pid_);
    }
    RunResult collect(int status) const {
        RunResult result;
        result.out = read_file(out_path_);
        result.err = read_file(err_path_);
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return result;
    }

    fs::path out_path_;
    fs::path err_path_;
    pid_t pid_ = -1;
    bool finished_ = false;
};

/// Runs brisko and waits at most timeout for it; false when it had to be
/// killed because it did not end.
inline bool run_within(const Brisko& brisko, const std::vector<std::string>& args,
                       std::chrono::milliseconds timeout, RunResult& result) {
    Background run(brisko, args, "timed");
    return run.wait_for(timeout, result);
}

/// Runs brisko under a file size limit of blocks KiB (bash's ulimit -f), with
/// SIGXFSZ ignored so that a write past the limit fails instead of killing.
inline RunResult run_with_file_size_limit(const Brisko& brisko, int blocks,
                                          const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{
        "bash", "-c", "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + "; exec \"$@\"", "_",
        (brisko.bin() / "brisko").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return brisko.run_program(argv);
}

} // namespace brisko::test::failure
