// What the archivers' box costs per archiver start: brisko's own start of a
// program (its platform layer, built in here) with the box and without it,
// in turn, from a work directory beside an archive, each run timed from
// just before its start until it has been waited for.
//
//   box_cost [ROUNDS [PROGRAM [ARGUMENT...]]]
//
// PROGRAM (an absolute path; default /usr/bin/true, the cheapest start
// there is, so the ratio is the highest it can be) is started with its
// arguments, then ../ARCHIVE.ZIP and file_id.diz, as brisko starts an
// archiver. ARCHIVE.ZIP is an empty file, or a copy of the file named by
// BOX_COST_ARCHIVE. Prints the median time of each side, the median of the
// rounds' own differences, and that difference over the unboxed start: the
// box may cost a tenth of a start at most.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace fs = std::filesystem;
using brisko::platform::ArchiverBox;
using brisko::platform::ProgramRun;
using brisko::platform::ProgramSetup;
using brisko::platform::WorkDirectory;

namespace {

constexpr int default_rounds = 1001;
constexpr double goal = 0.1;

// The value below which the given share of the values lie.
double quantile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

double median(const std::vector<double>& values) {
    return quantile(values, 0.5);
}

// The processor time of this process and of its children waited for.
double processor_seconds() {
    double seconds = 0;
    for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
        struct rusage usage {};
        ::getrusage(who, &usage);
        seconds += static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    return seconds;
}

// What one run took, start to end.
struct Took {
    double wall = -1;     ///< seconds; negative when it did not run
    double processor = 0; ///< seconds of brisko's side and of the program
};

Took timed_run(const std::vector<std::string>& argv, const ProgramSetup& setup) {
    double processor_before = processor_seconds();
    auto start = std::chrono::steady_clock::now();
    ProgramRun run(argv[0], argv, setup);
    std::string output;
    while (run.wait(output, 1000)) {
    }
    auto end = std::chrono::steady_clock::now();
    Took took;
    if (run.result().end != brisko::platform::ProgramEnd::exited) return took;
    took.wall = std::chrono::duration<double>(end - start).count();
    took.processor = processor_seconds() - processor_before;
    return took;
}

} // namespace

int main(int argc, char** argv) {
    int rounds = argc > 1 ? std::atoi(argv[1]) : default_rounds;
    std::vector<std::string> command{argc > 2 ? argv[2] : "/usr/bin/true"};
    for (int i = 3; i < argc; ++i)
        command.emplace_back(argv[i]);
    command.emplace_back("../ARCHIVE.ZIP");
    command.emplace_back("file_id.diz");
    if (rounds < 5) rounds = 5;

    fs::path scratch = fs::temp_directory_path() / ("box_cost." + std::to_string(::getpid()));
    fs::create_directory(scratch);
    fs::current_path(scratch);
    if (const char* archive = std::getenv("BOX_COST_ARCHIVE"))
        fs::copy_file(archive, "ARCHIVE.ZIP");
    else
        std::fclose(std::fopen("ARCHIVE.ZIP", "wb"));
    int status = 0;
    {
        WorkDirectory work(".box_cost.");
        if (!work.made()) {
            std::fprintf(stderr, "box_cost: no work directory\n");
            return 1;
        }
        auto opening = brisko::platform::open_archive_for_run("ARCHIVE.ZIP");
        ArchiverBox box;
        box.archive = opening.file.get();
        box.archive_name = "../ARCHIVE.ZIP";
        ProgramSetup plain;
        plain.limits.seconds = 60;
        plain.limits.file_size = 1024 * 1024;
        plain.work_directory = &work;
        ProgramSetup boxed = plain;
        boxed.archiver_box = &box;
        // BOX_COST_ONLY=plain or boxed: both sides the same, for a profile
        // of one of them.
        if (const char* only = std::getenv("BOX_COST_ONLY")) {
            if (std::string(only) == "plain") boxed = plain;
            if (std::string(only) == "boxed") plain = boxed;
        }

        // Once each untimed: the page cache, and the box's handles of the
        // system's directories, made at the first boxed start of a process.
        timed_run(command, plain);
        timed_run(command, boxed);
        std::vector<double> without, with, differences, processor_without, processor_with,
            processor_differences;
        for (int round = 0; round < rounds; ++round) {
            Took a, b;
            if (round % 2 == 0) {
                a = timed_run(command, plain);
                b = timed_run(command, boxed);
            } else {
                b = timed_run(command, boxed);
                a = timed_run(command, plain);
            }
            if (a.wall < 0 || b.wall < 0) {
                std::fprintf(stderr, "box_cost: %s did not run\n", command[0].c_str());
                status = 1;
                break;
            }
            without.push_back(a.wall);
            with.push_back(b.wall);
            differences.push_back(b.wall - a.wall);
            processor_without.push_back(a.processor);
            processor_with.push_back(b.processor);
            processor_differences.push_back(b.processor - a.processor);
        }
        if (status == 0) {
            double plain_start = median(without);
            double cost = median(differences);
            std::printf("program          %s\n", command[0].c_str());
            std::printf("file-system box  %s\n", brisko::platform::file_system_box_missing()
                                                     ? "missing (no Landlock)"
                                                     : "Landlock");
            std::printf("rounds           %d\n", rounds);
            std::printf("start, unboxed   %.1f us\n", plain_start * 1e6);
            std::printf("start, boxed     %.1f us\n", median(with) * 1e6);
            std::printf("box's cost       %.1f us\n", cost * 1e6);
            std::printf("cost / start     %.3f (goal <= %.1f: %s)\n", cost / plain_start, goal,
                        cost / plain_start <= goal ? "met" : "not met");
            // The fastest tenth of each side: the runs that the machine's
            // other work held up least, where a loaded machine's medians
            // drown the box's cost in waits for a processor.
            double fast_plain = quantile(without, 0.1);
            double fast_boxed = quantile(with, 0.1);
            std::printf("fastest tenth    unboxed %.1f us, boxed %.1f us, cost / start %.3f\n",
                        fast_plain * 1e6, fast_boxed * 1e6, (fast_boxed - fast_plain) / fast_plain);
            // Processor time moves less with the machine's other work than
            // wall time does (its clock ticks are coarse: many rounds).
            double processor_plain = median(processor_without);
            double processor_cost = median(processor_differences);
            std::printf("processor, unboxed %.1f us, boxed %.1f us, cost %.1f us, ratio %.3f\n",
                        processor_plain * 1e6, median(processor_with) * 1e6, processor_cost * 1e6,
                        processor_cost / processor_plain);
        }
    }
    fs::current_path(scratch.parent_path());
    fs::remove_all(scratch);
    return status;
}
