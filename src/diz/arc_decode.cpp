#include "arc_decode.h"

#include <algorithm>

#include "crc.h"
#include "reader.h"

namespace brisko::diz::arc {

/// How much of a member's data is read at a time.
constexpr std::size_t input_block_size = 64 * 1024;

bool Input::refill() {
    if (offset_ >= end_) return false;
    std::size_t size =
        static_cast<std::size_t>(std::min<std::uint64_t>(input_block_size, end_ - offset_));
    if (!read_(offset_, size, buffer_) || buffer_.empty()) {
        // The archive is shorter than its header said, or cannot be read.
        buffer_.clear();
        failed_ = true;
        offset_ = end_;
        return false;
    }
    if (buffer_.size() > size) buffer_.resize(size);
    offset_ += buffer_.size();
    pos_ = 0;
    return true;
}

void Output::flush() {
    if (fill_ == 0) return;
    std::string_view bytes(chunk_.data(), fill_);
    fill_ = 0;
    crc_ = crc16(bytes, crc_);
    if (kept_.size() < member_size_max)
        kept_.append(bytes.substr(0, member_size_max - kept_.size()));
    if (!budget_.spend(bytes.size())) bound_ = true;
}

} // namespace brisko::diz::arc
