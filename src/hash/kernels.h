// The processor-specific kernels, one file each (an instruction set a file), behind the
// algorithms' structs: only the algorithm files call them, and only where the struct's Runs
// says this processor runs them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace digestbox {

#if defined(__x86_64__)
inline constexpr bool kX86 = true;

// Each lane kernel: for each k below `lanes`, absorbs the `blocks` consecutive blocks at
// data[k] into the chaining value h[k] (the words in the order of the algorithm's standard),
// as the one-stream compression would, block after block. Lanes are independent; pointers may
// be unaligned.

// md5_avx512.cc, AVX-512F, BW and VL: up to 16 lanes, at half width up to 8.
void Md5CompressSixteen(std::uint32_t* const h[], const unsigned char* const data[],
                        std::size_t lanes, std::size_t blocks) noexcept;
// md5_avx2.cc, AVX2: up to 16 lanes, as two sets of 8 interleaved.
void Md5CompressAvx2(std::uint32_t* const h[], const unsigned char* const data[], std::size_t lanes,
                     std::size_t blocks) noexcept;
// sha1_sha_streams.cc, SHA extensions with SSSE3 and SSE4.1: up to 4 streams interleaved.
void Sha1CompressStreams(std::uint32_t* const h[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) noexcept;
// sha1_avx512.cc, AVX-512F, BW and VL: up to 16 lanes, at half width up to 8.
void Sha1CompressSixteen(std::uint32_t* const h[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) noexcept;
// sha256_sha_streams.cc, SHA extensions with SSSE3 and SSE4.1: up to 4 streams interleaved.
void Sha256CompressStreams(std::uint32_t* const h[], const unsigned char* const data[],
                           std::size_t lanes, std::size_t blocks) noexcept;
// sha256_avx512.cc, AVX-512F, BW and VL: up to 16 lanes, at half width up to 8.
void Sha256CompressSixteen(std::uint32_t* const h[], const unsigned char* const data[],
                           std::size_t lanes, std::size_t blocks) noexcept;
// sha512_vector.cc, AVX2, AVX-512VL, BMI1 and BMI2: one stream, the first blocks / 4 * 4 of
// `blocks` 128-byte blocks (it works four at a time); the caller does the rest.
void Sha512CompressVector(std::uint64_t h[8], const unsigned char* data,
                          std::size_t blocks) noexcept;
// sha512_avx512.cc, AVX-512F and BW: up to 8 lanes.
void Sha512CompressEight(std::uint64_t* const h[], const unsigned char* const data[],
                         std::size_t lanes, std::size_t blocks) noexcept;
// sha512_avx2.cc, AVX2: up to 4 lanes.
void Sha512CompressFour(std::uint64_t* const h[], const unsigned char* const data[],
                        std::size_t lanes, std::size_t blocks) noexcept;
// sha3_avx512.cc, AVX-512F: up to 8 Keccak states a[k] (25 words each) absorbing blocks of
// `rate` bytes.
void Sha3AbsorbEight(std::uint64_t* const a[], std::size_t rate, const unsigned char* const data[],
                     std::size_t lanes, std::size_t blocks) noexcept;
// sha3_avx2.cc, AVX2: up to 4 Keccak states, as Sha3AbsorbEight.
void Sha3AbsorbFour(std::uint64_t* const a[], std::size_t rate, const unsigned char* const data[],
                    std::size_t lanes, std::size_t blocks) noexcept;
#else
inline constexpr bool kX86 = false;
#endif

}  // namespace digestbox
