#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace pellar::engine::implementations::scanner {

// The hashes that name a call in a call-context stack ("name,<hash>"): xxh64 of the text
// of a tuple describing the calling frame, as the interpreter would print the tuple.

/// The xxh64 (seeded) of the concatenated parts, as 16 lowercase hexadecimal digits.
std::string xxh64_hex(std::initializer_list<std::string_view> parts, std::uint64_t seed);

/// The part of the tracer's hashed text that depends on the frame's position: the line,
/// the last instruction and the code's identity, ", "-separated, then the closing ")".
std::string frame_hash_suffix(long line, int last_instruction, std::uintptr_t code_id);

/// The profile hook's text of a frame's position: the line ("None" when it has none),
/// and the closing part with the last instruction.
std::string profile_line_text(int line);
std::string profile_hash_end(int last_instruction);

}  // namespace pellar::engine::implementations::scanner
