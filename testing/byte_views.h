// Test views of packed bytes: the lines of a buffer, the names of a listing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace bultex {

// All lines of a byte sequence by the line rules, fed in blocks of block_size bytes.
std::vector<std::string> split_lines(std::string_view data, std::size_t block_size = 64 * 1024);

// A Disk::list result unpacked: "a\0b\0" => {"a", "b"}.
std::vector<std::string> unpack_names(const std::string& packed);

}  // namespace bultex
