// The -lh1- method of LZH (LHarc 1.x): LZ77 over a 4 KiB window whose
// tokens are coded by one adaptive Huffman tree, positions by a fixed code.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "archive_source.h"

namespace brisko::diz {

enum class Lh1Result {
    complete, ///< original_size bytes came out
    damaged,  ///< the packed data ended early or could not be read
    stopped,  ///< the sink asked to stop
};

/// Takes the next piece of decoded data; false stops the decoding.
using ChunkSink = std::function<bool(std::string_view chunk)>;

/// Decodes the compressed_size packed bytes at offset of the archive into
/// original_size bytes, handed to sink in pieces of at most 4 KiB.
Lh1Result decode_lh1(const ByteSource& read, std::uint64_t offset, std::uint64_t compressed_size,
                     std::uint64_t original_size, const ChunkSink& sink);

} // namespace brisko::diz
