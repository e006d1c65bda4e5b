// Reader lanes where there are none: on Windows (for now) and on POSIX
// systems other than Linux. Every archive that brisko-diz reads gets a run
// of its own there, in the box of every archiver run.
#include "platform/reader_lane.h"

namespace brisko::platform {

std::optional<LaneRequest> receive_lane_request() {
    return std::nullopt;
}
bool send_lane_answer(const LaneAnswer&) {
    return false;
}
bool enter_reader_box() {
    return false;
}
bool announce_lane() {
    return false;
}
bool ReaderLane::await_ready() {
    return false;
}
bool ReaderLane::ready() {
    return false;
}
bool try_escape_for_test(std::string_view) {
    return false;
}
bool reader_lanes_available() {
    return false;
}
ReaderLane::ReaderLane(const std::string& program) : program_(program) {}
ReaderLane::~ReaderLane() = default;
void ReaderLane::end(ProgramEnd, int) {}
bool ReaderLane::send(const File&, const std::vector<std::string>&, std::uint32_t) {
    return false;
}
bool ReaderLane::read_answer(std::string&) {
    return false;
}
void ReaderLane::read_errors(std::string&, std::size_t) {}
bool ReaderLane::wait(std::string&, int) {
    return false;
}
void ReaderLane::wait_for_any(const std::vector<ReaderLane*>&, int) {}

} // namespace brisko::platform
