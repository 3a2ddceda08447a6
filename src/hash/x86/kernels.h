// The processor-specific kernels, one file each (an instruction set a file), behind the
// algorithms' structs: only the algorithm files call them, and only where the struct's Runs
// says this processor runs them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hash/cpu.h"

// Each kernel file's instruction sets, said here once: the file's functions are compiled with
// __attribute__((target(...))) of its list, and its algorithm's Runs asks CpuHas for the same.
#define DIGESTBOX_TARGET_SHA_STREAMS "sha,sse4.1,ssse3"
#define DIGESTBOX_TARGET_AVX512_LANES "avx512f,avx512bw,avx512vl"
#define DIGESTBOX_TARGET_SHA512_AVX512_LANES "avx512f,avx512bw"
#define DIGESTBOX_TARGET_SHA3_AVX512_LANES "avx512f"
#define DIGESTBOX_TARGET_SHA512_AVX512_SCHEDULE "avx2,avx512f,avx512vl,bmi,bmi2"
#define DIGESTBOX_TARGET_AVX2_LANES "avx2"

namespace digestbox {

// A list naming an instruction set Cpu does not track could never be asked for.
static_assert(CpuKnows(DIGESTBOX_TARGET_SHA_STREAMS) && CpuKnows(DIGESTBOX_TARGET_AVX512_LANES) &&
              CpuKnows(DIGESTBOX_TARGET_SHA512_AVX512_LANES) &&
              CpuKnows(DIGESTBOX_TARGET_SHA3_AVX512_LANES) &&
              CpuKnows(DIGESTBOX_TARGET_SHA512_AVX512_SCHEDULE) &&
              CpuKnows(DIGESTBOX_TARGET_AVX2_LANES));

#if defined(__x86_64__)
inline constexpr bool kX86 = true;

// (The list each kernel is compiled for is the DIGESTBOX_TARGET_ one named in parentheses.)
// Each lane kernel: for each k below `lanes`, absorbs the `blocks` consecutive blocks at
// data[k] into the chaining value h[k] (the words in the order of the algorithm's standard),
// as the one-stream compression would, block after block. Lanes are independent; pointers may
// be unaligned.

// md5_avx512.cc (AVX512_LANES): up to 16 lanes, at half width up to 8.
void Md5CompressAvx512Lanes(std::uint32_t* const h[], const unsigned char* const data[],
                            std::size_t lanes, std::size_t blocks) noexcept;
// md5_avx2.cc (AVX2): up to 16 lanes, as two sets of 8 interleaved.
void Md5CompressAvx2Lanes(std::uint32_t* const h[], const unsigned char* const data[],
                          std::size_t lanes, std::size_t blocks) noexcept;
// sha1_sha_streams.cc (SHA_STREAMS): up to 4 streams interleaved.
void Sha1CompressShaStreams(std::uint32_t* const h[], const unsigned char* const data[],
                            std::size_t lanes, std::size_t blocks) noexcept;
// sha1_avx512.cc (AVX512_LANES): up to 16 lanes, at half width up to 8.
void Sha1CompressAvx512Lanes(std::uint32_t* const h[], const unsigned char* const data[],
                             std::size_t lanes, std::size_t blocks) noexcept;
// sha1_avx2.cc (AVX2): up to 8 lanes.
void Sha1CompressAvx2Lanes(std::uint32_t* const h[], const unsigned char* const data[],
                           std::size_t lanes, std::size_t blocks) noexcept;
// sha256_sha_streams.cc (SHA_STREAMS): up to 4 streams interleaved.
void Sha256CompressShaStreams(std::uint32_t* const h[], const unsigned char* const data[],
                              std::size_t lanes, std::size_t blocks) noexcept;
// sha256_avx512.cc (AVX512_LANES): up to 16 lanes, at half width up to 8.
void Sha256CompressAvx512Lanes(std::uint32_t* const h[], const unsigned char* const data[],
                               std::size_t lanes, std::size_t blocks) noexcept;
// sha256_avx2.cc (AVX2): up to 8 lanes.
void Sha256CompressAvx2Lanes(std::uint32_t* const h[], const unsigned char* const data[],
                             std::size_t lanes, std::size_t blocks) noexcept;
// sha512_avx512_schedule.cc (SHA512_AVX512_SCHEDULE): one stream, the first blocks / 4 * 4 of
// `blocks` 128-byte blocks (it works four at a time); the caller does the rest.
void Sha512CompressAvx512Schedule(std::uint64_t h[8], const unsigned char* data,
                                  std::size_t blocks) noexcept;
// sha512_avx512.cc (SHA512_AVX512_LANES): up to 8 lanes.
void Sha512CompressAvx512Lanes(std::uint64_t* const h[], const unsigned char* const data[],
                               std::size_t lanes, std::size_t blocks) noexcept;
// sha512_avx2.cc (AVX2): up to 4 lanes.
void Sha512CompressAvx2Lanes(std::uint64_t* const h[], const unsigned char* const data[],
                             std::size_t lanes, std::size_t blocks) noexcept;
// sha3_avx512.cc (SHA3_AVX512_LANES): up to 8 Keccak states a[k] (25 words each) absorbing
// blocks of `rate` bytes.
void Sha3AbsorbAvx512Lanes(std::uint64_t* const a[], std::size_t rate,
                           const unsigned char* const data[], std::size_t lanes,
                           std::size_t blocks) noexcept;
// sha3_avx2.cc (AVX2): up to 4 Keccak states, as Sha3AbsorbAvx512Lanes.
void Sha3AbsorbAvx2Lanes(std::uint64_t* const a[], std::size_t rate,
                         const unsigned char* const data[], std::size_t lanes,
                         std::size_t blocks) noexcept;
#else
inline constexpr bool kX86 = false;
#endif

}  // namespace digestbox
