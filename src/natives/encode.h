// Byte transformations shared by the encoding natives, the codecs and tests:
// base-64, digests, the language's own checksums, compression and cloaking.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nv {

// Largest output decompress produces (256 MiB); longer streams answer none.
constexpr size_t kMaxDecompressed = size_t(1) << 28;


uint32_t checksum_crc24(std::string_view data);   // checksum with no refinement
uint32_t checksum_tcp(std::string_view data);     // checksum/tcp
uint32_t checksum_hash(std::string_view data);    // checksum/hash before the modulus
// MD5 (16 bytes) or SHA-1 (20 bytes), and their HMACs. These and the cloak
// functions raise "cannot-open" when libcrypto.so.3 cannot be opened.
std::string digest_bytes(std::string_view data, bool sha1);
std::string hmac_bytes(std::string_view key, std::string_view data, bool sha1);

// A zlib stream at level 6 followed by the input length (32 bits, little-endian).
bool compress_bytes(std::string_view in, std::string& out);
// The reverse; false for damaged data, a wrong Adler-32 or more than max_out bytes.
bool decompress_bytes(std::string_view in, std::string& out, size_t max_out);

// Authenticated encryption under a key derived from `pass`; `kind` travels
// with the data (0 binary, 1 string). decloak_bytes fails on any damage.
bool cloak_bytes(std::string_view data, std::string_view pass, uint8_t kind, std::string& out);
bool decloak_bytes(std::string_view in, std::string_view pass, uint8_t& kind, std::string& out);

}  // namespace nv
