// SIGKILL at random points of a run over many archives, many times: brisko
// and the archiver it runs are killed together, every other time at any
// moment from the start to the end, and every other time while the new
// descript.ion is being written (from the moment its temporary file appears).
// After each kill descript.ion is the old file byte for byte or the complete
// new one, and the next run, started over whatever the killed one left
// behind, writes the complete new file.
//
// Not built for Windows: it kills at random moments with SIGKILL to a process
// group and finds the temporary file through inotify; Windows has neither, and
// the job object that ends an archiver with brisko is tried by the lock and
// time-limit tests.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "failure.h"

namespace brisko::test::failure {
namespace {

constexpr int archives = 12;
constexpr int text_files = 2000;
constexpr int kills_max = 40;
constexpr int kills_min = 12;
/// The kills stop once this much time has gone, whichever count is reached.
constexpr auto time_budget = std::chrono::seconds(4);

std::string numbered(int number) {
    std::string digits = std::to_string(number);
    return std::string(4 - digits.size(), '0') + digits;
}

// Many archives (the first in name order has no file_id.diz, so that a
// member a killed run left behind would show up as its description), many
// text files that the old file describes, and the old file itself.
std::string put_directory(const Brisko& b) {
    b.write_ini("standin ZIP\n");
    b.put("AAAA.ZIP", "an archive without a file_id.diz");
    for (int i = 0; i < archives; ++i)
        b.put("GAME" + numbered(i) + ".ZIP",
              standin_archive("Game " + numbered(i) + "\r\nA door game for BBS systems\r\n"));
    std::string old_file;
    for (int i = 0; i < text_files; ++i) {
        std::string name = "TEXT" + numbered(i) + ".TXT";
        b.put(name, "text");
        old_file += name + " A text file, described in the old descript.ion\r\n";
    }
    old_file += "GONE.ZIP For a file deleted long ago\r\n";
    b.put("descript.ion", old_file);
    return old_file;
}

// The entries created in or moved into a directory, as they happen.
class DirectoryEvents {
  public:
    explicit DirectoryEvents(const fs::path& directory)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, directory.c_str(), IN_CREATE | IN_MOVED_TO) < 0)
            throw std::runtime_error("inotify failed");
    }
    ~DirectoryEvents() { ::close(fd_); }
    DirectoryEvents(const DirectoryEvents&) = delete;
    DirectoryEvents& operator=(const DirectoryEvents&) = delete;

    /// Waits until an entry whose name begins with prefix appears; false when
    /// none did within timeout. Entries seen on the way are passed over.
    bool wait_for(const std::string& prefix, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            read_pending();
            while (!pending_.empty()) {
                std::string name = std::move(pending_.front());
                pending_.pop_front();
                if (name.rfind(prefix, 0) == 0) return true;
            }
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            pollfd ready{fd_, POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(left.count()));
        }
    }
    /// Forgets what happened so far.
    void clear() {
        read_pending();
        pending_.clear();
    }

  private:
    void read_pending() {
        alignas(inotify_event) char buffer[4096];
        ssize_t count;
        while ((count = ::read(fd_, buffer, sizeof buffer)) > 0) {
            for (char* at = buffer; at < buffer + count;) {
                auto* event = reinterpret_cast<inotify_event*>(at);
                at += sizeof(inotify_event) + event->len;
                if (event->len > 0) pending_.emplace_back(event->name);
            }
        }
    }

    int fd_;
    std::deque<std::string> pending_;
};

constexpr auto event_timeout = std::chrono::milliseconds(10000);

void clear_leftovers(const Brisko& b) {
    for (const auto& name : entries_starting(b.archives(), temporary_prefix))
        fs::remove(b.archives() / name);
    for (const auto& name : b.work_directories())
        fs::remove_all(b.archives() / name);
}

TEST(FailureKill, NoDescriptionLostWhereverTheRunIsKilled) {
    Brisko b;
    const std::string old_file = put_directory(b);

    // Runs to the end: the complete new file, and how long a run takes (the
    // second, warm run).
    RunResult first = b.run({});
    ASSERT_EQ(first.status, 0) << first.out;
    const std::string complete = b.get("descript.ion");
    b.put("descript.ion", old_file);
    DirectoryEvents events(b.archives());
    auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration writing{};
    {
        Background warm(b, {}, "warm");
        ASSERT_TRUE(events.wait_for(temporary_prefix, event_timeout));
        auto write_started = std::chrono::steady_clock::now();
        ASSERT_TRUE(events.wait_for("descript.ion", event_timeout));
        writing = std::chrono::steady_clock::now() - write_started;
        ASSERT_EQ(warm.wait().status, 0);
    }
    auto duration = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(b.get("descript.ion"), complete);
    ASSERT_NE(complete, old_file);
    ASSERT_EQ(complete.find("AAAA.ZIP " + placeholder + "\r\n"), 0u);

    std::random_device seed_source;
    const unsigned seed = seed_source();
    std::mt19937 random(seed);
    SCOPED_TRACE("random seed " + std::to_string(seed));
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(duration).count();
    const auto write_micros = std::max<long long>(
        1, std::chrono::duration_cast<std::chrono::microseconds>(writing).count());

    int kills = 0, old_kept = 0, new_complete = 0, leftovers = 0;
    const auto deadline = std::chrono::steady_clock::now() + time_budget;
    while (kills < kills_max &&
           (kills < kills_min || std::chrono::steady_clock::now() < deadline)) {
        b.put("descript.ion", old_file);
        events.clear();
        // Anywhere in the whole run and a little past it, or anywhere in
        // the writing of the new file, from its first byte to its rename.
        const bool in_writing = kills % 2 == 1;
        std::uniform_real_distribution<double> share(0.0, 1.1);
        auto delay = std::chrono::microseconds(
            static_cast<long long>(share(random) * (in_writing ? write_micros : micros)));

        bool ended_first = false;
        {
            Background run(b, {}, "kill");
            if (in_writing) events.wait_for(temporary_prefix, event_timeout);
            std::this_thread::sleep_for(delay);
            run.kill();
            ended_first = run.wait().status == 0;
        }
        ++kills;
        // A run that ended before its kill was shorter than the delay: the
        // next kills aim inside that shorter run.
        if (ended_first && !in_writing) micros = std::min<long long>(micros, delay.count());
        const std::string now = b.get("descript.ion");
        ASSERT_TRUE(nothing_lost(now, old_file, complete))
            << "kill " << kills << " after " << delay.count() << " us";
        (now == old_file ? old_kept : new_complete) += 1;
        leftovers += static_cast<int>(entries_starting(b.archives(), temporary_prefix).size());

        // The next run starts over what the killed one left.
        RunResult again = b.run({});
        ASSERT_EQ(again.status, 0) << again.out;
        ASSERT_EQ(b.get("descript.ion"), complete) << "the run after kill " << kills;
        clear_leftovers(b);
    }
    std::cout << "[ kill ] " << kills << " kills in a run of " << micros << " us (writing "
              << write_micros << " us): " << old_kept << " left the old file, " << new_complete
              << " the complete new one, " << leftovers << " left a temporary file\n";
    EXPECT_GT(old_kept, 0) << "no kill landed before the new file was in place";
}

} // namespace
} // namespace brisko::test::failure
